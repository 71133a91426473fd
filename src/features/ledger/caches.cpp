/*
 * Builds three in-memory caches whose load callbacks each query the database through the shared
 * read pool. A miss runs a callback with the profile id, or profile and car id, and the result is
 * kept within the slot and byte limits given here. Each callback holds its own reference to the
 * pool, so the pool lives as long as any cache does.
 */
#include "features/ledger/caches.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "features/ledger/queries.hpp"

namespace movantra::features::ledger {

Caches MakeCaches(const std::shared_ptr<db::Pool>& reader) {
  Caches c;
  c.fleet = std::make_shared<AnalysisCache>(
      [reader](std::string_view profileID) { return NewQueries(*reader).ListCarsWithAnalysis(profileID); },
      CacheLimits{.maxSlots = 16, .maxBytes = size_t(64) << 20}, AnalysisCache::KeepIf{}, AnalysisCache::Generation{},
      [reader](std::string_view profileID, const std::vector<model::CarAnalysis>& earlier,
               uint64_t since) -> Result<AnalysisCache::Refreshed> {
        size_t reread = 0;
        auto cars = MOVANTRA_TRY(NewQueries(*reader).RefreshCarsWithAnalysis(profileID, earlier, since, &reread));
        // True only if no car was taken over from earlier: 1 of 5 reread gives false, 5 of 5 true,
        // and an empty fleet also true (0 == 0).
        const bool all = reread == cars.size();
        return AnalysisCache::Refreshed{std::move(cars), all};
      });
  c.vehicles = std::make_shared<AnalysisCache>(
      [reader](std::string_view profileID) { return NewQueries(*reader).ListVehicles(profileID); },
      CacheLimits{.maxSlots = 16, .maxBytes = size_t(8) << 20});
  c.cars = std::make_shared<CarAnalysisCache>(
      [reader](std::string_view profileID, std::string_view carID) {
        return NewQueries(*reader).GetCarWithAnalysisAs(profileID, carID);
      },
      // One vehicle whose analysis alone is over the budget (hundreds of
      // thousands of rows) is kept by itself: its page would read as much
      // for every view.
      CacheLimits{.maxSlots = 64, .maxBytes = size_t(64) << 20, .aloneBytes = size_t(256) << 20});
  return c;
}

}  // namespace movantra::features::ledger
