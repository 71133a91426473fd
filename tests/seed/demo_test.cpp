// The seeded demo as its pages read it, one seed run per clock: one odometer
// per car in the service booklet, the tyres of the season, no wheel change
// overdue, amounts that fit their work; and a demo reset after a visitor's
// changes that leaves what a fresh seed leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/achievements/achievements.hpp"
#include "features/achievements/service.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/queries.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/tyres.hpp"
#include "reminders/reminders.hpp"
#include "seed/seed.hpp"
#include "seed_testing.hpp"
#include "support.hpp"

namespace movantra::seed {
namespace {

// Noon in Zurich on the day.
Time noonIn(int y, int m, int d, int utcOffset) { return model::dateOf(y, m, d) + std::chrono::hours(12 - utcOffset); }

const Time kWinter = noonIn(2026, 12, 17, 1);
const Time kSummer = noonIn(2026, 6, 17, 2);

void sweep(const std::shared_ptr<db::Pool>& writer) {
  features::achievements::AchievementService svc(features::achievements::AchievementDeps{
      .db = writer,
      .listCars = [writer](std::string_view p) -> Result<features::achievements::CarList> {
        return std::make_shared<const std::vector<model::CarAnalysis>>(
            MOVANTRA_TRY(features::ledger::NewQueries(*writer).ListCarsWithAnalysis(p)));
      },
      .getCar =
          [writer](std::string_view id) { return features::ledger::NewQueries(*writer).GetCarWithAnalysis(id); }});
  svc.sweepAchievements();
}

// One database seeded at a clock, with the badges of the first sweep.
struct Seeded {
  std::string path;
  std::shared_ptr<db::Pool> db;
};

class SeedDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::pinZurich();
    dir_ = new movantra::testing::TempDir();
    for (Time at : {kWinter, kSummer}) {
      Seeded s{.path = dir_->file(fmt::format("seed-{}.db", model::formatDate(at)))};
      auto opened = db::Open(s.path);
      ASSERT_TRUE(opened) << opened.error().message;
      s.db = *opened;
      auto r = Seed(*s.db, false, SeedOptions{.clock = Clock::frozen(at)});
      ASSERT_TRUE(r) << r.error().message;
      sweep(s.db);
      runs_->emplace(at, std::move(s));
    }
  }
  static void TearDownTestSuite() {
    for (auto& [at, s] : *runs_) (void)s.db->close();
    runs_->clear();
    delete dir_;
    dir_ = nullptr;
  }

  static db::Pool& run(Time at) { return *runs_->at(at).db; }

  static movantra::testing::TempDir* dir_;
  static std::map<Time, Seeded>* runs_;
};

movantra::testing::TempDir* SeedDemo::dir_ = nullptr;
std::map<Time, Seeded>* SeedDemo::runs_ = new std::map<Time, Seeded>();

std::vector<model::CarAnalysis> fleet(db::Pool& db) {
  std::vector<model::CarAnalysis> out;
  for (const auto& car : demoFleet()) {
    auto a = features::ledger::NewQueries(db).GetCarWithAnalysis(car.id);
    EXPECT_TRUE(a) << car.id;
    if (a) out.push_back(std::move(*a));
  }
  return out;
}

