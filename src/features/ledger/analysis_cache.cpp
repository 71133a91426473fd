#include "features/ledger/analysis_cache.hpp"

#include <algorithm>
#include <thread>

#include "db/db.hpp"
#include "core/freed.hpp"
#include "db/generations.hpp"

namespace movantra::features::ledger {

namespace {

size_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
size_t heap(const std::optional<std::string>& s) { return s ? heap(*s) : 0; }
template <class T>
size_t flat(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

size_t entryBytes(const model::Entry& e) {
  size_t n = heap(e.ID) + heap(e.CarID) + heap(e.Description) + heap(e.Category) + heap(e.Unit) + heap(e.Vendor) +
             heap(e.Provenance) + heap(e.ServiceRecordID) + heap(e.SourceID) + flat(e.Positions) +
             flat(e.ServiceItems);
  for (const auto& p : e.Positions) n += heap(p.Description) + heap(p.Kind);
  if (e.Booklet) n += sizeof(*e.Booklet);
  return n;
}

}  // namespace

size_t approxBytes(const model::CarAnalysis& a) {
  size_t n = sizeof(model::CarAnalysis) + flat(a.Entries) + flat(a.PlateGroup) + flat(a.PlateGroupWarnings) +
             flat(a.EnergyStreams) + flat(a.ChargeMix) + flat(a.ServiceIntervals) + flat(a.ServiceVisits) +
             flat(a.BatteryReadings) + flat(a.Valuations) + flat(a.ValueImpairments) + flat(a.Trips) +
             flat(a.NamedLocations) + flat(a.TripClients) + flat(a.Charges) + flat(a.OwnershipPeriods) +
             flat(a.PhotoIDs);
  for (const auto& e : a.Entries) n += entryBytes(e);
  for (const auto& s : a.EnergyStreams) n += flat(s.Gaps);
  for (const auto& t : a.Trips) n += heap(t.ID) + heap(t.Purpose) + heap(t.FromLabel) + heap(t.ToLabel);
  // A node of each map or set and the figures kept beside the analysis.
  n += (a.EnergyByCategory.size() + a.FixedByCategory.size() + a.RedundantBuyIDs.size()) * 64;
  if (a.BuyEntry) n += entryBytes(*a.BuyEntry);
  if (a.SellEntry) n += entryBytes(*a.SellEntry);
  return n;
}

AnalysisCache::AnalysisCache(Loader load, CacheLimits limits, KeepIf keepIf, Generation generation, Refresh refresh)
    : load_(std::move(load)),
      limits_(limits),
      keepIf_(std::move(keepIf)),
      generation_(std::move(generation)),
      refresh_(std::move(refresh)) {
  limits_.maxSlots = std::max<size_t>(limits_.maxSlots, 1);
  if (!generation_) generation_ = [](std::string_view) { return db::writeGeneration(); };
}

AnalysisCache::AnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxProfiles)
    : AnalysisCache(std::move(load), CacheLimits{.maxAge = maxAge, .maxSlots = maxProfiles}) {}

bool AnalysisCache::fresh(const Slot& s, uint64_t generation, std::chrono::steady_clock::time_point now) const {
  return s.generation == generation && now - s.loadedAt < limits_.maxAge;
}

Result<SharedCars> AnalysisCache::get(std::string_view profileID) { return get(profileID, "", Arrange{}); }

SharedCars AnalysisCache::arranged(const SharedCars& read, const Arrange& arrange, size_t& bytes) {
  bytes = 0;
  if (!arrange) return read;
  const std::vector<size_t> at = arrange(*read);
  if (at.size() != read->size()) return nullptr;
  std::vector<bool> seen(at.size(), false);
  bool same = true;
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] >= at.size() || seen[at[i]]) return nullptr;
    seen[at[i]] = true;
    same = same && at[i] == i;
  }
  if (same) return read;
  std::vector<model::CarAnalysis> copy;
  copy.reserve(at.size());
  for (size_t i : at) {
    copy.push_back((*read)[i]);
    copy.back().Kept.keep();
    bytes += approxBytes(copy.back());
  }
  return std::make_shared<const std::vector<model::CarAnalysis>>(std::move(copy));
}

