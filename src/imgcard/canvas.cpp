/*
 * Draws text, boxes, polygons and photos onto an in-memory cairo surface and encodes it as PNG.
 * For text, a Face becomes a Pango font description, then a layout that is either measured or
 * shown at a point, so measuring and drawing agree because they share the same helpers. Pango work
 * runs under fontLock(), since the contexts come from one shared font map; shapes and photos use
 * only the canvas's own cairo state and take no lock. Without a font map a canvas still draws
 * shapes, while its text calls draw nothing and return 0.
 */
#include "imgcard/canvas.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include "imgcard/text_lazy.hpp"

#include <cmath>
#include <mutex>

#include "image/image.hpp"
#include "imgcard/fonts.hpp"

namespace movantra::imgcard {
namespace {

// Reads rgb as 0xRRGGBB and ignores the top byte; the colour is opaque. 0xFF8000 becomes 1.0,
// about 0.502 and 0.
void setSource(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// Unhinted outlines and metrics, so that widths add up across layouts.
void configure(PangoContext* pc) {
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pc, fo);
  cairo_font_options_destroy(fo);
  // Rounding each glyph to a whole pixel would add up to a visible error when trackedWith sums the
  // widths of single characters.
  pango_context_set_round_glyph_positions(pc, FALSE);
}

// Returns null when there is no font map; otherwise the caller owns the reference. Callers hold
// fontLock.
PangoContext* newContext() {
  PangoFontMap* map = shareFontMap();
  if (!map) return nullptr;
  PangoContext* pc = pango_font_map_create_context(map);
  configure(pc);
  return pc;
}

// The context that measures text without a canvas; used under fontLock.
PangoContext* measureContext() {
  // Kept for the life of the process. A failed creation leaves it null, so the next call tries
  // again.
  static PangoContext* pc = nullptr;
  if (!pc) pc = newContext();
  return pc;
}

// The caller frees the result.
PangoFontDescription* describe(const Face& f) {
  PangoFontDescription* fd = pango_font_description_new();
  if (f.family == Family::Display) {
    pango_font_description_set_family(fd, std::string(kDisplayFamily).c_str());
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(kDisplayWeight));
  } else {
    pango_font_description_set_family(fd, std::string(kMonoFamily).c_str());
    pango_font_description_set_weight(fd, PANGO_WEIGHT_NORMAL);
  }
  pango_font_description_set_style(fd, PANGO_STYLE_NORMAL);
  pango_font_description_set_variant(fd, PANGO_VARIANT_NORMAL);
  // An absolute size is in device units rather than points, so a size of 12 is 12 pixels whatever
  // the resolution: 12 × 1024 = 12288 Pango units.
  pango_font_description_set_absolute_size(fd, f.size * PANGO_SCALE);
  return fd;
}

using LayoutPtr = std::unique_ptr<PangoLayout, void (*)(gpointer)>;

// A width of 0 or less leaves the text unwrapped, which is what the measuring calls pass.
LayoutPtr layoutOf(PangoContext* pc, const Face& f, std::string_view text, double width) {
  LayoutPtr l(pango_layout_new(pc), g_object_unref);
  PangoFontDescription* fd = describe(f);
  pango_layout_set_font_description(l.get(), fd);
  pango_font_description_free(fd);
  if (width > 0) {
    pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(l.get(), PANGO_ALIGN_LEFT);
  pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
  return l;
}

// Joins the spans into one text, so that lines wrap across span borders, and gives each span its
// font and colour by byte range. Spans "ab" and "é" cover bytes 0 to 2 and 2 to 4, the end being
// exclusive.
LayoutPtr spansLayout(PangoContext* pc, const std::vector<Span>& spans, double width, double height) {
  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& s : spans) {
    auto start = static_cast<guint>(text.size());
    text += s.text;
    auto end = static_cast<guint>(text.size());
    PangoFontDescription* fd = describe(s.face);
    PangoAttribute* font = pango_attr_font_desc_new(fd);
    pango_font_description_free(fd);
    font->start_index = start;
    font->end_index = end;
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attrs, font);
    auto c = s.face.colour;
    // Pango colours have 16 bits per channel; × 257 repeats the byte, so 0xff becomes 0xffff and
    // 0x80 becomes 0x8080.
    PangoAttribute* fg = pango_attr_foreground_new(guint16(((c >> 16) & 0xff) * 257), guint16(((c >> 8) & 0xff) * 257),
                                                   guint16((c & 0xff) * 257));
    fg->start_index = start;
    fg->end_index = end;
    pango_attr_list_insert(attrs, fg);
  }
  LayoutPtr l(pango_layout_new(pc), g_object_unref);
  if (!spans.empty()) {
    PangoFontDescription* fd = describe(spans.front().face);
    pango_layout_set_font_description(l.get(), fd);
    pango_font_description_free(fd);
  }
  pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_height(l.get(), static_cast<int>(height * PANGO_SCALE));
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(l.get(), PANGO_ALIGN_LEFT);
  pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(l.get(), attrs);
  pango_attr_list_unref(attrs);
  return l;
}

