#pragma once
// The last analysis of each profile's vehicles, kept between requests.
//
// Reading and analysing every entry of a fleet is most of what the overview
// and the vehicle list cost. A kept result is reused while no write has been
// committed since it was read (db::writeGeneration; one vehicle's analysis
// goes by db::carWriteGeneration, which another vehicle's journal writes
// leave alone) and for at most maxAge, since figures that run with the
// clock (years owned, the value today) must not stand still.
//
// A list that a write made stale may be brought up to date instead of read
// anew (Refresh): the fleet's analyses after one vehicle's journal write
// need that vehicle read again, not the others. A list put together that
// way is kept as long as its oldest part may be (maxAge from the read it
// was refreshed from), since what runs with the clock was worked out then.
// A list a write made stale stays to be refreshed (it is no longer handed
// out) while it was in use within kRefreshWithin, not once the requests for
// it have stopped.
//
// What is kept is shared, never lent: every request for the same profile
// gets the same read-only vector, however many ask at once, and requests
// that find the slot empty while another request is loading it wait for
// that load instead of reading for themselves. A list kept in another order
// (the vehicle list's sort) is shared in turn under the name of its order:
// the read itself when the order is the same, else a copy in that order,
// made once (requests that ask while it is being made wait for it).
//
// The cache is bounded by the number of slots and by the bytes its analyses
// hold (an estimate, approxBytes): the oldest slots go first, and a result
// larger than the whole budget is handed out but not kept, unless the
// limits allow one such result to be kept alone (aloneBytes): then every
// other slot goes, and the next result stored puts it out in turn. A slot that can
// no longer be handed out (read before the last write, or older than
// maxAge) goes as soon as the cache sees it, and sweep drops every such slot
// without waiting for a request to ask for it, as well as every slot no
// request has asked for within maxIdle.
//
// Every analysis kept here is marked kept (model::KeptFigures): what a page
// works out from one analysis alone is then worked out once per load. No
// reader may change a shared analysis.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/analysis.hpp"

namespace movantra::features::ledger {

// A read-only list of analyses shared by every request that reads it.
using SharedCars = std::shared_ptr<const std::vector<model::CarAnalysis>>;
// One shared analysis.
using SharedCar = std::shared_ptr<const model::CarAnalysis>;

// About how many bytes of memory an analysis holds (its rows, their texts
// and the lists worked out from them).
size_t approxBytes(const model::CarAnalysis& a);

// How long after its last use a list that a write made stale is kept to be
// refreshed.
inline constexpr std::chrono::seconds kRefreshWithin{10};

struct CacheLimits {
  std::chrono::steady_clock::duration maxAge = std::chrono::seconds(60);
  size_t maxSlots = 16;
  size_t maxBytes = size_t(64) << 20;
  // A slot no request has asked for this long goes (with the sweep), so that
  // what a burst of requests read is let go of soon after it.
  std::chrono::steady_clock::duration maxIdle = std::chrono::seconds(30);
  // A result over maxBytes of at most this many bytes is kept, as the only
  // slot; 0: none is. Reading it again would hold as much while it renders.
  size_t aloneBytes = 0;
};

class AnalysisCache {
 public:
  using Loader = std::function<Result<std::vector<model::CarAnalysis>>(std::string_view profileID)>;
  // The order a list is kept in: the positions of the read's analyses, in
  // that order (each position once).
  using Arrange = std::function<std::vector<size_t>(const std::vector<model::CarAnalysis>&)>;
  // Whether a loaded list is worth keeping; empty: every one is.
  using KeepIf = std::function<bool(const std::vector<model::CarAnalysis>&)>;
  // The write generation a slot's read goes stale by; empty:
  // db::writeGeneration (every commit) for every slot.
  using Generation = std::function<uint64_t(std::string_view key)>;
  // What a list read earlier (at generation since, in the order of the
  // read) has become; empty: the list is read anew. reread says whether
  // nothing of earlier was taken over.
  struct Refreshed {
    std::vector<model::CarAnalysis> cars;
    bool reread = false;
  };
  using Refresh = std::function<Result<Refreshed>(std::string_view key, const std::vector<model::CarAnalysis>& earlier,
                                                  uint64_t since)>;

