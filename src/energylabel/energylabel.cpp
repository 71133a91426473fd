#include "energylabel/energylabel.hpp"

#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace movantra::energylabel {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kClasses{"A", "B", "C", "D", "E", "F", "G"};
using Bounds = std::array<double, 6>;
using Factors = std::map<std::string, double, std::less<>>;

// One rule set of the first label (2002-10 to 2011).
struct Era1abSet {
  sys_days from;
  bool weightPow;  // c × 7267 / (600 + m^0.9); else c × 65400 / (4000 + 9m)
  Factors pe;
  Bounds bounds;
};

// One label year of 2012–2019: a z-score of the primary energy and the
// energy per kilogram.
struct Era1cTable {
  Factors pe;
  double meanE, sdE, meanEE, sdEE;
  Bounds bounds;
};

// One label year from 2020: bounds on the primary energy per cycle.
struct YearTable {
  Factors pe;
  Bounds wltp, nefz;
  const Bounds* bounds(std::string_view cycle) const {
    if (cycle == "wltp") return &wltp;
    if (cycle == "nefz") return &nefz;
    return nullptr;
  }
};

const std::array<Era1abSet, 5>& era1Sets() {
  static const Factors early{{"petrol", 0.745}, {"diesel", 0.829}, {"cng", 0.68}};
  static const Factors late{{"petrol", 0.745}, {"diesel", 0.829}, {"cng", 0.654}};
  static const std::array<Era1abSet, 5> sets{{
      {sys_days(2002y / October / 1), false, early, {20.3, 22.1, 23.9, 25.7, 27.5, 29.3}},
      {sys_days(2004y / October / 1), false, early, {18.9, 20.74, 22.58, 24.42, 26.26, 28.1}},
      {sys_days(2006y / July / 1), true, late, {26.54, 29.45, 32.36, 35.27, 38.18, 41.09}},
      {sys_days(2008y / July / 1), true, late, {26.22, 28.95, 31.68, 34.41, 37.14, 39.87}},
      {sys_days(2010y / July / 1), true, late, {24.72, 27.2, 29.68, 32.16, 34.64, 37.13}},
  }};
  return sets;
}

Factors era1cFactors(double diesel, double cng, double lpg, double e85, double electric,
                     std::optional<double> hydrogen) {
  Factors f{{"petrol", 1.0}, {"diesel", diesel}, {"cng", cng}, {"lpg", lpg}, {"e85", e85}, {"electric", electric}};
  if (hydrogen) f["hydrogen"] = *hydrogen;
  return f;
}

const std::map<int, Era1cTable>& era1cTables() {
  static const std::map<int, Era1cTable> t{
      {2012,
       {era1cFactors(1.06, 0.88, 0.68, 1.71, 0.24, {}),
        7.168428803,
        2.124141423,
        0.004395196,
        0.001035016,
        {413.07, 445.88, 474.84, 499.67, 525.92, 570.87}}},
      {2013,
       {era1cFactors(1.06, 0.88, 0.68, 1.71, 0.24, {}),
        6.941330735,
        2.073336825,
        0.004120883,
        0.000980469,
        {412.71, 443.7, 471.79, 500.65, 529.03, 577.35}}},
      {2014,
       {era1cFactors(1.06, 0.88, 0.68, 1.71, 0.24, {}),
        6.546778995,
        2.034646103,
        0.003980459,
        0.001050185,
        {420.12, 441.08, 470.35, 496.88, 524.94, 572.8}}},
      {2015,
       {era1cFactors(1.06, 0.85, 0.68, 1.72, 0.25, {}),
        6.394715162,
        1.924755502,
        0.003877691,
        0.001051359,
        {420.7, 439.49, 468.55, 497.53, 527.05, 579.22}}},
      {2016,
       {era1cFactors(1.06, 0.85, 0.68, 1.72, 0.24, {}),
        6.119917587,
        1.796394724,
        0.003657757,
        0.000928759,
        {417.51, 442.0, 465.11, 495.91, 530.38, 586.83}}},
      {2017,
       {era1cFactors(1.08, 0.82, 0.7, 1.63, 0.24, {}),
        5.810773357,
        1.642433169,
        0.003492632,
        0.000820079,
        {422.63, 445.97, 466.64, 490.25, 523.4, 574.2}}},
      {2018,
       {era1cFactors(1.07, 0.84, 0.69, 1.61, 0.21, 0.6),
        5.70469526,
        1.516734406,
        0.003303144,
        0.000765087,
        {425.23, 448.31, 469.53, 490.88, 521.61, 573.74}}},
      {2019,
       {era1cFactors(1.07, 0.84, 0.69, 1.61, 0.21, 0.64),
        5.875474567,
        1.346984616,
        0.003293135,
        0.000711379,
        {426.34, 443.96, 466.0, 493.92, 525.66, 567.36}}},
  };
  return t;
}

