#pragma once
// The charging-mix donut: how a vehicle's charged energy splits across the
// owner's named charging sources, with a legend of shares and prices.
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// The colour of the source at position (0-based), repeating every six.
std::string chargeMixColor(size_t position);

// The option as JSON text; "{}" for an empty mix.
std::string buildChargeMixConfig(const i18n::Localizer& loc, const std::vector<model::ChargeMixEntry>& mix);

void ChargeMixDonut(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
