// The comparison, retrospective, milestone, award and chronicle cards.
#include <cmath>

#include "features/achievements/achievements.hpp"
#include "features/sharecards/frame.hpp"

namespace movantra::features::sharecards {

// Scales the cost per kilometre to 100 km: 0.12 CHF per km becomes 12 CHF.
double compareEnergyCost(const model::CarAnalysis& a) { return a.FuelCostPerKm * 100; }

// A measured consumption of 0 means that neither stream gave one, which marks the cost as an
// estimate.
bool compareEstimated(const model::CarAnalysis& a) { return effizienzMeasured(a).second == 0; }

// The sign is chosen first and the magnitude rounded separately, because the cast cuts towards
// zero: −20 + 0.5 would end as −19. With a = 8 and b = 10 the change is −20, giving "−20%"; equal
// costs give "+0%". The guard also keeps b = 0 out of the division.
std::string compareText(double a, double b) {
  if (!(a > 0 && b > 0)) return "";
  const double c = (a - b) / b * 100;
  return std::string(c < 0 ? "\u2212" : "+") + std::to_string(static_cast<int64_t>(std::fabs(c) + 0.5)) + "%";
}

void CardCanvas::drawCompare(const imgcard::Photo* mine, const imgcard::Photo* theirs, const model::CarAnalysis& self,
                             const model::CarAnalysis& other) {
  header();
  tracked(mono(32, kInk), up("sharecard.compare.eyebrow"), 88, 300, 3);
  const double a = compareEnergyCost(self), b = compareEnergyCost(other);
  // The percentage is this vehicle measured against the other, so a minus means this one is
  // cheaper. If either cost is missing, the headline falls back to this vehicle's own cost per 100
  // km.
  if (auto pct = compareText(a, b); !pct.empty()) {
    line(display(232, kAccent), pct, 82, 470);
  } else {
    hero(fmt.CHF(a, 2), 470, "CHF/100KM", 580);
  }
  tracked(mono(30, kMuted), up("sharecard.compare.caption"), 88, 760, 2);
  // The 2 px rule is centred on the 1080 px card. The columns span 88 to 516 and 564 to 992, which
  // leaves 23 px on each side of it.
  rect(kRule, 539, 900, 2, 634);
  compareColumn(theirs, up("sharecard.compare.other"), 88, 428, b, other);
  compareColumn(mine, up("sharecard.compare.this"), 564, 428, a, self);
  // Explains the asterisk that compareColumn appends. Both places ask compareEstimated, so mark
  // and footnote appear together.
  if (compareEstimated(self) || compareEstimated(other))
    tracked(mono(22, kMuted), "* " + loc.T("sharecard.compare.estimated"), 88, 1600, 1);
  footer(self.Car.DisplayName());
}

void CardCanvas::compareColumn(const imgcard::Photo* photo, const std::string& label, double x, double w, double value,
                               const model::CarAnalysis& a) {
  tracked(mono(26, kMuted), label, x, 900, 2);
  canvas.DrawImageFit(photo, x, 956, w, 360);
  // Face and tracking are the same for cutting and drawing; if they differed, a long name could
  // run into the neighbouring column.
  tracked(mono(26, kInk), truncTracked(mono(26, kInk), imgcard::Upper(a.Car.DisplayName()), 1, w), x, 1356, 1);
  line(display(88, kInk), fmt.CHF(value, 2) + (compareEstimated(a) ? "*" : ""), x, 1408);
  tracked(mono(22, kMuted), "CHF/100KM", x, 1512, 2);
}

void CardCanvas::drawRueckblick(bool hide, const model::CarAnalysis& a) {
  header();
  tracked(mono(32, kInk), up("sharecard.rueckblick.headline"), 88, 300, 3);
  hero(fmt.Float(a.AdjTotalPerKm, 3), 470, "CHF/KM", 580);
  tracked(mono(30, kMuted), up("sharecard.rueckblick.caption"), 88, 760, 2);
  rect(kRule, 88, 1536, 904, 2);
  // The distance opens the row in both modes. hide changes only the figures after it; the cost per
  // kilometre above is drawn either way.
  std::vector<CardStat> stats = {{fmt.Int(a.KmDriven), up("sharecard.stat.km")}};
  if (hide) {
    const auto y = years(a);
    // The year count goes in twice, as the placeholder's value and as the count argument of the
    // message.
    stats.push_back({std::to_string(y), imgcard::Upper(loc.Tf("sharecard.meilenstein.years", {{"Count", y}}, y))});
  } else {
    // The car page's figures: the cost split's total, and the sale against
    // the purchase plus the upgrades.
    const model::CostSplit split = model::SplitCosts(a);
    stats.push_back({fmt.CHF(split.Total(), 0) + " CHF", up("sharecard.rueckblick.total")});
    // What was put in is the purchase price, taken as 0 when negative, plus the upgrades. With
    // 20000 paid, 3000 invested and a sale at 25000 the gain is 2000; a sale at 15000 shows 8000
    // depreciation. Breaking even lands in the depreciation branch with 0.
    const double put = std::max(0.0, a.BuyPrice) + split.Invested;
    if (double gain = a.SellPrice - put; gain > 0)
      stats.push_back({"+" + fmt.CHF(gain, 0) + " CHF", up("sharecard.rueckblick.gain")});
    else
      stats.push_back({fmt.CHF(std::max(0.0, put - a.SellPrice), 0) + " CHF", up("sharecard.rueckblick.depreciation")});
  }
  statRow(stats, 1572);
  footer(a.Car.DisplayName());
}

void CardCanvas::drawMeilenstein(const model::CarAnalysis& a) {
  header();
  rarityBadge(a.Rarity, 88, 204);
  line(display(232, kAccent), fmt.Int(a.KmDriven), 82, 292);
  tracked(mono(32, kInk), up("sharecard.meilenstein.km_headline"), 88, 596, 3);
  photoBox(88, 700, 904, 740);
  rect(kRule, 88, 1536, 904, 2);
  // The purchase year is optional, and the figures after it move left when it is absent: they
  // start at 448 and 648 with it, at 88 and 288 without.
  double x = 88;
  if (a.BuyEntry) {
    stat(std::to_string(model::yearOf(a.BuyEntry->Date)), up("sharecard.meilenstein.since"), 88, 1572);
    x = 448;
  }
  const auto y = years(a);
  stat(std::to_string(y), imgcard::Upper(loc.Tf("sharecard.meilenstein.years", {{"Count", y}}, y)), x, 1572);
  stat(std::to_string(a.ValueImpairments.size()), up("sharecard.meilenstein.damages"), x + 200, 1572);
  footer(a.Car.DisplayName());
}

void CardCanvas::drawAchievement(const model::CarAnalysis& a) {
  header();
  auto badges = achievements::CarView(a).Earned;
  line(display(232, kAccent), std::to_string(badges.size()), 82, 292);
  tracked(mono(32, kInk), up("sharecard.auszeichnung.headline"), 88, 596, 3);
  rect(kRule, 88, 720, 904, 2);
  // The large number counts all earned badges, but only the first seven are named. The seventh
  // sits at y = 828 + 6 * 140 = 1668.
  for (size_t i = 0; i < badges.size() && i < 7; ++i)
    line(display(56, kInk), achievements::DisplayName(loc, badges[i]), 88, 828 + 140 * double(i));
  footer(a.Car.DisplayName());
}

void CardCanvas::drawChronik(const std::vector<ChronikTile>& tiles, int total, std::string_view span) {
  header();
  tracked(mono(32, kInk), up("sharecard.chronik.headline"), 88, 300, 3);
  // Without a span its place stays blank; nothing below moves up, since the positions are fixed.
  if (!span.empty()) line(display(92, kAccent), span, 84, 356);
  for (size_t i = 0; i < tiles.size(); ++i) {
    // Two columns, filled row by row: 432 px of tile plus a 40 px gap make the 472 step. Rows
    // start at 520, 886 and 1252. The loop sets no limit of its own, and a fourth row at 1618
    // would cross the rule at 1776, so callers must pass at most six tiles.
    const double x = 88 + double(i % 2) * 472, y = 520 + double(i / 2) * 366;
    canvas.DrawImageFit(tiles[i].photo ? &*tiles[i].photo : nullptr, x, y, 432, 236);
    tileLabel(tiles[i].name, tiles[i].dateRange, x, y + 270, 432);
  }
  rect(kRule, 88, 1776, 904, 2);
  // Up to six vehicles fit on the page and the plain count is enough. With 14 vehicles and 6 tiles
  // the other message receives Shown 6 and Total 14.
  std::string count =
      total <= 6 ? loc.Tf("sharecard.chronik.count", {{"N", std::to_string(total)}}, total)
                 : loc.Tf("sharecard.chronik.count_of",
                          {{"Shown", std::to_string(tiles.size())}, {"Total", std::to_string(total)}});
  tracked(mono(26, kInk), imgcard::Upper(count), 88, 1800, 2);
  // The page covers several vehicles, so it closes with domain() instead of a footer carrying one
  // name.
  domain();
}

}  // namespace movantra::features::sharecards