Result<SharedCars> AnalysisCache::get(std::string_view profileID, std::string_view order, const Arrange& arrange) {
  // Read before the load's transaction begins: a commit after this point
  // moves the number on, so what is loaded below is never kept past it.
  const uint64_t generation = generation_(profileID);
  const auto now = std::chrono::steady_clock::now();
  std::optional<Loaded> source;
  std::promise<Result<Loaded>> mine;
  std::vector<Slot> gone;
  // The stale list this request brings up to date, the generation it was
  // read at and when.
  struct Earlier {
    SharedCars cars;
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point loadedAt;
  };
  std::optional<Earlier> earlier;
  {
    std::unique_lock lock(mu_);
    if (auto it = slots_.find(profileID); it != slots_.end() && fresh(it->second, generation, now)) {
      Slot& slot = it->second;
      slot.usedAt = now;
      if (auto o = slot.orders.find(order); o != slot.orders.end()) return o->second;
      source = Loaded{slot.orders.at("")};
    } else if (auto p = pending_.find(profileID); p != pending_.end() && p->second.generation == generation) {
      // Another request is reading the same: its result is ours too.
      Flight flight = p->second.result;
      lock.unlock();
      const Result<Loaded>& r = flight.get();
      if (!r) return std::unexpected(r.error());
      source = *r;
    } else {
      // What a write made useless goes now, not once the new read is in:
      // the old lists and the new one are not held side by side (but for
      // the one list being refreshed, until its refresh is done).
      if (auto it = slots_.find(profileID);
          refresh_ && it != slots_.end() && now - it->second.loadedAt < limits_.maxAge) {
        earlier = Earlier{it->second.orders.at(""), it->second.generation, it->second.loadedAt};
        ++refreshes_;
      }
      dropStaleLocked(now, gone);
      pending_.insert_or_assign(std::string(profileID), Pending{generation, mine.get_future().share()});
      ++loads_;
    }
  }
  gone.clear();

  if (!source) {
    // This request reads; whoever asks meanwhile waits for it.
    std::chrono::steady_clock::time_point loadedAt = now;
    Result<std::vector<model::CarAnalysis>> loaded = [&]() -> Result<std::vector<model::CarAnalysis>> {
      if (!earlier) return load_(profileID);
      auto r = MOVANTRA_TRY(refresh_(profileID, *earlier->cars, earlier->generation));
      if (!r.reread) loadedAt = earlier->loadedAt;
      return std::move(r.cars);
    }();
    earlier.reset();
    Result<Loaded> shared = [&]() -> Result<Loaded> {
      if (!loaded) return std::unexpected(loaded.error());
      Loaded l;
      for (auto& a : *loaded) a.Kept.keep();
      l.cars = std::make_shared<const std::vector<model::CarAnalysis>>(std::move(*loaded));
      return l;
    }();
    if (shared) {
      size_t bytes = 0;
      for (const auto& a : *shared->cars) bytes += approxBytes(a);
      std::lock_guard lock(mu_);
      if (!keepIf_ || keepIf_(*shared->cars)) store(profileID, generation, loadedAt, shared->cars, bytes);
    }
    {
      std::lock_guard lock(mu_);
      if (auto p = pending_.find(profileID); p != pending_.end() && p->second.generation == generation)
        pending_.erase(p);
    }
    mine.set_value(shared);
    if (!shared) return std::unexpected(shared.error());
    source = *shared;
  }
  if (order.empty() && !arrange) return source->cars;

  // One request arranges the read; the others asking for the same order of
  // the same generation meanwhile wait for its copy.
  std::string arrangeKey(profileID);
  arrangeKey += '\0';
  arrangeKey += order;
  std::promise<SharedCars> copying;
  {
    std::unique_lock lock(mu_);
    if (auto it = slots_.find(profileID); it != slots_.end() && it->second.generation == generation)
      if (auto o = it->second.orders.find(order); o != it->second.orders.end()) return o->second;
    if (auto p = arranging_.find(arrangeKey); p != arranging_.end() && p->second.generation == generation) {
      std::shared_future<SharedCars> copy = p->second.result;
      lock.unlock();
      SharedCars out = copy.get();
      return out ? out : source->cars;
    }
    arranging_.insert_or_assign(arrangeKey, PendingOrder{generation, copying.get_future().share()});
  }
  size_t bytes = 0;
  SharedCars out = arranged(source->cars, arrange, bytes);
  {
    std::lock_guard lock(mu_);
    if (auto p = arranging_.find(arrangeKey); p != arranging_.end() && p->second.generation == generation)
      arranging_.erase(p);
    if (auto it = slots_.find(profileID); out && it != slots_.end() && it->second.generation == generation) {
      if (auto o = it->second.orders.find(order); o != it->second.orders.end()) {
        out = o->second;
      } else if (bytes_ + bytes <= limits_.maxBytes) {
        // A copy that does not fit beside what is kept is handed out alone.
        it->second.orders.emplace(std::string(order), out);
        it->second.bytes += bytes;
        bytes_ += bytes;
      }
    }
  }
  copying.set_value(out);
  return out ? out : source->cars;
}

void AnalysisCache::store(std::string_view profileID, uint64_t generation, std::chrono::steady_clock::time_point at,
                          const SharedCars& cars, size_t bytes) {
  auto it = slots_.find(profileID);
  // A slot read after this one stays.
  if (it != slots_.end() && it->second.generation > generation) return;
  if (it != slots_.end()) {
    bytes_ -= it->second.bytes;
    slots_.erase(it);
  }
  if (bytes > limits_.maxBytes) {
    if (bytes > limits_.aloneBytes) return;
    bytes_ = 0;
    slots_.clear();
  }
  Slot slot{.generation = generation,
            .loadedAt = at,
            .orders = {},
            .bytes = bytes,
            .usedAt = std::chrono::steady_clock::now()};
  slot.orders.emplace("", cars);
  slots_.emplace(std::string(profileID), std::move(slot));
  bytes_ += bytes;
  trimLocked(profileID);
}