TEST_F(SeedDemo, EveryBookletRunsOnOneOdometer) {
  for (Time at : {kWinter, kSummer}) {
    SCOPED_TRACE(model::formatDate(at));
    for (const auto& a : fleet(run(at))) {
      ASSERT_TRUE(a.BookletAudit) << a.Car.ID;
      for (const auto& f : a.BookletAudit->Flags)
        ADD_FAILURE() << a.Car.ID << ": " << f.Km << " km (" << model::formatDate(f.Date) << ") below " << f.PrevKm
                      << " km (" << model::formatDate(f.PrevDate) << ")";
    }
    // Every dated km of a car, the readings and impairments included, on
    // one curve that never falls and ends at its current or sale km.
    auto rows = run(at).query(
        "SELECT car_id, date, km FROM entries WHERE km > 0 "
        "UNION ALL SELECT car_id, date, km FROM battery_readings "
        "UNION ALL SELECT car_id, occurred_on, odometer_km FROM value_impairments "
        "ORDER BY 1, 2, 3");
    ASSERT_TRUE(rows);
    // Per car: the day read last, the highest km before it and on it.
    struct track {
      std::string date;
      std::int64_t before = 0, onDay = 0;
    };
    std::map<std::string, track> seen;
    while (*rows->next()) {
      std::string car = rows->get<std::string>(0), date = rows->get<std::string>(1).substr(0, 10);
      auto km = rows->get<std::int64_t>(2);
      auto& t = seen[car];
      if (date != t.date) {
        t.before = std::max(t.before, t.onDay);
        t.date = date;
        t.onDay = 0;
      }
      EXPECT_GE(km, t.before) << car << " on " << date;
      t.onDay = std::max(t.onDay, km);
    }
    std::map<std::string, std::int64_t> highest;
    for (const auto& [car, t] : seen) highest[car] = std::max(t.before, t.onDay);
    // The latest reading lies at most a few weeks' driving below today's km.
    for (const auto& car : demoFleet()) {
      auto endKm = car.own.sold ? car.own.sellKm : car.own.nowKm;
      EXPECT_LE(highest[car.id], endKm) << car.id;
      EXPECT_GE(highest[car.id], endKm * 97 / 100) << car.id;
    }
  }
}

TEST_F(SeedDemo, TyresOfTheSeasonAndNoChangeOverdue) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
  for (auto [at, mounted] : {std::pair{kWinter, "Winter"}, std::pair{kSummer, "Sommer"}}) {
    SCOPED_TRACE(model::formatDate(at));
    auto cars = fleet(run(at));
    int changed = 0;
    for (const auto& a : cars) {
      if (a.Car.VehicleGroup != "car") continue;
      auto sets = model::DeriveTyreSets(a.Entries, a.Car.CurrentKm.value_or(0));
      ASSERT_FALSE(sets.empty()) << a.Car.ID;
      EXPECT_TRUE(sets[0].Active) << a.Car.ID;
      EXPECT_EQ(sets[0].Label, mounted) << a.Car.ID;
      ++changed;
    }
    EXPECT_EQ(changed, 8);
    // The overview's reminders of every profile's vehicles.
    for (const char* profile : {"default", "collector", "pro"}) {
      auto list = features::ledger::NewQueries(run(at)).ListCarsWithAnalysis(profile);
      ASSERT_TRUE(list) << profile;
      int swaps = 0;
      for (const auto& r : reminders::BuildReminders(req, *list, {}, at, {})) {
        if (r.Icon != "rotate-ccw") continue;  // the seasonal wheel change
        ++swaps;
        EXPECT_GE(r.DueInDays, 0) << profile << " " << r.CarID << ": " << r.Detail;
      }
      EXPECT_GT(swaps, 0) << profile;
    }
  }
}

TEST_F(SeedDemo, AmountsFitTheirWork) {
  for (Time at : {kWinter, kSummer}) {
    auto rows = run(at).query("SELECT car_id, description, amount FROM entries WHERE has_cost = 1");
    ASSERT_TRUE(rows);
    int priced = 0;
    while (*rows->next()) {
      auto description = rows->get<std::string>(1);
      auto range = phraseCostRange(description);
      if (!range) continue;
      ++priced;
      double amount = rows->get<double>(2);
      EXPECT_GE(amount, range->first) << rows->get<std::string>(0) << ": " << description;
      EXPECT_LE(amount, range->second) << rows->get<std::string>(0) << ": " << description;
    }
    EXPECT_EQ(priced, 63) << "every generated workshop entry";
  }
  // The invoices show the entries' amounts.
  auto invoices = run(kWinter).queryValue<std::int64_t>(
      "SELECT count(*) FROM documents d JOIN entries e ON e.id = d.entry_id WHERE d.kind = 'invoice' "
      "AND e.provenance = 'invoice'");
  ASSERT_TRUE(invoices);
  EXPECT_GT(*invoices, 0);
}

