// The demo history steps on a migrated database after the fleet's inserts,
// all in one transaction with the clock frozen.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "db/db.hpp"
#include "db/open.hpp"
#include "model/civil.hpp"
#include "seed/history.hpp"
#include "seed/journal.hpp"
#include "seed_testing.hpp"
#include "settings/settings.hpp"
#include "support.hpp"

namespace movantra::seed {
namespace {

// Gives each test a database of its own in a temporary directory. A test either seeds the whole
// fleet and then its steps through seedWith, or opens a transaction itself when it needs to look
// at a failure before any commit. The results are then read back with SQL.
class SeedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::pinZurich();
    auto opened = db::Open(dir_.file("movantra.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = *opened;
    // Adds two of the fleet's three owners. The cars of collector and pro are inserted later and
    // name these profiles as their owner.
    ASSERT_TRUE(db_->exec("INSERT INTO profiles (id, name, is_default) VALUES ('collector', 'Sammlung', 0), "
                          "('pro', 'Geschäft', 0)"));
  }

  // The fleet's cars, charges and journals, then the given steps, committed.
  void seedWith(const std::function<void(db::Conn&)>& steps) {
    auto tx = db_->begin();
    ASSERT_TRUE(tx) << tx.error().message;
    auto clock = testing::frozenClock();
    for (const auto& car : demoFleet()) {
      // The car goes in before its charges and entries, which refer to it by id.
      ASSERT_TRUE(insertCar(*tx, car, clock)) << car.id;
      ASSERT_TRUE(insertCharges(*tx, car)) << car.id;
      ASSERT_TRUE(insertEntries(*tx, car, clock)) << car.id;
    }
    // Runs on the same open transaction, so the steps see the fleet's rows before they are
    // committed.
    steps(*tx);
    ASSERT_TRUE(tx->commit());
  }

  // Reads a single integer. A failed query is reported together with its SQL and returns -1, which
  // no expected count equals. It uses EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  std::int64_t count(std::string_view sql) {
    auto n = db_->queryValue<std::int64_t>(sql);
    EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error().message);
    return n ? *n : -1;
  }
  // The text counterpart of count(): a failed query is reported and gives an empty string, so the
  // caller's comparison still runs.
  std::string text(std::string_view sql) {
    auto v = db_->queryValue<std::string>(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : "";
  }

  // Declared before the pool, so it is destroyed after it: members go in reverse order, and the
  // fixture lets go of the database before the directory is removed.
  movantra::testing::TempDir dir_;
  std::shared_ptr<db::Pool> db_;
};

// Names the step in the failure message. The message is built just when the assertion fails, so
// error() is not asked of a successful result. A failure returns from this helper, not from its
// caller.
void mustStep(const Result<void>& r, std::string_view step) { ASSERT_TRUE(r) << step << ": " << r.error().message; }

// Runs the service history steps in a fixed order on the caller's transaction. It does not commit,
// so the failure test can call it and then repeat single steps while the transaction is still
// open.
void serviceSteps(db::Conn& tx) {
  auto clock = testing::frozenClock();
  mustStep(seedServiceRecords(tx), "records");
  mustStep(seedServiceIntervals(tx, clock), "intervals");
  mustStep(seedBatteryReadings(tx), "readings");
  mustStep(seedValuations(tx), "valuations");
  mustStep(seedImpairments(tx), "impairments");
  mustStep(seedAbgasDates(tx, clock), "abgas");
}

TEST_F(SeedHistory, ServiceHistoryRows) {
  seedWith(serviceSteps);
  // The provenance, cost and category conditions are part of the count, so a stamp with a wrong
  // value in any of them lowers the result below 45.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE id LIKE 'evt_sr-%' AND provenance = 'stamped' "
                  "AND has_cost = 0 AND amount = 0 AND category = 'werkstatt'"),
            45);
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE id LIKE 'evt_sr-%' AND prior_owner = 1"), 8);
  EXPECT_EQ(text("SELECT booklet_json FROM entries WHERE id = 'evt_sr-saab-1'"),
            R"({"oil_spec":"10W-40","service_type":"Jahresservice","source":"booklet_ocr"})");
  EXPECT_EQ(text("SELECT service_items_json FROM entries WHERE id = 'evt_sr-saab-1'"),
            R"([{"item":"oil","reason":"preventive"},{"item":"air_filter","reason":"preventive"}])");
  // The electric cars keep the key with an empty value.
  EXPECT_EQ(text("SELECT booklet_json FROM entries WHERE id = 'evt_sr-q4-1'"),
            R"({"oil_spec":"","service_type":"Erst-Check","source":"booklet_ocr"})");
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE id LIKE 'evt_sr-%' AND car_id IN ('q4etron', 'i3') "
                  "AND json_extract(booklet_json, '$.oil_spec') = ''"),
            7);
  // Joining the columns with a bar checks vendor, km and date of one row in a single comparison.
  EXPECT_EQ(text("SELECT vendor || '|' || km || '|' || date FROM entries WHERE id = 'evt_sr-e30-5'"),
            std::string(kFamilyGarage2) + "|203100|2022-04-12");

  EXPECT_EQ(count("SELECT count(*) FROM service_intervals WHERE next_due_km IS NULL AND next_due_date IS NULL"),
            31);
  // The km are 221000 now less 13500, and the date lies 300 days before the frozen 1 March 2026.
  EXPECT_EQ(text("SELECT last_km || '|' || last_date FROM service_intervals WHERE id = 'si-530d-oil'"),
            "207500|2025-05-05");
  // An interval may know just one of its two starting points. This one has a date and no km, the
  // next one km and no date. The unknown side has to be NULL, not 0 or an empty string.
  EXPECT_EQ(count("SELECT count(*) FROM service_intervals WHERE id = 'si-530d-bf' AND last_km IS NULL "
                  "AND last_date = '2023-12-22'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM service_intervals WHERE id = 'si-530d-af' AND last_km = 201000 "
                  "AND last_date IS NULL"),
            1);

  EXPECT_EQ(count("SELECT count(*) FROM battery_readings"), 17);
  // 11 of the 17 readings have no note. It must be stored as NULL, since an empty string would not
  // be counted here.
  EXPECT_EQ(count("SELECT count(*) FROM battery_readings WHERE note IS NULL"), 11);
  EXPECT_EQ(count("SELECT count(*) FROM valuations"), 31);
  EXPECT_EQ(count("SELECT count(*) FROM valuations WHERE note IS NULL"), 15);
  EXPECT_EQ(count("SELECT count(*) FROM value_impairments WHERE impact_pct IS NULL AND entry_id IS NULL "
                  "AND odometer_km IS NOT NULL"),
            4);
  // Here count() reads a flag and not a number of rows: the value 0 says that this impairment is
  // not repaired. A missing row would fail the query and give -1.
  EXPECT_EQ(count("SELECT repaired FROM value_impairments WHERE id = 'imp-9000-1'"), 0);

  // Each car's first valuation is its purchase.
  for (const auto& car : demoFleet()) {
    // Dates are stored as year, month and day, so sorting them as text puts the earliest first.
    auto first = db_->queryRow("SELECT date, value FROM valuations WHERE car_id = ? ORDER BY date LIMIT 1", car.id);
    ASSERT_TRUE(first) << car.id;
    std::string date;
    double value = 0;
    ASSERT_TRUE(first->scan(date, value));
    EXPECT_EQ(date, car.own.buyDate) << car.id;
    EXPECT_EQ(value, car.own.buyPrice) << car.id;
  }

  // The inner query sorts the rows before they are joined, which puts 530d first because digits
  // sort before letters. Cars without a date are left out, so the line also proves that just these
  // three have one.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || abgas_last_date, ',') FROM "
                 "(SELECT id, abgas_last_date FROM cars WHERE abgas_last_date IS NOT NULL ORDER BY id)"),
            "530d=2025-01-25,alpina=2024-03-01,superb=2025-06-24");
}

