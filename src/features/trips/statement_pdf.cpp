// The expense statement as an A4 PDF: the head on the first page, 30 trips
// per page, the totals and the footer on the last page, page numbers when
// there is more than one. Positions are millimetres from the top-left
// corner; a text's position is the top-left corner of its box.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "features/trips/statement.hpp"
#include "imgcard/fonts.hpp"

namespace movantra::features::tco {
namespace {

constexpr double kPageW = 210, kPageH = 297;
constexpr double kPtPerMM = 72.0 / 25.4;
constexpr size_t kRowsPerPage = 30;
constexpr uint32_t kBackground = 0xffffff;

enum class Face { Display, Mono };
enum class Align { Left, Right };

std::string ddmmyyyy(model::Time t) {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

std::string upper(const std::string& s) {
  gchar* u = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
  std::string out(u ? u : "");
  g_free(u);
  return out;
}

// At most 42 code points; a longer text keeps 41 and gets "…".
std::string clipRoute(const std::string& s) {
  if (s.empty()) return "\u2013";
  if (g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())) <= 42) return s;
  const char* end = g_utf8_offset_to_pointer(s.c_str(), 41);
  return std::string(s.c_str(), end) + "\u2026";
}

class Page {
 public:
  Page(cairo_t* cr, PangoContext* pc) : cr_(cr), pc_(pc) {}

  void fill(uint32_t rgb, double x, double y, double w, double h) {
    colour(rgb);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }

  // A rule 170 mm wide and 0.25 mm high whose lower edge lies at y.
  void rule(uint32_t rgb, double y) { fill(rgb, 20, y - 0.25, 170, 0.25); }

  void text(Face face, uint32_t rgb, Align align, const std::string& s, double sizePt, double x, double y,
            double width) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(pc_), g_object_unref);
    PangoFontDescription* fd = pango_font_description_new();
    if (face == Face::Display) {
      pango_font_description_set_family(fd, std::string(imgcard::kDisplayFamily).c_str());
      pango_font_description_set_weight(fd, static_cast<PangoWeight>(imgcard::kDisplayWeight));
    } else {
      pango_font_description_set_family(fd, std::string(imgcard::kMonoFamily).c_str());
      pango_font_description_set_weight(fd, PANGO_WEIGHT_NORMAL);
    }
    pango_font_description_set_style(fd, PANGO_STYLE_NORMAL);
    pango_font_description_set_variant(fd, PANGO_VARIANT_NORMAL);
    // The user space is in millimetres.
    pango_font_description_set_absolute_size(fd, sizePt / kPtPerMM * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), fd);
    pango_font_description_free(fd);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), align == Align::Right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout.get(), s.c_str(), static_cast<int>(s.size()));
    colour(rgb);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout.get());
  }

 private:
  void colour(uint32_t rgb) {
    cairo_set_source_rgb(cr_, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  }
  cairo_t* cr_;
  PangoContext* pc_;
};