// What a visitor reads off the demo as an owner's years: no tyre set long
// past its age, the daily cars' fills in every full year, the motorcycle's
// services priced, and the fleet badge as a milestone, not a count.
TEST_F(SeedDemo, FiguresReadAsAnOwnersYears) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
  for (Time at : {kWinter, kSummer}) {
    SCOPED_TRACE(model::formatDate(at));
    for (const char* profile : {"default", "collector", "pro"}) {
      auto list = features::ledger::NewQueries(run(at)).ListCarsWithAnalysis(profile);
      ASSERT_TRUE(list) << profile;
      for (const auto& r : reminders::BuildReminders(req, *list, {}, at, {}))
        if (r.Icon == "hourglass") {
          EXPECT_GT(r.DueInDays, -365) << r.CarID << ": " << r.Label << " " << r.Detail;
        }
    }
    const int year = int(model::civilOf(at).year);
    for (const char* car : {"530d", "q4etron"}) {
      auto bought = run(at).queryValue<std::string>(
          "SELECT substr(date, 1, 4) FROM entries WHERE car_id = ? AND "
          "category = 'buy'",
          car);
      ASSERT_TRUE(bought) << car;
      for (int y = std::stoi(*bought) + 1; y < year; ++y) {
        auto fills = run(at).queryValue<std::int64_t>(
            "SELECT count(*) FROM entries WHERE car_id = ? AND category IN ('fuel', 'electricity') AND "
            "substr(date, 1, 4) = ?",
            car, std::to_string(y));
        ASSERT_TRUE(fills);
        EXPECT_GE(*fills, 10) << car << " in " << y;
      }
    }
    auto workshop = run(at).queryValue<double>(
        "SELECT coalesce(sum(amount), 0) FROM entries WHERE car_id = 'r12' AND category = 'werkstatt'");
    ASSERT_TRUE(workshop);
    EXPECT_GT(*workshop, 0);
    auto rows = run(at).query(
        "SELECT DISTINCT achievement_id FROM achievements WHERE achievement_id LIKE 'fleet_count%'");
    ASSERT_TRUE(rows);
    int fleetBadges = 0;
    while (*rows->next()) {
      auto b = features::achievements::Lookup(rows->get<std::string>(0));
      ASSERT_TRUE(b);
      ++fleetBadges;
      const std::string name = features::achievements::DisplayName(i18n::NewLocalizer("de"), *b);
      EXPECT_TRUE(name.starts_with("ab ")) << name;
    }
    EXPECT_GT(fleetBadges, 0);
  }
}

// Every row of every table, without ids, references to ids and insert times,
// sorted: what a visitor would see of the database.
std::map<std::string, std::vector<std::string>> contents(db::Pool& db) {
  std::map<std::string, std::vector<std::string>> out;
  // Each cursor is read to its end and closed before the next statement.
  auto column = [&](const std::string& sql, const std::string& arg) {
    std::vector<std::string> out;
    auto rows = arg.empty() ? db.query(sql) : db.query(sql, arg);
    EXPECT_TRUE(rows) << sql;
    while (rows && *rows->next()) out.push_back(rows->get<std::string>(0));
    return out;
  };
  auto names = column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                      "AND name <> 'feedback_submissions' ORDER BY name",
                      "");
  for (const auto& table : names) {
    std::vector<std::string> shown;
    for (const auto& c : column("SELECT name FROM pragma_table_info(?)", table)) {
      bool idLike = c == "id" || c.ends_with("_id") || (c == "key" && table == "car_assets") ||
                    c.ends_with("_key") || c.ends_with("_hash");
      bool timeLike = c == "at" || c.ends_with("_at");
      if (!idLike && !timeLike)
        shown.push_back(fmt::format("CASE WHEN typeof(\"{0}\") = 'blob' THEN 'blob ' || length(\"{0}\") "
                                    "ELSE quote(\"{0}\") END",
                                    c));
    }
    std::string where = table == "settings"
                            ? " WHERE profile_id <> 'default' OR key LIKE 'showcase%' OR key LIKE 'work_hours%'"
                            : "";
    std::string row = shown.empty() ? "'row'" : fmt::format("{}", fmt::join(shown, " || '|' || "));
    auto& list = out[table];
    list = column(fmt::format("SELECT {} FROM \"{}\"{}", row, table, where), "");
    std::sort(list.begin(), list.end());
  }
  return out;
}

