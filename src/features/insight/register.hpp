#pragma once
// The comparison and the analyses sections with their menu entries, and the
// overview tab's cost narrative: cached per vehicle and locale, rewritten by
// the language model in the background.
#include <memory>
#include <string_view>

#include "features/cardetail/register.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::insight {

class InsightService;

inline constexpr std::string_view kComparisonView = "vergleich";
inline constexpr std::string_view kAnalysesView = "auswertungen";

// The narrative service, started here; the program stops it before the
// databases close.
std::shared_ptr<InsightService> Register(tco::Registry& r, const tco::Services& s, const tco::CarDetailParts& car);

}  // namespace movantra::features::insight
