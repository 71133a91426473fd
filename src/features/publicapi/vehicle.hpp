#pragma once
// The public record of one Swiss type approval, as every answer of the
// public JSON API shows it: its own figures, EU numbers, year range and
// Swiss registrations, its rarity badge and its energy-label block.
//
//   auto v = publicapi::pubVehicleFrom(tgdata::Reader(), approval);
//   auto e = publicapi::energyBlockFor(&approval, tgdata::registrationDate(firstReg, approval.FirstYear));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gojson.hpp"
#include "features/refdata/original_tg.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {

// The date as at which the reference data's own class is stated.
inline constexpr std::string_view kAstraClassAsAt = "2026-07-31";

struct PubRarity {
  std::string Badge;  // "collectible" or "uncommon"
  int64_t Produced = 0;
  std::string ProducedName;
  std::string ProducedQID;
  bool Preserved = false;
  int64_t RegsTotalCH = 0;
};

// The energy-label facts; every member is left out of the JSON when zero,
// false or empty.
struct PubEnergy {
  double ConsPrimary = 0;
  double ConsSecondary = 0;
  double ElecKWh100km = 0;
  std::string Unit;
  std::string Cycle;
  std::string ClassCurrent;
  std::string ClassCurrentSource;  // "astra" or "computed"
  std::string ClassCurrentAsAt;
  std::string ClassLabelYear;
  int64_t LabelYear = 0;
  double BWZ = 0;
  std::string Rule;
  int64_t GradesLost = 0;
  bool Hedged = false;
  std::string Message;  // a reason code
};

struct PubVehicle {
  std::string TGCode, Make, Model, VehicleClass, Body, Fuel;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0, GrossWeightKg = 0, Seats = 0;
  std::string EmissionCode;
  double NoiseDrivebyDB = 0, NoiseStationaryDB = 0;
  int64_t CO2WLTP = 0, FirstYear = 0, YearFrom = 0, YearTo = 0;
  std::optional<int64_t> RegisteredCH;  // a known 0 is written
  std::vector<std::string> EUNumbers;
  std::optional<PubRarity> Rarity;
  std::optional<PubEnergy> Energy;
};

void writeJSON(gojson::Writer& j, const PubRarity& r);
void writeJSON(gojson::Writer& j, const PubEnergy& e);
void writeJSON(gojson::Writer& j, const PubVehicle& v);
void writeJSON(gojson::Writer& j, const refdata::PubPDF& p);

PubVehicle pubVehicleFrom(const tgdata::DB& db, const tgdata::Approval& approval);
// "collectible" with a production figure, else "uncommon" for an M1 whose
// generation has 1 to 25 registrations; none without signals or a badge.
std::optional<PubRarity> pubRarityFrom(const tgdata::Approval& approval, const std::optional<tgdata::RaritySignals>& s);
// The label block for a registration date (none: 1 January of the first
// year); none without a record, or without any consumption and class.
std::optional<PubEnergy> energyBlockFor(const tgdata::Approval* approval, std::optional<std::chrono::sys_days> date);
// A passenger car: group car or none, not a van, class empty or M1.
bool energyLabelApplies(const tgdata::Approval& approval);
// "gaseous_unit" when a label fuel is cng or hydrogen, else "no_consumption".
std::string classifyFailureReason(const tgdata::Approval& approval);

}  // namespace movantra::features::publicapi