void drawStatementPage(Page& p, std::span<const statementLine> rows, bool first, bool last, int pageNo,
                       int pageCount, const statementDoc& doc) {
  const auto& pal = imgcard::kPalette;
  const auto& L = doc.Labels;
  p.fill(kBackground, 0, 0, kPageW, kPageH);
  double y0 = 20;
  if (first) {
    p.text(Face::Display, pal.accent, Align::Left, L.Title, 24, 20, 20, 120);
    if (!doc.IssuerName.empty()) p.text(Face::Mono, pal.muted, Align::Right, doc.IssuerName, 9, 130, 22, 60);
    p.text(Face::Mono, pal.muted, Align::Left, upper(L.BillTo), 8, 20, 36, 60);
    p.text(Face::Mono, pal.muted, Align::Right, upper(L.Period), 8, 130, 36, 60);
    p.text(Face::Display, pal.ink, Align::Left, doc.Client.Name, 13, 20, 41, 110);
    p.text(Face::Mono, pal.ink, Align::Right, ddmmyyyy(doc.From) + " \u2013 " + ddmmyyyy(doc.To), 9, 130, 42, 60);
    double y = 47;
    std::string_view addr = doc.Client.Address;
    while (true) {
      auto nl = addr.find('\n');
      std::string line(addr.substr(0, nl));
      bool blank = line.find_first_not_of(" \t\r\f\v") == std::string::npos;
      if (!blank) {
        p.text(Face::Mono, pal.muted, Align::Left, line, 8, 20, y, 110);
        y += 4;
      }
      if (nl == std::string_view::npos) break;
      addr.remove_prefix(nl + 1);
    }
    y0 = y + 8;
  }
  p.text(Face::Mono, pal.muted, Align::Left, upper(L.DateCol), 7.5, 20, y0, 24);
  p.text(Face::Mono, pal.muted, Align::Left, upper(L.RouteCol), 7.5, 48, y0, 80);
  p.text(Face::Mono, pal.muted, Align::Right, upper(L.KmCol), 7.5, 110, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, upper(L.RateCol), 7.5, 140, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, upper(L.AmountCol), 7.5, 166, y0, 24);
  p.rule(pal.ink, y0 + 4);

  double y = y0 + 9;
  for (const auto& r : rows) {
    p.text(Face::Mono, pal.ink, Align::Left, ddmmyyyy(r.Date), 9, 20, y, 26);
    p.text(Face::Mono, pal.ink, Align::Left, clipRoute(r.Route), 9, 48, y, 58);
    p.text(Face::Mono, pal.ink, Align::Right, fmt::format("{:.1f}", r.Km), 9, 110, y, 22);
    p.text(Face::Mono, pal.muted, Align::Right, chfAmount(r.RateRp), 9, 140, y, 22);
    p.text(Face::Mono, pal.ink, Align::Right, chfAmount(r.AmtRp), 9, 166, y, 24);
    y += 6.5;
    p.rule(pal.rule, y - 2);
  }
  if (last) {
    y += 4;
    p.rule(pal.ink, y);
    p.text(Face::Display, pal.ink, Align::Left, L.Total, 11, 20, y + 6, 60);
    p.text(Face::Mono, pal.muted, Align::Right, fmt::format("{:.1f} km", doc.TotalKm), 10, 110, y + 7, 22);
    p.text(Face::Mono, pal.accent, Align::Right, doc.Currency + " " + chfAmount(doc.TotalRp), 12, 140, y + 6, 50);
    p.text(Face::Mono, pal.muted, Align::Left, L.Footer, 7.5, 20, 273, 170);
  }
  if (pageCount >= 2)
    p.text(Face::Mono, pal.muted, Align::Right, fmt::format("{} / {}", pageNo, pageCount), 7.5, 160, 273, 30);
}

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> renderStatementPDF(const statementDoc& doc) {
  if (auto r = imgcard::loadShareFonts(); !r) return std::unexpected(r.error());
  std::lock_guard lock(imgcard::fontLock());
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(appendTo, &out, kPageW * kPtPerMM, kPageH * kPtPerMM);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kPtPerMM, kPtPerMM);
  PangoContext* pc = pango_font_map_create_context(imgcard::shareFontMap());
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pc, fo);
  cairo_font_options_destroy(fo);
  pango_context_set_round_glyph_positions(pc, FALSE);
  pango_cairo_update_context(cr, pc);

  const size_t n = doc.Lines.size();
  const int pages = static_cast<int>(std::max<size_t>(1, (n + kRowsPerPage - 1) / kRowsPerPage));
  Page page(cr, pc);
  for (int i = 0; i < pages; ++i) {
    size_t from = size_t(i) * kRowsPerPage, to = std::min(from + kRowsPerPage, n);
    std::span<const statementLine> rows(doc.Lines.data() + from, to - from);
    drawStatementPage(page, rows, i == 0, i == pages - 1, i + 1, pages, doc);
    cairo_show_page(cr);
  }
  g_object_unref(pc);
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawn != CAIRO_STATUS_SUCCESS) st = drawn;
  if (st != CAIRO_STATUS_SUCCESS) return fail("statement pdf: {}", cairo_status_to_string(st));
  return out;
}

}  // namespace movantra::features::tco
