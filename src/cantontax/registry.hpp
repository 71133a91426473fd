#pragma once
// The rule registry: canton code → vehicle group → that canton's rules for the
// group in registration order. Built once by registry() and read-only after.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cantontax/cantontax.hpp"

namespace movantra::cantontax {

using RuleFn = Result (*)(const Inputs& in, int year);

struct Reform {
  int year = 0;  // 0 = announced without a date
  std::string source;
};

struct Rule {
  int from = 0;
  int to = 0;  // 0 = open-ended
  cantontax::Basis basis;
  bool provisional = false;
  std::optional<Reform> reform;
  std::string source;
  RuleFn fn = nullptr;

  bool covers(int year) const { return from <= year && (to == 0 || year <= to); }
};

using GroupRules = std::map<std::string, std::vector<Rule>>;
using Registry = std::map<std::string, GroupRules>;

// Appends a rule, creating the canton's table and the group's list on first use.
void registerRule(Registry& reg, const std::string& canton, const std::string& group, Rule rule);

// The registry, filled on first use in the fixed order of the registration steps.
const Registry& registry();

// AnnualTaxCHF over the given registry: selection, stamping and the federal fee.
Result annualTax(const Registry& reg, const Inputs& in, int year);

// A rule function's starting result: the given confidence and an empty
// Components map.
Result startResult(cantontax::Confidence confidence = 2);

// Registration steps, one per group of rules.
void registerCO2Cars(Registry& reg);
void registerDisplacementCars(Registry& reg);
void registerPowerCars(Registry& reg);
void registerWeightCars(Registry& reg);
void registerZurichCar(Registry& reg);
void registerMotorcycles(Registry& reg);
void registerMotorhomes(Registry& reg);
void registerTrailers(Registry& reg);
void registerTrucks(Registry& reg);

}  // namespace movantra::cantontax
