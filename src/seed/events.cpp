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

std::vector<seedEntry> genEreignisse(const carSpec& car, const Clock& clock) {
  std::vector<seedEntry> out;
  if (car.own.sold) return out;
  Time now = clock.now();
  auto bought = model::parseDate(car.own.buyDate);
  if (!bought) return out;

  auto add = [&](int daysAgo, std::string description, std::vector<model::ServiceItemTag> tags) {
    Time at = localDaysBefore(now, daysAgo);
    if (at < *bought) return;
    seedEntry e;
    e.date = localDate(at);
    e.description = std::move(description);
    e.category = "werkstatt";
    e.amount = 0;
    e.km = car.own.nowKm;
    e.provenance = "self_reported";
    if (!tags.empty()) e.serviceItemsJSON = model::EncodeServiceItems(tags);
    out.push_back(std::move(e));
  };

  if (!car.mfkCanton.empty() && car.mfkLastDaysAgo > 0) add(car.mfkLastDaysAgo, "MFK bestanden", {});
  if (car.vehicleGroup == "car") {
    add(95, "Räderwechsel", {eventTag("seasonal_swap", "Sommer")});
    add(280, "Räderwechsel", {eventTag("seasonal_swap", "Winter")});
    add(460, "Räderwechsel", {eventTag("seasonal_swap", "Sommer")});
    add(645, "Räderwechsel", {eventTag("seasonal_swap", "Winter")});
  }
  if (car.vehicleGroup == "moto") {
    add(250, "Eingewintert", {eventTag("seasonal_storage")});
    add(120, "Frühjahrsdurchsicht", {eventTag("spring_check")});
  }
  add(20, "Kilometerstand abgelesen", {});
  return out;
}

}  // namespace movantra::seed
