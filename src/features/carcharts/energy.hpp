#pragma once
// The energy charts of the car page's energy tab: measured consumption over
// time, the price paid per litre or kWh, and the consumption of each calendar
// month pooled over the years with the winter penalty. Each builder walks the
// fills ("fuel" and "electricity" entries) as at most two streams in the
// order of their first fill; the tab asks the series builders whether it
// shows its chart block at all.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

struct ConsumptionPt {
  std::string Date;  // YYYY-MM-DD
  double Consumption = 0;
};
struct ConsumptionSeries {
  std::string Category;  // "fuel" or "electricity"
  std::string Unit;
  double Rated = 0;  // the vehicle's rated consumption; 0 when none
  std::vector<ConsumptionPt> Points;
};
// The streams with at least two measured points, in order of first fill.
// A fill without an odometer reading (km 0) is no base for the next fill's
// distance: that one measures from the last fill with a reading.
std::vector<ConsumptionSeries> buildConsumptionSeries(const model::CarAnalysis& car);
std::string buildConsumptionConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);
void ConsumptionTrendChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

struct PricePt {
  std::string Date;
  double Price = 0;  // CHF per unit
};
struct PriceSeries {
  std::string Category;
  std::string Unit;
  std::vector<PricePt> Points;
};
// The streams with at least two priced fills (quantity and amount above 0).
std::vector<PriceSeries> buildPriceSeries(const model::CarAnalysis& car);
std::string buildPriceConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);
void PriceTrendChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

struct SeasonalStream {
  std::string Category;
  std::string Unit;
  double Rated = 0;
  std::array<double, 12> Avg{};  // January first; 0 for a month without data
  int Months = 0;                // months with data
};
// The streams with data in at least four calendar months.
std::vector<SeasonalStream> buildSeasonalConsumption(const model::CarAnalysis& car);
// How many percent the first stream's winter months (Dec-Feb) exceed its
// summer months (Jun-Aug); none unless both have data and winter is higher.
std::optional<double> seasonalWinterDelta(const std::vector<SeasonalStream>& streams);
std::string buildSeasonalConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);
void SeasonalConsumptionChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

// The energy tab's chart block ("energy-charts"): each chart under its
// heading when its series exist, the winter hint under the seasonal chart;
// nothing when no chart has a series.
void EnergyChartsBlock(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
