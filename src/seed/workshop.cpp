#include <cmath>
#include <ctime>

#include "model/car.hpp"
#include "seed/journal.hpp"

#include <fmt/format.h>

namespace movantra::seed {

double roundHalfAway(double v) { return std::round(v); }

namespace {

std::time_t toTimeT(Time t) {
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

Time shiftLocalDays(Time t, int days) {
  auto sub = t - std::chrono::floor<std::chrono::seconds>(t);
  std::time_t tt = toTimeT(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  std::time_t moved = mktime(&tm);
  return Time(std::chrono::seconds(moved)) + sub;
}

// The generator's date text: the local date for the window's "now", else the
// UTC date the midnight instants carry.
std::string windowDate(Time d, const Window& w) {
  if (w.endIsNow && d == w.end) return localDate(d);
  return model::formatDate(d);
}

}  // namespace

std::string localDate(Time t) {
  std::time_t tt = toTimeT(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

Time localDaysBefore(Time t, int n) { return shiftLocalDays(t, -n); }
Time localDaysAfter(Time t, int n) { return shiftLocalDays(t, n); }

Time ridingSeasonDate(Time date) {
  auto c = model::civilOf(date);
  int year = c.year;
  if (c.month >= 1 && c.month <= 3) {
  } else if (c.month == 11 || c.month == 12) {
    year += 1;
  } else {
    return date;
  }
  // Counting from the first of April lets a 31st roll into May.
  auto days = model::daysFromCivil(year, 4, 1) + (c.day - 1);
  return Time(std::chrono::days(days));
}

std::vector<std::string> weightedCategories(const std::map<std::string, int>& weights, int n, Stream& rng) {
  std::vector<std::string> out;
  if (weights.empty()) return out;
  std::vector<const std::string*> pool;
  for (const auto& [key, weight] : weights)
    for (int k = 0; k < weight; ++k) pool.push_back(&key);
  if (pool.empty()) return out;
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int j = 0; j < n; ++j) out.push_back(*pool[rng.IntN(pool.size())]);
  return out;
}

int spreadSlot(int i, int n, int days, Stream& rng) {
  int base = days * (i + 1) / (n + 1);
  int jitter = days / (n + 1);
  if (jitter == 0) jitter = 1;
  int offset = base + static_cast<int>(rng.IntN(static_cast<std::uint64_t>(2 * jitter + 1))) - jitter;
  if (offset < 1) offset = 1;
  if (offset >= days) offset = days - 1;
  return offset;
}

std::vector<SeedEntry> genWorkshopEntries(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                          const CarSpec& car) {
  std::vector<SeedEntry> out;
  if (car.workshopCount <= 0) return out;
  int days = static_cast<int>(model::hoursBetween(w.start, w.end) / 24);
  if (days < 2) return out;

  auto categories = weightedCategories(car.workshopCategoryWeights, car.workshopCount, rng);

  // Decks in ascending key order, each shuffled once.
  std::map<std::string, std::vector<std::string>> decks;
  for (const auto& [key, phrases] : car.workshopPhrases) {
    auto deck = phrases;
    rng.Shuffle(deck);
    decks.emplace(key, std::move(deck));
  }
  std::map<std::string, std::size_t> dealt;

  for (std::size_t i = 0; i < categories.size(); ++i) {
    const auto& c = categories[i];
    int offset = spreadSlot(static_cast<int>(i), car.workshopCount, days, rng);
    Time date = model::addDays(w.start, offset);
    if (car.vehicleGroup == "moto") {
      date = ridingSeasonDate(date);
      if (date > w.end) date = w.end;
    }
    double u = rng.Float64();
    // On the odometer the km are those of the (shifted) date; without one
    // they grow evenly with the unshifted offset.
    auto km = w.odometer.empty()
                  ? startKm + static_cast<std::int64_t>(static_cast<double>(offset) / static_cast<double>(days) *
                                                        static_cast<double>(endKm - startKm))
                  : w.odometer.kmAt(date);
    std::string description = c;
    if (auto it = decks.find(c); it != decks.end() && !it->second.empty()) {
      auto& counter = dealt[c];
      description = it->second[counter % it->second.size()];
      ++counter;
    }
    // The phrase's own price range; the car's for a phrase without one.
    auto [costMin, costMax] =
        phraseCostRange(description).value_or(std::pair{car.workshopCostMin, car.workshopCostMax});
    double amount = roundHalfAway((costMin + (costMax - costMin) * u) / 5) * 5;
    SeedEntry e;
    e.date = windowDate(date, w);
    e.description = std::move(description);
    e.category = c;
    e.amount = amount;
    e.km = km;
    out.push_back(std::move(e));
  }
  return out;
}

void enrichWorkshopEntry(SeedEntry& e, std::size_t index, const CarSpec& car) {
  const auto& vendors = workshopVendors(car.id);
  if (!vendors.empty()) e.vendor = vendors[index % vendors.size()];
  const auto& facets = phraseFacets();
  auto it = facets.find(e.description);
  if (it == facets.end()) return;
  const auto& facet = it->second;
  if (!facet.items.empty()) e.serviceItemsJSON = model::EncodeServiceItems(facet.items);
  if (!facet.positions.empty()) {
    std::vector<model::EntryPosition> lines;
    lines.reserve(facet.positions.size());
    for (const auto& t : facet.positions) {
      model::EntryPosition p;
      p.Description = t.desc;
      p.Amount = std::floor(t.share * e.amount * 20 + 0.5) / 20;
      p.Kind = t.kind;
      lines.push_back(std::move(p));
    }
    e.positionsJSON = model::EncodePositions(lines);
    e.provenance = "invoice";
  } else {
    e.provenance = "self_reported";
  }
}

}  // namespace movantra::seed
