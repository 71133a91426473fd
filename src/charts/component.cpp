/*
 * Passes the option text on as given, without checking its JSON.
 */
#include "charts/component.hpp"

namespace movantra::charts {

void chartComponent(web::Html& h, std::string_view optionText) { h.el("qv-echarts", {{"option", optionText}}); }

}  // namespace movantra::charts
