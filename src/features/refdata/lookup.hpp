#pragma once
// The reference data joined for the rest of the program: the factory data
// sheet of a car, its EU certificate and its energy-efficiency class (a
// car's rarity is read with its analysis, features/ledger/rarity.hpp).
// Every function reads the process-wide reference readers opened at
// start-up and never fails: a missing reader or an unknown code answers
// none or the empty text.
#include <optional>
#include <string>
#include <vector>

#include "model/analysis.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::features::ledger {
struct CreateCarRequest;
}  // namespace movantra::features::ledger

namespace movantra::features::refdata {

// The data sheet of a type-approval code with the generation's rarity, the
// certificate chosen with the VIN, its figures grouped for pages and prints
// ("1'984 cm³"); none without a code or its record.
std::optional<tgdata::SpecSheet> resolveSheet(const std::optional<std::string>& code,
                                              const std::optional<std::string>& vin);
// The certificate record of the first EU key of the record that has one.
std::optional<tgdata::ECOCRecord> lookupECOC(const tgdata::DB& tg, const tgdata::Approval* approval,
                                             const std::optional<std::string>& vin);
// The class of the code on today's scale: the stated one, else computed.
std::string currentScaleClass(const std::optional<std::string>& code);

// The class on the scale in force at first registration (or on 1 January of
// the type's first year), computed whatever the record states.
std::optional<std::string> resolveEfficiencyClass(const std::string& code, const std::string& firstRegistration);
// Fills an empty efficiency class of the request; the JSON names filled.
std::vector<std::string> enrichCarEfficiencyClass(ledger::CreateCarRequest& req);

// The class on today's scale of the car's data sheet; none without a sheet.
std::optional<std::string> sheetEfficiencyClass(const model::CarAnalysis& a);

}  // namespace movantra::features::refdata
