#pragma once
// The two edits a user makes to a staged image before it is read, a turn by
// any angle and a crop given as fractions of the turned image, and their
// application. An untouched file passes through byte for byte.
//
//   double a = clampAngle(450);                                   // 90
//   std::string crop = sanitizeCrop(R"({"x":-0.2,"w":0.5,"h":1})"); // {"x":0,"y":0,"w":0.5,"h":1}
//   auto jpeg = applyTransform(bytes, crop, a);                   // turned, then cut
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/intake/staging.hpp"

namespace movantra::features::intake {

struct CropRect {
  double X = 0, Y = 0, W = 0, H = 0;
};

// The angle in degrees brought into (-180, 180].
double clampAngle(double angle);
// The crop of a JSON text with the keys x, y, w, h (any letter case, other
// keys ignored); nothing for the empty text, bad JSON, w ≤ 0 or h ≤ 0.
std::optional<CropRect> parseCrop(std::string_view text);
// The crop clamped into the image as JSON {"x":…,"y":…,"w":…,"h":…}, or the
// empty text when nothing of it is left.
std::string sanitizeCrop(std::string_view text);
// The image turned clockwise by angle on white (from 0.01 degrees) and then
// cut to the crop, as JPEG of quality 92; the input itself when there is
// neither. Errors "transform decode: …", "transform encode: …".
Result<std::string> applyTransform(std::string_view bytes, std::string_view crop, double angle);
// The file as a scan reads it: PDFs and untouched files unchanged, images
// transformed; a failing transform logs and gives the file unchanged.
std::string transformStaged(const StagedUpload& u);

}  // namespace movantra::features::intake
