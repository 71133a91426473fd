// Create and update of a vehicle, with the shared row writer and the
// seeding of its first costs.
#include "features/vehicles/commands.hpp"
#include "core/jsonread.hpp"
#include "core/text.hpp"
#include "features/ledger/stream_text.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"

namespace movantra::features::vehicles {

namespace {

using nlohmann::json;

// Field readers: a missing or null key leaves the target as it is; a value
// of another type is a decode error.
struct Reader {
  // A reference, not a copy: the parsed document must outlive the Reader, as doc does in
  // decodeCarRequest.
  const json& obj;
  // Sticky: after the first value of a wrong type the remaining readers do nothing. Fields read
  // before it keep their values, later ones their defaults.
  bool failed = false;

  // Folds "key missing" and "key is null" into one nullptr, which is what lets the readers treat
  // both as not sent. The pointer leads into obj and is valid only as long as the document.
  const json* at(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void text(const char* key, std::string& out) {
    if (failed) return;
    if (auto* v = at(key)) {
      if (!v->is_string()) failed = true;
      else out = v->get<std::string>();
    }
  }
  // An empty string counts as sent and sets the optional, so "" and a missing key differ here. For
  // the VIN normaliseVIN later maps both to no value.
  void optText(const char* key, std::optional<std::string>& out) {
    if (failed) return;
    if (auto* v = at(key)) {
      if (!v->is_string()) failed = true;
      else out = v->get<std::string>();
    }
  }
  // Accepts whole and fractional JSON numbers alike, so 7 is read as 7.0; a quoted "7" is a
  // failure.
  void number(const char* key, double& out) {
    if (failed) return;
    if (auto* v = at(key)) {
      if (!v->is_number()) failed = true;
      else out = v->get<double>();
    }
  }
  // The presence check comes first because number() leaves d at 0 for a missing key, and that 0
  // would otherwise be stored as if it had been typed.
  void optNumber(const char* key, std::optional<double>& out) {
    double d = 0;
    if (failed || !at(key)) return;
    number(key, d);
    if (!failed) out = d;
  }
  // Takes whole numbers in either JSON spelling: 12000 and 12000.0 both give 12000, while 12000.5
  // and "12000" fail the request.
  void integer(const char* key, int64_t& out) {
    if (failed) return;
    if (auto* v = at(key)) {
      if (v->is_number_integer()) {
        out = v->get<int64_t>();
      } else if (v->is_number_float() && std::isfinite(v->get<double>()) &&
                 v->get<double>() == std::trunc(v->get<double>()) && std::fabs(v->get<double>()) < 9e15) {
        // The cast loses nothing here: the fraction is known to be zero, and below 9e15 (under
        // 2^53, about 9.007e15) a double holds whole numbers exactly. The bound also keeps the
        // value well inside int64_t, outside of which the cast would be undefined.
        out = static_cast<int64_t>(v->get<double>());
      } else {
        failed = true;
      }
    }
  }
  // Works like optNumber: absent stays absent, and a sent 0 is stored as 0, so the two remain
  // distinguishable.
  void optInteger(const char* key, std::optional<int64_t>& out) {
    int64_t i = 0;
    if (failed || !at(key)) return;
    integer(key, i);
    if (!failed) out = i;
  }
  // Only JSON true and false pass; 0, 1 or "true" fail the request.
  void flag(const char* key, bool& out) {
    if (failed) return;
    if (auto* v = at(key)) {
      if (!v->is_boolean()) failed = true;
      else out = v->get<bool>();
    }
  }
};

// NULL for text of length 0.
std::optional<std::string> nullIfEmpty(const std::string& s) {
  // Blanks count as content here, unlike in dateOrNull: "  " is stored as it is.
  if (s.empty()) return std::nullopt;
  return s;
}
// Dates: NULL also for text of blanks only.
std::optional<std::string> dateOrNull(const std::string& s) {
  if (trimSpace(s).empty()) return std::nullopt;
  return s;
}

// Trims and upper-cases, so " ab12 " becomes "AB12". A VIN of blanks only becomes no value, which
// makes the column NULL just as for a missing one.
std::optional<std::string> normaliseVIN(const std::optional<std::string>& vin) {
  if (!vin) return std::nullopt;
  std::string v(trimSpace(*vin));
  // Plain ASCII arithmetic, independent of the process locale; digits and bytes outside a to z
  // stay unchanged.
  for (char& c : v)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (v.empty()) return std::nullopt;
  return v;
}

// Zeroes the consumption pairs the drivetrain cannot use.
void applyDrivetrainRule(ledger::CreateCarRequest& r) {
  // "wasserstoff" is in both lists and loses both pairs, "elektro" keeps only the electric one. A
  // drivetrain in neither list, such as "phev", keeps both. In insertCarRow this must run after
  // the fuel defaults, because it clears the 1.95 price just filled in for an electric car.
  const std::string& d = r.Drivetrain;
  bool dropElectric = d == "benzin" || d == "diesel" || d == "hybrid" || d == "gas" || d == "wasserstoff";
  bool dropFuel = d == "elektro" || d == "wasserstoff";
  if (dropFuel) r.FuelConsumptionL100km = r.FuelPricePerL = 0;
  if (dropElectric) r.ConsumptionKwh100km = r.PricePerKwh = 0;
}

// The defaults both commands apply after the name.
void applyCommonDefaults(ledger::CreateCarRequest& r) {
  r.VIN = normaliseVIN(r.VIN);
  // Only an unset value gets the default; a sent 0 stays 0. Both writers dereference ElectricShare
  // and DrivingStyle when binding, so this function has to run before their SQL.
  if (!r.ElectricShare) r.ElectricShare = 0.5;
  if (!r.DrivingStyle) r.DrivingStyle = 0.5;
  if (r.DepreciationMethod.empty()) r.DepreciationMethod = "manual";
}

// Make "A", model "B" and year 2019 give "A B (2019)"; with year 0, meaning not given, the name is
// "A B".
std::string derivedName(const ledger::CreateCarRequest& r) {
  if (r.ModelYear >= 1) return fmt::format("{} {} ({})", r.Make, r.Model, r.ModelYear);
  return fmt::format("{} {}", r.Make, r.Model);
}

// Logs the failure itself and also returns it, so seedInitialCosts can go on with the next cost
// and still report the first error.
Result<void> insertCharge(db::Conn& db, std::string_view carID, std::string_view category, double amount,
                          std::string_view period) {
  auto r = db.exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES (?, ?, ?, ?, ?)",
                   newULID(), carID, category, amount, period);
  if (!r) {
    log::Error("failed to seed car charge", {{"error", r.error()}, {"carID", carID}, {"category", category}});
    return wrapErr(r.error(), fmt::format("seed {} charge", category));
  }
  return {};
}

// A new car always gets a tax charge unless it is suppressed; none after
// the refresh means the refresh failed (it logs why).
Result<void> checkTaxCharge(db::Conn& db, std::string_view carID) {
  // Adds the number of tax charges to the suppression flag, so one value answers both questions: 1
  // + 0 and 0 + 1 are fine, 0 + 0 means a charge is due but absent. COALESCE covers a car row that
  // is not found, where the subquery would make the whole sum NULL.
  auto n = db.queryValue<int64_t>(
      "SELECT (SELECT COUNT(*) FROM recurring_charges WHERE car_id = ? AND category = 'tax') + "
      "COALESCE((SELECT tax_charge_suppressed FROM cars WHERE id = ?), 0)",
      carID, carID);
  if (!n) return wrapErr(n.error(), "check tax charge");
  if (*n == 0) return fail("seed tax charge: none stored");
  return {};
}

}  // namespace

// The result starts as not ok and becomes ok only at the end, so unparsable text or a JSON value
// that is not an object returns early with an untouched request. After a type error the request is
// partly filled and must not be stored; callers check ok first.
DecodedCarRequest decodeCarRequest(std::string_view body) {
  DecodedCarRequest out;
  auto doc = readJSON(body);
  if (doc.is_discarded() || !doc.is_object()) return out;
  ledger::CreateCarRequest& q = out.req;
  Reader rd{doc};
  // Read before the other fields: if one of those has a wrong type, the tab id is already there
  // for the callers' formError.
  rd.text("tabId", q.TabID);
  rd.text("make", q.Make);
  rd.text("model", q.Model);
  rd.integer("model_year", q.ModelYear);
  rd.text("category", q.Category);
  rd.text("name", q.Name);
  rd.text("drivetrain", q.Drivetrain);
  rd.number("fuel_consumption_l100km", q.FuelConsumptionL100km);
  rd.number("fuel_price_per_l", q.FuelPricePerL);
  rd.number("consumption_kwh100km", q.ConsumptionKwh100km);
  rd.number("price_per_kwh", q.PricePerKwh);
  rd.optNumber("electric_share", q.ElectricShare);
  rd.number("electric_range_km", q.ElectricRangeKm);
  rd.number("tax_per_year", q.TaxPerYear);
  rd.number("insurance_per_year", q.InsurancePerYear);
  rd.number("parking_month_chf", q.ParkingMonthChf);
  rd.text("currency", q.Currency);
  rd.optInteger("current_km", q.CurrentKm);
  rd.optNumber("estimated_sell_price", q.EstimatedSellPrice);
  rd.optText("vin", q.VIN);
  rd.optNumber("new_price", q.NewPrice);
  rd.text("depreciation_method", q.DepreciationMethod);
  rd.flag("is_collector_vehicle", q.IsCollectorVehicle);
  rd.text("mfk_canton", q.MFKCanton);
  rd.text("mfk_last_date", q.MFKLastDate);
  rd.text("mfk_next_due", q.MFKNextDue);
  rd.text("mfk_convocation_date", q.MFKConvocationDate);
  rd.flag("is_historical", q.IsHistorical);
  rd.text("veteran_since", q.VeteranSince);
  rd.integer("veteran_km", q.VeteranKm);
  rd.text("abgas_last_date", q.AbgasLastDate);
  rd.text("abgas_next_due", q.AbgasNextDue);
  rd.flag("abgas_exempt", q.AbgasExempt);
  rd.optNumber("driving_style", q.DrivingStyle);
  rd.text("vehicle_group", q.VehicleGroup);
  rd.integer("gross_weight_kg", q.GrossWeightKg);
  rd.integer("emission_class", q.EmissionClass);
  rd.text("efficiency_class", q.EfficiencyClass);
  rd.integer("co2_gkm", q.CO2Gkm);
  rd.integer("displacement_ccm", q.DisplacementCcm);
  rd.number("power_kw", q.PowerKw);
  rd.integer("kerb_weight_kg", q.KerbWeightKg);
  rd.integer("seats", q.Seats);
  rd.text("color", q.Color);
  rd.text("stammnummer", q.Stammnummer);
  rd.text("type_approval", q.TypeApproval);
  rd.integer("payload_kg", q.PayloadKg);
  rd.integer("trailer_load_kg", q.TrailerLoadKg);
  rd.text("first_registration", q.FirstRegistration);
  rd.text("license_plate", q.LicensePlate);
  rd.text("nickname", q.Nickname);
  rd.optNumber("purchase_price", q.PurchasePrice);
  rd.optInteger("purchase_km", q.PurchaseKm);
  rd.text("purchase_date", q.PurchaseDate);
  out.ok = !rd.failed;
  return out;
}

// Returns the first problem as the message to show, and an empty string when the form is valid.
// Year 0 stands for "not given" and passes; 999 and 10000 do not.
std::string validateCarForm(int64_t modelYear, std::span<const NamedDate> dates) {
  if (modelYear != 0 && (modelYear < 1000 || modelYear > 9999)) return "Model year must be a four-digit year";
  for (const auto& [label, text] : dates) {
    // Blank dates are optional and pass, in step with dateOrNull, which stores them as NULL.
    if (trimSpace(text).empty()) continue;
    if (!ledger::parseISODate(text)) return fmt::format("Invalid {} (use YYYY-MM-DD)", label);
  }
  return {};
}

std::string validateCarRequest(const ledger::CreateCarRequest& r) {
  // The labels become part of the message, as in "Invalid purchase date (use YYYY-MM-DD)". Their
  // order decides which of several bad dates is reported.
  const NamedDate dates[] = {
      {"MFK date", r.MFKLastDate},
      {"MFK next-due date", r.MFKNextDue},
      {"MFK convocation date", r.MFKConvocationDate},
      {"exhaust-service date", r.AbgasLastDate},
      {"exhaust next-due date", r.AbgasNextDue},
      {"first-registration date", r.FirstRegistration},
      {"purchase date", r.PurchaseDate},
  };
  return validateCarForm(r.ModelYear, dates);
}

// Gives a source tag and litres per 100 km, used when no service supplies the default. Drivetrains
// without liquid fuel get an empty tag and 0; a name not listed, including an empty one, falls
// through to 7.1.
std::pair<std::string, double> builtinFuelConsumption(std::string_view drivetrain) {
  if (drivetrain == "elektro" || drivetrain == "wasserstoff") return {"", 0};
  if (drivetrain == "diesel" || drivetrain == "hybrid") return {"builtin", 6.2};
  if (drivetrain == "phev") return {"builtin", 5.7};
  return {"builtin", 7.1};
}

// Stands in when no tax service is set. A positive fallback is stored as given, with is_estimated
// 0; otherwise the placeholder is stored if allowed, else nothing. Errors are only logged, which
// is why seedInitialCosts follows up with checkTaxCharge.
void storeFallbackTax(db::Conn& db, std::string_view carID, bool allowPlaceholder, double fallback) {
  auto state = db.queryRow(
      "SELECT c.tax_charge_suppressed, (SELECT COUNT(*) FROM recurring_charges r WHERE r.car_id = c.id AND "
      "r.category = 'tax') FROM cars c WHERE c.id = ?",
      carID);
  if (!state) {
    log::Error("failed to read tax charge state", {{"error", state.error()}, {"carID", carID}});
    return;
  }
  // A suppressed tax or an existing tax charge ends it here, so repeated calls add no second one.
  if (state->get<int64_t>(0) != 0 || state->get<int64_t>(1) > 0) return;
  // Ends the read before the INSERT uses the same connection; both values have been taken from the
  // row by now.
  state->close();
  double amount = 0;
  int estimated = 0;
  if (fallback > 0) {
    amount = fallback;
  } else if (allowPlaceholder) {
    amount = 400;
    estimated = 2;
  } else {
    return;
  }
  auto r = db.exec(
      "INSERT INTO recurring_charges (id, car_id, category, amount, period, is_estimated) VALUES (?, ?, 'tax', ?, "
      "'year', ?)",
      newULID(), carID, amount, estimated);
  if (!r) log::Error("failed to store estimated tax", {{"error", r.error()}, {"carID", carID}});
}

// The request comes by value: defaults filled in here reach the row but not the caller, whose own
// copy goes on to the cost seeding. Returns the new id and the name actually stored, which the buy
// entry's description needs.
Result<std::pair<std::string, std::string>> insertCarRow(db::Conn& db, std::string_view ownerProfileID,
                                                         ledger::CreateCarRequest r, const CarServices& svc) {
  if (r.Category.empty()) r.Category = "sedan";
  if (r.Currency.empty()) r.Currency = "CHF";
  // Zero means "not given", so a fuel consumption of 0 cannot be kept for a drivetrain that uses
  // fuel. For "diesel" the built-in table yields 6.2; for "elektro" it yields 0.
  if (r.FuelConsumptionL100km == 0) {
    auto def = svc.defaultFuelConsumptionL100km ? svc.defaultFuelConsumptionL100km(r.Drivetrain)
                                                : builtinFuelConsumption(r.Drivetrain);
    r.FuelConsumptionL100km = def.second;
  }
  if (r.FuelPricePerL == 0) r.FuelPricePerL = 1.95;
  std::string name = r.Name.empty() ? derivedName(r) : r.Name;
  applyCommonDefaults(r);
  applyDrivetrainRule(r);
  std::string id = newULID();
  // Columns and bound values match by position only, so a change must touch the column list, the
  // placeholders and the arguments together. The new id is bound twice, as id and as lineage_id,
  // so a new car starts its own lineage.
  auto res = db.exec(
      "INSERT INTO cars (id, make, model, model_year, category, name, drivetrain, fuel_consumption_l100km, "
      "fuel_price_per_l, consumption_kwh100km, price_per_kwh, electric_share, electric_range_km, currency, "
      "current_km, estimated_sell_price, vin, new_price, depreciation_method, is_collector_vehicle, mfk_canton, "
      "mfk_last_date, mfk_next_due, mfk_convocation_date, is_historical, driving_style, owner_profile_id, "
      "vehicle_group, gross_weight_kg, emission_class, first_registration, license_plate, nickname, "
      "displacement_ccm, power_kw, kerb_weight_kg, seats, color, stammnummer, type_approval, payload_kg, "
      "trailer_load_kg, abgas_last_date, abgas_next_due, abgas_exempt, lineage_id, efficiency_class, co2_gkm, "
      "veteran_since, veteran_km) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, r.Make, r.Model, r.ModelYear, r.Category, name, r.Drivetrain, r.FuelConsumptionL100km, r.FuelPricePerL,
      r.ConsumptionKwh100km, r.PricePerKwh, *r.ElectricShare, r.ElectricRangeKm, r.Currency, r.CurrentKm,
      r.EstimatedSellPrice, r.VIN, r.NewPrice, r.DepreciationMethod, r.IsCollectorVehicle, nullIfEmpty(r.MFKCanton),
      dateOrNull(r.MFKLastDate), dateOrNull(r.MFKNextDue), dateOrNull(r.MFKConvocationDate), r.IsHistorical,
      *r.DrivingStyle, ownerProfileID, r.VehicleGroup, r.GrossWeightKg, r.EmissionClass,
      dateOrNull(r.FirstRegistration), nullIfEmpty(r.LicensePlate), nullIfEmpty(r.Nickname), r.DisplacementCcm,
      r.PowerKw, r.KerbWeightKg, r.Seats, nullIfEmpty(r.Color), nullIfEmpty(r.Stammnummer), nullIfEmpty(r.TypeApproval),
      r.PayloadKg, r.TrailerLoadKg, dateOrNull(r.AbgasLastDate), dateOrNull(r.AbgasNextDue), r.AbgasExempt, id,
      r.EfficiencyClass, r.CO2Gkm, dateOrNull(r.VeteranSince), r.VeteranKm);
  if (!res) return wrapErr(res.error(), "insert car");
  return std::pair{id, name};
}

// Tries each cost even after one has failed and returns the first error. Both commands ignore that
// result, so a missing cost does not undo the car.
Result<void> seedInitialCosts(db::Conn& db, std::string_view carID, std::string_view carName,
                              const ledger::CreateCarRequest& req, const CarServices& svc) {
  Result<void> first;
  // A default Result counts as success, so first accepts an error only while it holds none; later
  // errors are dropped here.
  auto keep = [&](Result<void> r) {
    if (!r && first) first = std::move(r);
  };
  if (req.InsurancePerYear > 0) keep(insertCharge(db, carID, "insurance", req.InsurancePerYear, "year"));
  if (req.ParkingMonthChf > 0) keep(insertCharge(db, carID, "parking_fixed", req.ParkingMonthChf, "month"));
  // The service or the built-in fallback gets the typed yearly tax. No result is taken from
  // either, so the check that follows counts what was stored.
  if (svc.refreshEstimatedTax) svc.refreshEstimatedTax(db, carID, true, req.TaxPerYear);
  else storeFallbackTax(db, carID, true, req.TaxPerYear);
  keep(checkTaxCharge(db, carID));
  keep(insertBuyEntry(db, carID, carName, req));
  return first;
}

Result<void> insertBuyEntry(db::Conn& db, std::string_view carID, std::string_view carName,
                            const ledger::CreateCarRequest& req) {
  // No price, or one of 0 or less, is a success without an entry, so callers need not test for it
  // before seeding.
  if (!req.PurchasePrice || *req.PurchasePrice <= 0) return {};
  // The day of the purchase, else today's local date: the journal reads it
  // back as that calendar day.
  std::string date = ledger::localToday();
  // Parsing and formatting again stores the date in one uniform form; text that does not parse
  // leaves today's date in place.
  if (!req.PurchaseDate.empty())
    if (auto d = ledger::parseISODate(req.PurchaseDate)) date = model::formatDate(*d);
  // A missing odometer reading is stored as 0, not NULL.
  auto r = db.exec(
      "INSERT INTO entries (id, car_id, date, description, category, amount, km) VALUES (?, ?, ?, ?, 'buy', ?, ?)",
      newULID(), carID, date, fmt::format("Kauf {}", carName), *req.PurchasePrice, req.PurchaseKm.value_or(0));
  if (!r) {
    log::Error("failed to create buy entry", {{"error", r.error()}, {"carID", carID}});
    return wrapErr(r.error(), "create buy entry");
  }
  return {};
}

// A failed query answers true on purpose: UpdateCar then adds nothing, since a missing buy entry
// can be added later while a duplicate would count the purchase twice.
bool hasBuyEntry(db::Conn& db, std::string_view carID) {
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM entries WHERE car_id = ? AND category = 'buy'", carID);
  if (!n) {
    log::Error("buy-entry check failed", {{"carID", carID}, {"error", n.error()}});
    return true;
  }
  return *n > 0;
}

// True only when the car has neither journal entries nor recurring charges. A failed query answers
// false, so that default costs are not seeded on top of ones that may exist.
bool hasNoCostBasis(db::Conn& db, std::string_view carID) {
  auto n = db.queryValue<int64_t>(
      "SELECT (SELECT COUNT(*) FROM entries WHERE car_id = ?) + (SELECT COUNT(*) FROM recurring_charges WHERE "
      "car_id = ?)",
      carID, carID);
  if (!n) {
    log::Error("cost-basis check failed", {{"carID", carID}, {"error", n.error()}});
    return false;
  }
  return *n == 0;
}

// ---- the commands

void CarCommands::CreateCar(http::Request& req, http::ResponseWriter& w) const {
  auto decoded = decodeCarRequest(req.body);
  // An alias into decoded, so the changes made below, such as the insurance default, are what gets
  // stored and seeded.
  ledger::CreateCarRequest& r = decoded.req;
  if (!decoded.ok) return cmds_.formError(w, r.TabID, "Invalid request body");
  if (r.Make.empty() || r.Model.empty()) return cmds_.formError(w, r.TabID, "Make and model are required");
  if (auto msg = validateCarRequest(r); !msg.empty()) return cmds_.formError(w, r.TabID, msg);
  // Turns a missing or zero premium into 1100 before seeding, because seedInitialCosts skips
  // amounts that are not above 0.
  if (r.InsurancePerYear == 0) r.InsurancePerYear = 1100;
  std::string owner = ledger::actingProfile(cmds_.profileOf, req);
  // Runs before the transaction, so what it fills in is part of the row and the write lock is not
  // held meanwhile.
  if (svc_.enrichCarRequest) svc_.enrichCarRequest(r);
  if (!cmds_.writer) return cmds_.formError(w, r.TabID, i18n::T(req, "storage.save_failed"));
  // The car and the costs typed with it are stored together or not at all;
  // a cost that fails to seed is logged and left out, as before.
  std::string id;
  auto written = cmds_.writer->transact([&](db::Tx& tx) -> Result<void> {
    // A failed insert leaves the lambda with its error, and no costs are seeded for a car that
    // does not exist.
    auto created = MOVANTRA_TRY(insertCarRow(tx, owner, r, svc_));
    id = created.first;
    (void)seedInitialCosts(tx, id, created.second, r, svc_);
    return {};
  });
  if (!written) {
    log::Error("failed to create car", {{"error", written.error()}});
    return cmds_.writeFailed(w, req, r.TabID, written.error());
  }
  // Reached only after the transaction has succeeded, so the audit record and the "car.created"
  // event refer to a stored car. The last argument is empty because there is no earlier state to
  // record.
  cmds_.finish(w, r.TabID,
               {.audit = ledger::Mutation(*cmds_.writer, owner, id, "car", id, "create", {}),
                .events = {{.Type = "car.created", .CarID = id}}});
}

void CarCommands::UpdateCar(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // When access is denied the request has already been answered, so the command just returns;
  // writing again would answer it twice.
  auto [actor, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto decoded = decodeCarRequest(req.body);
  ledger::CreateCarRequest& r = decoded.req;
  if (!decoded.ok) return cmds_.formError(w, r.TabID, "Invalid request body");
  if (auto msg = validateCarRequest(r); !msg.empty()) return cmds_.formError(w, r.TabID, msg);
  std::string name = r.Name;
  // Make and model are not required here as they are in CreateCar. A name is derived only when
  // both are there; otherwise it stays empty.
  if (name.empty() && !r.Make.empty() && !r.Model.empty()) name = derivedName(r);
  // Category, currency and fuel values get no defaults here, unlike in insertCarRow: a consumption
  // of 0 sent by the form stays 0.
  applyCommonDefaults(r);
  applyDrivetrainRule(r);
  db::Conn& db = *cmds_.writer;
  // Has to be taken before the UPDATE, as the audit record below needs the state that the
  // statement overwrites.
  std::string before = ledger::entitySnapshot(db, "car", carID);
  // Writes the whole form, not just changed fields: a key absent from the body puts its default
  // into the column. The values are bound by position in an order that differs from the INSERT
  // (veteran_since comes right after driving_style here), and carID is last, for the WHERE clause.
  auto res = db.exec(
      "UPDATE cars SET make = ?, model = ?, model_year = ?, category = ?, name = ?, drivetrain = ?, "
      "fuel_consumption_l100km = ?, fuel_price_per_l = ?, consumption_kwh100km = ?, price_per_kwh = ?, "
      "electric_share = ?, electric_range_km = ?, currency = ?, current_km = ?, estimated_sell_price = ?, vin = ?, "
      "new_price = ?, depreciation_method = ?, is_collector_vehicle = ?, mfk_canton = ?, mfk_last_date = ?, "
      "mfk_next_due = ?, mfk_convocation_date = ?, is_historical = ?, driving_style = ?, veteran_since = ?, "
      "veteran_km = ?, vehicle_group = ?, gross_weight_kg = ?, emission_class = ?, efficiency_class = ?, co2_gkm = ?, "
      "first_registration = ?, license_plate = ?, nickname = ?, displacement_ccm = ?, power_kw = ?, "
      "kerb_weight_kg = ?, seats = ?, color = ?, stammnummer = ?, type_approval = ?, payload_kg = ?, "
      "trailer_load_kg = ?, abgas_last_date = ?, abgas_next_due = ?, abgas_exempt = ?, updated_at = "
      "CURRENT_TIMESTAMP WHERE id = ?",
      r.Make, r.Model, r.ModelYear, r.Category, name, r.Drivetrain, r.FuelConsumptionL100km, r.FuelPricePerL,
      r.ConsumptionKwh100km, r.PricePerKwh, *r.ElectricShare, r.ElectricRangeKm, r.Currency, r.CurrentKm,
      r.EstimatedSellPrice, r.VIN, r.NewPrice, r.DepreciationMethod, r.IsCollectorVehicle, nullIfEmpty(r.MFKCanton),
      dateOrNull(r.MFKLastDate), dateOrNull(r.MFKNextDue), dateOrNull(r.MFKConvocationDate), r.IsHistorical,
      *r.DrivingStyle, dateOrNull(r.VeteranSince), r.VeteranKm, r.VehicleGroup, r.GrossWeightKg, r.EmissionClass,
      r.EfficiencyClass, r.CO2Gkm, dateOrNull(r.FirstRegistration), nullIfEmpty(r.LicensePlate),
      nullIfEmpty(r.Nickname), r.DisplacementCcm, r.PowerKw, r.KerbWeightKg, r.Seats, nullIfEmpty(r.Color),
      nullIfEmpty(r.Stammnummer), nullIfEmpty(r.TypeApproval), r.PayloadKg, r.TrailerLoadKg,
      dateOrNull(r.AbgasLastDate), dateOrNull(r.AbgasNextDue), r.AbgasExempt, carID);
  if (!res) {
    log::Error("failed to update car", {{"error", res.error()}, {"carID", carID}});
    return cmds_.writeFailed(w, req, r.TabID, res.error());
  }
  // Seeds a car that has no costs at all the way a new one is. Otherwise at most the buy entry is
  // added, so charges already stored are not repeated on each save.
  if (hasNoCostBasis(db, carID)) {
    // Carries just the fields seedInitialCosts reads, with the same 1100 default for insurance
    // that CreateCar applies.
    ledger::CreateCarRequest costs;
    costs.TaxPerYear = r.TaxPerYear;
    costs.InsurancePerYear = r.InsurancePerYear == 0 ? 1100 : r.InsurancePerYear;
    costs.ParkingMonthChf = r.ParkingMonthChf;
    costs.PurchasePrice = r.PurchasePrice;
    costs.PurchaseKm = r.PurchaseKm;
    costs.PurchaseDate = r.PurchaseDate;
    (void)seedInitialCosts(db, carID, name, costs, svc_);
  } else if (r.PurchasePrice && *r.PurchasePrice > 0 && !hasBuyEntry(db, carID)) {
    // The costs completion of a car that already has charges (every new car
    // gets insurance and tax) but no purchase: the typed price becomes its
    // buy entry instead of being dropped.
    if (auto bought = insertBuyEntry(db, carID, name, r); !bought)
      return cmds_.writeFailed(w, req, r.TabID, bought.error());
  }
  // Both refreshes get only the connection and the car's id, so the new values and charges must be
  // stored before they run.
  if (svc_.refreshTaxSpecFills) svc_.refreshTaxSpecFills(db, carID);
  if (svc_.refreshPlateGroupTax) svc_.refreshPlateGroupTax(db, carID);
  cmds_.finish(w, r.TabID,
               {.audit = ledger::Mutation(db, actor, carID, "car", carID, "update", before),
                .events = {{.Type = "car.updated", .CarID = carID}}});
}

}  // namespace movantra::features::vehicles
