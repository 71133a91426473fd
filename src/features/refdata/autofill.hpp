#pragma once
// The chain that completes a car request from the reference data, and the
// refresh of the tax-relevant reference values of stored cars. Every step
// writes a field only while it is empty (0 or the empty text) and reports the
// JSON names of the fields it filled, in the order the steps ran.
//
//   auto filled = refdata::enrichCarRequest(req);   // {"displacement_ccm", ..., "efficiency_class"}
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/refdata/realworld_offer.hpp"

namespace movantra::db {
class Conn;
}
namespace movantra::tgdata {
struct Approval;
struct ECOCRecord;
struct RealWorld;
}  // namespace movantra::tgdata

namespace movantra::features::ledger {
struct CreateCarRequest;
}  // namespace movantra::features::ledger

namespace movantra::features::refdata {

using ExtraFill = std::function<std::vector<std::string>()>;
// The whole chain: type approval, the extra step, the EU certificate, the
// type-approval consumption, CO2, the efficiency class.
std::vector<std::string> enrichCarRequest(ledger::CreateCarRequest& req, const ExtraFill& extra = {});

std::vector<std::string> enrichCarFromTG(ledger::CreateCarRequest& req);
std::vector<std::string> mergeTypeApproval(ledger::CreateCarRequest& req, const tgdata::Approval& approval);
std::vector<std::string> enrichCarEnergyFromECOC(ledger::CreateCarRequest& req);
std::vector<std::string> mergeECOCEnergy(ledger::CreateCarRequest& req, const tgdata::ECOCRecord& rec);
std::vector<std::string> enrichCarConsumptionFromTG(ledger::CreateCarRequest& req);
std::optional<double> consumptionFromApproval(const tgdata::Approval& approval);
std::vector<std::string> enrichCarCO2(ledger::CreateCarRequest& req);
std::optional<int64_t> resolveCO2Gkm(const std::string& code, const std::optional<std::string>& vin);

// "EURO 6 AP" → 6, "Euro VI" → 6, "EURO 6D-TEMP" → 0.
int parseEuroClass(std::string_view text);
// A certificate number with a decimal comma or point; none when unreadable.
std::optional<double> ecocFloat(std::string_view text);
// "Benzin / Elektrisch" → "benzin", "Flüssiggas (LPG)" → "gas"; "" for none.
std::string fuelToDrivetrain(std::string_view fuel);

// (provenance label, l/100 km) of a new car without a consumption:
// "obfcm-class" from the real-world class median, "obfcm-class-baked" from
// the built-in table, ("", 0) for elektro and wasserstoff.
std::pair<std::string, double> defaultFuelConsumptionL100km(std::string_view drivetrain);

// Fills a stored car's missing efficiency class and CO2; true when a column
// was written.
bool refreshTaxSpecFills(db::Conn& db, std::string_view carID);
using RefreshTax = std::function<void(db::Conn&, std::string_view carID, bool allowPlaceholder, double fallback)>;
// The start-up pass of refreshTaxSpecFills over every candidate car; each
// changed car gets its tax estimate refreshed.
void BackfillTaxSpecs(db::Conn& db, const RefreshTax& refreshEstimatedTax);

// The real-world group of a type-approval code for a drivetrain.
std::optional<tgdata::RealWorld> realWorldForTG(std::string_view code, std::string_view drivetrain);
// (hybrid kind 0..4, motor power kW) of a hybrid group (mode "H").
std::pair<int, double> carFormHybridKind(std::string_view code, std::string_view mode);
// The car form's real-world offer; none when there is no group or the group's
// real figure rounds to the official one.
std::optional<RealWorldOffer> carFormRealWorldFor(std::string_view code, std::string_view drivetrain,
                                                  double officialL100);

}  // namespace movantra::features::refdata
