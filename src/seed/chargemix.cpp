// The demo's charging mix: the generated home charges of the electric and
// plug-in hybrid cars are spread over home, public AC and public DC by a
// fixed pattern per car and repriced at their source.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "seed/history.hpp"

namespace movantra::seed {

namespace {

// These labels are stored in charge_sources and looked up by exact text. After a change, existing
// rows would no longer match and new sources would be inserted beside them.
constexpr std::string_view kHome = "Zuhause";
constexpr std::string_view kPublicAC = "Öffentlich AC";
constexpr std::string_view kPublicDC = "Öffentlich DC";

struct StandardSource {
  std::string_view label;
  double chfPerKwh;
};

// Prices for sources that a profile lacks. A source already stored under the same label keeps its
// own price, and charges are priced with that one.
const StandardSource kStandardSources[] = {{kHome, 0.18}, {kPublicAC, 0.45}, {kPublicDC, 0.60}};

// 13 home, 4 public AC and 3 public DC charges in every 20 of a car.
const std::string_view kChargePattern[20] = {
    kHome, kHome,     kPublicAC, kHome, kHome,     kHome, kPublicDC, kHome, kHome,     kPublicAC,
    kHome, kHome,     kHome,     kPublicDC, kHome, kPublicAC, kHome, kHome, kPublicDC, kPublicAC,
};

// One charging entry to be repriced; profile is the owner of the car, whose sources apply.
struct ChargeFill {
  std::string id;
  std::string carID;
  std::string profile;
  double qty = 0;
};

struct PricedSource {
  std::string id;
  double price = 0;
};

// A profile's sources by label, loaded once per profile.
class SourceCache {
 public:
  // Keeps a reference, so the connection must outlive the cache.
  explicit SourceCache(db::Conn& tx) : tx_(tx) {}

  // The profile's source with the label; an empty id when it has none.
  Result<PricedSource> lookup(const std::string& profile, std::string_view label) {
    auto it = byProfile_.find(profile);
    // Only the first lookup of a profile queries the database. Sources inserted after that are not
    // seen, which is why seedChargeMix inserts them before it looks anything up. A failed load
    // leaves no entry behind.
    if (it == byProfile_.end()) {
      auto loaded = MOVANTRA_TRY(load(profile));
      it = byProfile_.emplace(profile, std::move(loaded)).first;
    }
    auto s = it->second.find(label);
    if (s == it->second.end()) return PricedSource{};
    return s->second;
  }

 private:
  // The transparent comparator std::less<> lets lookup search by string_view without building a
  // string.
  Result<std::map<std::string, PricedSource, std::less<>>> load(const std::string& profile) {
    auto rows = tx_.query("SELECT id, label, chf_per_kwh FROM charge_sources WHERE profile_id = ?", profile);
    if (!rows) return wrapErr(rows.error(), fmt::format("load charge sources for {}", profile));
    std::map<std::string, PricedSource, std::less<>> out;
    while (true) {
      auto more = MOVANTRA_TRY(rows->next());
      if (!more) break;
      std::string id, label;
      double price = 0;
      if (auto r = rows->scan(id, label, price); !r) return wrapErr(r.error(), "scan charge source");
      // emplace keeps the first row read when a profile has two sources with the same label.
      out.emplace(std::move(label), PricedSource{std::move(id), price});
    }
    return out;
  }

  db::Conn& tx_;
  std::map<std::string, std::map<std::string, PricedSource, std::less<>>> byProfile_;
};

// Lists charges with a positive quantity, grouped by car and in date order. The id settles the
// order within one date, so each charge gets the same place in the pattern on every run over the
// same data.
Result<std::vector<ChargeFill>> chargeFills(db::Conn& tx) {
  auto rows = tx.query(
      "SELECT e.id, e.car_id, c.owner_profile_id, e.quantity FROM entries e JOIN cars c ON c.id = e.car_id "
      "WHERE e.category = 'electricity' AND e.quantity IS NOT NULL AND e.quantity > 0 "
      "ORDER BY e.car_id, e.date, e.id");
  if (!rows) return wrapErr(rows.error(), "list charge events");
  std::vector<ChargeFill> out;
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "iterate charge events");
    if (!*more) break;
    ChargeFill f;
    if (auto r = rows->scan(f.id, f.carID, f.profile, f.qty); !r) return wrapErr(r.error(), "scan charge event");
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// Each owner appears once, however many such cars they have, and also when those cars have no
// charges yet.
Result<std::vector<std::string>> profilesOwningBatteryCars(db::Conn& tx) {
  auto rows = tx.query(
      "SELECT DISTINCT owner_profile_id FROM cars WHERE drivetrain IN ('elektro', 'phev') "
      "ORDER BY owner_profile_id");
  if (!rows) return wrapErr(rows.error(), "list battery-car profiles");
  std::vector<std::string> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows->next());
    if (!more) break;
    std::string id;
    if (auto r = rows->scan(id); !r) return wrapErr(r.error(), "scan profile");
    out.push_back(std::move(id));
  }
  return out;
}

// Works in two passes: first each owner of a battery car gets the missing standard sources, then
// the charges are linked and repriced. The amount comes from price and quantity, not from the old
// amount, so a second run over unchanged data gives the same result. On an error it returns at
// once and leaves undoing earlier writes to the caller.
Result<void> seedChargeMix(db::Conn& tx) {
  auto profiles = MOVANTRA_TRY(profilesOwningBatteryCars(tx));
  for (const auto& profile : profiles) {
    for (const auto& s : kStandardSources) {
      auto n = tx.queryValue<std::int64_t>("SELECT count(*) FROM charge_sources WHERE profile_id = ? AND label = ?",
                                           profile, s.label);
      if (!n) return wrapErr(n.error(), fmt::format("check charge source {}/{}", profile, s.label));
      // Skips a label the profile already has, so a repeated run adds no duplicates.
      if (*n > 0) continue;
      if (auto r = tx.exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES (?, ?, ?, ?)",
                           newULID(), profile, s.label, s.chfPerKwh);
          !r)
        return wrapErr(r.error(), fmt::format("insert charge source {}/{}", profile, s.label));
    }
  }

  // Read completely before the first update, so no query on entries is still open while its rows
  // change.
  auto fills = MOVANTRA_TRY(chargeFills(tx));
  SourceCache sources(tx);
  std::map<std::string, std::size_t> counters;
  for (const auto& f : fills) {
    // A new car starts at 0, so every car goes through the pattern from its beginning. The third
    // charge has n = 2 and gets public AC; the 21st has n = 20 and starts again at index 0.
    std::size_t& n = counters[f.carID];
    std::string_view label = kChargePattern[n % 20];
    ++n;
    auto src = MOVANTRA_TRY(sources.lookup(f.profile, label));
    // Without a matching source the entry stays as it was, but its place in the pattern is used
    // up.
    if (src.id.empty()) continue;
    // Rounds to whole centimes: 41.3 kWh at 0.18 is 7.434, times 100 is 743.4, rounded 743, stored
    // as 7.43.
    double amount = roundHalfAway(src.price * f.qty * 100) / 100;
    if (auto r = tx.exec("UPDATE entries SET source_id = ?, amount = ? WHERE id = ?", src.id, amount, f.id); !r)
      return wrapErr(r.error(), fmt::format("link charge event {}", f.id));
  }
  return {};
}

}  // namespace movantra::seed