double logicalWidth(PangoLayout* l) {
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  return double(logical.width) / PANGO_SCALE;
}

// The characters of the text, each as its own UTF-8 text; a byte that is
// not valid UTF-8 becomes U+FFFD.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    gunichar c = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
    size_t len = 1;
    if (c == gunichar(-1) || c == gunichar(-2)) {
      // Only one byte is skipped after a bad or cut-off sequence, so decoding picks up at the next
      // valid character: the bytes E2 82 41 give U+FFFD twice, then "A".
      c = 0xFFFD;
    } else {
      len = static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(s[i])]);
    }
    char buf[6];
    int n = g_unichar_to_utf8(c, buf);
    out.emplace_back(buf, static_cast<size_t>(n));
    i += len;
  }
  return out;
}

// Lays out every character separately, so no kerning or ligature applies between them. With draw
// null it only measures, and both uses return the same width.
double trackedWith(PangoContext* pc, const Face& face, std::string_view text, double tracking, cairo_t* draw,
                   double x, double y) {
  auto chars = characters(text);
  if (chars.empty()) return 0;
  double pen = 0;
  for (const auto& ch : chars) {
    auto l = layoutOf(pc, face, ch, 0);
    if (draw) {
      cairo_move_to(draw, x + pen, y);
      pango_cairo_show_layout(draw, l.get());
    }
    pen += logicalWidth(l.get()) + tracking;
  }
  // The last character has no gap after it: three characters 10 wide with tracking 2 move the pen
  // to 36 and return 34.
  return pen - tracking;
}

// cairo delivers the PNG in pieces, each appended to the string behind closure.
cairo_status_t appendPNG(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<Photo> Photo::FromImage(const image::Image& img) {
  auto px = MOVANTRA_TRY(image::argb32Pixels(img));
  return FromPixels(px, img.width(), img.height());
}

Photo Photo::FromPixels(const std::vector<uint32_t>& argb, int width, int height) {
  Photo p;
  // Multiplying as size_t keeps large sizes from overflowing int, as 50000 × 50000 would. Bad
  // sizes or too few pixels give an empty Photo.
  if (width <= 0 || height <= 0 || argb.size() < size_t(width) * size_t(height)) return p;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // On failure cairo still returns a surface object, never null, and it is released like any
    // other.
    cairo_surface_destroy(s);
    return p;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < width; ++x) row[x] = 0xff000000u | argb[size_t(y) * size_t(width) + size_t(x)];
  }
  // Tells cairo that the pixels were written directly, so that it drops anything cached from
  // before.
  cairo_surface_mark_dirty(s);
  // Copies of a Photo share this surface; the last one destroys it.
  p.surface_ = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  p.w_ = width;
  p.h_ = height;
  return p;
}

Canvas::Canvas(double w, double h) : w_(w), h_(h) {
  // Fractional sizes round up, so 10.2 becomes 11 pixels, while w_ keeps 10.2 for wrapping.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(w)), int(std::ceil(h)));
  cr_ = cairo_create(surface_);
  std::lock_guard lock(fontLock());
  pc_ = newContext();
  if (pc_) pango_cairo_update_context(cr_, pc_);
}

Canvas::~Canvas() {
  if (pc_) {
    std::lock_guard lock(fontLock());
    g_object_unref(pc_);
  }
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

// The point (x, y) is the top left corner of the layout, not the baseline, and lines wrap at the
// canvas width whatever x is.
void Canvas::Line(const imgcard::Face& face, std::string_view text, double x, double y) {
  if (!pc_) return;
  std::lock_guard lock(fontLock());
  // Declared after the lock, so the layout is released while fontLock is still held.
  auto l = layoutOf(pc_, face, text, w_);
  setSource(cr_, face.colour);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, l.get());
}

