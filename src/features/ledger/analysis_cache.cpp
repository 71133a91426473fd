#include "features/ledger/analysis_cache.hpp"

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
    if (auto it = slots_.find(profileID); it != slots_.end() && !it->second.lent &&
                                          it->second.generation == generation && now - it->second.loadedAt < maxAge_) {
      Slot& slot = it->second;
      std::vector<model::CarAnalysis> out = std::move(slot.cars);
      slot.cars.clear();
      slot.lent = true;
      slot.lentData = out.data();
      return out;
    }
  }
  auto loaded = load_(profileID);
  if (!loaded) return loaded;
  // What the pages work out from each analysis alone is kept with it from
  // now on; the analyses do not change while lent or kept.
  for (auto& a : *loaded) a.Kept.keep();
  std::lock_guard lock(mu_);
  storeLent(profileID, generation, now, *loaded);
  return loaded;
}

void AnalysisCache::storeLent(std::string_view profileID, uint64_t generation,
                              std::chrono::steady_clock::time_point at,
                              const std::vector<model::CarAnalysis>& cars) {
  if (!slots_.contains(profileID) && slots_.size() >= maxProfiles_) {
    auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
      return a.second.loadedAt < b.second.loadedAt;
    });
    slots_.erase(oldest);
  }
  Slot slot{.generation = generation, .loadedAt = at, .order = {}, .cars = {}, .lent = true,
            .lentData = cars.data()};
  slot.order.reserve(cars.size());
  for (const auto& a : cars) slot.order.push_back(a.Car.ID);
  slots_.insert_or_assign(std::string(profileID), std::move(slot));
}

void AnalysisCache::giveBack(std::string_view profileID, std::vector<model::CarAnalysis>&& cars) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(profileID);
  if (it == slots_.end()) return;
  Slot& slot = it->second;
  if (!slot.lent || cars.data() != slot.lentData || cars.size() != slot.order.size() ||
      slot.generation != db::writeGeneration())
    return;
  // Back into the order of the read: the pages sort what they show in place.
  std::map<std::string_view, size_t> rank;
  for (size_t i = 0; i < slot.order.size(); ++i) rank.emplace(slot.order[i], i);
  if (rank.size() != cars.size()) return;
  std::vector<size_t> at(cars.size());
  for (size_t i = 0; i < cars.size(); ++i) {
    auto r = rank.find(cars[i].Car.ID);
    if (r == rank.end()) return;
    at[i] = r->second;
  }
  std::vector<model::CarAnalysis> ordered(cars.size());
  for (size_t i = 0; i < cars.size(); ++i) ordered[at[i]] = std::move(cars[i]);
  slot.cars = std::move(ordered);
  slot.lent = false;
  slot.lentData = nullptr;
}

CarAnalysisCache::CarAnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxCars)
    : load_(std::move(load)), maxAge_(maxAge), maxCars_(std::max<size_t>(maxCars, 1)) {}

std::string CarAnalysisCache::key(std::string_view profileID, std::string_view carID) {
  std::string k(profileID);
  k += '\n';
  k += carID;
  return k;
}

Result<model::CarAnalysis> CarAnalysisCache::get(std::string_view profileID, std::string_view carID) {
  const uint64_t generation = db::writeGeneration();
  const auto now = std::chrono::steady_clock::now();
  const std::string k = key(profileID, carID);
  {
    std::lock_guard lock(mu_);
    if (auto it = slots_.find(k); it != slots_.end() && !it->second.lent && it->second.car &&
                                  it->second.generation == generation && now - it->second.loadedAt < maxAge_) {
      Slot& slot = it->second;
      model::CarAnalysis out = std::move(*slot.car);
      slot.car.reset();
      slot.lent = true;
      slot.lentRows = out.Entries.data();
      return out;
    }
  }
  auto loaded = load_(profileID, carID);
  if (!loaded || loaded->Entries.empty()) return loaded;
  loaded->Kept.keep();
  std::lock_guard lock(mu_);
  if (!slots_.contains(k) && slots_.size() >= maxCars_) {
    auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
      return a.second.loadedAt < b.second.loadedAt;
    });
    slots_.erase(oldest);
  }
  slots_.insert_or_assign(
      k, Slot{.generation = generation, .loadedAt = now, .car = std::nullopt, .lent = true,
              .lentRows = loaded->Entries.data()});
  return loaded;
}

void CarAnalysisCache::giveBack(std::string_view profileID, model::CarAnalysis&& car) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(key(profileID, car.Car.ID));
  if (it == slots_.end()) return;
  Slot& slot = it->second;
  if (!slot.lent || car.Entries.empty() || car.Entries.data() != slot.lentRows ||
      slot.generation != db::writeGeneration())
    return;
  slot.car = std::move(car);
  slot.lent = false;
  slot.lentRows = nullptr;
}

}  // namespace movantra::features::tco
