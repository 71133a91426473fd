#pragma once
// The maintenance tab of the car page: the quick actions, the slots of the
// maintenance charts, the service-interval table with each interval's
// horizon, the tyre sets card and the hint while the vehicle has only the
// default intervals. Pure rendering over the vehicle's analysis.
//
//   maintenance::carMaintenancePanel(h, req, analysis, {});   // charts left out
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/car_panel.hpp"
#include "http/http.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "model/tyres.hpp"
#include "web/html.hpp"

namespace movantra::features::maintenance {

// One row of the interval table.
struct IntervalRow {
  std::string ID;  // empty for a default interval
  std::string Item;
  std::string Label;
  std::string EveryText;
  std::string LastDoneText;
  std::string Detail = "\u2013";
  std::string Status = "unknown";
  bool Stored = false;
};

// "15'000 km · 12 Mt.", "24 Mt.", "30'000 km"; "–" without either length.
std::string everyText(const http::Request& ctx, int64_t km, int64_t months);
// "82'000 km · 03.03.2024" (English: "82,000 km · 2024-03-03"); "nicht
// erfasst" without either value.
std::string lastDoneText(const http::Request& ctx, int64_t km, bool kmKnown, model::Time date, bool dateKnown);
// The rows of the effective intervals, all against the one moment now.
std::vector<IntervalRow> CarIntervalRows(const http::Request& ctx, const model::CarAnalysis& a, model::Time now);

// ---- tyre sets card

struct TyreSetRow {
  std::string Label;
  bool Active = false;
  std::string StatusLabel;
  std::string AgeText;
  std::string AgeStatus;  // "ok", "soon", "overdue" or "unknown"
  std::string KmText;
  std::string TreadText;
};
struct TyreAge {
  std::string text;
  std::string status;
};
TyreAge tyreAgeDisplay(const http::Request& ctx, model::Time now, const model::TyreSet& s);
std::string tyreTreadDisplay(const http::Request& ctx, const model::TyreSet& s);
struct TyreSetsView {
  std::vector<TyreSetRow> rows;
  bool shown = false;
};
// The card is shown with two sets or more, or once a swap was logged.
TyreSetsView CarTyreSets(const http::Request& ctx, const model::CarAnalysis& a, model::Time now);
void tyreSetsCard(web::Html& h, const http::Request& ctx, const model::CarAnalysis& a, model::Time now);

// ---- the tab

// A chart block of the tab (heading, hint and chart), or nothing; an empty
// slot leaves its place out.
using MaintenanceChart = std::function<void(web::Html&, const http::Request&, const model::CarAnalysis&)>;
struct MaintenanceCharts {
  MaintenanceChart timeline;       // maintenance timeline
  MaintenanceChart spendBySystem;  // spend by system
  MaintenanceChart reliability;    // repair frequency
};

void carMaintenancePanel(web::Html& h, const http::Request& ctx, const model::CarAnalysis& a,
                         const MaintenanceCharts& charts = {}, model::Time now = model::now());

// The tab's panel for the car page's panel table; the page's request gives
// the locale and the reminder horizon (without one: the page's localizer).
ledger::CarPanel maintenancePanel(MaintenanceCharts charts);

}  // namespace movantra::features::maintenance
