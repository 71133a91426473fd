#include "imgcard/pdfpage.hpp"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "imgcard/text_lazy.hpp"

#include <cstring>

#include "imgcard/fonts.hpp"

namespace movantra::imgcard {
namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

using LayoutPtr = std::unique_ptr<PangoLayout, void (*)(gpointer)>;

LayoutPtr layoutFor(PangoContext* pc, Family face, std::string_view s, double sizePt) {
  LayoutPtr layout(pango_layout_new(pc), g_object_unref);
  PangoFontDescription* fd = pango_font_description_new();
  if (face == Family::Display) {
    pango_font_description_set_family(fd, std::string(kDisplayFamily).c_str());
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(kDisplayWeight));
  } else {
    pango_font_description_set_family(fd, std::string(kMonoFamily).c_str());
    pango_font_description_set_weight(fd, PANGO_WEIGHT_NORMAL);
  }
  pango_font_description_set_style(fd, PANGO_STYLE_NORMAL);
  pango_font_description_set_variant(fd, PANGO_VARIANT_NORMAL);
  // The user space is in millimetres.
  pango_font_description_set_absolute_size(fd, sizePt / PdfDocument::kPtPerMM * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), fd);
  pango_font_description_free(fd);
  pango_layout_set_text(layout.get(), s.data(), static_cast<int>(s.size()));
  return layout;
}

}  // namespace

Result<std::unique_ptr<PdfDocument>> PdfDocument::Open(const std::function<Result<void>()>& loadFonts) {
  MOVANTRA_TRY(loadFonts ? loadFonts() : loadShareFonts());
  std::unique_ptr<PdfDocument> doc(new PdfDocument());
  doc->lock_ = std::unique_lock(fontLock());
  doc->surface_ = cairo_pdf_surface_create_for_stream(appendToString, &doc->out_, kPageW * kPtPerMM, kPageH * kPtPerMM);
  doc->cr_ = cairo_create(doc->surface_);
  cairo_scale(doc->cr_, kPtPerMM, kPtPerMM);
  doc->pc_ = pango_font_map_create_context(shareFontMap());
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(doc->pc_, fo);
  cairo_font_options_destroy(fo);
  pango_context_set_round_glyph_positions(doc->pc_, FALSE);
  pango_cairo_update_context(doc->cr_, doc->pc_);
  return doc;
}

PdfDocument::~PdfDocument() {
  if (pc_) g_object_unref(pc_);
  if (cr_) cairo_destroy(cr_);
  if (surface_) {
    if (!finished_) cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
}

void PdfDocument::colour(uint32_t rgb, uint8_t alpha) {
  cairo_set_source_rgba(cr_, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                        alpha / 255.0);
}

void PdfDocument::fill(uint32_t rgb, double x, double y, double w, double h) {
  colour(rgb);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void PdfDocument::setTitle(std::string_view title) {
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, std::string(title).c_str());
}

void PdfDocument::rule(uint32_t rgb, double y) { fill(rgb, 20, y - 0.25, 170, 0.25); }

void PdfDocument::text(Family face, uint32_t rgb, Align align, std::string_view s, double sizePt, double x, double y,
                       double width) {
  auto layout = layoutFor(pc_, face, s, sizePt);
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout.get(), align == Align::Right    ? PANGO_ALIGN_RIGHT
                                           : align == Align::Centre ? PANGO_ALIGN_CENTER
                                                                    : PANGO_ALIGN_LEFT);
  colour(rgb);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout.get());
}

double PdfDocument::textWidth(Family face, std::string_view s, double sizePt) {
  auto layout = layoutFor(pc_, face, s, sizePt);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return double(logical.width) / PANGO_SCALE;
}

double PdfDocument::textHeight(Family face, std::string_view s, double sizePt, double width) {
  auto layout = layoutFor(pc_, face, s, sizePt);
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return double(logical.height) / PANGO_SCALE;
}

void PdfDocument::polyline(uint32_t rgb, double lineWidth, std::span<const PdfPoint> points) {
  if (points.size() < 2) return;
  cairo_save(cr_);
  colour(rgb);
  cairo_set_line_width(cr_, lineWidth);
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void PdfDocument::dot(uint32_t rgb, double x, double y, double radius) {
  colour(rgb);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, x, y, radius, 0, 2 * G_PI);
  cairo_fill(cr_);
}

void PdfDocument::stroke(uint32_t rgb, double lineWidth, std::span<const PdfPoint> points, bool closed,
                         uint8_t alpha) {
  if (points.size() < 2) return;
  cairo_save(cr_);
  cairo_new_path(cr_);
  colour(rgb, alpha);
  cairo_set_line_width(cr_, lineWidth);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  if (closed) cairo_close_path(cr_);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void PdfDocument::circle(uint32_t rgb, double lineWidth, double x, double y, double radius) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  colour(rgb);
  cairo_set_line_width(cr_, lineWidth);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_arc(cr_, x, y, radius, 0, 2 * G_PI);
  cairo_close_path(cr_);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void PdfDocument::line(Family face, uint32_t rgb, Align anchor, std::string_view s, double sizePt, double x, double y,
                       double angleDeg) {
  auto layout = layoutFor(pc_, face, s, sizePt);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  double width = double(logical.width) / PANGO_SCALE;
  double baseline = double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  double xh = xHeight(face, sizePt);
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  cairo_rotate(cr_, angleDeg * G_PI / 180);
  colour(rgb);
  cairo_move_to(cr_, anchor == Align::Left ? 0 : -width / 2, xh / 2 - baseline);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

double PdfDocument::xHeight(Family face, double sizePt) {
  auto layout = layoutFor(pc_, face, "x", sizePt);
  PangoRectangle ink;
  pango_layout_get_extents(layout.get(), &ink, nullptr);
  return double(ink.height) / PANGO_SCALE;
}

bool PdfDocument::jpeg(std::string_view bytes, int pxW, int pxH, double x, double y, double w, double h) {
  if (bytes.empty() || pxW <= 0 || pxH <= 0 || w <= 0 || h <= 0) return false;
  double s = w / pxW;
  if (s * pxH > h) s = h / pxH;
  double dw = pxW * s, dh = pxH * s;
  // The pixels stay blank: the PDF writer embeds the JPEG itself.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pxW, pxH);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return false;
  }
  auto* copy = static_cast<unsigned char*>(g_malloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  cairo_surface_set_mime_data(img, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), g_free, copy);
  cairo_save(cr_);
  cairo_translate(cr_, x + (w - dw) / 2, y + (h - dh) / 2);
  cairo_scale(cr_, s, s);
  cairo_set_source_surface(cr_, img, 0, 0);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(img);
  return true;
}

void PdfDocument::showPage() { cairo_show_page(cr_); }

Result<std::string> PdfDocument::finish() {
  // Closing the surface emits the open page when anything was drawn on it.
  cairo_status_t drawn = cairo_status(cr_);
  g_object_unref(pc_);
  pc_ = nullptr;
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  finished_ = true;
  cairo_status_t st = cairo_surface_status(surface_);
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (drawn != CAIRO_STATUS_SUCCESS) st = drawn;
  if (st != CAIRO_STATUS_SUCCESS) return fail("{}", cairo_status_to_string(st));
  return std::move(out_);
}

}  // namespace movantra::imgcard
