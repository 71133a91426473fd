#pragma once
// The last analysis of each profile's vehicles, kept between requests.
//
// Reading and analysing every entry of a fleet is most of what the overview
// and the vehicle list cost. A kept result is reused while no write has been
// committed since it was read (db::writeGeneration) and for at most maxAge,
// since figures that run with the clock (years owned, the value today) must
// not stand still.
//
// The kept vector is lent, not copied: get hands it out and the caller gives
// it back with giveBack once the page is written. While it is out, another
// request loads anew, and that load becomes the one expected back.
//
// Every analysis loaded here is marked kept (model::KeptFigures): what a page
// works out from one analysis alone is then worked out once per load. The
// borrower may reorder the vector but must not change an analysis.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/analysis.hpp"

namespace movantra::features::tco {

class AnalysisCache {
 public:
  using Loader = std::function<Result<std::vector<model::CarAnalysis>>(std::string_view profileID)>;

  explicit AnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge = std::chrono::seconds(60),
                         size_t maxProfiles = 16);

  // The profile's vehicles: the kept result, or loaded anew.
  Result<std::vector<model::CarAnalysis>> get(std::string_view profileID);

  // Takes back what get lent out, in any order. Anything else (another
  // vector, one of another size, a result read before a later write) is
  // dropped.
  void giveBack(std::string_view profileID, std::vector<model::CarAnalysis>&& cars);

 private:
  struct Slot {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point loadedAt;
    // The car IDs in the order of the read, to restore it on return.
    std::vector<std::string> order;
    std::vector<model::CarAnalysis> cars;
    bool lent = false;
    const model::CarAnalysis* lentData = nullptr;
  };
  void storeLent(std::string_view profileID, uint64_t generation, std::chrono::steady_clock::time_point at,
                 const std::vector<model::CarAnalysis>& cars);
  Loader load_;
  std::chrono::steady_clock::duration maxAge_;
  size_t maxProfiles_;
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

// The last analysis of one vehicle as one profile sees it (the car page and
// its live region), kept between requests on the same terms: while no write
// has been committed since it was read and for at most maxAge.
//
// Lent like the fleet's: get hands it out, giveBack takes it back. The
// analysis lent is told from any other by its rows' storage, which a move
// keeps; a vehicle without rows is not kept (it is cheap to read).
class CarAnalysisCache {
 public:
  using Loader = std::function<Result<model::CarAnalysis>(std::string_view profileID, std::string_view carID)>;

  explicit CarAnalysisCache(Loader load, std::chrono::steady_clock::duration maxAge = std::chrono::seconds(60),
                            size_t maxCars = 64);

  Result<model::CarAnalysis> get(std::string_view profileID, std::string_view carID);
  void giveBack(std::string_view profileID, model::CarAnalysis&& car);

 private:
  struct Slot {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point loadedAt;
    std::optional<model::CarAnalysis> car;
    bool lent = false;
    const model::Entry* lentRows = nullptr;
  };
  static std::string key(std::string_view profileID, std::string_view carID);
  Loader load_;
  std::chrono::steady_clock::duration maxAge_;
  size_t maxCars_;
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace movantra::features::tco
