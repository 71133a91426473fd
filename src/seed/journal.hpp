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

// A car's odometer through time, one km figure per calendar day: piecewise
// linear between anchors (date, km), flat before the first anchor and after
// the last, never decreasing. A curve of the riding season moves only on the
// days from April to October, so a motorcycle stands still over winter.
class KmCurve {
 public:
  struct Anchor {
    Time date;  // midnight UTC of the day
    std::int64_t km = 0;
  };
  KmCurve() = default;
  explicit KmCurve(std::vector<Anchor> anchors, bool ridingSeason = false);

  bool empty() const { return km_.empty(); }
  // The km on the day of t (the UTC date of the instant).
  std::int64_t kmAt(Time t) const;
  // The first day on which the curve reaches km; the last day when it never does.
  Time dayReaching(std::int64_t km) const;

 private:
  std::int64_t firstDay_ = 0;       // days since the epoch of km_[0]
  std::vector<std::int64_t> km_;    // one per day
};

// The span a generator covers: from the purchase (midnight UTC) to the sale
// (midnight UTC) or to now, whose date is the local date. With an odometer,
// the generators take every km from it; without, km grow evenly with time.
struct Window {
  Time start;
  Time end;
  bool endIsNow = false;
  KmCurve odometer;
};

// The odometer of a fleet row: through the purchase, every booklet stamp of
// the car up to the end and the end itself (the sale, or today at the
// current km). Motorcycles ride from April to October.
KmCurve odometerOf(const CarSpec& car, const Clock& clock = Clock::system());

// The calendar days of the seasonal events, most recent first, none after
// today (the local date of now): the most recent day/month on or before
// today, and the year before.
Time lastOnOrBefore(Time now, int month, int day);
// A tyre change of the season that began on the 15th of April (summer) or of
// October (winter): a few days into the season, or today when that day is
// still to come. The most recent n changes, newest first.
struct TyreChange {
  Time date;
  bool summer = false;
};
std::vector<TyreChange> recentTyreChanges(Time now, int n);
// The motorcycle's winter storage (early November) and spring check (late March).
Time lastWinterStorage(Time now);
Time lastSpringCheck(Time now);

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
std::vector<SeedEntry> genWorkshopEntries(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                          const CarSpec& car);
void enrichWorkshopEntry(SeedEntry& e, std::size_t index, const CarSpec& car);
std::vector<SeedEntry> genEnergyFills(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                      const CarSpec& car, const EnergySeries& series);
std::vector<SeedEntry> genEreignisse(const CarSpec& car, const Clock& clock = Clock::system());

// The whole journal of a row in insertion order: buy, fixed, workshop,
// fills, sell (all with a cost), then the cost-free events. Empty when the
// purchase date does not parse.
std::vector<SeedEntry> buildEntries(const CarSpec& car, const Clock& clock = Clock::system());

// The key of a photo blob: "document/<doc id>-<variant>.jpg".
std::string photoKey(std::string_view docID, std::string_view variant);

Result<void> insertCar(db::Conn& tx, const CarSpec& car, const Clock& clock = Clock::system());
Result<void> insertCharges(db::Conn& tx, const CarSpec& car);
Result<void> insertEntries(db::Conn& tx, const CarSpec& car, const Clock& clock = Clock::system());

}  // namespace movantra::seed
