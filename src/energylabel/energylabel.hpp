#pragma once
// The Swiss energy-efficiency label of passenger cars: the class A to G on
// the scale in force on a date, from the first label of October 2002 to the
// scale of label year 2027.
//
//   energylabel::LabelInputs in{.Fuel = "petrol", .Consumption = 7.0, .KerbWeightKg = 1300};
//   if (auto [r, ok] = energylabel::ClassifyOn(in, date); ok) show(r.Class);
//
// Pure computation over constant tables; safe from any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace movantra::energylabel {

// "petrol", "diesel", "cng", "lpg", "e85", "electric", "hydrogen".
using Fuel = std::string;

// The figures of one vehicle. Consumption in the fuel's unit (UnitFor).
struct LabelInputs {
  std::string Fuel;  // a Fuel word
  double Consumption = 0;
  std::string Fuel2;  // second carrier of a bi-fuel or plug-in car; empty for none
  double Consumption2 = 0;
  int64_t KerbWeightKg = 0;
  std::string Cycle;  // "wltp", "nefz" or empty
};

struct LabelResult {
  std::string Class;  // "A" .. "G"
  double Score = 0;   // what was compared with the bounds, two decimals
  int Year = 0;       // label year
  std::string Cycle;  // the cycle whose bounds were used
  std::string Rule;   // legal reference of a two-carrier computation, else empty
};

// The class on the scale in force on the date (taken in UTC); ok false and
// an empty result when there is none.
std::pair<LabelResult, bool> ClassifyOn(const LabelInputs& in, std::chrono::sys_days date);
std::pair<LabelResult, bool> ClassifyOn(const LabelInputs& in, std::chrono::system_clock::time_point t);
// ClassifyOn 1 January of the label year.
std::pair<LabelResult, bool> Classify(const LabelInputs& in, int labelYear);

// "A" → 1 … "G" → 7 after trimming blanks and upper-casing; else 0.
int ClassRank(std::string_view cls);
// A scale exists for the label year (2003–2027).
bool Covers(int labelYear);
// The year's scale uses the kerb weight (2003–2019).
bool WeightRelative(int labelYear);
// False for 2012–2016, whose classes are shown with a hedge.
bool GroundTruthed(int labelYear);
// The consumption unit of a fuel in a covered year; ok false otherwise.
std::pair<std::string, bool> UnitFor(std::string_view fuel, int labelYear);

// Building blocks, exposed for the tests.
// x × 100 rounded half away from zero, ÷ 100.
double round2(double x);

}  // namespace movantra::energylabel
