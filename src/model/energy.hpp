#pragma once
// Energy streams per category ("fuel", "electricity") of one ownership
// episode: recorded cost, an estimate for the distance no fill covers,
// measured consumption and the odometer stretches without fills.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct EnergyResult {
  double total = 0;
  double adjTotal = 0;  // at reference-year prices
  std::map<std::string, double> byCategory;
  std::vector<EnergyStream> streams;  // largest Total first
  std::optional<EnergyStream> fuel;
};

struct EnergyEpisode {
  int64_t kmStart = 0;
  int64_t kmEnd = 0;
  int64_t km = 0;  // kmEnd - kmStart, not below 0
  Time start{};
  Time end{};
  double kmPerDay = 0;
};

// entries: the counting entries of the episode in date order.
EnergyResult computeEnergy(const std::vector<const Entry*>& entries, const EnergyEpisode& ep, const Car& car,
                           double defaultFuelPrice, double defaultElecPrice);
EnergyResult mergeEnergy(const std::vector<EnergyResult>& results);
std::vector<EnergyGap> buildEnergyGaps(const std::vector<const Entry*>& entries, std::string_view category,
                                       int64_t kmStart, int64_t kmEnd, const std::string& unit, double consumption,
                                       double price, Time start, Time end);
double phevSplit(std::string_view category, double kmPerDay, const Car& car);
double effectiveElectricShare(double kmPerDay, const Car& car);

}  // namespace movantra::model
