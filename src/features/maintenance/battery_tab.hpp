#pragma once
// The battery tab of the car page: the state-of-health view of a vehicle's
// readings (newest value, trend of the newest reading's source, the date at
// which the battery reaches 70 %, the rows), its sparkline, the tab panel,
// the dialog that adds a reading and the rows' delete button.
//
//   auto [view, any] = maintenance::BuildBatteryView(loc, analysis);
//   maintenance::carBatteryPanel(h, loc, analysis);
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/ledger/car_panel.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::maintenance {

struct BatteryReadingRow {
  std::string ID;
  std::string DateText;
  std::string KmText;
  std::string SohText;
  std::string SourceLabel;
  std::string Note;
};

struct SparkDot {
  std::string CX;
  std::string CY;
};

// The sparkline in a 240 x 44 box; coordinates are "%.1f" texts.
struct BatterySpark {
  bool Ok = false;
  std::string ViewBox;
  std::string Points;
  std::string Projection;  // empty without a projection
  std::vector<SparkDot> Dots;
  std::string FloorY;
  int Width = 0;
  model::Time EOLDate{};
  bool EOLSoon = false;  // the projection reaches 70 % within 10 years, at EOLDate
};

struct BatteryView {
  std::vector<BatteryReadingRow> Rows;  // every reading, newest first
  std::string LatestText;
  bool HasTrend = false;
  std::string TrendText;
  BatterySpark Sparkline;
  bool HasEOL = false;
  std::string EOLText;
};

// (empty view, false) without readings. The trend and the chart compare
// only the readings of the newest reading's source.
std::pair<BatteryView, bool> BuildBatteryView(const i18n::Localizer& loc, const model::CarAnalysis& a);
// The series in date order; declinePerYear in points per year (positive
// when the state of health falls). The projection aims at 70 % and is drawn
// only while every plotted reading is above it.
BatterySpark buildSpark(const std::vector<model::BatteryReading>& series, double declinePerYear);

void carBatteryPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The initial signals of the dialog, keys sorted: today (ISO) and the car's
// current km (none when 0).
std::string batteryReadingSignals(int64_t km, std::string_view today);
void BatteryReadingModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                         std::string_view today);
void BatteryReadingRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view readingID);

// The tab's panel for the car page's panel table.
ledger::CarPanel batteryPanel();

}  // namespace movantra::features::maintenance
