/*
 * Builds small model records for tests and fixes the process time zone, so that local times
 * convert alike on every machine. The plain builders fill one record each, and carOf combines
 * entries and charges into an analysis, deriving purchase, sale and final reading from the sorted
 * entries.
 */
#include "car_fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace movantra::testing {

namespace {
// Pinned before the first local time is made, whatever the order in which
// the test files' constants are initialised.
void pinZurich() {
  // The static initialiser runs the lambda once, however often the function is called.
  static const bool pinned = [] {
    setenv("TZ", "Europe/Zurich", 1);
    tzset();
    return true;
  }();
  (void)pinned;
}
// Pins the zone even in binaries that never call local().
[[maybe_unused]] const bool kPinnedAtStart = (pinZurich(), true);
}  // namespace

model::Time day(int y, int m, int d) { return model::dateOf(y, m, d); }

model::Time local(int y, int m, int d, int hour, int minute) {
  pinZurich();
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out from the zone whether summer time applies.
  tm.tm_isdst = -1;
  return model::Time(std::chrono::seconds(std::mktime(&tm)));
}

model::Entry entry(model::Time date, std::string category, double amount, int64_t km) {
  model::Entry e;
  e.Date = date;
  e.Category = std::move(category);
  e.Amount = amount;
  e.Km = km;
  return e;
}

model::RecurringCharge charge(std::string category, double amount, std::string period,
                              std::optional<model::Time> start, std::optional<model::Time> end) {
  model::RecurringCharge c;
  c.Category = std::move(category);
  c.Amount = amount;
  c.Period = std::move(period);
  c.StartDate = start;
  c.EndDate = end;
  return c;
}

model::EnergyGap gap(model::Time from, model::Time to, double cost) {
  model::EnergyGap g;
  g.FromDate = from;
  g.ToDate = to;
  g.Cost = cost;
  return g;
}

model::CarAnalysis carOf(std::string id, std::vector<model::Entry> entries,
                         std::vector<model::RecurringCharge> charges) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  // Stable, so entries of the same date keep the caller's order, which decides between two
  // purchases on one day.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.Date < y.Date; });
  for (auto& e : entries) e.CarID = a.Car.ID;
  a.Entries = std::move(entries);
  a.Charges = std::move(charges);
  for (const auto& e : a.Entries) {
    // The first purchase is kept, while each later sale replaces the one before.
    if (e.Category == "buy" && !a.BuyEntry) a.BuyEntry = e;
    if (e.Category == "sell") a.SellEntry = e;
    a.KmEnd = std::max(a.KmEnd, e.Km);
  }
  a.IsSold = a.SellEntry.has_value();
  return a;
}

}  // namespace movantra::testing
