// The expense statement as an A4 PDF: the head on the first page, as many
// trips per page as fit, the totals and the footer on the last page, page
// numbers when there is more than one. Positions are millimetres from the
// top-left corner; a text's position is the top-left corner of its box.
#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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
constexpr uint32_t kBackground = 0xffffff;
// The route column and its text; a row of one line steps kRowStep.
constexpr double kRouteX = 48, kRouteW = 58, kRowPt = 9, kRowStep = 6.5;
// Rows end (the step below the last one) by kRowsBottom on every page, and
// by kTotalsRowsBottom on the last one, whose totals and footer lie below.
constexpr double kRowsBottom = 268, kTotalsRowsBottom = 257;

std::string ddmmyyyy(model::Time t) {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

// The byte offsets after each character of s.
std::vector<size_t> charEnds(std::string_view s) {
  std::vector<size_t> ends;
  for (size_t i = 1; i <= s.size(); ++i)
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ends.push_back(i);
  return ends;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The route on at most two lines of the column's measured width: the first
// breaks after the last word that fits (inside a word only when the first
// one is too wide), the second is cut with "…" where it is still too wide.
std::vector<std::string> routeLines(Page& p, const std::string& route) {
  if (route.empty()) return {"\u2013"};
  auto fits = [&](std::string_view t) { return p.textWidth(Face::Mono, t, kRowPt) <= kRouteW; };
  if (fits(route)) return {route};
  const std::string_view s = route;
  const auto ends = charEnds(s);
  size_t cut = 0;
  for (size_t e : ends) {
    if (e < s.size() && s[e] == ' ' && fits(trimBlanks(s.substr(0, e)))) cut = e;
    if (!fits(trimBlanks(s.substr(0, e)))) break;
  }
  if (cut == 0 || trimBlanks(s.substr(0, cut)).empty()) {
    for (size_t e : ends) {
      if (!fits(s.substr(0, e))) break;
      cut = e;
    }
    if (cut == 0) cut = ends.front();
  }
  std::string first(trimBlanks(s.substr(0, cut)));
  std::string_view rest = trimBlanks(s.substr(cut));
  if (rest.empty()) return {first};
  if (fits(rest)) return {first, std::string(rest)};
  std::string second = "\u2026";
  for (size_t e : charEnds(rest)) {
    std::string cand = std::string(trimBlanks(rest.substr(0, e))) + "\u2026";
    if (!fits(cand)) break;
    second = cand;
  }
  return {first, second};
}

// Where the first page's table head stands: below the client's address,
// whose blank lines take no room.
double firstTableTop(const StatementDoc& doc) {
  double y = 47;
  std::string_view addr = doc.Client.Address;
  while (true) {
    auto nl = addr.find('\n');
    std::string_view line = addr.substr(0, nl);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) y += 4;
    if (nl == std::string_view::npos) break;
    addr.remove_prefix(nl + 1);
  }
  return y + 8;
}

struct Row {
  const StatementLine* line;
  std::vector<std::string> route;
  double step;
};

// The rows of each page: as many as fit above the page's foot, and on the
// last page above the totals.
std::vector<std::span<const Row>> paginate(const std::vector<Row>& rows, double firstTop) {
  std::vector<std::span<const Row>> pages;
  size_t i = 0;
  const size_t n = rows.size();
  while (true) {
    double y = (pages.empty() ? firstTop : 20) + 9;
    size_t j = i;
    while (j < n && y + rows[j].step <= kRowsBottom) y += rows[j++].step;
    if (j == i && j < n) y += rows[j++].step;  // a row taller than a page stands alone
    if (j == n) {
      if (y <= kTotalsRowsBottom || j == i) {
        pages.emplace_back(rows.data() + i, j - i);
        return pages;
      }
      // The totals go below: rows leave for the next page until they fit.
      while (j > i + 1 && y > kTotalsRowsBottom) y -= rows[--j].step;
    }
    pages.emplace_back(rows.data() + i, j - i);
    i = j;
  }
}

void drawStatementPage(Page& p, std::span<const Row> rows, bool first, bool last, int pageNo, int pageCount,
                       const StatementDoc& doc, double lineHeight) {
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
  p.text(Face::Mono, pal.muted, Align::Left, Upper(L.RouteCol), 7.5, kRouteX, y0, 80);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.KmCol), 7.5, 110, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.RateCol), 7.5, 140, y0, 22);
  p.text(Face::Mono, pal.muted, Align::Right, Upper(L.AmountCol), 7.5, 166, y0, 24);
  p.rule(pal.ink, y0 + 4);

  double y = y0 + 9;
  for (const auto& row : rows) {
    const StatementLine& r = *row.line;
    p.text(Face::Mono, pal.ink, Align::Left, ddmmyyyy(r.Date), kRowPt, 20, y, 26);
    for (size_t k = 0; k < row.route.size(); ++k)
      p.text(Face::Mono, pal.ink, Align::Left, row.route[k], kRowPt, kRouteX, y + double(k) * lineHeight, kRouteW);
    p.text(Face::Mono, pal.ink, Align::Right, fmt::format("{:.1f}", r.Km), kRowPt, 110, y, 22);
    p.text(Face::Mono, pal.muted, Align::Right, chfAmount(r.RateRp), kRowPt, 140, y, 22);
    p.text(Face::Mono, pal.ink, Align::Right, chfAmount(r.AmtRp), kRowPt, 166, y, 24);
    y += row.step;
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
  page->setTitle(doc.Labels.Title + " \u2013 " + doc.Client.Name);
  // One line of the route column; a second line steps that much more.
  const double lineHeight = page->textHeight(Face::Mono, "Ag", kRowPt, kRouteW);
  std::vector<Row> rows;
  rows.reserve(doc.Lines.size());
  for (const auto& l : doc.Lines) {
    auto route = routeLines(*page, l.Route);
    const double step = kRowStep + double(route.size() - 1) * lineHeight;
    rows.push_back({&l, std::move(route), step});
  }
  const auto pages = paginate(rows, firstTableTop(doc));
  const int count = static_cast<int>(pages.size());
  for (int i = 0; i < count; ++i) {
    if (i > 0) page->showPage();
    drawStatementPage(*page, pages[size_t(i)], i == 0, i == count - 1, i + 1, count, doc, lineHeight);
  }
  auto out = page->finish();
  if (!out) return fail("statement pdf: {}", out.error().message);
  return out;
}

}  // namespace movantra::features::trips
