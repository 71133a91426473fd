// A server for the stylesheet tests: the assembled program on a fresh database
// in a temporary folder with a small fleet of the default profile (fuel,
// diesel, electric and hybrid cars with two years of costs, fixed charges,
// service intervals, battery readings, valuations, a trip and a history
// whose chain is broken). It binds
// 127.0.0.1 on a free port, prints "listening <port>" and serves until it is
// killed.

#include <string>

#include <fmt/format.h>

#include "db/db.hpp"
#include "e2e/assembled.hpp"
#include "seed/seed.hpp"

using namespace movantra;

namespace {

struct FleetCar {
  const char* id;
  const char* name;
  const char* make;
  const char* model;
  int year;
  const char* drivetrain;
  const char* plate;
  double price;
};

const FleetCar kFleet[] = {
    {"C1", "Familienkombi mit einem recht langen Namen", "Volkswagen", "Passat Variant 2.0 TDI 4Motion", 2019, "diesel",
     "ZH 123456", 42000},
    {"C2", "Stadtflitzer", "Fiat", "500", 2016, "benzin", "BE 98765", 14500},
    {"C3", "Stromer", "Tesla", "Model 3 Long Range", 2022, "elektro", "SG 44110", 56000},
    {"C4", "Hybrid", "Toyota", "Corolla Touring Sports", 2021, "hybrid", "AG 300200", 31000},
    {"C5", "Oldie", "Mercedes-Benz", "280 SL", 1970, "benzin", "LU 7070", 65000},
    {"C6", "Transporter", "Ford", "Transit Custom", 2018, "diesel", "TI 120034", 28000},
};

Result<void> seedFleet(db::Pool& w) {
  auto must = [&](const std::string& sql) -> Result<void> {
    if (auto r = w.exec(sql); !r) return fail("{}: {}", sql, r.error().message);
    return {};
  };
  int n = 0;
  for (const auto& c : kFleet) {
    ++n;
    bool ev = std::string(c.drivetrain) == "elektro";
    if (auto r = must(fmt::format(
            "INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, drivetrain, "
            "license_plate, new_price, mfk_last_date, mfk_next_due, first_registration, is_primary) VALUES ('{}', '{}', "
            "'{}', '{}', {}, 'default', {}, '2023-01-01 10:00:00', '{}', '{}', {}, '2022-05-02', date('now', '+{} "
            "days'), '{}-03-01', {})",
            c.id, c.name, c.make, c.model, c.year, 8000 + 2000 * 2 * 12 + n * 1500, c.drivetrain, c.plate, c.price,
            n * 60 - 90, c.year, n == 1 ? 1 : 0));
        !r)
      return r;
    if (auto r = must(fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                                  "('{0}b', '{0}', '2023-01-02', 'Kauf', {1}, 8000, 'buy')",
                                  c.id, c.price * 0.7));
        !r)
      return r;
    for (int m = 0; m < 24; ++m) {
      int year = 2023 + m / 12, month = m % 12 + 1;
      int km = 8000 + 2000 * (m + 1) + n * 50;
      std::string sql =
          ev ? fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                           "VALUES ('{0}f{1}', '{0}', '{2}-{3:02}-12', 'Laden zu Hause', {4}, {5}, 'electricity', {6}, "
                           "'kWh')",
                           c.id, m, year, month, 38.0 + m % 5, km, 160 + m % 7)
             : fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                           "VALUES ('{0}f{1}', '{0}', '{2}-{3:02}-12', 'Tanken', {4}, {5}, 'fuel', {6}, 'L')",
                           c.id, m, year, month, 70.0 + n + m % 4, km, 38.0 + m % 3);
      if (auto r = must(sql); !r) return r;
    }
    for (const char* sql : {
             "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES "
             "('{0}w1', '{0}', '2023-06-01', 'Service und Bremsen vorne', 820.50, 18000, 'werkstatt', "
             "'[{{\"item\":\"oil\",\"reason\":\"interval\"}},{{\"item\":\"brake_pads\",\"reason\":\"wear\"}}]')",
             "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
             "('{0}w2', '{0}', '2024-04-15', 'Reifenwechsel', 120, 30000, 'werkstatt')",
             "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
             "('{0}v1', '{0}', '2024-01-05', 'Autowäsche', 40, 0, 'cleaning')",
             "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
             "('{0}p1', '{0}', '2024-02-01', 'Parkhaus Bahnhof', 18.5, 0, 'parking_adhoc')",
             "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
             "('{0}r1', '{0}', 'insurance', 1240, 'year', '2023-01-01')",
             "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
             "('{0}r2', '{0}', 'tax', 412, 'year', '2023-01-01')",
             "INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) VALUES "
             "('{0}i1', '{0}', 'oil', 15000, 12, 18000, '2023-06-01')",
             "INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) VALUES "
             "('{0}i2', '{0}', 'brake_fluid', 0, 24, NULL, '2022-06-01')",
             "INSERT INTO valuations (id, car_id, date, value, source, note) VALUES "
             "('{0}val', '{0}', '2024-06-01', 21000, 'manual', 'Schätzung Garage')",
         })
      if (auto r = must(fmt::format(fmt::runtime(sql), c.id)); !r) return r;
    if (ev)
      for (const char* sql : {"INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) VALUES "
                              "('{0}br1', '{0}', '2023-06-01', 18000, 98.5, 'manual')",
                              "INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) VALUES "
                              "('{0}br2', '{0}', '2024-06-01', 30000, 96.0, 'manual')"})
        if (auto r = must(fmt::format(fmt::runtime(sql), c.id)); !r) return r;
  }
  if (auto r = must("INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, start_odometer, "
                    "end_odometer, distance_km, purpose, from_label) VALUES ('T1', 'C1', 'default', "
                    "'2024-05-02 08:00:00', '2024-05-02 09:10:00', 30000, 30085, 85, 'business', 'Zürich')");
      !r)
    return r;
  if (auto r = must("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES ('S1', 'default', "
                    "'Zu Hause', 0.27)");
      !r)
    return r;
  // A change without its hash: the history dialog shows the broken chain.
  return must("INSERT INTO event_log (id, at, kind, car_id, entity, entity_id, verb) VALUES ('0BROKEN', "
              "'2024-05-01 10:11:12', 'mutation', 'C1', 'entry', 'C1f0', 'update')");
}

