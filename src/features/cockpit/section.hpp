#pragma once
// The overview dashboard: the KPI strip, the cost-trend panel with its year
// switch, and the rail. The figures come ready from the cockpit view; the
// components here only lay them out.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/cockpit/view.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "views/sorting.hpp"
#include "web/html.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::features::cockpit {

// The four tiles: total cost, cost per km, distance and open due items.
void cockpitKPIs(web::Html& h, const i18n::Localizer& loc, const CockpitView& v);

// The two tabs "<year>" and "All years" of the cost-trend panel.
void cockpitTrendToggle(web::Html& h, const i18n::Localizer& loc, bool allYears, int year);

// The single-year trend option: monthly bars, the projection of the months
// to come, last year's bars behind and the cost per km as a line.
std::string buildCockpitTrendConfig(const i18n::Localizer& loc, const CockpitView& v);
void CockpitTrendChart(web::Html& h, const i18n::Localizer& loc, const CockpitView& v);

// The panels of the main column and the rail that are filled in by their
// own components; an empty one writes nothing.
struct CockpitPanels {
  std::function<void(web::Html&, const std::vector<model::CarAnalysis>& cars, const views::CarOrder& ranked,
                     const std::vector<model::UserDocument>& docs)>
      summaryCards;
  std::function<void(web::Html&, const CockpitView&)> recent;
  std::function<void(web::Html&, const CockpitView&)> primary;
  std::function<void(web::Html&, const CockpitView&)> activity;
};

// The whole dashboard for one year. chart "alle" (exactly) shows all years.
// ranked: the vehicles of the comparison with their rank, in any order.
void CockpitSection(web::Html& h, const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                    const views::CarOrder& ranked, int year, std::string_view chart,
                    const std::vector<model::UserDocument>& docs, const CockpitPanels& panels = {},
                    model::Time now = model::now());

}  // namespace movantra::features::cockpit
