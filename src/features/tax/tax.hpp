#pragma once
// The yearly tax charge of a car and of its interchangeable-plate group: the
// tax engine's figure kept in the car's recurring charges without ever
// replacing an amount the owner typed in. Every figure is for the current
// calendar year of the local clock (taxYear()).
//
// Background refreshes report nothing to the caller; a failing statement is
// logged at error level with "carID" and "error".
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"
#include "model/estimate.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::tax {

// The tax year: the local calendar year of the clock, which tests may set.
int taxYear();
void setClock(std::function<model::Time()> clock);  // empty: the system clock

// The engine's inputs of a stored car, read by id. nullopt when the car does
// not exist or cannot be read. OnPlateGroup is true when another active
// car shares its plate group.
std::optional<cantontax::Inputs> carTaxInputs(db::Conn& db, std::string_view carID);
// The same mapping from a loaded car record, OnPlateGroup false.
cantontax::Inputs taxInputsFromCar(const model::Car& car);
// The yearly tax of the car's inputs with the canton replaced, for the cost curve.
model::AnnualTaxFunc annualTaxFuncFor(const model::Car& car);

// Seeds the car's tax charge when it has none (and is not suppressed): the
// engine's amount when it has one (is_estimated 1), else the fallback when
// positive (0), else with allowPlaceholder CHF 400 (2). An existing estimate
// follows the engine; the owner's figure is never touched.
void refreshEstimatedTax(db::Conn& db, std::string_view carID, bool allowPlaceholder, double fallback);
// True only when the car's suppression flag can be read and is set.
bool taxChargeSuppressed(db::Conn& db, std::string_view carID);

// Interchangeable plates: the bearer pays its full tax, the others the
// share of the bearer's canton; a car alone goes back to its own tax.
void refreshPlateGroupTax(db::Conn& db, std::string_view carID);
// A group with the e-vignette: one vignette of CHF 40 on the bearer, 0 on the
// others. A car alone, or a group without the e-vignette, gets its estimated
// vignette charge of 0 back to CHF 40.
void refreshPlateGroupVignette(db::Conn& db, std::string_view carID);

struct PlateGroupTax {
  std::string bearer;              // empty for an empty map
  std::vector<std::string> others;  // ascending
  double bearerCHF = 0;
};
// The member with a figure and the highest tax; ties go to the smaller id.
PlateGroupTax decidePlateGroupTax(const std::map<std::string, cantontax::Result>& results);

// What a share rule sees of a member.
struct MemberTax {
  std::string ID;
  double OwnTax = 0;
  std::string VehicleGroup;
  int64_t DisplacementCcm = 0;
  double Surcharge = 0;
};
MemberTax memberTaxOf(const std::string& id, const cantontax::Inputs& in, const cantontax::Result& r);
// "heavy", "moto", "trailer" or "car".
std::string wsClass(std::string_view vehicleGroup);
// The yearly share of a non-bearer (index from 0 in ascending id order).
double plateGroupOtherShare(std::string_view bearerCanton, const MemberTax& other, const MemberTax& bearer, int index);

inline constexpr double kGroupVignetteCHF = 40;

}  // namespace movantra::features::tax