// With "--bench-fleet": twenty more cars of ten years each with a weekly
// fill up to this week (the page benchmark's fleet, dated back from today),
// a quarterly service and three yearly charges; and a provider key, so that
// the screens show their notices of the language model (which the server
// cannot reach: its calls fail at once).
Result<void> seedBenchFleet(db::Pool& w) {
  std::string sql = "BEGIN;";
  for (int c = 0; c < 20; ++c) {
    std::string id = fmt::format("B{:02}", c);
    sql += fmt::format(
        "INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, new_price) "
        "VALUES ('{0}', 'Car {1}', 'Make', 'Model', 2015, 'default', 156000, '2015-01-01 10:00:00', 32000);"
        "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ('{0}-buy', '{0}', "
        "date('now', '-3650 days'), 'Kauf', {2}, 0, 'buy');"
        "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
        "('{0}-ins', '{0}', 'insurance', 1100, 'year', date('now', '-3650 days')), "
        "('{0}-tax', '{0}', 'tax', 420, 'year', date('now', '-3650 days'));",
        id, c, 20000 + 500 * c);
  }
  // The fills and services of all cars, each one statement over a counter.
  sql += "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
         "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 19), "
         "w(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM w WHERE k < 519) "
         "SELECT printf('B%02d-f%04d', n, k), printf('B%02d', n), date('now', printf('-%d days', (519 - k) * 7 + n % 7)), "
         "'Tanken', 70 + k % 13, 300 * (k + 1), 'fuel', 38 + k % 7, 'L' FROM c, w;";
  sql += "INSERT INTO entries (id, car_id, date, description, amount, km, category) "
         "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 19), "
         "q(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM q WHERE k < 39) "
         "SELECT printf('B%02d-s%02d', n, k), printf('B%02d', n), date('now', printf('-%d days', 3640 - k * 91)), "
         "'Service', 250 + 10 * (k % 5), 3750 * (k + 1), 'werkstatt' FROM c, q;";
  sql += "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-test');";
  sql += "COMMIT;";
  if (auto r = w.execScript(sql); !r) return fail("bench fleet: {}", r.error().message);
  return {};
}

}  // namespace

// With "--demo-seed": the demo's fleet in place of the small one, as the
// public demo seeds it.
int stylesServer(int argc, char** argv) {
  bool benchFleet = false, demo = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bench-fleet") benchFleet = true;
    if (std::string(argv[i]) == "--demo-seed") demo = true;
  }
  return e2e::runAssembled({.name = "styles",
                            // A provider key is stored for the bench fleet: model calls fail at once.
                            .configure = [](config::Config& cfg) { cfg.LLMBaseURL = "http://127.0.0.1:9"; },
                            .seed = [benchFleet, demo](db::Pool& w) -> Result<void> {
                              if (demo) return seed::Seed(w, false);
                              if (auto r = seedFleet(w); !r) return r;
                              if (benchFleet) return seedBenchFleet(w);
                              return ok();
                            }});
}
