// The data-sheet card: make and model, year and drivetrain, the rarity
// pill, the photo and up to twelve technical figures.
#include <algorithm>
#include <map>

#include "features/sharecards/frame.hpp"
#include "i18n/labels.hpp"

namespace movantra::features::sharecards {

// Rounds to the nearest whole PS: 110 kW is 149.56, plus 0.5 and cut gives 150. A very small
// output such as 0.3 kW gives 0.
int64_t powerPS(double kw) { return static_cast<int64_t>(kw * 1.35962 + 0.5); }

// The model year wins over the year of first registration; 0 means neither is known, and the card
// then leaves the year out.
int64_t steckbriefYear(const model::Car& c) {
  if (c.ModelYear > 0) return c.ModelYear;
  if (c.FirstRegistration) return model::yearOf(*c.FirstRegistration);
  return 0;
}

// The order of the checks is also the priority. Up to eleven figures can arise and the list is cut
// to nine at the end, so with a full record the class and the canton drop out. A new figure placed
// early pushes a later one off the card.
std::vector<CardStat> steckbriefSpecs(const i18n::Localizer& loc, const model::Car& c) {
  i18n::Formatter fmt(loc.locale());
  auto cap = [&](const char* key) { return imgcard::Upper(loc.T(key)); };
  std::vector<CardStat> out;
  const int64_t ps = powerPS(c.PowerKw);
  if (c.PowerKw > 0) out.push_back({std::to_string(ps) + " PS", cap("sharecard.steckbrief.fact.power")});
  // Tests the rounded ps, not PowerKw, because a tiny output rounds to 0 and would divide by zero.
  // 1500 kg at 150 PS gives 10.0.
  if (ps > 0 && c.KerbWeightKg > 0)
    out.push_back({fmt.Float(double(c.KerbWeightKg) / double(ps), 1) + " KG/PS", cap("sharecard.steckbrief.fact.power_weight")});
  if (c.DisplacementCcm > 0) out.push_back({fmt.Float(double(c.DisplacementCcm) / 1000, 1) + " L", cap("sharecard.steckbrief.fact.displacement")});
  // Only one consumption is shown. A vehicle with both values appears with its litres, not its
  // kWh.
  if (c.FuelConsumptionL100km > 0)
    out.push_back({fmt.Float(c.FuelConsumptionL100km, 1) + " L", cap("sharecard.steckbrief.fact.consumption")});
  else if (c.ConsumptionKwh100km > 0)
    out.push_back({fmt.Float(c.ConsumptionKwh100km, 1) + " KWH", cap("sharecard.steckbrief.fact.consumption")});
  if (c.ElectricRangeKm > 0)
    out.push_back({std::to_string(static_cast<int64_t>(c.ElectricRangeKm + 0.5)) + " KM", cap("sharecard.steckbrief.fact.range")});
  // Gross weight stands in only when the kerb weight is missing, and its caption says so.
  if (c.KerbWeightKg > 0)
    out.push_back({fmt.Int(c.KerbWeightKg) + " KG", cap("sharecard.steckbrief.fact.weight")});
  else if (c.GrossWeightKg > 0)
    out.push_back({fmt.Int(c.GrossWeightKg) + " KG", cap("sharecard.steckbrief.fact.weight_gross")});
  if (c.Seats > 0) out.push_back({std::to_string(c.Seats), cap("sharecard.steckbrief.fact.seats")});
  if (c.EmissionClass > 0) out.push_back({"Euro " + std::to_string(c.EmissionClass), cap("sharecard.steckbrief.fact.emission")});
  if (c.Color && !c.Color->empty()) out.push_back({*c.Color, cap("sharecard.steckbrief.fact.color")});
  if (c.IsHistorical) out.push_back({loc.T("sharecard.steckbrief.veteran"), cap("sharecard.steckbrief.fact.class")});
  if (c.MFKCanton && !c.MFKCanton->empty()) out.push_back({imgcard::Upper(*c.MFKCanton), cap("sharecard.steckbrief.fact.canton")});
  if (out.size() > 9) out.resize(9);
  return out;
}

std::vector<CardStat> ecocSpecs(const i18n::Localizer& loc, const std::optional<tgdata::SpecSheet>& sheet) {
  if (!sheet) return {};
  // The transparent comparator lets find() below take the plain C string keys without building a
  // std::string for each lookup.
  std::map<std::string, std::string, std::less<>> rows;
  for (const auto& s : sheet->Sections)
    for (const auto& r : s.Rows) {
      auto v = r.Value;
      auto b = v.find_first_not_of(' ');
      // Blank values are skipped before the assignment, so they cannot overwrite a filled row. If
      // a label occurs more than once, the last filled value counts.
      if (b == std::string::npos) continue;
      rows[r.LabelKey] = r.Value;
    }
  std::vector<CardStat> out;
  // This table fixes both the selection and the order of the output, whatever order the sheet has.
  const std::pair<const char*, std::string> want[] = {
      {"specsheet.top_speed", imgcard::Upper(loc.T("sharecard.steckbrief.fact.top_speed"))},
      {"specsheet.cylinders", imgcard::Upper(loc.T("sharecard.steckbrief.fact.cylinders"))},
      {"specsheet.co2_wltp", "CO2"},
  };
  for (const auto& [key, caption] : want)
    if (auto it = rows.find(key); it != rows.end()) out.push_back({imgcard::Upper(it->second), caption});
  return out;
}

// Builds upwards from a last row fixed at 1630, so more rows shorten the photo. Seven figures need
// 3 rows: grid at 1318, rule at 1274, photo 514 high. Twelve need 4 rows and leave 358, so the
// floor of 300 is not reached on this card. The photo starts at 720, which leaves 40 px above the
// rule.
SteckbriefLayout steckbriefLayoutFor(int n) {
  SteckbriefLayout l;
  l.rows = (n + 2) / 3;
  l.gridTop = 1630 - double(l.rows - 1) * 156;
  l.rule = l.gridTop - 44;
  l.photoHeight = std::max(300.0, l.rule - 760);
  return l;
}

void CardCanvas::specGrid(const std::vector<CardStat>& stats, double y) {
  for (size_t i = 0; i < stats.size(); ++i) {
    // The row step of 156 must match the one in steckbriefLayoutFor, or the last row misses its
    // place above the foot.
    const double x = 88 + double(i % 3) * (904.0 / 3), yi = y + double(i / 3) * 156;
    // Each figure gets its own size, so one long value does not shrink its neighbours. It is
    // measured in the face it is drawn with.
    double s = specFigureSize(stats[i].num, [this](const std::string& t, double size) { return width(display(size, kInk), t); });
    line(display(s, kInk), stats[i].num, x, yi);
    tracked(mono(20, kMuted), stats[i].caption, x, yi + 66, 2);
  }
}

void CardCanvas::drawSteckbrief(const model::CarAnalysis& a) {
  const model::Car& c = a.Car;
  header();
  tracked(mono(32, kInk), up("sharecard.steckbrief.eyebrow"), 88, 300, 3);
  std::string title = c.Make + " " + c.Model;
  // A missing make or model leaves a space at one end. If both are missing, the min turns "not
  // found" into the full length and the title becomes empty.
  title.erase(0, std::min(title.find_first_not_of(' '), title.size()));
  while (!title.empty() && title.back() == ' ') title.pop_back();
  wrapTitle(display(84, kInk), title, 88, 372, 904);
  std::vector<std::string> meta;
  if (auto y = steckbriefYear(c); y > 0) meta.push_back(std::to_string(y));
  if (!c.Drivetrain.empty()) meta.push_back(imgcard::Upper(i18n::DrivetrainLabel(loc, c.Drivetrain)));
  if (!meta.empty()) {
    std::string m = meta.front();
    for (size_t i = 1; i < meta.size(); ++i) m += "  \u00b7  " + meta[i];
    tracked(mono(30, kAccent), m, 88, 604, 2);
  }
  rarityBadge(a.Rarity, 88, 664);
  auto figs = steckbriefSpecs(loc, c);
  // Calling an empty std::function would throw, so without a lookup the sheet counts as absent and
  // adds no figures.
  auto extra = ecocSpecs(loc, steckbriefSheet ? steckbriefSheet(c) : std::nullopt);
  figs.insert(figs.end(), extra.begin(), extra.end());
  // Nine and three already make twelve at most; this keeps the four-row limit of the layout should
  // either source grow.
  if (figs.size() > 12) figs.resize(12);
  // The layout needs at least one figure. With none, the rule and grid are dropped and the photo
  // takes their space, from 720 down to 1660.
  if (!figs.empty()) {
    auto l = steckbriefLayoutFor(int(figs.size()));
    photoBox(88, 720, 904, l.photoHeight);
    rect(kRule, 88, l.rule, 904, 2);
    specGrid(figs, l.gridTop);
  } else {
    photoBox(88, 720, 904, 940);
  }
  footer(c.DisplayName());
}

}  // namespace movantra::features::sharecards
