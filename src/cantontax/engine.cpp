/*
 * Finds the tariff rule for a canton, vehicle group and year, runs it and completes its result.
 * annualTax looks up canton, then group, then year, and returns early with a note at the first
 * step that finds nothing. The rule function supplies amount, components, notes and confidence;
 * annualTax then adds the rule's basis, source, validity and reform data. applyPSVA must come
 * last, because it adds to the finished cantonal amount and appends to the source text.
 */
#include <utility>

#include "cantontax/cantontax.hpp"
#include "cantontax/registry.hpp"

namespace movantra::cantontax {

namespace {

constexpr int kPSVAWeightKg = 3500;
constexpr double kPSVACHF = 650;
constexpr int kPSVAElectricUntil = 2028;
constexpr const char* kPSVASource =
    " + FEDERAL: pauschale Schwerverkehrsabgabe per BAZG Richtlinie 15-02 «Schwerverkehrsabgabe (LSVA und "
    "PSVA)», Dezember 2025, Ziff. 4.1.1 (SVAG SR 641.81 / SVAV SR 641.811) (verified 2026-07-28)";

// The federal flat heavy-vehicle fee on top of the cantonal amount.
void applyPSVA(Result& r, const std::string& group, int year, const Inputs& in) {
  // Exactly 3,500 kg owes nothing. An unknown weight held as 0 also ends here, without a note.
  if (in.GrossWeightKg <= kPSVAWeightKg) return;
  // Confidence 0 marks a result without a computed cantonal amount; adding 650 would pass the fee
  // off as the whole tax.
  if (r.Confidence == 0) return;
  if (group == "moto") return;
  if (group == "truck") {
    r.note("psva_lsva_instead");
    return;
  }
  if (group == "trailer" && !in.IsCaravan) {
    r.note("psva_trailer_on_towing_vehicle");
    return;
  }
  if (in.IsHistorical) {
    r.note("psva_exempt_veteran");
    return;
  }
  // 2028 itself is still exempt; a query for 2029 falls through to the fee.
  if (IsZeroEmission(in.Drivetrain) && year <= kPSVAElectricUntil) {
    r.noteP("psva_exempt_electric", {{"Year", int64_t{kPSVAElectricUntil}}});
    return;
  }
  r.component("psva", kPSVACHF);
  r.CHF += kPSVACHF;
  r.noteP("psva_federal", {{"CHF", int64_t{650}}});
  r.Source += kPSVASource;
}

}  // namespace

Drivetrain ParseDrivetrain(std::string_view word) {
  if (word == "benzin") return Drivetrain::Benzin;
  if (word == "diesel") return Drivetrain::Diesel;
  if (word == "elektro") return Drivetrain::Elektro;
  if (word == "hybrid") return Drivetrain::Hybrid;
  if (word == "phev") return Drivetrain::Phev;
  if (word == "wasserstoff") return Drivetrain::Wasserstoff;
  if (word == "gas") return Drivetrain::Gas;
  return Drivetrain::Unknown;
}

bool IsZeroEmission(Drivetrain d) { return d == Drivetrain::Elektro || d == Drivetrain::Wasserstoff; }

void Result::note(std::string code) { Notes.push_back(Note{std::move(code), {}}); }

void Result::noteP(std::string code, NoteParams params) {
  Notes.push_back(Note{std::move(code), std::move(params)});
}

void Result::noteMissing(std::string field) {
  noteP("input_unknown_underestimated", {{"Field", std::move(field)}});
}

// Caps the value at 1 and leaves 0 alone, so several missing inputs lower it only once.
void Result::downgrade() {
  if (Confidence > 1) Confidence = 1;
}

void Result::component(const std::string& name, double chf) {
  if (!Components) Components.emplace();
  (*Components)[name] = chf;
}

Result AnnualTaxCHF(const Inputs& in, int year) { return annualTax(registry(), in, year); }

Result annualTax(const Registry& reg, const Inputs& in, int year) {
  Result r;
  r.Canton = in.Canton;
  r.Year = year;

  auto canton = reg.find(in.Canton);
  if (canton == reg.end()) {
    r.noteP("no_rule_canton", {{"Canton", in.Canton}});
    return r;
  }
  std::string group = in.Group.empty() ? "car" : in.Group;
  auto rules = canton->second.find(group);
  if (rules == canton->second.end()) {
    r.noteP("no_rule_group", {{"Group", group}});
    return r;
  }
  const Rule* rule = nullptr;
  // The first covering rule wins, so list order decides if year ranges ever overlap.
  for (const Rule& candidate : rules->second)
    if (candidate.covers(year)) {
      rule = &candidate;
      break;
    }
  if (rule == nullptr) {
    r.note("no_rule_year");
    return r;
  }

  // Replaces the whole result, which is why canton and year are set again below.
  r = rule->fn(in, year);
  r.Canton = in.Canton;
  r.Year = year;
  r.Basis = rule->basis;
  r.RuleFrom = rule->from;
  r.RuleTo = rule->to;
  r.Source = rule->source;
  if (rule->reform) {
    r.ReformPending = true;
    r.ReformYear = rule->reform->year;
  }
  if (rule->provisional) {
    r.Provisional = true;
    r.downgrade();
  }
  // An exempt vehicle's rule may add no component; the result still carries an empty map then.
  if (!r.Components) r.Components.emplace();
  applyPSVA(r, group, year, in);
  return r;
}

// component() does not check names against this list, so a new key has to be added here by hand.
std::vector<std::string> ComponentKeys() {
  return {"hubraum", "gewicht", "leistung", "co2", "co2_zuschlag", "co2_bonus_malus", "oeko_rabatt", "veteran",
          "formel", "grundpauschale", "steuer_ps", "leergewicht_zuschlag", "steuerzuschlag", "nutzlast",
          "sitzplaetze", "psva"};
}

}  // namespace movantra::cantontax