Factors yearFactors(double diesel, double cng, double lpg, double e85, double electric, double hydrogen) {
  return {{"petrol", 1.0}, {"diesel", diesel},     {"cng", cng},          {"lpg", lpg},
          {"e85", e85},    {"electric", electric}, {"hydrogen", hydrogen}};
}

const std::map<int, YearTable>& yearTables() {
  static const Bounds nefz{4.8, 5.12, 5.56, 6.0, 6.65, 7.52};
  static const Bounds w2023{4.07, 5.09, 6.1, 7.12, 8.14, 9.16};
  static const Bounds w2025{3.23, 4.03, 4.84, 5.65, 6.46, 7.26};
  static const std::map<int, YearTable> t{
      {2020,
       {yearFactors(1.09, 0.8, 0.78, 1.67, 0.19, 0.65),
        {6.32, 6.87, 7.3, 7.96, 8.5, 9.8},
        {4.9, 5.34, 5.8, 6.21, 6.8, 7.63}}},
      {2021, {yearFactors(1.09, 0.78, 0.78, 1.67, 0.17, 0.62), {6.21, 6.76, 7.2, 7.8, 8.5, 9.4}, nefz}},
      {2022, {yearFactors(1.09, 0.78, 0.78, 1.67, 0.17, 0.61), {5.35, 6.1, 6.6, 7.3, 8.29, 10.14}, nefz}},
      {2023, {yearFactors(1.09, 0.79, 0.8, 1.66, 0.22, 0.66), w2023, nefz}},
      {2024, {yearFactors(1.09, 0.8, 0.79, 1.67, 0.22, 0.65), w2023, nefz}},
      {2025, {yearFactors(1.09, 1.23, 0.79, 1.67, 0.22, 7.51), w2025, nefz}},
      {2026, {yearFactors(1.1, 1.11, 0.78, 1.68, 0.22, 6.62), w2025, nefz}},
      {2027, {yearFactors(1.1, 1.23, 0.78, 1.7, 0.22, 6.86), w2025, nefz}},
  };
  return t;
}

std::optional<double> factorOf(const Factors& pe, std::string_view fuel) {
  auto it = pe.find(fuel);
  if (it == pe.end()) return std::nullopt;
  return it->second;
}

// The first class whose bound the score does not exceed; G above all six
// and for a score that is no number.
std::string bandOf(double score, const Bounds& bounds) {
  if (std::isnan(score)) return "G";
  for (size_t i = 0; i < bounds.size(); ++i)
    if (score <= bounds[i]) return std::string(kClasses[i]);
  return "G";
}

struct Energy {
  double value = 0;
  std::string rule;
};

// The primary-energy demand of the inputs; a second carrier adds to it
// (plug-in) or competes with it (bi-fuel).
std::optional<Energy> primaryEnergy(const LabelInputs& in, const Factors& pe) {
  auto f1 = factorOf(pe, in.Fuel);
  if (!f1 || !(in.Consumption > 0)) return std::nullopt;
  double e1 = in.Consumption * *f1;
  if (in.Fuel2.empty() || !(in.Consumption2 > 0)) return Energy{e1, ""};
  auto f2 = factorOf(pe, in.Fuel2);
  if (!f2) return std::nullopt;
  double e2 = in.Consumption2 * *f2;
  if (in.Fuel2 == "electric") return Energy{e1 + e2, "Anh. 4.1 Ziff. 8.2"};
  return Energy{std::min(e1, e2), "Anh. 4.1 Ziff. 8.1"};
}

