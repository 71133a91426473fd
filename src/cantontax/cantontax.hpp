#pragma once
// Annual cantonal motor-vehicle tax. AnnualTaxCHF picks the canton's rule for
// the vehicle group and tax year from a registry that is filled once, on first
// use, and only read afterwards; it touches no database, settings or clock, so
// any number of threads may call it at once.
//
// A result with Confidence 0 is "no figure": it carries one note and no
// Components map. Notes are codes with parameters; their texts live in the
// message catalogues under "cantontax.note.".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/civil.hpp"

namespace movantra::cantontax {

// Drive type; the values follow the drivetrain words of the car record.
enum class Drivetrain : int {
  Unknown = 0,
  Benzin = 1,
  Diesel = 2,
  Elektro = 3,
  Hybrid = 4,
  Phev = 5,
  Wasserstoff = 6,
  Gas = 7,
};

// "benzin" 1 ... "gas" 7; any other text, a differently cased one included, 0.
Drivetrain ParseDrivetrain(std::string_view word);
// True for battery-electric and hydrogen drives.
bool IsZeroEmission(Drivetrain d);

// Vehicle facts. For the integer measures a value below 1 means unknown.
struct Inputs {
  std::string Canton;  // two upper-case letters, looked up exactly as given
  std::string Group;   // "car", "moto", "rv", "trailer", "truck"; empty is "car"
  int DisplacementCcm = 0;
  double PowerKw = 0;
  int GrossWeightKg = 0;
  int KerbWeightKg = 0;
  int CO2Gkm = 0;
  bool CO2Known = false;
  int EuroClass = 0;  // 6 = Euro 6; 0 unknown
  int PayloadKg = 0;
  int Seats = 0;
  bool IsCaravan = false;
  bool IsTractorUnit = false;
  bool IsSemiTrailer = false;
  std::string EfficiencyClass;  // "A" to "G"; empty when unknown
  cantontax::Drivetrain Drivetrain = cantontax::Drivetrain::Unknown;
  model::CivilDate FirstRegistration;  // the zero date means unknown
  bool IsHistorical = false;
  bool OnPlateGroup = false;
};

// A note parameter: whole numbers, decimal numbers or text.
using ParamValue = std::variant<int64_t, double, std::string>;
using NoteParams = std::map<std::string, ParamValue>;

struct Note {
  std::string Code;
  NoteParams Params;
  friend bool operator==(const Note&, const Note&) = default;
};

// 2 normal, 1 reduced, 0 no amount.
using Confidence = int;
// What a rule taxes on ("co2", "weight_power", ...).
using Basis = std::string;

struct Result {
  double CHF = 0;
  cantontax::Confidence Confidence = 0;
  bool Provisional = false;
  std::string Canton;
  int Year = 0;
  std::optional<std::map<std::string, double>> Components;
  std::vector<Note> Notes;
  cantontax::Basis Basis;
  int RuleFrom = 0;
  int RuleTo = 0;  // 0 = open-ended
  std::string Source;
  bool ReformPending = false;
  int ReformYear = 0;  // 0 when announced without a date

  // For the rule functions.
  void note(std::string code);
  void noteP(std::string code, NoteParams params);
  // "input_unknown_underestimated" with {Field}; leaves Confidence alone.
  void noteMissing(std::string field);
  // Lowers Confidence to 1 when above; never raises it, never sets 0.
  void downgrade();
  // Sets a component, creating the map when absent.
  void component(const std::string& name, double chf);
};

Result AnnualTaxCHF(const Inputs& in, int year);

// The 16 component names in display order, as a fresh copy.
std::vector<std::string> ComponentKeys();

}  // namespace movantra::cantontax
