#pragma once
// The maintenance charts of the car page's maintenance tab: done and due
// work on one time axis, the workshop spend by maintenance group as a
// treemap, and the repairs per calendar year. The tab asks the series
// builders whether it shows each chart.
#include <string>
#include <vector>

#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

struct TimelineEvent {
  std::string Date;  // YYYY-MM-DD
  std::string Label;
  bool Done = false;
  std::string Status;  // open items: "overdue", "soon", "ok" or "awaiting"
};
// Services, the last inspection and exhaust service, then the vehicle's due
// items of the reminder engine (the request's switched-off kinds left out),
// each at today plus its days left. Not sorted.
std::vector<TimelineEvent> buildMaintenanceTimeline(const http::Request& ctx, const model::CarAnalysis& car,
                                                    model::Time now);
// "{}" with fewer than two events.
std::string buildMaintenanceConfig(const http::Request& ctx, const model::CarAnalysis& car, model::Time now);
void MaintenanceTimelineChart(web::Html& h, const http::Request& ctx, const model::CarAnalysis& car, model::Time now);

struct SystemSpend {
  std::string Label;
  double Amount = 0;  // whole Rappen
};
// The workshop entries (model::IsWorkshopKind) by the group of
// their first tag's catalogue item ("misc" without one), groups above 0,
// largest first.
std::vector<SystemSpend> spendBySystem(const i18n::Localizer& loc, const model::CarAnalysis& car);
std::string buildSpendBySystemConfig(const i18n::Localizer& loc, const std::vector<SystemSpend>& tiles);

struct RepairYear {
  int Year = 0;
  int Count = 0;
  double Spend = 0;
};
// One record per year of the ownership window once any entry counts as a
// repair ("repair", or a workshop entry with a "damage" or "wear" tag).
std::vector<RepairYear> carRepairsPerYear(const model::CarAnalysis& car, model::Time now);
std::vector<RepairYear> carRepairsPerYear(const model::CarAnalysis& car);
std::string buildReliabilityConfig(const i18n::Localizer& loc, const std::vector<RepairYear>& years);

// The maintenance tab's chart blocks (heading, hint, chart), each written
// only when its series is long enough.
void MaintenanceTimelineBlock(web::Html& h, const http::Request& ctx, const model::CarAnalysis& car);
void SpendBySystemBlock(web::Html& h, const http::Request& ctx, const model::CarAnalysis& car);
void ReliabilityBlock(web::Html& h, const http::Request& ctx, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
