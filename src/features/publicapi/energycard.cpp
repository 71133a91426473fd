// The label card: 1200 × 630 pixels at one pixel per canvas unit, the seven
// classes as an arrow bar with a marker under the class of the label year
// and one over today's class.
#include <cmath>

#include "core/text.hpp"
#include "features/publicapi/energy.hpp"
#include "features/publicapi/vehicle.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {
namespace {

using imgcard::Family;
using imgcard::kPalette;

constexpr double kCardLeft = 72, kCardText = 1056;
constexpr double kBarTop = 300, kArrowW = 128, kArrowH = 76, kArrowStep = 134, kArrowPoint = 26;
constexpr double kPointerHalf = 9, kPointerHeight = 14;
// The share of the class colour in a washed arrow.
constexpr double kWashShare = 0.34;
// The longest caption a request may bring, in bytes.
constexpr size_t kCaptionMax = 200;

bool utf8Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The byte length of the character that starts at i.
size_t utf8CharLen(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && utf8Continuation(static_cast<unsigned char>(s[j]))) ++j;
  return j - i;
}

// At most max bytes of the text, cut before a character that would not fit whole.
std::string cardCaption(std::string_view s) {
  if (s.size() <= kCaptionMax) return std::string(s);
  size_t end = kCaptionMax;
  while (end > 0 && utf8Continuation(static_cast<unsigned char>(s[end]))) --end;
  return std::string(s.substr(0, end));
}

double barCentre(int i) { return kCardLeft + kArrowStep * i + kArrowW / 2; }

}  // namespace

uint32_t effCardWash(uint32_t colour, double share) {
  auto channel = [&](int shift) {
    double paper = (kPalette.paper >> shift) & 0xff, cls = (colour >> shift) & 0xff;
    return uint32_t(std::trunc((paper * 257 * (1 - share) + cls * 257 * share) / 257)) & 0xff;
  };
  return channel(16) << 16 | channel(8) << 8 | channel(0);
}

std::string effCardFit(const imgcard::Face& face, std::string_view text, double width) {
  if (imgcard::TextWidth(face, text) <= width) return std::string(text);
  // The ends of the leading runs of whole characters.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); i += utf8CharLen(text, i)) ends.push_back(i + utf8CharLen(text, i));
  if (ends.empty()) return std::string(text);
  auto fits = [&](size_t k) { return imgcard::TextWidth(face, std::string(text.substr(0, ends[k])) + "…") <= width; };
  if (!fits(0)) return std::string(text.substr(0, ends[0]));
  // The widths grow with the run, so the last run that fits is found by halving.
  size_t lo = 0, hi = ends.size() - 1;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::string(text.substr(0, ends[lo])) + "…";
}

void effCardCentred(imgcard::Canvas& c, const imgcard::Face& face, std::string_view text, double x, double y) {
  if (text.empty()) return;
  c.Line(face, text, x - c.TextWidth(face, text) / 2, y);
}

void drawEffCardArrow(imgcard::Canvas& c, uint32_t colour, double x, double y, double w, double h) {
  const std::pair<double, double> pts[] = {
      {x, y}, {x + w, y}, {x + w + kArrowPoint, y + h / 2}, {x + w, y + h}, {x, y + h}};
  c.Polygon(colour, pts);
}

void drawEffCardPointer(imgcard::Canvas& c, bool up, uint32_t colour, double x, double y) {
  double base = up ? y + kPointerHeight : y - kPointerHeight;
  const std::pair<double, double> pts[] = {{x, y}, {x - kPointerHalf, base}, {x + kPointerHalf, base}};
  c.Polygon(colour, pts);
}

void drawEffCardBar(imgcard::Canvas& c, Family mono, int marked1, int marked2) {
  auto marked = [&](int i) { return i == marked1 || i == marked2; };
  // From G back to A: each point lies over the left end of the next arrow.
  for (int i = 6; i >= 0; --i)
    drawEffCardArrow(c, marked(i) ? kEffCardRamp[i] : effCardWash(kEffCardRamp[i], kWashShare),
                     kCardLeft + kArrowStep * i, kBarTop, kArrowW, kArrowH);
  for (int i = 0; i < 7; ++i) {
    std::string letter(1, char('A' + i));
    effCardCentred(c, c.Face(mono, 38, marked(i) ? kPalette.paper : kPalette.ink), letter, barCentre(i), 314);
  }
}

