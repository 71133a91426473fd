/*
 * Supplies what the share cards have in common: entry points that return a PNG, text fitting, and
 * the drawing blocks the card layouts are built from. An entry point picks a drawing and hands it
 * to render, which loads the fonts, fills the background, runs the drawing on a CardCanvas and
 * encodes the result. Layout uses fixed pixel positions with a content column from x = 88 to 992,
 * 904 wide. Text of unknown length is measured first, then shrunk, cut or right-aligned to stay
 * within that column.
 */
#include <cmath>

#include "features/sharecards/frame.hpp"
#include "core/gojson.hpp"
#include "features/refdata/lookup.hpp"
#include "ui/ui.hpp"

namespace movantra::features::sharecards {

// A replaceable hook that loadShareFonts calls for each card. It is a plain mutable global, as is
// steckbriefSheet below, so neither may be reassigned while another thread renders.
std::function<Result<void>()> shareFontLoader = imgcard::loadShareFonts;

std::function<std::optional<tgdata::SpecSheet>(const model::Car&)> steckbriefSheet = [](const model::Car& c) {
  return refdata::resolveSheet(c.TypeApproval, c.VIN);
};

namespace {

// Strips a URL from the outside in: scheme, then path, query or fragment, then user info, then
// port, so "host:8080/app" leaves "host". The path has to go before the search for '@', which may
// also occur in a path.
std::string hostOf(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // A bracketed IPv6 host keeps its brackets, and its inner colons are not taken for a port. If
  // the closing bracket is missing, npos + 1 wraps to 0 and the result is empty, which footDomain
  // handles with its fallback.
  if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

// Runs one drawing on a fresh Paper-filled card once the fonts are loaded.
template <typename Draw>
Result<std::string> render(const i18n::Localizer& loc, const imgcard::Photo* photo, std::string_view publicBaseURL,
                           Draw&& draw) {
  // Comes before any measuring or drawing, as both need the faces; a failed load is returned to
  // the caller as the error.
  MOVANTRA_TRY(loadShareFonts());
  imgcard::Canvas canvas(kCardW, kCardH);
  CardCanvas cc(canvas, loc, photo, footDomain(publicBaseURL));
  // The background has to be painted first, because later drawing goes on top of it.
  cc.rect(kPaper, 0, 0, kCardW, kCardH);
  draw(cc);
  return canvas.PNG();
}

}  // namespace

Result<void> loadShareFonts() { return shareFontLoader(); }

// A base URL without a usable host falls back to that of the product site.
std::string footDomain(std::string_view publicBaseURL) {
  std::string host = hostOf(publicBaseURL);
  if (host.empty()) host = hostOf(ui::kProductSite);
  return imgcard::Upper(host);
}

Result<std::string> renderShareCardPNG(const i18n::Localizer& loc, std::string_view id, bool hide,
                                       const imgcard::Photo* photo, const model::CarAnalysis& a,
                                       std::string_view publicBaseURL) {
  using Method = void (*)(CardCanvas&, bool, const model::CarAnalysis&);
  // Lambdas without captures convert to plain function pointers, which gives methods of different
  // signatures one common type. The last three drop the hide flag, so those cards look the same
  // either way.
  static const std::pair<std::string_view, Method> kTemplates[] = {
      {"kennzahl", [](CardCanvas& c, bool h, const model::CarAnalysis& v) { c.drawKennzahl(h, v); }},
      {"jahresbilanz", [](CardCanvas& c, bool h, const model::CarAnalysis& v) { c.drawJahresbilanz(h, v); }},
      {"trend", [](CardCanvas& c, bool h, const model::CarAnalysis& v) { c.drawTrend(h, v); }},
      {"effizienz", [](CardCanvas& c, bool h, const model::CarAnalysis& v) { c.drawEffizienz(h, v); }},
      {"rueckblick", [](CardCanvas& c, bool h, const model::CarAnalysis& v) { c.drawRueckblick(h, v); }},
      {"steckbrief", [](CardCanvas& c, bool, const model::CarAnalysis& v) { c.drawSteckbrief(v); }},
      {"meilenstein", [](CardCanvas& c, bool, const model::CarAnalysis& v) { c.drawMeilenstein(v); }},
      {"auszeichnung", [](CardCanvas& c, bool, const model::CarAnalysis& v) { c.drawAchievement(v); }},
  };
  Method m = nullptr;
  for (const auto& [name, fn] : kTemplates)
    if (name == id) m = fn;
  // An unknown id fails here, before fonts are loaded or a canvas is created.
  if (!m) return fail("share-card: unknown template {}", gojson::quote(id));
  return render(loc, photo, publicBaseURL, [&](CardCanvas& c) { m(c, hide, a); });
}

Result<std::string> renderComparePNG(const i18n::Localizer& loc, const imgcard::Photo* photoThis,
                                     const imgcard::Photo* photoOther, const model::CarAnalysis& self,
                                     const model::CarAnalysis& other, std::string_view publicBaseURL) {
  // The card's single photo slot stays null; both pictures go straight to drawCompare.
  return render(loc, nullptr, publicBaseURL, [&](CardCanvas& c) { c.drawCompare(photoThis, photoOther, self, other); });
}

Result<std::string> renderChronikPNG(const i18n::Localizer& loc, const std::vector<ChronikTile>& tiles, int total,
                                     std::string_view span, std::string_view publicBaseURL) {
  return render(loc, nullptr, publicBaseURL, [&](CardCanvas& c) { c.drawChronik(tiles, total, span); });
}

// Rounds half up: 2.5 years count as 3, 0.4 as 0.
int64_t years(const model::CarAnalysis& a) { return static_cast<int64_t>(a.YearsHeld + 0.5); }

// Tries cuts from the longest to the shortest and measures each with its ellipsis attached. If
// none fits, the bare ellipsis is returned, even where it is wider than maxWidth itself.
std::string truncWith(const std::string& text, double maxWidth, const std::function<double(const std::string&)>& width) {
  if (width(text) <= maxWidth) return text;
  // Cut at character boundaries.
  std::vector<size_t> ends;
  // UTF-8 continuation bytes have the form 10xxxxxx, so a cut is allowed only before a byte that
  // starts a character. For "Zürich" these are 1, 3, 4, 5 and 6; 2 would split the ü.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && i > 0) ends.push_back(i);
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    // Trailing spaces are removed so that the ellipsis follows the last word directly.
    std::string cand = text.substr(0, *it);
    while (!cand.empty() && cand.back() == ' ') cand.pop_back();
    cand += "…";
    if (width(cand) <= maxWidth) return cand;
  }
  return "…";
}

std::string truncTracked(const imgcard::Face& face, const std::string& text, double tracking, double maxWidth) {
  return truncWith(text, maxWidth, [&](const std::string& s) { return imgcard::TrackedWidth(face, s, tracking); });
}

// Finds one size for the whole row by stepping from 84 down to 48 until the widest figure leaves
// 20 pixels of its column free. With three stats a column is about 301 wide, so figures may take
// 281. Captions are not measured.
double statRowSize(const std::vector<CardStat>& stats, double column, const WidthAt& width) {
  for (double s = 84; s >= 48; s -= 4) {
    bool fits = true;
    for (const auto& st : stats) fits = fits && width(st.num, s) <= column - 20;
    if (fits) return s;
  }
  // The last resort is returned without measuring, so a very long figure may still exceed its
  // column.
  return 44;
}

// Steps 50, 47, 44 and so on down to 32, and stops as soon as the figure fits a third of the
// column less 16, about 285 pixels. At 32 it stops regardless of the width.
double specFigureSize(const std::string& num, const WidthAt& width) {
  double s = 50;
  while (s > 32 && width(num, s) > 904.0 / 3 - 16) s -= 3;
  return s;
}

void CardCanvas::header() {
  line(display(56, kAccent), "Movantra", 88, 94);
  rect(kAccent, 88, 176, 96, 3);
}

void CardCanvas::domain() {
  const std::string& d = site;
  double w = imgcard::TrackedWidth(mono(26, kAccent), d, 2);
  tracked(mono(26, kAccent), d, 992 - w, 1800, 2);
}

// The domain is measured first and keeps its full width; the name gets the rest less a gap of 40.
// A domain 300 wide leaves 564, and a longer name is cut.
void CardCanvas::footer(const std::string& name) {
  rect(kRule, 88, 1776, 904, 2);
  const std::string& d = site;
  double w = imgcard::TrackedWidth(mono(26, kAccent), d, 2);
  std::string n = truncTracked(mono(26, kInk), imgcard::Upper(name), 2, 904 - w - 40);
  tracked(mono(26, kInk), n, 88, 1800, 2);
  tracked(mono(26, kAccent), d, 992 - w, 1800, 2);
}

// The unit starts 16 pixels after the measured end of the figure, so it moves along with longer
// numbers.
void CardCanvas::hero(const std::string& text, double y, std::string_view unit, double unitY) {
  auto f = display(232, kAccent);
  line(f, text, 82, y);
  if (!unit.empty()) tracked(mono(30, kMuted), unit, 88 + width(f, text) + 16, unitY, 2);
}

double CardCanvas::stat(const std::string& num, const std::string& caption, double x, double y) {
  line(display(84, kInk), num, x, y);
  return tracked(mono(22, kMuted), caption, x, y + 104, 2);
}

void CardCanvas::statRow(const std::vector<CardStat>& stats, double y) {
  // Also keeps the division below from running on zero columns.
  if (stats.empty()) return;
  // Equal columns across the content width: two stats get 452 each, and the second starts at 540.
  const double c = 904.0 / double(stats.size());
  double s = statRowSize(stats, c, [this](const std::string& t, double size) { return width(display(size, kInk), t); });
  for (size_t i = 0; i < stats.size(); ++i) {
    double x = 88 + double(i) * c;
    line(display(s, kInk), stats[i].num, x, y);
    tracked(mono(22, kMuted), stats[i].caption, x, y + 104, 2);
  }
}

// Any rarity other than the two named draws nothing. The box grows with its text, 28 pixels of
// padding on either side making up the 56.
void CardCanvas::rarityBadge(std::string_view rarity, double x, double y) {
  std::string key;
  if (rarity == "uncommon") key = "sharecard.steckbrief.rarity_uncommon";
  else if (rarity == "collectible") key = "sharecard.steckbrief.rarity_collectible";
  else return;
  std::string text = up(key);
  auto f = mono(24, kPaper);
  double w = imgcard::TrackedWidth(f, text, 3);
  rect(kAccent, x, y, w + 56, 52);
  tracked(f, text, x + 28, y + 14, 3);
}

// frac is expected between 0 and 1 and fills the 234 pixel track from the left, so 0.5 paints 117.
// Percentage and amount are right-aligned at 992 and 892, which keeps the digits of successive
// rows in line.
void CardCanvas::barRow(const std::string& label, int pct, const std::string& amount, double y, double frac) {
  tracked(mono(24, kInk), label, 88, y + 8, 1);
  rect(kTrack, 428, y + 2, 234, 30);
  if (frac > 0) rect(kAccent, 428, y + 2, 234 * frac, 30);
  std::string p = std::to_string(pct) + "%";
  tracked(mono(24, kMuted), p, 992 - imgcard::TrackedWidth(mono(24, kMuted), p, 1), y + 8, 1);
  // An empty amount is how callers hide the money and keep the bar.
  if (!amount.empty()) {
    std::string t = amount + " CHF";
    tracked(mono(22, kInk), t, 892 - imgcard::TrackedWidth(mono(22, kInk), t, 1), y + 8, 1);
  }
}

namespace {

// The name cut character by character until the spans take two lines.
template <typename Make>
void twoLines(CardCanvas& c, const std::string& name, double x, double y, double w, double h, Make make) {
  std::string n = name;
  auto spans = make(n);
  std::vector<size_t> ends;
  // Starting at 1 rules out a cut to nothing: at least the first character stays.
  for (size_t i = 1; i < name.size(); ++i)
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) ends.push_back(i);
  auto it = ends.rbegin();
  // Each round cuts the original name again, so ellipses do not pile up. When the cuts run out,
  // the shortest version is drawn even if it still takes more than two lines.
  while (c.canvas.SpanLines(spans, w, h) > 2 && it != ends.rend()) {
    n = name.substr(0, *it++);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    n += "…";
    spans = make(n);
  }
  c.canvas.Spans(spans, x, y, w, h);
}

}  // namespace

void CardCanvas::tileLabel(const std::string& name, const std::string& dateRange, double x, double y, double w) {
  // Upper-casing comes before the measuring, since capitals take a different width. The date range
  // is added anew to every shortened name, so only the name loses characters and the range stays
  // whole.
  twoLines(*this, imgcard::Upper(name), x, y, w, 300, [&](const std::string& n) {
    std::vector<imgcard::Span> s{{mono(22, kInk), n}};
    if (!dateRange.empty()) {
      s.push_back({mono(22, kInk), "  "});
      s.push_back({mono(22, kAccent), dateRange});
    }
    return s;
  });
}

void CardCanvas::wrapTitle(const imgcard::Face& f, const std::string& title, double x, double y, double w) {
  twoLines(*this, title, x, y, w, 400,
           [&](const std::string& n) { return std::vector<imgcard::Span>{{f, n}}; });
}

}  // namespace movantra::features::sharecards
