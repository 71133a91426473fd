/*
 * Normalizes the angle and crop a user chose and applies them to image bytes. The crop travels as
 * JSON text: sanitizeCrop writes the clamped form, and applyTransform parses it again with
 * parseCrop. The image is turned first and cut second, because the crop fractions refer to the
 * turned image. transformStaged wraps this for a staged upload and falls back to the original
 * bytes on failure.
 */
#include "features/intake/transform.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/jsonread.hpp"
#include "image/image.hpp"
#include "log/log.hpp"

namespace movantra::features::intake {
namespace {

// Go's shortest decimal form of a float in JSON: plain digits, exponent
// form only below 1e-6 (as "1e-7").
std::string jsonNumber(double v) {
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = exp ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // to_chars writes at least two exponent digits, so 1e-07 loses its zero and becomes 1e-7.
  if (auto e = s.find("e-0"); e != std::string::npos) s.erase(e + 2, 1);
  return s;
}

}  // namespace

double clampAngle(double angle) {
  // fmod keeps the sign of the angle, so both ends need a correction: 270 becomes -90, and -180
  // becomes 180.
  double r = std::fmod(angle, 360.0);
  if (r > 180) r -= 360;
  else if (r <= -180) r += 360;
  return r;
}

std::optional<CropRect> parseCrop(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto j = readJSON(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  CropRect c;
  for (auto& [key, value] : j.items()) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    double* target = k == "x" ? &c.X : k == "y" ? &c.Y : k == "w" ? &c.W : k == "h" ? &c.H : nullptr;
    // A null leaves the field at 0, the same as a missing key; for w or h this rejects the crop
    // below.
    if (!target || value.is_null()) continue;
    if (!value.is_number()) return std::nullopt;
    *target = value.get<double>();
  }
  if (c.W <= 0 || c.H <= 0) return std::nullopt;
  return c;
}

std::string sanitizeCrop(std::string_view text) {
  auto c = parseCrop(text);
  if (!c) return "";
  c->X = std::clamp(c->X, 0.0, 1.0);
  c->Y = std::clamp(c->Y, 0.0, 1.0);
  // The width is limited by what remains right of the already clamped X: x 0.75 with w 0.5 gives
  // 0.25, and x 1.2 gives 0 and so the empty text.
  c->W = std::clamp(std::min(c->W, 1 - c->X), 0.0, 1.0);
  c->H = std::clamp(std::min(c->H, 1 - c->Y), 0.0, 1.0);
  if (c->W <= 0 || c->H <= 0) return "";
  return "{\"x\":" + jsonNumber(c->X) + ",\"y\":" + jsonNumber(c->Y) + ",\"w\":" + jsonNumber(c->W) +
         ",\"h\":" + jsonNumber(c->H) + "}";
}

Result<std::string> applyTransform(std::string_view bytes, std::string_view cropText, double angle) {
  auto crop = parseCrop(cropText);
  bool turn = std::fabs(angle) >= 0.01;
  if (!turn && !crop) return std::string(bytes);
  auto img = image::decodeUpload(bytes, image::kScanMaxSide);
  if (!img) return wrapErr(img.error(), "transform decode");
  if (turn) {
    auto turned = image::rotateOnWhite(*img, angle);
    if (!turned) return wrapErr(turned.error(), "transform decode");
    img = std::move(turned);
  }
  if (crop) {
    const double W = img->width(), H = img->height();
    // Both edges are rounded, not the width: on 1000 pixels, x 0.1 and w 0.5 give 100 to 600.
    long x0 = std::lround(crop->X * W), x1 = std::lround((crop->X + crop->W) * W);
    long y0 = std::lround(crop->Y * H), y1 = std::lround((crop->Y + crop->H) * H);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, 0L), y0 = std::max(y0, 0L);
    x1 = std::min(x1, long(W)), y1 = std::min(y1, long(H));
    // A crop that shrinks to nothing in pixels is skipped, and the whole image is encoded.
    if (x1 > x0 && y1 > y0) {
      auto cut = image::cropImage(*img, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
      if (!cut) return wrapErr(cut.error(), "transform encode");
      img = std::move(cut);
    }
  }
  auto out = image::encodeJPEG(*img, 92);
  if (!out) return wrapErr(out.error(), "transform encode");
  return out;
}

std::string transformStaged(const StagedUpload& u) {
  // Recognized by the leading bytes, so a PDF ignores any stored angle or crop.
  if (u.Bytes.starts_with("%PDF")) return u.Bytes;
  if (u.Angle == 0 && u.Crop.empty()) return u.Bytes;
  auto out = applyTransform(u.Bytes, u.Crop, u.Angle);
  if (!out) {
    log::Warn("intake: transform failed, using original", {{"error", out.error()}, {"uploadId", u.ID}});
    return u.Bytes;
  }
  return *out;
}

}  // namespace movantra::features::intake
