/*
 * Turns one fleet row into database rows: the car with its optional photo, its yearly charges and
 * its journal. buildEntries touches no database; it assembles the journal in memory from the row,
 * a random stream and the clock, and insertEntries then writes the list one row at a time. The
 * three writers share only the caller's transaction and the car's id, which charges and entries
 * store as car_id, so insertCar belongs first. Each returns at its first failed statement with the
 * car named in the error, leaving the rollback to the caller.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "embed/embed.hpp"
#include "seed/journal.hpp"

namespace movantra::seed {

namespace {

// For optional text columns: an unset text is stored as NULL rather than as an empty string.
std::optional<std::string> nullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// A missing asset gives an empty view, which insertCar reads as "no picture" and not as an error.
std::string_view embeddedOrEmpty(const std::string& name) {
  auto f = embed::Find(name);
  return f ? *f : std::string_view{};
}

}  // namespace

std::string photoKey(std::string_view docID, std::string_view variant) {
  return fmt::format("{}/{}.jpg", "document", fmt::format("{}-{}", docID, variant));
}

// The workshop and fill generators share one stream seeded from the car's id, so equal input gives
// the same journal. Each draw moves the stream on: reordering these calls or adding one in between
// changes the values that follow.
std::vector<SeedEntry> buildEntries(const CarSpec& car, const Clock& clock) {
  std::vector<SeedEntry> out;
  Stream rng = seedRand(car.id);
  auto start = model::parseDate(car.own.buyDate);
  if (!start) return out;
  Window w{.start = *start};
  std::int64_t startKm = car.own.buyKm;
  std::int64_t endKm = 0;
  if (car.own.sold) {
    auto sold = model::parseDate(car.own.sellDate);
    // An unreadable sale date leaves an empty window: the generators add
    // nothing, and the journal keeps its buy, fixed and sell entries.
    w.end = sold ? *sold : *start;
    endKm = car.own.sellKm;
  } else {
    w.end = clock.now();
    w.endIsNow = true;
    endKm = car.own.nowKm;
  }

  // Must be set before the fixed entries and generators below, since they take their km from it.
  w.odometer = odometerOf(car, clock);

  out.push_back(SeedEntry{
      .date = car.own.buyDate, .description = "Kauf", .category = "buy", .amount = car.own.buyPrice, .km = startKm});
  // A fixed entry is written at the odometer's km of its date.
  for (auto e : car.fixed) {
    // A fixed entry whose date does not parse keeps the km given in the row.
    if (auto date = model::parseDate(e.date)) e.km = w.odometer.kmAt(*date);
    out.push_back(std::move(e));
  }

  auto workshop = genWorkshopEntries(rng, w, startKm, endKm, car);
  // The index is the position among the workshop entries alone, not in the whole journal. This
  // runs before the tyre purchase is moved, so it sees the generated date and km.
  for (std::size_t i = 0; i < workshop.size(); ++i) enrichWorkshopEntry(workshop[i], i, car);
  // The newest tyre purchase on its own day: the set stays within its age
  // limit; the amount stays, the km follow the odometer.
  if (auto day = model::parseDate(car.newestTyresDate)) {
    // Searching from the back finds the last tyre entry in generated order. It keeps its place in
    // the list, so the journal is not necessarily sorted by date; without a tyre entry nothing is
    // added.
    auto newest = std::find_if(workshop.rbegin(), workshop.rend(),
                               [](const SeedEntry& e) { return e.category == "tires"; });
    if (newest != workshop.rend()) {
      newest->date = car.newestTyresDate;
      newest->km = w.odometer.kmAt(*day);
    }
  }
  for (auto& e : workshop) out.push_back(std::move(e));

  for (const auto& series : car.energy)
    for (auto& e : genEnergyFills(rng, w, startKm, endKm, car, series)) out.push_back(std::move(e));

  if (car.own.sold) {
    out.push_back(SeedEntry{.date = car.own.sellDate,
                            .description = "Verkauf",
                            .category = "sell",
                            .amount = car.own.sellPrice,
                            .km = car.own.sellKm});
  }
  // Marks everything collected so far; the events are appended afterwards so that they keep their
  // own flag.
  for (auto& e : out) e.hasCost = true;
  for (auto& e : genEreignisse(car, clock)) out.push_back(std::move(e));
  return out;
}

Result<void> insertCar(db::Conn& tx, const CarSpec& car, const Clock& clock) {
  std::string_view thumb = embeddedOrEmpty("seed_assets/" + car.id + "-thumb.jpg");
  std::string_view full = embeddedOrEmpty("seed_assets/" + car.id + "-full.jpg");

  const auto& o = car.own;
  // A sold car stops at its sale km; one still owned shows today's figure.
  std::int64_t currentKm = o.sold ? o.sellKm : o.nowKm;
  // Bound as values directly: an optional<double> here trips GCC 12's
  // maybe-uninitialized check in optimised builds.
  db::Value estimated = (!o.sold && o.estSell) ? db::Value(*o.estSell) : db::Value();
  std::string owner = car.owner();
  std::optional<std::string> mfkLast;
  std::optional<std::string> mfkNext;
  // Without a canton both inspection dates stay NULL, even when the row gives day offsets.
  if (!car.mfkCanton.empty()) {
    // Read once, so that both dates count from the same instant.
    Time now = clock.now();
    // An offset of 0 means "not given" and leaves NULL. With 30 on the 31st of May, the last
    // inspection is the 1st of May.
    if (car.mfkLastDaysAgo != 0) mfkLast = localDate(localDaysBefore(now, car.mfkLastDaysAgo));
    if (car.mfkNextDueInDays != 0) mfkNext = localDate(localDaysAfter(now, car.mfkNextDueInDays));
  }
  db::Value newPrice = car.newPrice > 0 ? db::Value(car.newPrice) : db::Value();

  // Values are bound by position, so columns, placeholders and arguments must change together. The
  // currency is a literal in ninth place: no argument stands for it between the fuel price and the
  // current km.
  auto res = tx.exec(
      "INSERT INTO cars (id, make, model, model_year, category, name, fuel_consumption_l100km, fuel_price_per_l, "
      "currency, current_km, estimated_sell_price, owner_profile_id, drivetrain, consumption_kwh100km, "
      "price_per_kwh, electric_share, electric_range_km, is_primary, is_collector_vehicle, is_historical, "
      "mfk_canton, mfk_last_date, mfk_next_due, first_registration, vehicle_group, nickname, vin, license_plate, "
      "new_price, power_kw, displacement_ccm, kerb_weight_kg, gross_weight_kg, seats, color, stammnummer, "
      "type_approval, payload_kg, trailer_load_kg, emission_class) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'CHF', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?)",
      car.id, car.make, car.model, car.modelYear, car.category, car.displayName(), car.fuelConsumptionL100km,
      car.fuelPricePerL, currentKm, estimated, owner, car.drivetrain, car.consumptionKwh100km, car.pricePerKwh,
      car.electricShare, car.electricRangeKm, car.isPrimary, car.isCollector, car.isHistorical,
      nullIfEmpty(car.mfkCanton), mfkLast, mfkNext, nullIfEmpty(car.firstReg), car.vehicleGroup,
      nullIfEmpty(car.nickname), nullIfEmpty(car.vin), nullIfEmpty(car.licensePlate), newPrice, car.powerKw,
      car.displacementCcm, car.kerbWeightKg, car.grossWeightKg, car.seats, nullIfEmpty(car.color),
      nullIfEmpty(car.stammnummer), nullIfEmpty(car.typeApproval), car.payloadKg, car.trailerLoadKg,
      car.emissionClass);
  if (!res) return wrapErr(res.error(), fmt::format("insert car {} {}", car.make, car.model));
  // The thumbnail decides whether there is a photo at all: without it the car row is the whole
  // result, and a full picture alone is not used.
  if (thumb.empty()) return {};

  // One id ties the photo together: it is part of both asset keys, the key of the documents row
  // and the reference in document_cars.
  std::string docID = newULID();
  std::string thumbKey = photoKey(docID, "thumb");
  std::string fullKey = photoKey(docID, "full");
  // The image bytes go through the same transaction as the car, so a rollback removes both.
  if (auto r = db::assets::PutIn(tx, thumbKey, thumb, "image/jpeg"); !r)
    return wrapErr(r.error(), fmt::format("insert car photo thumb {}", car.id));
  if (!full.empty()) {
    if (auto r = db::assets::PutIn(tx, fullKey, full, "image/jpeg"); !r)
      return wrapErr(r.error(), fmt::format("insert car photo full {}", car.id));
  }
  if (auto r = tx.exec(
          "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) "
          "VALUES (?, ?, 'photo', 'Fahrzeugbild', ?, ?, 0)",
          docID, owner, fullKey, thumbKey);
      !r)
    return wrapErr(r.error(), fmt::format("insert car photo document {}", car.id));
  if (auto r = tx.exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", docID, car.id); !r)
    return wrapErr(r.error(), fmt::format("link car photo document {}", car.id));
  return {};
}

Result<void> insertCharges(db::Conn& tx, const CarSpec& car) {
  const std::pair<const char*, double> charges[] = {{"insurance", car.insurancePerYear}, {"tax", car.taxPerYear}};
  for (const auto& [category, amount] : charges) {
    // A charge of zero or less gets no row: insurance 900 and tax 0 give a single row.
    if (amount <= 0) continue;
    auto r = tx.exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES (?, ?, ?, ?, 'year')",
                     newULID(), car.id, category, amount);
    if (!r) return wrapErr(r.error(), fmt::format("insert charge for car {}", car.id));
  }
  return {};
}

Result<void> insertEntries(db::Conn& tx, const CarSpec& car, const Clock& clock) {
  for (const auto& e : buildEntries(car, clock)) {
    // Only the two JSON columns turn empty text into NULL; the other values are bound as the
    // journal holds them.
    auto r = tx.exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, quantity, unit, distance, "
        "service_items_json, positions_json, vendor, provenance, has_cost, prior_owner) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        newULID(), car.id, e.date, e.description, e.category, e.amount, e.km, e.quantity, e.unit, e.distance,
        nullIfEmpty(e.serviceItemsJSON), nullIfEmpty(e.positionsJSON), e.vendor, e.provenance, e.hasCost,
        e.priorOwner);
    if (!r) return wrapErr(r.error(), fmt::format("insert entry for car {}", car.id));
  }
  return {};
}

}  // namespace movantra::seed
