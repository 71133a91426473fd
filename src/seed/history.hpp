#pragma once
// What the demo adds after its cars and journals: the stamped service
// booklet, service intervals, battery readings, valuations, impairments and
// exhaust-test dates; the charging mix; the profiles' settings, public
// garages, trips and shares; the cached cost narratives.
//
// Each step works on the caller's open transaction, writes plain SQL with
// bound values and never commits. Dates relative to today come from the
// clock, so tests freeze them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "seed/journal.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::seed {

// One stamp of the service booklet table; its entry id is "evt_sr-" + id.
struct RecordSpec {
  std::string_view id;  // without the "sr-" prefix
  std::string_view carID;
  std::string_view date;
  std::int64_t km;
  std::string_view serviceType;
  std::string_view vendor;
  std::vector<std::string_view> items;
  std::string_view oilSpec;  // empty for the electric cars
  bool priorOwner = false;
};

// The 45 stamps in table order (saab 1-9 … i3 1-4).
std::span<const RecordSpec> serviceRecordTable();

// The input fingerprint the car page compares with a cached narrative, for
// one car read on the open transaction. Supplied by the program, which knows
// how the page computes it.
using NarrativeFingerprint = std::function<Result<std::string>(db::Conn& tx, std::string_view carID)>;

// The km of an interval's last service: the car's current km in the fleet
// table (0 for a car it lacks) less kmAgo, when both give a positive value.
std::optional<std::int64_t> intervalLastKm(std::string_view carID, std::int64_t kmAgo);

Result<void> seedServiceRecords(db::Conn& tx);
Result<void> seedServiceIntervals(db::Conn& tx, const Clock& clock = Clock::system());
// Readings and impairments are written at the km of the car's odometer on
// their dates (the table's km for a car the fleet lacks).
Result<void> seedBatteryReadings(db::Conn& tx, const Clock& clock = Clock::system());
Result<void> seedValuations(db::Conn& tx);
Result<void> seedImpairments(db::Conn& tx, const Clock& clock = Clock::system());
Result<void> seedAbgasDates(db::Conn& tx, const Clock& clock = Clock::system());

// The three standard charge sources for every profile owning an electric
// or plug-in hybrid car, then every charging fill linked to home, public AC
// or public DC by a fixed pattern per car and repriced at that source.
Result<void> seedChargeMix(db::Conn& tx);
// Distinct owners of the electric and plug-in hybrid cars, ascending.
Result<std::vector<std::string>> profilesOwningBatteryCars(db::Conn& tx);

// Settings baseline, public garages, trips of "pro" and the two car shares.
Result<void> seedActivity(db::Conn& tx, const Clock& clock = Clock::system());
Result<void> seedSettingsBaseline(db::Conn& tx);
Result<void> seedShowcase(db::Conn& tx);
Result<void> seedTrips(db::Conn& tx, const Clock& clock = Clock::system());
Result<void> seedCarShares(db::Conn& tx);

// The German narratives of four cars. Each row's input_hash is the
// fingerprint's answer for its car, so the page serves the row; without a
// fingerprint it is "seed-<id>-de".
Result<void> seedCarInsights(db::Conn& tx, const NarrativeFingerprint& fingerprint = {},
                             const Clock& clock = Clock::system());

// The public garage slugs of the three demo profiles, in profile order
// default, collector, pro.
std::vector<std::string> showcaseSlugs();

}  // namespace movantra::seed