Result<std::string> renderEnergyCard(const EnergyCard& card) {
  MOVANTRA_TRY(imgcard::loadShareFonts());
  imgcard::Canvas c(kEnergyCardW, kEnergyCardH);
  c.Rect(kPalette.paper, 0, 0, kEnergyCardW, kEnergyCardH);
  c.Rect(kPalette.accent, 0, 0, kEnergyCardW, 10);
  if (!card.eyebrow.empty())
    c.Tracked(c.Face(Family::Mono, 22, kPalette.accent), imgcard::Upper(card.eyebrow), kCardLeft, 84, 4);
  auto title = c.Face(Family::Display, 64, kPalette.ink);
  c.Line(title, effCardFit(title, card.title, kCardText), kCardLeft, 134);
  int L = energylabel::ClassRank(card.classLabelYear) - 1, N = energylabel::ClassRank(card.classCurrent) - 1;
  if (!card.drift.empty()) {
    // Over today's caption (its box from 252) the drift line is set smaller
    // and higher, between the title's descenders and that caption.
    const bool captionBelow = N >= 0 && !card.now.empty();
    auto drift = c.Face(Family::Display, captionBelow ? 26 : 34, kPalette.muted);
    c.Line(drift, effCardFit(drift, card.drift, kCardText), kCardLeft, captionBelow ? 214 : 222);
  }
  drawEffCardBar(c, Family::Mono, L, N);
  if (L >= 0) {
    double x = barCentre(L);
    drawEffCardPointer(c, true, kPalette.accent, x, 384);
    std::string caption = card.labelYear > 0 ? std::to_string(card.labelYear) : card.at;
    effCardCentred(c, c.Face(Family::Mono, 20, kPalette.accent), caption, x, 418);
  }
  if (N >= 0) {
    double x = barCentre(N);
    drawEffCardPointer(c, false, kPalette.muted, x, 292);
    effCardCentred(c, c.Face(Family::Mono, 20, kPalette.muted), card.now, x, 252);
  }
  c.Rect(kPalette.rule, kCardLeft, 506, kCardText, 2);
  c.Line(c.Face(Family::Display, 32, kPalette.accent), "Movantra", kCardLeft, 546);
  return c.PNG();
}

void publicEnergyCard(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  std::string code(trimSpace(publicParam(req, "tg")));
  auto spec = code.empty() || !db.Available() ? std::nullopt : db.Lookup(code);
  if (!spec) return http::plainText(w, 404, "unknown type approval\n");
  auto block = energyBlockFor(&*spec, publicRegDate(req, spec->FirstYear));
  if (!block || (block->ClassLabelYear.empty() && block->ClassCurrent.empty()))
    return http::plainText(w, 404, "no efficiency class for this type\n");
  EnergyCard card{.title = std::string(trimSpace(spec->Make + " " + spec->Model)),
                  .eyebrow = cardCaption(publicParam(req, "eyebrow")),
                  .at = cardCaption(publicParam(req, "at")),
                  .now = cardCaption(publicParam(req, "now")),
                  .labelYear = block->LabelYear,
                  .drift = cardCaption(publicParam(req, "drift")),
                  .classLabelYear = block->ClassLabelYear,
                  .classCurrent = block->ClassCurrent};
  auto png = renderEnergyCard(card);
  if (!png) return http::plainText(w, 500, "render failed\n");
  w.header().set("Content-Type", "image/png");
  w.header().set("Cache-Control", "public, max-age=86400");
  w.header().set("X-Source-Note", std::string(kPublicSourceNote));
  w.writeHeader(200);
  (void)w.write(*png);
}

}  // namespace movantra::features::publicapi
