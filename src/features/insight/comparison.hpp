#pragma once
// The comparison page: the vehicles that can be compared, ranked by their
// all-in cost per kilometre within each vehicle group, with the sort bar and
// the cost-segment pills whose links carry the whole view in the query.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "views/sorting.hpp"
#include "views/viewopts.hpp"
#include "web/html.hpp"

namespace movantra::features::insight {

// One vehicle group of the comparison: its key, its label and its vehicles
// in the incoming order, each with its rank inside the group.
struct VergleichGroup {
  std::string group;
  std::string label;
  views::CarOrder cars;
};

// The groups in the order of their first vehicle. With one group the ranks
// stay as given; with several, each group ranks its vehicles afresh by the
// cost per km under the view's toggles (1 = cheapest of the group).
std::vector<VergleichGroup> groupByVehicleGroup(const i18n::Localizer& loc, const views::CarOrder& cars,
                                                const views::ViewOpts& opts);

// The grid of ranked cards, in list order.
void comparisonCards(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                     const views::ViewOpts& opts);
// The row of the seven cost-segment pills linking to "/vergleich".
void ComparisonFilters(web::Html& h, const i18n::Localizer& loc, const views::ViewOpts& opts, std::string_view chart);
// The whole section over the comparison order; only a hint below two vehicles.
void ComparisonSection(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                       const views::ViewOpts& opts, std::string_view chart);

}  // namespace movantra::features::insight
