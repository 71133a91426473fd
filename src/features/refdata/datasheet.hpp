#pragma once
// The two charts of the data-sheet tab: the census curve of the vehicle's
// generation (chart kind "census") and the energy-efficiency label with the
// car's class set against today's scale (chart kind "energylabel").
//
//   components::CensusCurve(h, loc, ui::censusCurvePoints(loc, signals), series, seasonal);
//   components::EnergyLabelChart(h, loc, "B", "2019", "D", loc.T("specsheet.energy_label.today"));
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "views/figures.hpp"
#include "web/html.hpp"

namespace movantra::features::refdata {

// The option of the census chart; "{}" when it cannot be encoded.
std::string buildCensusConfig(const std::vector<views::CensusPoint>& points, std::string_view seriesName);
// The captioned census figure; nothing with fewer than three points.
void CensusCurve(web::Html& h, const i18n::Localizer& loc, const std::vector<views::CensusPoint>& points,
                 std::string_view seriesName, bool seasonal);

// The energy-label option, keys in sorted order; "{}" when it cannot be encoded.
std::string buildEnergyLabelConfig(std::string_view mark, std::string_view markLabel, std::string_view today,
                                   std::string_view todayLabel);
// The year as decimal text when it is above 0, else "".
std::string EnergyLabelYear(int year);
// The label figure; nothing when mark and today are both empty. A today
// class equal to the mark is sent as "".
void EnergyLabelChart(web::Html& h, const i18n::Localizer& loc, std::string_view mark, std::string_view markLabel,
                      std::string_view today, std::string_view todayLabel);

}  // namespace movantra::features::refdata
