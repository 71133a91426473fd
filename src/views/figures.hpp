#pragma once
// Derived figures of the car detail page and the comparison: the equity of
// the money put into a car, the battery note of a sell estimate, the pair of
// energy-efficiency classes and the census curve of the car's model.
//
// The reference records (data sheet, rarity signals) come from the reference
// data; the templates below read only the fields named here, so they accept
// those records as they are:
//   sheet->EfficiencyClass (text);
//   signals->Stock, each point with .Date ("YYYYMMDD") and .Count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"

namespace movantra::views {

struct EquityFigures {
  bool Available = false;  // when off, every other field is 0
  double Paid = 0;         // TotalCost + FuelCost
  double Value = 0;        // the estimated sell value
  double Net = 0;          // Value - Paid
  double SharePct = 0;     // Value / Paid, at most 100
  double Years = 0;
  double NetPerYear = 0;  // 0 when no time was held
};
EquityFigures buildEquity(const model::CarAnalysis& a);

// The note on the battery's effect on the sell estimate, or empty.
std::string sohResidualInsight(const i18n::Localizer& loc, const model::SellPriceEstimate& e);

struct EfficiencyClassView {
  bool Show = false;
  std::string AtReg;  // the car's class at first registration, trimmed, upper case
  std::string Today;  // the type's class on today's scale; empty without a sheet
  int Year = 0;       // year of first registration, 0 without one
  bool Drifted = false;
  bool Hedged = false;  // first registered 2012 to 2019
};
// todayClass is the data sheet's class, none without a sheet.
EfficiencyClassView efficiencyClassPairOf(const std::optional<std::string_view>& todayClass, const model::Car& car);
template <class Sheet>
EfficiencyClassView efficiencyClassPair(const Sheet* sheet, const model::Car& car) {
  return efficiencyClassPairOf(sheet ? std::optional<std::string_view>(sheet->EfficiencyClass) : std::nullopt, car);
}

// "eff-chip--b" for " b ".
std::string EffChipClass(std::string_view cls);

struct CensusPoint {
  int64_t Millis = 0;
  int64_t Count = 0;
  std::string Tip;  // date and count in the reader's locale
};
struct CensusStock {
  std::string_view Date;  // "YYYYMMDD"
  int64_t Count = 0;
};
std::vector<CensusPoint> censusCurvePointsOf(const i18n::Localizer& loc, const std::vector<CensusStock>& stock);
bool censusIsSeasonalOf(const std::vector<CensusStock>& stock);

template <class Signals>
std::vector<CensusStock> censusStockOf(const Signals* s) {
  std::vector<CensusStock> out;
  if (s)
    for (const auto& p : s->Stock) out.push_back({p.Date, int64_t(p.Count)});
  return out;
}
// The census snapshots as chart points; unreadable dates are skipped.
template <class Signals>
std::vector<CensusPoint> censusCurvePoints(const i18n::Localizer& loc, const Signals* s) {
  return censusCurvePointsOf(loc, censusStockOf(s));
}
// Whether the census was taken both in January and in July.
template <class Signals>
bool censusIsSeasonal(const Signals* s) {
  return censusIsSeasonalOf(censusStockOf(s));
}

}  // namespace movantra::views
