#pragma once
// The demo journals: workshop entries, energy fills and events of one fleet
// row, and the writers of a fleet row's car, charges and entries.
//
// "Now" comes from a Clock so that tests can freeze it; local dates are those
// of the process's time zone (TZ). The writers run on the caller's open
// transaction and never commit.
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/civil.hpp"
#include "seed/fleet.hpp"
#include "seed/random.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::seed {

using Time = model::Time;

struct Clock {
  std::function<Time()> now;
  static Clock system() { return Clock{[] { return model::now(); }}; }
  static Clock frozen(Time at) { return Clock{[at] { return at; }}; }
};

// The span a generator covers: from the purchase (midnight UTC) to the sale
// (midnight UTC) or to now, whose date is the local date.
struct Window {
  Time start;
  Time end;
  bool endIsNow = false;
};

// Rounding to the nearest integer, halves away from zero.
double roundHalfAway(double v);

// The local calendar date of t as YYYY-MM-DD.
std::string localDate(Time t);
// The instant n calendar days before t on the local clock (same time of day).
Time localDaysBefore(Time t, int n);
Time localDaysAfter(Time t, int n);

// Moves a date from November to March into April (of the next year for
// November and December), same day number; days April lacks roll into May.
Time ridingSeasonDate(Time date);

std::vector<std::string> weightedCategories(const std::map<std::string, int>& weights, int n, Stream& rng);
int spreadSlot(int i, int n, int days, Stream& rng);
std::vector<seedEntry> genWorkshopEntries(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                          const carSpec& car);
void enrichWorkshopEntry(seedEntry& e, std::size_t index, const carSpec& car);
std::vector<seedEntry> genEnergyFills(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                      const carSpec& car, const energySeries& series);
std::vector<seedEntry> genEreignisse(const carSpec& car, const Clock& clock = Clock::system());

// The whole journal of a row in insertion order: buy, fixed, workshop,
// fills, sell (all with a cost), then the cost-free events. Empty when the
// purchase date does not parse.
std::vector<seedEntry> buildEntries(const carSpec& car, const Clock& clock = Clock::system());

// The key of a photo blob: "document/<doc id>-<variant>.jpg".
std::string photoKey(std::string_view docID, std::string_view variant);

Result<void> insertCar(db::Conn& tx, const carSpec& car, const Clock& clock = Clock::system());
Result<void> insertCharges(db::Conn& tx, const carSpec& car);
Result<void> insertEntries(db::Conn& tx, const carSpec& car, const Clock& clock = Clock::system());

}  // namespace movantra::seed
