#pragma once
// The year comparison donut: the chosen year's cost categories as the outer
// ring, the year before as the inner, faded ring, and a legend of the chosen
// year. Without costs in either year it falls back to the SVG pie.
#include <string>
#include <vector>

#include "charts/option.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// The current year's categories in their order, then those only the previous
// year has, each once.
std::vector<std::string> pieCategoryOrder(const std::vector<model::CostBucket>& current,
                                          const std::vector<model::CostBucket>& previous);

// The data items of one ring in category order: whole francs, 0 for a
// category the list lacks (a category listed twice keeps its last amount).
charts::Option pieItems(const i18n::Localizer& loc, const std::vector<model::CostBucket>& buckets,
                        const std::vector<std::string>& order);

std::string buildCockpitPieConfig(const i18n::Localizer& loc, const std::vector<model::CostBucket>& current,
                                  const std::vector<model::CostBucket>& previous, int currentYear, int previousYear);

void CostPieCompare(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CostBucket>& previous,
                    const std::vector<model::CostBucket>& current, bool showAmounts, int currentYear, int previousYear);

}  // namespace movantra::features::carcharts