void AnalysisCache::trimLocked(std::string_view keep) {
  // The oldest slots go first; the one just stored goes only when it alone
  // is over the budget and may not be kept alone.
  while (!slots_.empty() && (slots_.size() > limits_.maxSlots || bytes_ > limits_.maxBytes)) {
    if (slots_.size() == 1 && slots_.begin()->first == keep && bytes_ <= limits_.aloneBytes) break;
    auto victim = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (it->first != keep && (victim == slots_.end() || it->second.loadedAt < victim->second.loadedAt)) victim = it;
    if (victim == slots_.end()) victim = slots_.find(keep);
    if (victim == slots_.end()) break;
    bytes_ -= victim->second.bytes;
    slots_.erase(victim);
  }
}

bool AnalysisCache::stale(std::string_view key, const Slot& s, std::chrono::steady_clock::time_point now) const {
  if (now - s.loadedAt >= limits_.maxAge || now - s.usedAt >= limits_.maxIdle) return true;
  if (s.generation >= generation_(key)) return false;
  // A list that can be brought up to date stays for that while it is in
  // use (it is not handed out meanwhile: fresh wants its generation).
  return !refresh_ || now - s.usedAt >= kRefreshWithin;
}

size_t AnalysisCache::dropStaleLocked(std::chrono::steady_clock::time_point now, std::vector<Slot>& gone) {
  size_t dropped = 0;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (stale(it->first, it->second, now)) {
      dropped += it->second.bytes;
      bytes_ -= it->second.bytes;
      gone.push_back(std::move(it->second));
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

size_t AnalysisCache::sweep(std::chrono::steady_clock::time_point now) {
  std::vector<Slot> gone;
  std::lock_guard lock(mu_);
  return dropStaleLocked(now, gone);
}

size_t AnalysisCache::keptBytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

uint64_t AnalysisCache::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

uint64_t AnalysisCache::refreshes() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

CarAnalysisCache::CarAnalysisCache(Loader load, CacheLimits limits)
    : load_(std::move(load)),
      cache_(
          [this](std::string_view k) -> Result<std::vector<model::CarAnalysis>> {
            auto nl = k.find('\n');
            auto car = load_(k.substr(0, nl), nl == std::string_view::npos ? std::string_view{} : k.substr(nl + 1));
            if (!car) return std::unexpected(car.error());
            std::vector<model::CarAnalysis> one;
            one.push_back(std::move(*car));
            return one;
          },
          limits, [](const std::vector<model::CarAnalysis>& v) { return !v.empty() && !v.front().Entries.empty(); },
          // What one vehicle's analysis reads changes with the commits that
          // may touch that vehicle, not with another vehicle's journal.
          [](std::string_view k) {
            auto nl = k.find('\n');
            return db::carWriteGeneration(nl == std::string_view::npos ? std::string_view{} : k.substr(nl + 1));
          }) {}

CarAnalysisCache::CarAnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxCars)
    : CarAnalysisCache(std::move(load), CacheLimits{.maxAge = maxAge, .maxSlots = maxCars}) {}

std::string CarAnalysisCache::key(std::string_view profileID, std::string_view carID) {
  std::string k(profileID);
  k += '\n';
  k += carID;
  return k;
}

Result<SharedCars> CarAnalysisCache::getList(std::string_view profileID, std::string_view carID) {
  return cache_.get(key(profileID, carID));
}

Result<SharedCar> CarAnalysisCache::get(std::string_view profileID, std::string_view carID) {
  auto list = MOVANTRA_TRY(getList(profileID, carID));
  if ((list)->empty()) return fail("car analysis: empty load");
  return SharedCar(list, &(list)->front());
}

namespace {

// Drops the kept analyses a write or their age made useless, whether or not
// a request asks for them again, and hands what they held back to the
// kernel: a fleet read once and then left alone would otherwise hold its
// rows until the next request for it.
void sweepKeptAnalyses(const Context& ctx, Duration period, const std::weak_ptr<AnalysisCache>& fleet,
                       const std::weak_ptr<AnalysisCache>& vehicles, const std::weak_ptr<CarAnalysisCache>& cars) {
  constexpr size_t kWorthTrimming = size_t(1) << 20;
  while (!ctx.waitFor(period)) {
    size_t dropped = 0;
    if (auto c = fleet.lock()) dropped += c->sweep();
    if (auto c = vehicles.lock()) dropped += c->sweep();
    if (auto c = cars.lock()) dropped += c->sweep();
    if (dropped >= kWorthTrimming) RequestMemoryTrim();
  }
}
constexpr Duration kSweepPeriod = std::chrono::seconds(5);

}  // namespace

void StartAnalysisSweep(const Context& ctx, std::weak_ptr<AnalysisCache> fleet, std::weak_ptr<AnalysisCache> vehicles,
                        std::weak_ptr<CarAnalysisCache> cars) {
  std::thread([ctx, fleet = std::move(fleet), vehicles = std::move(vehicles), cars = std::move(cars)] {
    sweepKeptAnalyses(ctx, kSweepPeriod, fleet, vehicles, cars);
  }).detach();
}

}  // namespace movantra::features::ledger
