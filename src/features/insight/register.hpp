#pragma once
// The comparison and the analyses sections with their menu entries, and the
// overview tab's cost narrative: cached per vehicle and locale, rewritten by
// the language model in the background (made here, stopped by the program
// before the databases close); the fingerprint the demo data writes its
// narratives under.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/cardetail/register.hpp"
#include "features/insight/service.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::insight {

inline constexpr std::string_view kComparisonView = "vergleich";
inline constexpr std::string_view kAnalysesView = "auswertungen";

// The narrative service, started here; the program stops it before the
// databases close.
std::shared_ptr<InsightService> RegisterInsight(ledger::Registry& r, const ledger::Services& s,
                                                const cardetail::CarDetailParts& car);

// The hash the car page serves the German narrative of the stored car
// under; the seed writes its narratives with it.
Result<std::string> SeedNarrativeFingerprint(db::Conn& tx, std::string_view carID);

}  // namespace movantra::features::insight
