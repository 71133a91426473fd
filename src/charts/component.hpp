#pragma once
// The chart element of the page script: <qv-echarts option="...">, which
// draws the option it carries with the chart library. Light to include.
#include <string_view>

#include "web/html.hpp"

namespace movantra::charts {

// One empty qv-echarts element whose only attribute, option, holds the
// option text (escaped as an attribute value). "{}" draws nothing.
void chartComponent(web::Html& h, std::string_view optionText);

}  // namespace movantra::charts
