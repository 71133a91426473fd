#pragma once
// The energy-label inputs of a type-approval record: its label fuels, the
// consumptions and the test cycle that count for a label year, and its class
// on the scale in force on a date.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "energylabel/energylabel.hpp"

namespace movantra::tgdata {

struct Approval;

// The label fuels of a decoded fuel text ("Benzin / Elektrisch" → petrol,
// electric); both empty for a text outside the table.
std::pair<std::string, std::string> fuelsOf(std::string_view fuelText);
// ok false without a primary fuel, without a consumption, or for gas and
// hydrogen, which never get a computed class.
std::pair<energylabel::LabelInputs, bool> energyInputsFromSpec(const Approval& approval, int labelYear);
// ok false without a record or with the zero date.
std::pair<energylabel::LabelResult, bool> classifySpecOn(const Approval* approval, std::chrono::sys_days date);
// The text as YYYY-MM-DD after trimming; else 1 January of the model year
// when it is above 0; else the zero date (the epoch).
std::chrono::sys_days registrationDate(std::string_view text, int64_t modelYear);
// The record's own class with source "astra", else the computed one with
// source "computed", else both empty.
std::pair<std::string, std::string> currentScaleClassOf(const Approval& approval, std::chrono::sys_days date);

}  // namespace movantra::tgdata