// Needs no database: the result is the car's current km, or its sale km if sold, less the distance
// given. For 530d that is 221000 - 13500 = 207500. There is no value when the distance is 0, the
// car is unknown or the result is not above 0.
TEST(SeedIntervalKm, LastKmFromTheFleetTable) {
  struct Case {
    std::string_view car;
    std::int64_t kmAgo;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"530d", 13500, 207500},   // 221000 now
      {"merct1", 5000, 70000},   // sold: its sale km
      {"r12", 5000, std::nullopt},  // more than the 4200 it has run
      {"r12", 4200, std::nullopt},  // nothing left
      {"530d", 0, std::nullopt},    // none given
      {"nosuchcar", 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(intervalLastKm(c.car, c.kmAgo), c.want) << c.car << " " << c.kmAgo;
}

TEST_F(SeedHistory, AStepFailsWithTheRecordItStoppedAt) {
  // A transaction of its own instead of seedWith, because the second run has to happen before
  // anything is committed.
  auto tx = db_->begin();
  ASSERT_TRUE(tx);
  for (const auto& car : demoFleet()) ASSERT_TRUE(insertCar(*tx, car, testing::frozenClock()));
  serviceSteps(*tx);
  // The fixed ids collide on a second run within the same transaction.
  auto again = seedServiceRecords(*tx);
  ASSERT_FALSE(again);
  // Compares the beginning alone, since the database's own error text follows the colon. The id
  // shows that the step stopped at its first record.
  EXPECT_TRUE(again.error().message.starts_with("insert service stamp sr-saab-1: ")) << again.error().message;
  // A failed insert in SQLite undoes that statement and leaves the transaction open, so the next
  // steps can be tried on it as well.
  auto interval = seedServiceIntervals(*tx, testing::frozenClock());
  ASSERT_FALSE(interval);
  EXPECT_TRUE(interval.error().message.starts_with("insert service interval si-530d-oil: "))
      << interval.error().message;
  auto valuation = seedValuations(*tx);
  ASSERT_FALSE(valuation);
  EXPECT_TRUE(valuation.error().message.starts_with("insert valuation val-saab-1: ")) << valuation.error().message;
}

// ---- charge mix ----

const std::string_view kPattern[20] = {
    "Zuhause",       "Zuhause", "Öffentlich AC", "Zuhause",       "Zuhause",       "Zuhause",       "Öffentlich DC",
    "Zuhause",       "Zuhause", "Öffentlich AC", "Zuhause",       "Zuhause",       "Zuhause",       "Öffentlich DC",
    "Zuhause",       "Öffentlich AC", "Zuhause", "Zuhause",       "Öffentlich DC", "Öffentlich AC"};

TEST_F(SeedHistory, ChargeMixFollowsThePatternPerCarAndReprices) {
  seedWith([](db::Conn& tx) { mustStep(seedChargeMix(tx), "charge mix"); });

  auto profiles = db_->queryValue<std::string>(
      "SELECT group_concat(p, ',') FROM (SELECT DISTINCT profile_id AS p FROM charge_sources ORDER BY p)");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(*profiles, "default,pro") << "the collector owns no battery car";
  // Two profiles with three sources each: at home, public AC and public DC.
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources"), 6);

  // The left join keeps fills without a source, with NULL in the source columns, so that they fail
  // below instead of vanishing from the result. The order by car, date and id is the one in which
  // the pattern is dealt out, and the position check depends on it.
  auto rows = db_->query(
      "SELECT e.car_id, s.label, s.chf_per_kwh, e.quantity, e.amount, s.profile_id = c.owner_profile_id "
      "FROM entries e JOIN cars c ON c.id = e.car_id LEFT JOIN charge_sources s ON s.id = e.source_id "
      "WHERE e.category = 'electricity' AND e.quantity > 0 ORDER BY e.car_id, e.date, e.id");
  ASSERT_TRUE(rows);
  std::map<std::string, int> perCar;
  std::map<std::string, std::map<std::string, int>> blockCounts;  // car: label counts in full blocks
  std::map<std::string, int> fills;
  while (*rows->next()) {
    std::string car;
    std::optional<std::string> label;
    std::optional<double> price;
    double qty = 0, amount = 0;
    // Optional because comparing with a missing source gives NULL, which value_or then treats as a
    // failure.
    std::optional<bool> own;
    ASSERT_TRUE(rows->scan(car, label, price, qty, amount, own));
    ++fills[car];
    // Takes the position before counting up, so a car's first fill is number 0 and the pattern
    // starts afresh for each car.
    int n = perCar[car]++;
    ASSERT_TRUE(label) << car << " fill " << n << " has no source";
    EXPECT_EQ(*label, kPattern[n % 20]) << car << " fill " << n;
    EXPECT_TRUE(own.value_or(false)) << car << " fill " << n << " takes another profile's source";
    // The amount must follow from the assigned source's price, rounded to two decimals: 10 kWh at
    // 0.45 make 4.50.
    EXPECT_DOUBLE_EQ(amount, roundHalfAway(*price * qty * 100) / 100) << car << " fill " << n;
    blockCounts[car][*label]++;
  }
  ASSERT_EQ(fills.size(), 3u) << "q4etron, i3 and superb charge";
  for (const auto& [car, n] : fills) {
    // Fewer than 20 fills would make no full block, and the shares below would compare 0 with 0.
    ASSERT_GE(n, 20) << car;
    // Recount over the full blocks only.
    std::map<std::string, int> full;
    // Integer division drops the incomplete block: 47 fills count as 40. The labels come from the
    // pattern, which the rows were compared with above. A block holds 13 charges at home, 4 on
    // public AC and 3 on public DC.
    for (int i = 0; i < n / 20 * 20; ++i) full[std::string(kPattern[i % 20])]++;
    EXPECT_EQ(full["Zuhause"], 13 * (n / 20)) << car;
    EXPECT_EQ(full["Öffentlich AC"], 4 * (n / 20)) << car;
    EXPECT_EQ(full["Öffentlich DC"], 3 * (n / 20)) << car;
  }
}

// A small fleet of its own: one electric car of "pro" whose owner already has
// a dearer home source, seven charges of 10 kWh and one without quantity.
class SeedChargeMixSmall : public SeedHistory {
 protected:
  // The base set-up comes first, because it opens the database and adds the profiles that the rows
  // below refer to.
  void SetUp() override {
    SeedHistory::SetUp();
    // The petrol car gives the collector a vehicle without a battery, so the tests can tell that
    // owning a car is not enough to get charge sources.
    ASSERT_TRUE(db_->exec("INSERT INTO cars (id, name, make, model, owner_profile_id, drivetrain) "
                          "VALUES ('ev1', 'EV', 'M', 'X', 'pro', 'elektro'), "
                          "('ice1', 'ICE', 'M', 'Y', 'collector', 'benzin')"));
    ASSERT_TRUE(db_->exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) "
                          "VALUES ('own-home', 'pro', 'Zuhause', 0.25)"));
    // The amount of 99 matches none of the prices expected later, so a fill that was not repriced
    // stands out. The date is built with one digit for the day, which limits the loop to 9.
    for (int i = 1; i <= 7; ++i)
      ASSERT_TRUE(db_->exec("INSERT INTO entries (id, car_id, date, description, category, amount, km, quantity, "
                            "unit) VALUES (?, 'ev1', ?, 'Laden (zuhause)', 'electricity', 99, ?, 10.0, 'kWh')",
                            "c" + std::to_string(i), "2025-01-0" + std::to_string(i), i * 100));
    // Both lie on 2 January, in the middle of the sequence. If they used up places in the pattern,
    // the charges from the 3rd on would get other sources.
    ASSERT_TRUE(db_->exec("INSERT INTO entries (id, car_id, date, description, category, amount, km, quantity) "
                          "VALUES ('c0', 'ev1', '2025-01-02', 'Laden', 'electricity', 33, 150, NULL), "
                          "('cz', 'ev1', '2025-01-02', 'Laden', 'electricity', 34, 160, 0)"));
  }

  // Runs the step in a transaction of its own and commits it, so that a test can call it twice and
  // read the results through the pool.
  void run() {
    auto tx = db_->begin();
    ASSERT_TRUE(tx);
    mustStep(seedChargeMix(*tx), "charge mix");
    ASSERT_TRUE(tx->commit());
  }

  // Describes a charge as its source's label and its amount, with a dash when it has no source.
  // Errors come back as words that match no expected text, so they show up in the comparison.
  std::string fill(std::string_view id) {
    auto r = db_->queryRow("SELECT COALESCE(s.label, '-'), e.amount FROM entries e "
                           "LEFT JOIN charge_sources s ON s.id = e.source_id WHERE e.id = ?",
                           id);
    if (!r) return "missing";
    std::string label;
    double amount = 0;
    if (!r->scan(label, amount)) return "unreadable";
    return fmt::format("{} {:.2f}", label, amount);
  }
};

