#pragma once
// The last analysis of each profile's vehicles, kept between requests.
//
// Reading and analysing every entry of a fleet is most of what the overview
// and the vehicle list cost. A kept result is reused while no write has been
// committed since it was read (db::writeGeneration) and for at most maxAge,
// since figures that run with the clock (years owned, the value today) must
// not stand still.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

  // The profile's vehicles: a copy of the kept result, or loaded anew.
  Result<std::vector<model::CarAnalysis>> get(std::string_view profileID);

 private:
  struct Slot {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point loadedAt;
    std::shared_ptr<const std::vector<model::CarAnalysis>> cars;
  };
  Loader load_;
  std::chrono::steady_clock::duration maxAge_;
  size_t maxProfiles_;
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace movantra::features::tco
