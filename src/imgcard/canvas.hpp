#pragma once
// The drawing surface of the raster image cards: cairo with pango on an
// ARGB32 image surface, origin top-left, one unit one pixel, y downward.
// Text uses the two faces of fonts.hpp; a face of s px is an absolute
// Pango size of s px.
//
//   if (auto r = imgcard::loadShareFonts(); !r) return r;
//   imgcard::Canvas c(1080, 1920);
//   c.Rect(imgcard::kPalette.paper, 0, 0, c.W(), c.H());
//   c.Line(c.Face(imgcard::Family::Display, 56, imgcard::kPalette.accent), "Movantra", 88, 94);
//   auto png = c.PNG();
//
// Every text operation takes fontLock() itself; a caller must not hold it.
// A Canvas belongs to one thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "imgcard/fonts.hpp"

struct _cairo;
struct _cairo_surface;
struct _PangoContext;

namespace movantra::image {
class Image;
}

namespace movantra::imgcard {

// A face: family, em size in pixels, fill colour 0xRRGGBB.
struct Face {
  Family family = Family::Mono;
  double size = 16;
  uint32_t colour = 0;
};

// A decoded photo held as a cairo surface, made once and drawn on any
// number of canvases (read-only after it is made).
class Photo {
 public:
  Photo() = default;
  static Result<Photo> FromImage(const image::Image& img);
  // Opaque pixels 0xRRGGBB (alpha ignored), rows of width words.
  static Photo FromPixels(const std::vector<uint32_t>& argb, int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }
  bool empty() const { return !surface_; }
  _cairo_surface* surface() const { return surface_.get(); }

 private:
  std::shared_ptr<_cairo_surface> surface_;
  int w_ = 0, h_ = 0;
};

// One run of a rich text: the text drawn in its face.
struct Span {
  imgcard::Face face;
  std::string text;
};

// The colour the placeholder of a missing photo fills its box with.
inline constexpr uint32_t kPlaceholder = 0xf1efe8;

class Canvas {
 public:
  // A fully transparent canvas of w × h pixels (rounded up to whole pixels).
  Canvas(double w, double h);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  double W() const { return w_; }
  double H() const { return h_; }
  // The cairo context for direct path drawing, in the canvas's own
  // coordinates (origin top-left, y downward). Set the source colour first.
  _cairo* Context() const { return cr_; }

  imgcard::Face Face(Family family, double size, uint32_t colour) const { return {family, size, colour}; }

  // The text as one left-aligned box the canvas's width wide, its top-left
  // corner at (x, y); a longer text breaks onto further lines below.
  void Line(const imgcard::Face& face, std::string_view text, double x, double y);
  // The text character by character, each as its own box, with tracking
  // extra pixels after each; returns the drawn width (TrackedWidth).
  double Tracked(const imgcard::Face& face, std::string_view text, double x, double y, double tracking);
  // The plain (kerned) advance width of the text in the face.
  double TextWidth(const imgcard::Face& face, std::string_view text) const;

  // Rich text in a box width wide and height high, lines broken at the
  // width, left-aligned, the first line at the top.
  int SpanLines(const std::vector<Span>& spans, double width, double height) const;
  void Spans(const std::vector<Span>& spans, double x, double y, double width, double height);

  // Fills the rectangle with the colour (0xRRGGBB, opaque); no outline.
  void Rect(uint32_t colour, double x, double y, double width, double height);
  // Fills the closed polygon through the points (x, y) in order with the
  // colour; fewer than three points draw nothing.
  void Polygon(uint32_t colour, std::span<const std::pair<double, double>> points);
  // The photo scaled to fit the box ("contain") and centred in it; the rest
  // of the box is left as it was. Null: the box filled with kPlaceholder.
  // A photo without pixels draws nothing.
  void DrawImageFit(const Photo* img, double x, double y, double width, double height);

  // The canvas as PNG bytes.
  Result<std::string> PNG() const;

 private:
  double w_, h_;
  _cairo_surface* surface_;
  _cairo* cr_;
  _PangoContext* pc_;
};

// The width Canvas::Tracked draws: the sum over the characters (an invalid
// byte counts as one U+FFFD) of their own width plus tracking, less one
// tracking; 0 for the empty text.
double TrackedWidth(const Face& face, std::string_view text, double tracking);
// The plain advance width of the text, without a canvas.
double TextWidth(const Face& face, std::string_view text);

// The Unicode upper case of the whole text.
std::string Upper(std::string_view s);

}  // namespace movantra::imgcard
