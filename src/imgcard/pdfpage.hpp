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
//   (*doc)->text(imgcard::Family::Mono, kPalette.ink, imgcard::Align::Left, "Hallo", 9, 20, 20, 170);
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
#include "imgcard/fonts.hpp"

struct _cairo;
struct _cairo_surface;
struct _PangoContext;

namespace movantra::imgcard {

enum class Align { Left, Right, Centre };

struct PdfPoint {
  double x = 0, y = 0;
};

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
  void text(Family face, uint32_t rgb, Align align, std::string_view s, double sizePt, double x, double y,
            double width);
  // The advance width in mm of the text set on one line.
  double textWidth(Family face, std::string_view s, double sizePt);
  // The height in mm of the box text() fills with the text at that width.
  double textHeight(Family face, std::string_view s, double sizePt, double width);
  // An open polyline of the width in mm, with cairo's default caps and joins.
  void polyline(uint32_t rgb, double lineWidth, std::span<const PdfPoint> points);
  // A filled disc without outline.
  void dot(uint32_t rgb, double x, double y, double radius);
  // A path of the width in mm with round caps and joins, in the colour at
  // the alpha (0 to 255, not premultiplied); closed joins the last point to
  // the first. The drawing state is saved and restored around it.
  void stroke(uint32_t rgb, double lineWidth, std::span<const PdfPoint> points, bool closed = false,
              uint8_t alpha = 255);
  // A circle outline of the width in mm, with round caps and joins.
  void circle(uint32_t rgb, double lineWidth, double x, double y, double radius);
  // One line of text about the anchor (x, y): starting at x with Align::Left,
  // else centred on x, its baseline half the face's x-height below y, the
  // whole turned by angleDeg about the anchor (clockwise on the page, whose
  // y runs down).
  void line(Family face, uint32_t rgb, Align anchor, std::string_view s, double sizePt, double x, double y,
            double angleDeg = 0);
  // The ink height in mm of "x" in the face: the x-height, which pango does
  // not give as a metric.
  double xHeight(Family face, double sizePt);
  // JPEG bytes of pxW × pxH pixels, scaled to fit the box and centred in it
  // with their aspect ratio kept; the bytes go into the file as they are.
  // False (and nothing drawn) for empty bytes or a size of zero.
  bool jpeg(std::string_view bytes, int pxW, int pxH, double x, double y, double w, double h);

  // The document's Title in its metadata (shown by viewers as its name).
  void setTitle(std::string_view title);

  // Ends the current page and begins the next one.
  void showPage();
  // Ends the last page and closes the file: its bytes, or cairo's error as
  // its status text.
  Result<std::string> finish();

 private:
  PdfDocument() = default;
  void colour(uint32_t rgb, uint8_t alpha = 255);

  std::unique_lock<std::mutex> lock_;
  std::string out_;
  _cairo_surface* surface_ = nullptr;
  _cairo* cr_ = nullptr;
  _PangoContext* pc_ = nullptr;
  bool finished_ = false;
};

}  // namespace movantra::imgcard
