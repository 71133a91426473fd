/*
 * Turns a few figures into a car analysis, and a month with its kilometres into a logbook entry
 * dated the 15th.
 */
#pragma once
// Small analyses for the badge tests: only the fields the rules read.
#include <cstdint>
#include <string>
#include <vector>

#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::features::achievements::testing {

struct Car {
  bool bought = false;
  int64_t driven = 0;
  int64_t odo = 0;
  double years = 0;
};

inline model::CarAnalysis analysis(Car c, std::string id = "car-1") {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  // The presence of this entry is what makes a car bought. YearsHeld comes from the caller and is
  // not computed from the date.
  if (c.bought) {
    model::Entry buy;
    buy.Category = "buy";
    buy.Date = model::dateOf(2020, 1, 1);
    a.BuyEntry = buy;
  }
  a.KmDriven = c.driven;
  a.KmEnd = c.odo;
  a.YearsHeld = c.years;
  return a;
}

inline model::Entry entry(int year, int month, int64_t km, std::string category) {
  model::Entry e;
  e.Date = model::dateOf(year, month, 15);
  e.Km = km;
  e.Category = std::move(category);
  return e;
}

}  // namespace movantra::features::achievements::testing
