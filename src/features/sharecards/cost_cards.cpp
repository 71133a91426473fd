// The key-figure, annual-cost, trend and consumption cards and the
// arithmetic behind their figures.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "features/sharecards/frame.hpp"

namespace movantra::features::sharecards {
namespace {

// A category without an entry counts as 0, and find leaves the map as it is.
double fixedOf(const model::CarAnalysis& a, const char* category) {
  auto it = a.FixedByCategory.find(category);
  return it == a.FixedByCategory.end() ? 0 : it->second;
}

// Uses the server's local time zone, so the year turns at local midnight. tm_year counts from
// 1900, hence the addition.
int localYearNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

std::string signedPercent(double d) {
  std::string sign = d < 0 ? "\u2212" : "+";
  return sign + std::to_string(static_cast<int64_t>(std::fabs(d) + 0.5)) + "%";
}

}  // namespace

// Spreads each cost over the years held, then derives two measures: pct is the share of the sum,
// frac the share of the largest bucket and thus the bar length. With 3000 and 1000 a year, the
// first gets 75% and a full bar, the second 25% and a third of a bar.
std::vector<CostShare> jahresbilanzBuckets(const i18n::Localizer& loc, const model::CarAnalysis& a) {
  // Less than a year counts as a full one, so a few months' costs are not extrapolated and the
  // divisor cannot be zero.
  const double y = std::max(a.YearsHeld, 1.0);
  // What the car is worth at the end of the period: the estimate for an unsold car that has one,
  // else SellPrice. Bought for 30000 and valued at 22000 after 4 years, it loses 2000 a year; a
  // car worth more than its price loses 0 and its bucket is dropped below.
  double v = a.SellPrice;
  if (!a.IsSold && a.SellEstimate.HasValue) v = a.SellEstimate.Value;
  std::vector<CostShare> all = {
      {imgcard::Upper(loc.T("sharecard.cat.fuel")), a.FuelCost / y},
      {imgcard::Upper(loc.T("sharecard.cat.service")), a.WorkshopTotal / y},
      {imgcard::Upper(loc.T("sharecard.cat.insurance")), fixedOf(a, "insurance") / y},
      {imgcard::Upper(loc.T("sharecard.cat.tax")),
       (fixedOf(a, "tax") + fixedOf(a, "vignette") + fixedOf(a, "parking_fixed")) / y},
      {imgcard::Upper(loc.T("sharecard.cat.depreciation")), std::max(0.0, a.BuyPrice - v) / y},
  };
  // Largest value and sum must be known before any share can be computed, hence a pass of its own.
  double top = 0, sum = 0;
  for (const auto& b : all) {
    top = std::max(top, b.annual);
    sum += b.annual;
  }
  std::vector<CostShare> kept;
  for (auto b : all) {
    if (!(b.annual > 0)) continue;
    b.frac = top > 0 ? b.annual / top : 0;
    // Each share is rounded by itself, so the column need not add up to 100: three equal buckets
    // show 33% each.
    b.pct = sum > 0 ? static_cast<int>(b.annual / sum * 100 + 0.5) : 0;
    kept.push_back(std::move(b));
  }
  // Largest first; the stable sort leaves equal amounts in the order of the table above.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const CostShare& l, const CostShare& r) { return l.annual > r.annual; });
  return kept;
}

// Adds up the entries dated in the given year, leaving out the purchase and the sale by ID, since
// either price would swamp the running costs.
double yearOperatingCost(int year, const model::CarAnalysis& a) {
  double sum = 0;
  for (const auto& e : a.Entries) {
    if (model::yearOf(e.Date) != year) continue;
    if (a.BuyEntry && e.ID == a.BuyEntry->ID) continue;
    if (a.SellEntry && e.ID == a.SellEntry->ID) continue;
    sum += e.Amount;
  }
  return sum;
}

// Without a positive previous year there is no base to divide by, so a dash appears. From 2000 to
// 2300 the text is +15%.
std::string trendText(double cur, double prev) {
  if (!(prev > 0)) return "\u2013";
  return signedPercent((cur - prev) / prev * 100);
}

// An electric car's electricity stream comes first, then fuel, then electricity for any other car.
// A stream without a positive measurement is passed over, and an empty unit with 0 means none was
// found.
std::pair<std::string, double> effizienzMeasured(const model::CarAnalysis& a) {
  const model::EnergyStream* fuel = nullptr;
  const model::EnergyStream* elec = nullptr;
  for (const auto& s : a.EnergyStreams) {
    if (s.Category == "fuel") fuel = &s;
    if (s.Category == "electricity") elec = &s;
  }
  if (a.IsElectric() && elec && elec->MeasuredConsumption > 0) return {elec->Unit, elec->MeasuredConsumption};
  if (fuel && fuel->MeasuredConsumption > 0) return {fuel->Unit, fuel->MeasuredConsumption};
  if (elec && elec->MeasuredConsumption > 0) return {elec->Unit, elec->MeasuredConsumption};
  return {"", 0};
}

// Sorted largest first, which drawEffizienz relies on when it takes the front entry as the scale
// of its bars.
std::vector<model::ChargeMixEntry> effizienzChargeBars(const model::CarAnalysis& a) {
  std::vector<model::ChargeMixEntry> out;
  for (const auto& e : a.ChargeMix)
    if (e.Pct > 0) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.Pct > r.Pct; });
  return out;
}

