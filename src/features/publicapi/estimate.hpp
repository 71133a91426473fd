#pragma once
// The cost estimate of the public JSON API ("/estimate"): what a car of a
// type costs its owner per kilometre, from its type approval and a price or
// valuation, with an optional year-by-year cost curve that takes the
// cantonal tax when a canton is given.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gojson.hpp"
#include "http/http.hpp"
#include "model/estimate.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {

// The trimmed text read as a plain decimal (a point, no comma, nothing
// around it), else the default.
double parseFloatDefault(std::string_view text, double def);
// "new"/"excellent"/"neuwertig" 1, "gut"/"good" 2, "used"/"fair"/"gebraucht"
// 3, "poor"/"reparaturbeduerftig"/"reparaturbedürftig" 4, in any case; else 0.
int parseCondition(std::string_view text);
// The generation's stock, its census trend and its production figure.
model::RarityInputs rarityInputsFor(const tgdata::DB& db, const tgdata::Approval& approval);

struct PubCostCurveFlags {
  bool EnergyKnown = false, EnergyEstimated = false, TaxIncluded = false, Nominal = false, ExcludesInsurance = false;
};
struct PubCostCurve {
  std::vector<model::CostCurvePoint> Points;
  bool NeedsValuation = false;
  int64_t CheapestYear = 0, DearestYear = 0;
  PubCostCurveFlags Flags;
  std::string Message;  // "not_a_car"
};
// None when there are no points and no valuation is needed.
std::optional<PubCostCurve> pubCostCurveFrom(std::vector<model::CostCurvePoint> points, bool needsValuation,
                                             int64_t cheapest, int64_t dearest, PubCostCurveFlags flags);
void writeJSON(gojson::Writer& j, const PubCostCurve& c);

void publicEstimate(http::Request& req, http::ResponseWriter& w);

}  // namespace movantra::features::publicapi
