// The car's inputs for the tax engine and its estimated yearly tax charge.
#include <ctime>
#include <mutex>
#include <utility>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/tax/store.hpp"
#include "features/tax/tax.hpp"
#include "log/log.hpp"

namespace movantra::features::tax {

namespace {

// Held both while the clock is replaced and while it runs, so a swap cannot happen in the middle
// of a call.
std::mutex clockMu;
// The function object is a local static, built on first use and therefore independent of the order
// in which globals are initialised. It is handed out by reference so that setClock can assign
// through it; take clockMu before touching it.
std::function<model::Time()>& clockFn() {
  static std::function<model::Time()> fn;
  return fn;
}

constexpr double kPlaceholderCHF = 400;

// Shared by the database path and the loaded-record path, so both map a car's fields to the engine
// in the same way. OnPlateGroup is not set here, because it depends on other cars.
cantontax::Inputs inputsOf(std::string canton, std::string group, int64_t displacement, double power, int64_t gross,
                           int64_t kerb, int64_t euro, const std::string& drivetrain,
                           std::optional<model::Time> firstRegistration, bool historical, std::string efficiency,
                           int64_t co2, int64_t payload, int64_t seats, const std::string& category) {
  cantontax::Inputs in;
  in.Canton = std::move(canton);
  in.Group = std::move(group);
  in.DisplacementCcm = static_cast<int>(displacement);
  in.PowerKw = power;
  in.GrossWeightKg = static_cast<int>(gross);
  in.KerbWeightKg = static_cast<int>(kerb);
  in.EuroClass = static_cast<int>(euro);
  in.Drivetrain = cantontax::ParseDrivetrain(drivetrain);
  if (firstRegistration) in.FirstRegistration = model::civilOf(*firstRegistration);
  in.IsHistorical = historical;
  in.EfficiencyClass = std::move(efficiency);
  in.CO2Gkm = static_cast<int>(co2);
  // A NULL in the database arrives as 0 through COALESCE, so 0 counts as not known: 120 sets the
  // flag, 0 leaves it false.
  in.CO2Known = co2 > 0;
  in.PayloadKg = static_cast<int>(payload);
  in.Seats = static_cast<int>(seats);
  // At most one of these three flags can be true; a category with any other text leaves them all
  // false.
  in.IsCaravan = category == "caravan";
  in.IsTractorUnit = category == "tractor_unit";
  in.IsSemiTrailer = category == "semi_trailer";
  return in;
}

}  // namespace

// The clock runs while clockMu is held, and the mutex is not recursive, so a clock function must
// not call taxYear or setClock itself.
int taxYear() {
  model::Time t;
  {
    std::lock_guard lock(clockMu);
    t = clockFn() ? clockFn()() : model::now();
  }
  // The year is taken in local time: at 23:30 UTC on 31 December, a zone one hour ahead of UTC
  // already gives the next year.
  std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm.tm_year + 1900;
}

void setClock(std::function<model::Time()> clock) {
  std::lock_guard lock(clockMu);
  clockFn() = std::move(clock);
}

std::optional<cantontax::Inputs> carTaxInputs(db::Conn& db, std::string_view carID) {
  // The getters below address the columns by position, 0 to 15, so a column added in the middle
  // shifts every index after it. The EXISTS column looks for another car in the same group that is
  // not disposed of; a NULL or empty group id matches nothing.
  auto row = db.queryRow(
      "SELECT COALESCE(c.mfk_canton, ''), COALESCE(c.vehicle_group, ''), COALESCE(c.displacement_ccm, 0), "
      "COALESCE(c.power_kw, 0), COALESCE(c.gross_weight_kg, 0), COALESCE(c.kerb_weight_kg, 0), "
      "COALESCE(c.emission_class, 0), COALESCE(c.drivetrain, ''), c.first_registration, COALESCE(c.is_historical, 0), "
      "COALESCE(c.efficiency_class, ''), COALESCE(c.co2_gkm, 0), COALESCE(c.payload_kg, 0), COALESCE(c.seats, 0), "
      "COALESCE(c.category, ''), "
      "EXISTS (SELECT 1 FROM cars o WHERE o.plate_group_id = c.plate_group_id AND o.plate_group_id <> '' "
      "AND o.id <> c.id AND o.disposed_at IS NULL) "
      "FROM cars c WHERE c.id = ?",
      carID);
  if (!row) return std::nullopt;
  std::optional<model::Time> firstReg;
  if (auto s = row->get<std::optional<std::string>>(8)) firstReg = model::parseDateOrTime(*s);
  cantontax::Inputs in = inputsOf(row->get<std::string>(0), row->get<std::string>(1), row->get<int64_t>(2),
                                  row->get<double>(3), row->get<int64_t>(4), row->get<int64_t>(5),
                                  row->get<int64_t>(6), row->get<std::string>(7), firstReg, row->get<int64_t>(9) != 0,
                                  row->get<std::string>(10), row->get<int64_t>(11), row->get<int64_t>(12),
                                  row->get<int64_t>(13), row->get<std::string>(14));
  in.OnPlateGroup = row->get<int64_t>(15) != 0;
  return in;
}

cantontax::Inputs taxInputsFromCar(const model::Car& car) {
  return inputsOf(car.MFKCanton.value_or(""), car.VehicleGroup, car.DisplacementCcm, car.PowerKw, car.GrossWeightKg,
                  car.KerbWeightKg, car.EmissionClass, car.Drivetrain, car.FirstRegistration, car.IsHistorical,
                  car.EfficiencyClass, car.CO2Gkm, car.PayloadKg, car.Seats, car.Category);
}

// The inputs are captured by value, so the returned function stays usable after the car record is
// gone.
model::AnnualTaxFunc annualTaxFuncFor(const model::Car& car) {
  cantontax::Inputs in = taxInputsFromCar(car);
  return [in](int year, const std::string& canton) {
    // Each call works on its own copy, so the canton of one call does not carry over to the next.
    cantontax::Inputs with = in;
    with.Canton = canton;
    cantontax::Result r = cantontax::AnnualTaxCHF(with, year);
    return model::AnnualTax{r.CHF, r.Confidence};
  };
}

bool taxChargeSuppressed(db::Conn& db, std::string_view carID) {
  auto v = db.queryValue<int64_t>("SELECT COALESCE(tax_charge_suppressed, 0) FROM cars WHERE id = ?", carID);
  return v && *v != 0;
}

void refreshEstimatedTax(db::Conn& db, std::string_view carID, bool allowPlaceholder, double fallback) {
  // The lookup and the seed run in one write transaction, so two refreshes
  // of one car cannot both find no charge and seed one each.
  inWriteTransaction(db, carID, "§106: seed estimated tax failed", [&](db::Conn& tx) {
    // A car without readable inputs ends the run with nothing written; returning true only closes
    // the transaction normally.
    auto in = carTaxInputs(tx, carID);
    if (!in) return true;
    cantontax::Result r = cantontax::AnnualTaxCHF(*in, taxYear());
    auto charge = oldestCharge(tx, carID, "tax");
    if (!charge) {
      log::Error("§106: tax-charge lookup failed", {{"carID", carID}, {"error", charge.error()}});
      return false;
    }
    if (!*charge) {
      if (taxChargeSuppressed(tx, carID)) return true;
      double amount = 0;
      int estimated = 0;
      // The mark stored with the amount decides what later refreshes may do. With no engine figure
      // and a fallback of 250, the row gets 250 and mark 0, and later runs leave it alone like an
      // owner's figure. With no fallback but a placeholder allowed, it gets 400 and mark 2, which
      // a later engine figure may replace.
      if (r.Confidence != 0) {
        amount = r.CHF;
        estimated = 1;
      } else if (fallback > 0) {
        amount = fallback;
      } else if (allowPlaceholder) {
        amount = kPlaceholderCHF;
        estimated = 2;
      } else {
        return true;
      }
      if (auto ins = insertCharge(tx, carID, "tax", amount, estimated); !ins) {
        log::Error("§106: seed estimated tax failed", {{"carID", carID}, {"error", ins.error()}});
        return false;
      }
      return true;
    }
    // When the engine has no figure, the last estimate stays instead of being overwritten. A
    // placeholder with mark 2 passes this test once a figure exists, and updateCharge then turns
    // its mark into 1.
    if ((*charge)->isEstimated == 0 || r.Confidence == 0) return true;
    if (auto up = updateCharge(tx, (*charge)->id, r.CHF); !up) {
      log::Error("§106: refresh estimated tax failed", {{"carID", carID}, {"error", up.error()}});
      return false;
    }
    return true;
  });
}

}  // namespace movantra::features::tax