const Era1abSet* era1abSetOn(sys_days date) {
  const auto& sets = era1Sets();
  if (date < sets.front().from || int(year_month_day(date).year()) > 2011) return nullptr;
  const Era1abSet* found = nullptr;
  for (const auto& s : sets)
    if (s.from <= date) found = &s;
  return found;
}

std::pair<LabelResult, bool> classifyEra1abOn(const LabelInputs& in, sys_days date) {
  const Era1abSet* set = era1abSetOn(date);
  if (!set || in.Cycle == "wltp" || in.KerbWeightKg <= 0) return {};
  auto f = factorOf(set->pe, in.Fuel);
  if (!f || !(in.Consumption > 0)) return {};
  double c = in.Consumption * *f;
  double m = double(in.KerbWeightKg);
  double score = set->weightPow ? c * 7267 / (600 + std::pow(m, 0.9)) : c * 65400 / (4000 + 9 * m);
  score = round2(score);
  return {{bandOf(score, set->bounds), score, int(year_month_day(date).year()), "nefz", ""}, true};
}

std::pair<LabelResult, bool> classifyEra1c(const LabelInputs& in, int year) {
  auto it = era1cTables().find(year);
  if (it == era1cTables().end() || in.Cycle == "wltp" || in.KerbWeightKg <= 0) return {};
  const auto& t = it->second;
  auto e = primaryEnergy(in, t.pe);
  if (!e) return {};
  double m = double(in.KerbWeightKg);
  double raw = 0.7 * (e->value - t.meanE) / t.sdE + 0.3 * (e->value / m - t.meanEE) / t.sdEE + 5;
  double score = std::round(raw * 10000) / 100;
  return {{bandOf(score, t.bounds), score, year, "nefz", e->rule}, true};
}

}  // namespace

double round2(double x) { return std::round(x * 100) / 100; }

std::pair<LabelResult, bool> ClassifyOn(const LabelInputs& in, sys_days date) {
  int year = int(year_month_day(date).year());
  if (year >= 2003 && year <= 2011) return classifyEra1abOn(in, date);
  if (year >= 2012 && year <= 2019) return classifyEra1c(in, year);
  auto it = yearTables().find(year);
  if (it == yearTables().end()) return {};
  std::string cycle = in.Cycle.empty() ? "wltp" : in.Cycle;
  const Bounds* bounds = it->second.bounds(cycle);
  if (!bounds) return {};
  auto e = primaryEnergy(in, it->second.pe);
  if (!e) return {};
  double score = round2(e->value);
  return {{bandOf(score, *bounds), score, year, cycle, e->rule}, true};
}

std::pair<LabelResult, bool> ClassifyOn(const LabelInputs& in, system_clock::time_point t) {
  return ClassifyOn(in, floor<days>(t));
}

std::pair<LabelResult, bool> Classify(const LabelInputs& in, int labelYear) {
  return ClassifyOn(in, sys_days(year(labelYear) / January / 1));
}

int ClassRank(std::string_view cls) {
  while (!cls.empty() && (cls.front() == ' ' || cls.front() == '\t')) cls.remove_prefix(1);
  while (!cls.empty() && (cls.back() == ' ' || cls.back() == '\t')) cls.remove_suffix(1);
  if (cls.size() != 1) return 0;
  char c = cls[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'G') return 0;
  return c - 'A' + 1;
}

bool Covers(int labelYear) {
  return (labelYear >= 2003 && labelYear <= 2011) || era1cTables().contains(labelYear) ||
         yearTables().contains(labelYear);
}

bool WeightRelative(int labelYear) {
  return (labelYear >= 2003 && labelYear <= 2011) || era1cTables().contains(labelYear);
}

bool GroundTruthed(int labelYear) { return labelYear < 2012 || labelYear > 2016; }

std::pair<std::string, bool> UnitFor(std::string_view fuel, int labelYear) {
  if (!Covers(labelYear)) return {};
  if (fuel == "petrol" || fuel == "diesel" || fuel == "e85" || fuel == "lpg") return {"l/100km", true};
  if (fuel == "electric") return {"kWh/100km", true};
  if (fuel == "cng" || fuel == "hydrogen") return {labelYear < 2025 ? "m3/100km" : "kg/100km", true};
  return {};
}

}  // namespace movantra::energylabel
