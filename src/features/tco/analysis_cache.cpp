#include "features/tco/analysis_cache.hpp"

#include <algorithm>

#include "db/db.hpp"

namespace movantra::features::tco {

AnalysisCache::AnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxProfiles)
    : load_(std::move(load)), maxAge_(maxAge), maxProfiles_(std::max<size_t>(maxProfiles, 1)) {}

Result<std::vector<model::CarAnalysis>> AnalysisCache::get(std::string_view profileID) {
  // Read before the load's transaction begins: a commit after this point
  // moves the number on, so what is loaded below is never kept past it.
  const uint64_t generation = db::writeGeneration();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (auto it = slots_.find(profileID);
        it != slots_.end() && it->second.generation == generation && now - it->second.loadedAt < maxAge_)
      return *it->second.cars;
  }
  auto loaded = load_(profileID);
  if (!loaded) return loaded;
  auto kept = std::make_shared<const std::vector<model::CarAnalysis>>(*loaded);
  std::lock_guard lock(mu_);
  if (!slots_.contains(profileID) && slots_.size() >= maxProfiles_) {
    auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
      return a.second.loadedAt < b.second.loadedAt;
    });
    slots_.erase(oldest);
  }
  slots_.insert_or_assign(std::string(profileID), Slot{generation, now, std::move(kept)});
  return loaded;
}

}  // namespace movantra::features::tco