double Canvas::Tracked(const imgcard::Face& face, std::string_view text, double x, double y, double tracking) {
  if (!pc_) return 0;
  std::lock_guard lock(fontLock());
  setSource(cr_, face.colour);
  return trackedWith(pc_, face, text, tracking, cr_, x, y);
}

double Canvas::TextWidth(const imgcard::Face& face, std::string_view text) const {
  if (!pc_) return 0;
  std::lock_guard lock(fontLock());
  return logicalWidth(layoutOf(pc_, face, text, 0).get());
}

// Builds the same layout as Spans, so the count matches what Spans draws for equal arguments.
int Canvas::SpanLines(const std::vector<Span>& spans, double width, double height) const {
  if (!pc_) return 0;
  std::lock_guard lock(fontLock());
  return pango_layout_get_line_count(spansLayout(pc_, spans, width, height).get());
}

void Canvas::Spans(const std::vector<Span>& spans, double x, double y, double width, double height) {
  if (!pc_) return;
  std::lock_guard lock(fontLock());
  auto l = spansLayout(pc_, spans, width, height);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, l.get());
}

void Canvas::Rect(uint32_t colour, double x, double y, double width, double height) {
  setSource(cr_, colour);
  cairo_rectangle(cr_, x, y, width, height);
  cairo_fill(cr_);
}

void Canvas::Polygon(uint32_t colour, std::span<const std::pair<double, double>> points) {
  if (points.size() < 3) return;
  setSource(cr_, colour);
  cairo_move_to(cr_, points[0].first, points[0].second);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].first, points[i].second);
  cairo_close_path(cr_);
  cairo_fill(cr_);
}

// A null img paints the placeholder box, while an empty Photo draws nothing.
void Canvas::DrawImageFit(const Photo* img, double x, double y, double width, double height) {
  if (!img) {
    Rect(kPlaceholder, x, y, width, height);
    return;
  }
  const double iw = img->width(), ih = img->height();
  if (iw <= 0 || ih <= 0 || img->empty()) return;
  // Fits the width first and falls back to the height. A 400×300 photo in a 200×100 box starts at
  // 0.5, which is 150 high, so the scale becomes 1/3 and the photo is 133.3×100, centred 33.3 from
  // the left. Small photos are enlarged.
  double s = width / iw;
  if (s * ih > height) s = height / ih;
  const double dw = iw * s, dh = ih * s;
  const double left = x + (width - dw) / 2, top = y + (height - dh) / 2;
  cairo_save(cr_);
  cairo_rectangle(cr_, left, top, dw, dh);
  // cairo_paint fills the whole clip, and the padding set below extends the edge pixels without
  // end, so without this clip they would cover the canvas.
  cairo_clip(cr_);
  cairo_translate(cr_, left, top);
  cairo_scale(cr_, s, s);
  cairo_set_source_surface(cr_, img->surface(), 0, 0);
  cairo_pattern_t* pat = cairo_get_source(cr_);
  // Keeps the filter from blending the photo's edges with transparency.
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

Result<std::string> Canvas::PNG() const {
  cairo_surface_flush(surface_);
  std::string out;
  cairo_status_t st = cairo_surface_write_to_png_stream(surface_, appendPNG, &out);
  if (st != CAIRO_STATUS_SUCCESS) return fail("imgcard: png: {}", cairo_status_to_string(st));
  return out;
}

// Passes no cairo context, so nothing is drawn and no canvas is needed.
double TrackedWidth(const Face& face, std::string_view text, double tracking) {
  std::lock_guard lock(fontLock());
  PangoContext* pc = measureContext();
  if (!pc) return 0;
  return trackedWith(pc, face, text, tracking, nullptr, 0, 0);
}

double TextWidth(const Face& face, std::string_view text) {
  std::lock_guard lock(fontLock());
  PangoContext* pc = measureContext();
  if (!pc) return 0;
  return logicalWidth(layoutOf(pc, face, text, 0).get());
}

// The result can be longer than the input, as "ß" becomes "SS".
std::string Upper(std::string_view s) {
  gchar* u = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
  std::string out(u ? u : "");
  g_free(u);
  return out;
}

}  // namespace movantra::imgcard
