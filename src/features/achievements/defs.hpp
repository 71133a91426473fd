#pragma once
// The badge table, shared by the evaluation and the views of this module.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "model/analysis.hpp"

namespace movantra::features::achievements {

// (current, target) of a tiered badge.
using Measure = std::pair<double, double>;

// One definition over a subject: a vehicle's analysis, or the analyses of a
// fleet. Context and Progress may be empty.
template <class Subject>
struct Def {
  std::string ID;
  std::string Series;
  int Tier = 1;
  int64_t Threshold = 0;
  achievements::Kind Kind = KindMilestone;
  bool Sensitive = false;
  std::string Icon;
  std::function<bool(const Subject&)> Unlocked;
  std::function<std::string(const Subject&)> Context;
  std::function<Measure(const Subject&)> Progress;
};

using CarDef = Def<model::CarAnalysis>;
using FleetDef = Def<std::vector<model::CarAnalysis>>;

// The two lists in table order, built on first use and never changed.
const std::vector<CarDef>& carDefs();
const std::vector<FleetDef>& fleetDefs();

// The smallest calendar year in which every month has both an entry with km
// and a fuel or electricity entry.
std::optional<int> fullLogbookYear(const std::vector<model::Entry>& entries);
// Value lost per year held, in percent of the purchase price; only for a
// sold vehicle with a purchase price and time held.
std::optional<double> realizedDeprPctYr(const model::CarAnalysis& a);

}  // namespace movantra::features::achievements