TEST_F(SeedChargeMixSmall, OwnPricesStayAndFillsWithoutQuantityAreSkipped) {
  run();
  // The owner's own price of 0.25 applies: 10 kWh make 2.50.
  EXPECT_EQ(fill("c1"), "Zuhause 2.50");
  EXPECT_EQ(fill("c2"), "Zuhause 2.50");
  // Third in the pattern although two fills without quantity come before it, so those were not
  // counted. At 0.45 per kWh the amount is 4.50.
  EXPECT_EQ(fill("c3"), "Öffentlich AC 4.50");
  EXPECT_EQ(fill("c4"), "Zuhause 2.50");
  EXPECT_EQ(fill("c7"), "Öffentlich DC 6.00");
  // Neither a source nor a new amount: NULL and 0 are both treated as no quantity.
  EXPECT_EQ(fill("c0"), "- 33.00");
  EXPECT_EQ(fill("cz"), "- 34.00");
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources WHERE profile_id = 'pro' AND label = 'Zuhause'"), 1);
  // The existing home source is used again and the two public ones are added, which makes three
  // and not four.
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources WHERE profile_id = 'pro'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources WHERE profile_id = 'collector'"), 0);

  run();  // a second run adds no source and gives the same mix
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources"), 6);
  EXPECT_EQ(fill("c7"), "Öffentlich DC 6.00");
}

