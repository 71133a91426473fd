#pragma once
// A4 portrait PDF documents drawn with cairo and pango in millimetres, in the
// two card faces: a stream surface of 595.28 × 841.89 pt scaled by 72/25.4,
// hinting off, a font of p pt set as the absolute size p × 25.4/72, and
// positions from the top-left corner of the page. A text's position is the
// top-left corner of its box. Shared by the trip statement, the car reports
// and the data sheet.
//
//   auto doc = imgcard::PdfDocument::Open();     // the font error unchanged
//   if (!doc) return std::unexpected(doc.error());
//   (*doc)->text(imgcard::Face::Mono, kPalette.ink, imgcard::Align::Left, "Hallo", 9, 20, 20, 170);
//   (*doc)->showPage();
//   auto bytes = (*doc)->finish();
//
// The document holds the lock of the font map (fontLock) from Open until it
// is destroyed, so one thread draws at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct _cairo;
struct _cairo_surface;
struct _PangoContext;

namespace movantra::imgcard {

enum class Face { Display, Mono };
enum class Align { Left, Right };

struct PdfPoint {
  double x = 0, y = 0;
};

// The text in upper case by the Unicode rules.
std::string upper(std::string_view s);

class PdfDocument {
 public:
  static constexpr double kPageW = 210, kPageH = 297;
  static constexpr double kPtPerMM = 72.0 / 25.4;

  // Loads the card fonts with loadFonts (loadShareFonts when empty) and
  // starts the first page; a font error comes back unchanged.
  static Result<std::unique_ptr<PdfDocument>> Open(const std::function<Result<void>()>& loadFonts = {});
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // A filled rectangle.
  void fill(uint32_t rgb, double x, double y, double w, double h);
  // A rule 170 mm wide from x = 20 and 0.25 mm high whose lower edge lies at y.
  void rule(uint32_t rgb, double y);
  // The text in a box of the width with no height limit; long text wraps.
  void text(Face face, uint32_t rgb, Align align, std::string_view s, double sizePt, double x, double y,
            double width);
  // The advance width in mm of the text set on one line.
  double textWidth(Face face, std::string_view s, double sizePt);
  // An open polyline of the width in mm, with cairo's default caps and joins.
  void polyline(uint32_t rgb, double lineWidth, std::span<const PdfPoint> points);
  // A filled disc without outline.
  void dot(uint32_t rgb, double x, double y, double radius);
  // JPEG bytes of pxW × pxH pixels, scaled to fit the box and centred in it
  // with their aspect ratio kept; the bytes go into the file as they are.
  // False (and nothing drawn) for empty bytes or a size of zero.
  bool jpeg(std::string_view bytes, int pxW, int pxH, double x, double y, double w, double h);

  // Ends the current page and begins the next one.
  void showPage();
  // Ends the last page and closes the file: its bytes, or cairo's error as
  // its status text.
  Result<std::string> finish();

 private:
  PdfDocument() = default;
  void colour(uint32_t rgb);

  std::unique_lock<std::mutex> lock_;
  std::string out_;
  _cairo_surface* surface_ = nullptr;
  _cairo* cr_ = nullptr;
  _PangoContext* pc_ = nullptr;
  bool finished_ = false;
};

}  // namespace movantra::imgcard