void CardCanvas::drawKennzahl(bool hide, const model::CarAnalysis& a) {
  header();
  rarityBadge(a.Rarity, 88, 204);
  hero(fmt.Float(a.AdjTotalPerKm, 3), 292, "CHF/KM", 402);
  tracked(mono(32, kInk), up("sharecard.kennzahl.caption"), 88, 596, 3);
  photoBox(88, 700, 904, 740);
  rect(kRule, 88, 1536, 904, 2);
  const auto y = years(a);
  std::vector<CardStat> stats = {
      {fmt.Int(a.KmDriven), up("sharecard.stat.km")},
      {std::to_string(y), imgcard::Upper(loc.Tf("sharecard.meilenstein.years", {{"Count", y}}, y))},
  };
  // Divides by the unrounded years, while the stat above shows the rounded count; the check on
  // YearsHeld prevents a division by zero.
  if (!hide && a.YearsHeld > 0)
    stats.push_back({fmt.CHF(model::SplitCosts(a).Total() / a.YearsHeld, 0), up("sharecard.kennzahl.per_year")});
  statRow(stats, 1572);
  footer(a.Car.DisplayName());
}

void CardCanvas::drawJahresbilanz(bool hide, const model::CarAnalysis& a) {
  header();
  tracked(mono(32, kInk), up("sharecard.jahresbilanz.headline"), 88, 300, 3);
  auto buckets = jahresbilanzBuckets(loc, a);
  double total = 0;
  for (const auto& b : buckets) total += b.annual;
  // Without the total the bars move up to 470. Below it they start at 760, and five bars at steps
  // of 150 put the last at 1360, clear of the footer rule at 1776.
  double y = 470;
  if (!hide) {
    tracked(mono(26, kMuted), up("sharecard.jahresbilanz.total"), 88, 440, 2);
    std::string t = fmt.CHF(total, 0);
    line(display(168, kAccent), t, 84, 490);
    // The currency is placed by the measured width of the total, so it must use the same face and
    // size as the line above.
    tracked(mono(28, kMuted), "CHF", 88 + width(display(168, kAccent), t) + 14, 570, 2);
    y = 760;
  }
  for (const auto& b : buckets) {
    barRow(b.label, b.pct, hide ? std::string() : fmt.CHF(b.annual, 0), y, b.frac);
    y += 150;
  }
  footer(a.Car.DisplayName());
}

void CardCanvas::drawTrend(bool hide, const model::CarAnalysis& a) {
  header();
  tracked(mono(32, kInk), up("sharecard.trend.headline"), 88, 300, 3);
  // The clock is read once, so the sums and the captions refer to the same two years even if
  // midnight passes meanwhile.
  const int Y = localYearNow();
  const double cur = yearOperatingCost(Y, a), prev = yearOperatingCost(Y - 1, a);
  line(display(232, kAccent), trendText(cur, prev), 82, 470);
  tracked(mono(30, kMuted), up("sharecard.trend.caption"), 88, 760, 2);
  rect(kRule, 88, 1536, 904, 2);
  // Hiding removes the two amounts; the percentage above stays, as it reveals no sum.
  if (!hide)
    statRow({{fmt.CHF(prev, 0) + " CHF", std::to_string(Y - 1)}, {fmt.CHF(cur, 0) + " CHF", std::to_string(Y)}}, 1572);
  footer(a.Car.DisplayName());
}

void CardCanvas::drawEffizienz(bool hide, const model::CarAnalysis& a) {
  header();
  tracked(mono(32, kInk), up("sharecard.effizienz.eyebrow"), 88, 300, 3);
  auto [unit, m] = effizienzMeasured(a);
  hero(fmt.Float(m, 1), 470, imgcard::Upper(unit) + "/100KM", 580);
  tracked(mono(30, kMuted), up("sharecard.effizienz.measured"), 88, 760, 2);
  auto bars = effizienzChargeBars(a);
  if (!bars.empty()) {
    tracked(mono(26, kInk), up("sharecard.effizienz.charge_title"), 88, 900, 2);
    // The first bar is the largest and fills the track; the others are scaled to it, while the
    // printed percentages remain the real shares.
    const double top = bars.front().Pct;
    for (size_t i = 0; i < bars.size(); ++i)
      barRow(imgcard::Upper(bars[i].Label), static_cast<int>(bars[i].Pct + 0.5), "", 986 + 132 * double(i),
             top > 0 ? bars[i].Pct / top : 0);
  } else {
    // With no charge bars the photo takes their area.
    photoBox(88, 900, 904, 560);
  }
  rect(kRule, 88, 1536, 904, 2);
  std::vector<CardStat> stats;
  // Scaled from per kilometre to per 100 km: 0.085 becomes 8.50 CHF.
  if (!hide && a.FuelCostPerKm * 100 > 0)
    stats.push_back({fmt.CHF(a.FuelCostPerKm * 100, 2) + " CHF", up("sharecard.effizienz.per_100")});
  // The rated figure follows the unit of the measured one so that the two can be compared; any
  // unit other than kWh reads the litre field. A rating of 0 is left out.
  const double rated = unit == "kWh" ? a.Car.ConsumptionKwh100km : a.Car.FuelConsumptionL100km;
  if (rated > 0) stats.push_back({fmt.Float(rated, 1) + " " + imgcard::Upper(unit), up("sharecard.effizienz.rated")});
  stats.push_back({fmt.Int(a.KmDriven), up("sharecard.stat.km")});
  statRow(stats, 1572);
  footer(a.Car.DisplayName());
}

}  // namespace movantra::features::sharecards