TEST_F(SeedChargeMixSmall, NoBatteryCarNoChange) {
  // Turns the electric car into a petrol one as well, so no car with a battery is left.
  ASSERT_TRUE(db_->exec("UPDATE cars SET drivetrain = 'benzin'"));
  // Removes the home source from the set-up, so any source that pro has afterwards would have been
  // added by the step.
  ASSERT_TRUE(db_->exec("DELETE FROM charge_sources WHERE profile_id = 'pro'"));
  run();
  // The default profile is left out of the count, so sources it holds do not matter here.
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources WHERE profile_id <> 'default'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE source_id IS NOT NULL"), 0);
}

// ---- activity ----

TEST_F(SeedHistory, ActivityGaragesTripsAndShares) {
  // A showcase title set before, and a key the step does not name.
  ASSERT_TRUE(db_->exec("INSERT INTO settings (profile_id, key, value) VALUES ('collector', 'showcase_title', 'Alt'), "
                        "('collector', 'showcase_intro_seen', 'yes')"));
  // Kept in a variable because it runs twice, each time after the whole fleet has been inserted.
  auto activity = [](db::Conn& tx) { mustStep(seedActivity(tx, testing::frozenClock()), "activity"); };
  seedWith(activity);
  // A second seed run empties the cars first; the client, places and shares
  // it writes again are not in the way.
  ASSERT_TRUE(db_->exec("DELETE FROM cars"));
  seedWith(activity);

  const char* keys[] = {"showcase_enabled", "showcase_slug",       "showcase_title",
                        "showcase_bio",     "showcase_show_costs", "showcase_show_badges"};
  for (const char* profile : {"default", "collector", "pro"}) {
    settings::Store store(*db_, profile);
    // The default is an empty string, so a missing key and an empty value fail alike.
    for (const char* key : keys) EXPECT_FALSE(store.GetWithDefault(key, "").empty()) << profile << " " << key;
    EXPECT_EQ(store.GetWithDefault("showcase_enabled", ""), "true") << profile;
    EXPECT_EQ(settings::PublicGarageURL(*db_, profile), "/g/" + store.GetWithDefault("showcase_slug", ""));
  }
  // The title set beforehand is replaced, whereas the key below, which the step does not write,
  // keeps its value.
  EXPECT_EQ(text("SELECT value FROM settings WHERE profile_id = 'collector' AND key = 'showcase_title'"),
            "Sammlung Rüfenacht");
  EXPECT_EQ(text("SELECT value FROM settings WHERE profile_id = 'collector' AND key = 'showcase_intro_seen'"),
            "yes");
  // The collector has none of these keys, and trip_keep_track is set for pro alone. Selecting by
  // key without naming a profile makes an extra row show up too.
  EXPECT_EQ(text("SELECT group_concat(profile_id || ':' || key || '=' || value, ',') FROM (SELECT * FROM settings "
                 "WHERE key IN ('work_hours_start', 'work_hours_end', 'trip_keep_track') "
                 "ORDER BY profile_id, key)"),
            "default:work_hours_end=18,default:work_hours_start=8,"
            "pro:trip_keep_track=true,pro:work_hours_end=18,pro:work_hours_start=8");

  EXPECT_EQ(count("SELECT count(*) FROM cars WHERE is_public = 0"), 0);
  std::string review = text("SELECT showcase_review FROM cars WHERE id = 'e30'");
  EXPECT_NE(review.find("172'000 km"), std::string::npos);
  EXPECT_NE(review.find("22'500"), std::string::npos);
  // Four paragraphs, the last two opening in bold; lines of at most 80 characters.
  std::vector<std::string> paragraphs;
  // The last paragraph has no blank line after it, so it runs to the end of the text, and adding 2
  // then ends the loop. With <= a text that ends in a blank line yields an extra empty paragraph
  // and fails the count.
  for (std::size_t at = 0; at <= review.size();) {
    auto next = review.find("\n\n", at);
    if (next == std::string::npos) next = review.size();
    paragraphs.push_back(review.substr(at, next - at));
    at = next + 2;
  }
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_TRUE(paragraphs[2].starts_with("**") && paragraphs[3].starts_with("**"));
  std::size_t lineChars = 0;
  for (unsigned char c : review) {
    // A line break starts a new line and is not counted towards its length.
    if (c == '\n') {
      lineChars = 0;
    } else if ((c & 0xC0) != 0x80) {
      EXPECT_LE(++lineChars, 80u);
    }
  }
  EXPECT_EQ(text("SELECT nickname FROM cars WHERE id = 'e30'"), "Der Rote");
  EXPECT_FALSE(text("SELECT nickname FROM cars WHERE id = 'merct1'").empty());

  EXPECT_EQ(count("SELECT count(*) FROM trips WHERE owner_profile_id = 'pro'"), 7);
  // Here count() reads a sum: the billable trips for this client make 321 km, at the same rate and
  // not yet billed.
  EXPECT_EQ(count("SELECT sum(distance_km) FROM trips WHERE billable = 1 AND client_id = 'cl-muster' "
                  "AND rate_rp_per_km = 70 AND billed_at IS NULL"),
            321);
  // Trips that are not billable carry neither a client nor a rate.
  EXPECT_EQ(count("SELECT count(*) FROM trips WHERE billable = 0 AND client_id IS NULL AND rate_rp_per_km IS NULL"),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM trips WHERE id = 't-sup-4' AND to_label IS NULL AND client_id IS NULL"), 1);
  EXPECT_EQ(text("SELECT address FROM trip_clients WHERE id = 'cl-muster' AND owner_profile_id = 'pro'")
                .ends_with("\n3011 Bern"),
            true);
  EXPECT_EQ(count("SELECT count(*) FROM named_locations WHERE owner_profile_id = 'pro' AND radius_m = 150"), 2);

  // Trip times run back from now; the track starts with t-sup-2.
  auto t2 = db_->queryRow("SELECT started_at, ended_at FROM trips WHERE id = 't-sup-2'");
  ASSERT_TRUE(t2);
  std::string started, ended;
  ASSERT_TRUE(t2->scan(started, ended));
  t2->close();
  auto start = model::parseSQLiteTime(started), end = model::parseSQLiteTime(ended);
  ASSERT_TRUE(start && end) << started << " " << ended;
  // The trip ends 48 hours before the frozen time and lasts two hours, so it starts 50 hours
  // before it.
  EXPECT_EQ(*end, testing::frozenNow() - std::chrono::hours(48));
  EXPECT_EQ(*end - *start, std::chrono::hours(2));
  auto points = db_->query("SELECT seq, captured_at, accuracy_m FROM trip_points WHERE trip_id = 't-sup-2' "
                           "ORDER BY seq");
  ASSERT_TRUE(points);
  int n = 0;
  while (*points->next()) {
    int seq = 0;
    std::string at;
    double accuracy = 0;
    ASSERT_TRUE(points->scan(seq, at, accuracy));
    EXPECT_EQ(seq, n);
    // A point every 12 minutes from the start: the tenth, number 9, comes after 108 minutes and
    // still lies within the two hours.
    EXPECT_EQ(model::parseSQLiteTime(at), *start + std::chrono::minutes(12 * n)) << at;
    EXPECT_EQ(accuracy, 8);
    ++n;
  }
  points->close();
  EXPECT_EQ(n, 10);
  // Equal to the number found for t-sup-2, so no other trip has a track.
  EXPECT_EQ(count("SELECT count(*) FROM trip_points"), 10);

  EXPECT_EQ(text("SELECT group_concat(id || ':' || role, ',') FROM (SELECT * FROM car_shares ORDER BY id)"),
            "share-530d-collector:viewer,share-e30-default:editor");
}

TEST(SeedShowcaseSlugs, ValidAndDistinct) {
  // Three slugs, one for each showcase profile. The set drops duplicates, so its size shows
  // whether they are distinct.
  auto slugs = showcaseSlugs();
  ASSERT_EQ(slugs.size(), 3u);
  EXPECT_EQ(std::set<std::string>(slugs.begin(), slugs.end()).size(), 3u);
  for (const auto& s : slugs) {
    auto [reason, ok] = settings::ValidateShowcaseSlug(s);
    // Tested with the validator from the settings code, so that the seed cannot use a slug which
    // that rule would refuse.
    EXPECT_TRUE(ok) << s << ": " << reason;
  }
}

// ---- narratives ----

TEST_F(SeedHistory, NarrativesOfFourCars) {
  // Run twice in the same transaction: the second pass has to replace the rows, which is why four
  // are expected below and not eight. Without a fingerprint function the hash is made of the word
  // seed, the car and the locale.
  seedWith([](db::Conn& tx) {
    mustStep(seedCarInsights(tx, {}, testing::frozenClock()), "insights");
    mustStep(seedCarInsights(tx, {}, testing::frozenClock()), "insights again");
  });
  EXPECT_EQ(text("SELECT group_concat(car_id || '/' || locale || '/' || input_hash, ',') FROM "
                 "(SELECT * FROM car_insights ORDER BY car_id)"),
            "530d/de/seed-530d-de,q4etron/de/seed-q4etron-de,saab/de/seed-saab-de,superb/de/seed-superb-de");
  EXPECT_EQ(count("SELECT count(*) FROM car_insights WHERE source = 'heuristic' AND model IS NULL"), 4);
  EXPECT_EQ(count("SELECT count(DISTINCT generated_at) FROM car_insights"), 1);
  // The time comes from the frozen clock, not from the database's own.
  EXPECT_EQ(text("SELECT generated_at FROM car_insights LIMIT 1"), "2026-03-01 11:00:00");
  EXPECT_EQ(count("SELECT count(*) FROM car_insights WHERE length(narrative) < 200 OR length(narrative) > 400"), 0);
}

TEST_F(SeedHistory, NarrativesTakeTheGivenFingerprint) {
  // Records the cars in the order in which the step asks for them, which the sorted queries of the
  // previous test cannot show.
  std::vector<std::string> asked;
  seedWith([&](db::Conn& tx) {
    // The callback gets the connection the step works on. The fleet is not committed at this
    // point, so reading current_km proves that the lookup runs within the same transaction.
    mustStep(seedCarInsights(
                 tx,
                 [&](db::Conn& conn, std::string_view carID) -> Result<std::string> {
                   // Read on the seed's own transaction: the car is there.
                   auto km = MOVANTRA_TRY(
                       conn.queryValue<std::int64_t>("SELECT current_km FROM cars WHERE id = ?", carID));
                   asked.emplace_back(carID);
                   return fmt::format("fp-{}-{}", carID, km);
                 },
                 testing::frozenClock()),
             "insights");
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"530d", "saab", "q4etron", "superb"}));
  // The returned text is stored unchanged as the hash, with the 221000 km the callback has read.
  EXPECT_EQ(text("SELECT input_hash FROM car_insights WHERE car_id = '530d'"), "fp-530d-221000");

  auto tx = db_->begin();
  ASSERT_TRUE(tx);
  // An error from the callback ends the step at its first car. The message gets the car's id in
  // front and keeps the original reason.
  auto failed = seedCarInsights(
      *tx, [](db::Conn&, std::string_view) -> Result<std::string> { return fail("no such table"); },
      testing::frozenClock());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "seed car_insight 530d: no such table");
}

}  // namespace
}  // namespace movantra::seed
