/*
 * Derives a car's zero-cost calendar events from the clock and its spec: inspection, seasonal work
 * and an odometer reading. A sold car or an unreadable purchase date yields none. Entries follow
 * the order of the add calls, not their dates.
 */
#include "model/car.hpp"
#include "seed/journal.hpp"

namespace movantra::seed {

namespace {

model::ServiceItemTag eventTag(std::string item, std::string mounted = {}) {
  model::ServiceItemTag t;
  t.Item = std::move(item);
  t.Reason = "seasonal";
  t.Mounted = std::move(mounted);
  return t;
}

}  // namespace

std::vector<SeedEntry> genEreignisse(const CarSpec& car, const Clock& clock) {
  std::vector<SeedEntry> out;
  if (car.own.sold) return out;
  Time now = clock.now();
  auto bought = model::parseDate(car.own.buyDate);
  if (!bought) return out;
  KmCurve odometer = odometerOf(car, clock);

  // day: the event's calendar day (midnight UTC); skipped when it lies
  // before the purchase day.
  auto add = [&](Time day, std::string description, std::vector<model::ServiceItemTag> tags) {
    // An event on the purchase day itself is kept; only earlier ones are dropped.
    if (day < *bought) return;
    SeedEntry e;
    e.date = model::formatDate(day);
    e.description = std::move(description);
    e.category = "werkstatt";
    e.amount = 0;
    e.km = odometer.kmAt(day);
    e.provenance = "self_reported";
    // Untagged events leave the JSON field as it was, instead of storing an encoded empty list.
    if (!tags.empty()) e.serviceItemsJSON = model::EncodeServiceItems(tags);
    out.push_back(std::move(e));
  };
  // Going through the local date text turns the moment into midnight UTC of the local calendar
  // day, which add expects.
  auto daysAgo = [&](int n) { return *model::parseDate(localDate(localDaysBefore(now, n))); };

  if (!car.mfkCanton.empty() && car.mfkLastDaysAgo > 0) add(daysAgo(car.mfkLastDaysAgo), "MFK bestanden", {});
  if (car.vehicleGroup == "car") {
    for (const auto& change : recentTyreChanges(now, 4))
      add(change.date, "Räderwechsel", {eventTag("seasonal_swap", change.summer ? "Sommer" : "Winter")});
  }
  if (car.vehicleGroup == "moto") {
    add(lastWinterStorage(now), "Eingewintert", {eventTag("seasonal_storage")});
    add(lastSpringCheck(now), "Frühjahrsdurchsicht", {eventTag("spring_check")});
  }
  add(daysAgo(20), "Kilometerstand abgelesen", {});
  return out;
}

}  // namespace movantra::seed
