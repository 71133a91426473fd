// The expense statement as an A4 PDF: the head on the first page, 30 trips
// per page, the totals and the footer on the last page, page numbers when
// there is more than one. Positions are millimetres from the top-left
// corner; a text's position is the top-left corner of its box.
#include <glib.h>

#include "core/glib_lazy.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "features/trips/statement.hpp"
#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"
#include "imgcard/pdfpage.hpp"

namespace movantra::features::trips {
namespace {

using imgcard::Align;
using Face = imgcard::Family;
using Page = imgcard::PdfDocument;
using imgcard::Upper;

constexpr double kPageW = Page::kPageW, kPageH = Page::kPageH;
constexpr size_t kRowsPerPage = 30;
constexpr uint32_t kBackground = 0xffffff;

std::string ddmmyyyy(model::Time t) {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

// At most 42 code points; a longer text keeps 41 and gets "…".
std::string clipRoute(const std::string& s) {
  if (s.empty()) return "\u2013";
  if (g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())) <= 42) return s;
  const char* end = g_utf8_offset_to_pointer(s.c_str(), 41);
  return std::string(s.c_str(), end) + "\u2026";
}

void drawStatementPage(Page& p, std::span<const StatementLine> rows, bool first, bool last, int pageNo, int pageCount,
                       const StatementDoc& doc) {
  const auto& pal = imgcard::kPalette;
  const auto& L = doc.Labels;
  p.fill(kBackground, 0, 0, kPageW, kPageH);
  double y0 = 20;
  if (first) {
    p.text(Face::Display, pal.accent, Align::Left, L.Title, 24, 20, 20, 120);
    if (!doc.IssuerName.empty()) p.text(Face::Mono, pal.muted, Align::Right, doc.IssuerName, 9, 130, 22, 60);
    p.text(Face::Mono, pal.muted, Align::Left, Upper(L.BillTo), 8, 20, 36, 60);
    p.text(Face::Mono, pal.muted, Align::Right, Upper(L.Period), 8, 130, 36, 60);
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
  p.text(Face::Mono, pal.muted, Align::Left, Upper(L.DateCol), 7.5, 20, y0, 24);
  p.text(Face::Mono, pal.muted, Align::Left, Upper(L.RouteCol), 7.5, 48, y0, 80);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.KmCol), 7.5, 110, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.RateCol), 7.5, 140, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.AmountCol), 7.5, 166, y0, 24);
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

}  // namespace

Result<std::string> renderStatementPDF(const StatementDoc& doc) {
  auto page = MOVANTRA_TRY(Page::Open());
  const size_t n = doc.Lines.size();
  const int pages = static_cast<int>(std::max<size_t>(1, (n + kRowsPerPage - 1) / kRowsPerPage));
  for (int i = 0; i < pages; ++i) {
    if (i > 0) (page)->showPage();
    size_t from = size_t(i) * kRowsPerPage, to = std::min(from + kRowsPerPage, n);
    std::span<const StatementLine> rows(doc.Lines.data() + from, to - from);
    drawStatementPage(*page, rows, i == 0, i == pages - 1, i + 1, pages, doc);
  }
  auto out = (page)->finish();
  if (!out) return fail("statement pdf: {}", out.error().message);
  return out;
}

}  // namespace movantra::features::trips