TEST_F(SeedDemo, AResetLeavesNoVisitorTrace) {
  // The visitor's database starts as a copy of the fresh demo.
  std::string path = dir_->file("visited.db");
  ASSERT_TRUE(run(kWinter).exec("VACUUM INTO ?", path));
  auto opened = db::Open(path);
  ASSERT_TRUE(opened) << opened.error().message;
  auto db = *opened;

  // A new profile with a car and a setting, a renamed demo profile, the
  // audit row of the car and the badges its km earn.
  ASSERT_TRUE(db->exec("INSERT INTO profiles (id, name, is_default) VALUES ('visitor', 'Besuch', 0)"));
  ASSERT_TRUE(db->exec("UPDATE profiles SET name = 'Meine Sammlung' WHERE id = 'collector'"));
  ASSERT_TRUE(db->exec("INSERT INTO settings (profile_id, key, value) VALUES ('visitor', 'theme', 'dark'), "
                       "('collector', 'theme', 'dark')"));
  ASSERT_TRUE(db->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) "
                       "VALUES ('v-car', 'Mein Auto', 'M', 'X', 'visitor')"));
  ASSERT_TRUE(db->exec("INSERT INTO entries (id, car_id, date, description, category, amount, km) VALUES "
                       "('v-buy', 'v-car', '2020-01-01', 'Kauf', 'buy', 5000, 1000), "
                       "('v-fuel', 'v-car', '2024-01-01', 'Tanken', 'fuel', 80, 250000)"));
  ASSERT_TRUE(features::ledger::writeEvent(*db, {.Kind = "mutation",
                                                 .Actor = "visitor",
                                                 .CarID = "v-car",
                                                 .Entity = "car",
                                                 .EntityID = "v-car",
                                                 .Verb = "create",
                                                 .After = R"({"name":"Mein Auto"})"}));
  ASSERT_TRUE(db->exec("INSERT INTO feedback_submissions (profile_id, message) VALUES ('visitor', 'Gefällt mir')"));
  sweep(db);
  ASSERT_GT(db->queryValue<std::int64_t>("SELECT count(*) FROM achievements WHERE profile_id = 'visitor'").value_or(0),
            0);

  auto r = ResetDemo(*db, SeedOptions{.clock = Clock::frozen(kWinter)});
  ASSERT_TRUE(r) << r.error().message;
  sweep(db);

  auto want = contents(run(kWinter));
  auto got = contents(*db);
  ASSERT_EQ(want["cars"].size(), 10u);
  ASSERT_EQ(want["profiles"].size(), 3u);
  ASSERT_FALSE(want["achievements"].empty());
  for (const auto& [table, rows] : want) {
    std::vector<std::string> extra, missing;
    std::set_difference(got[table].begin(), got[table].end(), rows.begin(), rows.end(), std::back_inserter(extra));
    std::set_difference(rows.begin(), rows.end(), got[table].begin(), got[table].end(), std::back_inserter(missing));
    EXPECT_TRUE(extra.empty() && missing.empty())
        << table << ": left behind " << fmt::format("{}", fmt::join(extra, "; ")) << " / missing "
        << fmt::format("{}", fmt::join(missing, "; "));
  }
  // The visitor's feedback stays for the operator.
  EXPECT_EQ(db->queryValue<std::int64_t>("SELECT count(*) FROM feedback_submissions").value_or(0), 1);
  (void)db->close();
}

}  // namespace
}  // namespace movantra::seed