  explicit AnalysisCache(Loader load, CacheLimits limits = {}, KeepIf keepIf = {}, Generation generation = {},
                         Refresh refresh = {});
  AnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxProfiles = 16);

  // The profile's vehicles in the order of the read.
  Result<SharedCars> get(std::string_view profileID);
  // The profile's vehicles in the order arrange gives the read, kept under
  // order (which names that arrangement).
  Result<SharedCars> get(std::string_view profileID, std::string_view order, const Arrange& arrange);

  // Drops every slot read before the last write that counts for it (unless
  // it can be refreshed), older than maxAge or idle for maxIdle at now; the
  // bytes it let go of.
  size_t sweep(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // The bytes kept now (approxBytes of every analysis of every slot).
  size_t keptBytes() const;
  // How many loads have been started since the cache was made, and how many
  // of them were refreshes of an earlier list.
  uint64_t loads() const;
  uint64_t refreshes() const;

 private:
  struct Loaded {
    SharedCars cars;  // in the order of the read
  };
  using Flight = std::shared_future<Result<Loaded>>;
  struct Slot {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point loadedAt;
    std::map<std::string, SharedCars, std::less<>> orders;  // "" is the read order
    size_t bytes = 0;
    // When the slot was last stored or handed out.
    std::chrono::steady_clock::time_point usedAt;
  };
  struct Pending {
    uint64_t generation = 0;
    Flight result;
  };
  // A copy in another order being made; null: the arrangement was not one.
  struct PendingOrder {
    uint64_t generation = 0;
    std::shared_future<SharedCars> result;
  };
  bool fresh(const Slot& s, uint64_t generation, std::chrono::steady_clock::time_point now) const;
  // Keeps cars under order in the profile's slot when it was read at
  // generation; drops older slots to stay within the limits.
  void store(std::string_view profileID, uint64_t generation, std::chrono::steady_clock::time_point at,
             const SharedCars& cars, size_t bytes);
  void trimLocked(std::string_view keep);
  // Whether the slot kept under key can no longer be handed out at now.
  bool stale(std::string_view key, const Slot& s, std::chrono::steady_clock::time_point now) const;
  // Moves the stale slots into gone (to be freed outside the lock); the
  // bytes they held.
  size_t dropStaleLocked(std::chrono::steady_clock::time_point now, std::vector<Slot>& gone);
  // The read in the order of arrange: the read itself when that is its
  // order (bytes 0), else a copy (bytes its weight); null when arrange does
  // not give each position once.
  static SharedCars arranged(const SharedCars& read, const Arrange& arrange, size_t& bytes);

  Loader load_;
  CacheLimits limits_;
  KeepIf keepIf_;
  Generation generation_;
  Refresh refresh_;
  mutable std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::map<std::string, Pending, std::less<>> pending_;
  std::map<std::string, PendingOrder, std::less<>> arranging_;  // by profile, '\0', order
  size_t bytes_ = 0;
  uint64_t loads_ = 0;
  uint64_t refreshes_ = 0;
};

// The last analysis of one vehicle as one profile sees it (the car page and
// its live region), kept between requests on the same terms and shared the
// same way. A vehicle without rows is not kept (it is cheap to read).
class CarAnalysisCache {
 public:
  using Loader = std::function<Result<model::CarAnalysis>(std::string_view profileID, std::string_view carID)>;

  explicit CarAnalysisCache(Loader load, CacheLimits limits = {.maxSlots = 64});
  CarAnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge, size_t maxCars = 64);

  // The vehicle as a list of one, the form the pages show it in.
  Result<SharedCars> getList(std::string_view profileID, std::string_view carID);
  Result<SharedCar> get(std::string_view profileID, std::string_view carID);

  size_t sweep(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    return cache_.sweep(now);
  }
  size_t keptBytes() const { return cache_.keptBytes(); }
  uint64_t loads() const { return cache_.loads(); }

 private:
  static std::string key(std::string_view profileID, std::string_view carID);
  Loader load_;
  AnalysisCache cache_;
};

// Sweeps the kept analyses every few seconds on a task of its own, until ctx
// ends; a cache already gone is skipped.
void StartAnalysisSweep(const Context& ctx, std::weak_ptr<AnalysisCache> fleet, std::weak_ptr<AnalysisCache> vehicles,
                        std::weak_ptr<CarAnalysisCache> cars);

}  // namespace movantra::features::ledger
