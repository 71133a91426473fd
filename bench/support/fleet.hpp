#pragma once
// The benchmarks' databases, written through the real schema: a fleet of
// cars of the profile "default" with ten years of weekly fuel entries,
// quarterly services, yearly tyres and three recurring charges each (about
// 11,400 rows for 20 cars), and one car whose journal holds a huge number of
// fills (what accepted imports can reach).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/db.hpp"
#include "db/open.hpp"

namespace movantra::benchfleet {

constexpr int kCars = 20;
constexpr int kWeeks = 52 * 10;

template <class T>
inline void must(const Result<T>& r, std::string_view what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message);
    std::exit(1);
  }
}

// cars cars of the profile "default", each bought ten years ago and then
// refuelled every week.
inline void buildFleet(const std::string& path, int cars) {
  auto opened = db::Open(path);
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message);
    std::exit(1);
  }
  auto w = *opened;
  {
  auto began = w->begin();
  if (!began) must(Result<void>(std::unexpected(began.error())), "begin");
  db::Tx& tx = *began;
  for (int c = 0; c < cars; ++c) {
    std::string id = fmt::format("car{:02}", c);
    must(tx.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at) "
                 "VALUES (?, ?, 'Make', 'Model', 2015, 'default', ?, ?)",
                 id, fmt::format("Car {}", c), int64_t{15000 * 10}, fmt::format("2015-01-{:02} 10:00:00", c + 1)),
         "insert car");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                 "VALUES (?, ?, date('2015-01-05', ?), 'Kauf', ?, 0, 'buy')",
                 id + "-buy", id, fmt::format("+{} days", c), 20000.0 + 500 * c),
         "insert buy");
    for (int wk = 0; wk < kWeeks; ++wk)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                   "VALUES (?, ?, date('2015-01-12', ?), 'Tanken', ?, ?, 'fuel', ?, 'L')",
                   fmt::format("{}-f{:04}", id, wk), id, fmt::format("+{} days", wk * 7 + c), 70.0 + (wk % 13),
                   int64_t{300} * (wk + 1), 38.0 + (wk % 7)),
           "insert fuel");
  }
  // Every car's overview tab shows every tile: a new price for the value
  // curve, a market valuation, an upgrade and a workshop repair.
  for (int c = 0; c < cars; ++c) {
    std::string id = fmt::format("car{:02}", c);
    must(tx.exec("UPDATE cars SET new_price = 32000 WHERE id = ?", id), "set new price");
    must(tx.exec("INSERT INTO valuations (id, car_id, date, value, source) VALUES (?, ?, '2023-06-01', 9000, "
                 "'appraisal')",
                 id + "-val", id),
         "insert valuation");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                 "(?, ?, '2019-04-02', 'Anhängerkupplung', 1400, 64000, 'upgrade'), "
                 "(?, ?, '2021-09-14', 'Bremsen', 900, 98000, 'werkstatt')",
                 id + "-upg", id, id + "-rep", id),
         "insert upgrade");
  }
  // A service every quarter, tyres every autumn and three yearly charges.
  for (int c = 0; c < cars; ++c) {
    std::string id = fmt::format("car{:02}", c);
    for (int q = 0; q < 40; ++q)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                   "VALUES (?, ?, date('2015-03-20', ?), 'Service', ?, ?, 'werkstatt')",
                   fmt::format("{}-s{:03}", id, q), id, fmt::format("+{} months", q * 3), 250.0 + 10 * (q % 5),
                   int64_t{3750} * (q + 1)),
           "insert service");
    for (int y = 0; y < 10; ++y)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                   "VALUES (?, ?, date('2015-10-15', ?), 'Reifen', 600, ?, 'tires')",
                   fmt::format("{}-t{:02}", id, y), id, fmt::format("+{} years", y), int64_t{15000} * y + 12000),
           "insert tyres");
    must(tx.exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
                 "(?, ?, 'insurance', 1100, 'year', '2015-01-05'), "
                 "(?, ?, 'tax', 420, 'year', '2015-01-05'), "
                 "(?, ?, 'vignette', 40, 'year', '2015-01-05')",
                 id + "-ins", id, id + "-tax", id, id + "-vig", id),
         "insert charges");
  }
  must(tx.commit(), "commit");
  }
  must(w->close(), "close");
}


// One car "big" of the profile "default", bought in 2015 and refuelled
// fills times since, several times a day, with a service every 500 fills.
inline void buildBigJournal(const std::string& path, int fills) {
  auto opened = db::Open(path);
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message);
    std::exit(1);
  }
  auto w = *opened;
  {
    auto began = w->begin();
    if (!began) must(Result<void>(std::unexpected(began.error())), "begin");
    db::Tx& tx = *began;
    must(tx.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, "
                 "new_price) VALUES ('big', 'Big', 'Make', 'Model', 2015, 'default', ?, '2015-01-01 10:00:00', 32000)",
                 int64_t{3} * fills + 1000),
         "insert car");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                 "VALUES ('big-buy', 'big', '2015-01-05', 'Kauf', 20000, 0, 'buy')"),
         "insert buy");
    must(tx.exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) VALUES "
                 "('big-ins', 'big', 'insurance', 1100, 'year', '2015-01-05'), "
                 "('big-tax', 'big', 'tax', 420, 'year', '2015-01-05')"),
         "insert charges");
    // Spread over about eleven years: fills / 4000 per day.
    const double perDay = std::max(1.0, fills / 4000.0);
    for (int i = 0; i < fills; ++i) {
      const int day = int(i / perDay);
      if (i % 500 == 499)
        must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                     "VALUES (?, 'big', date('2015-01-06', ?), 'Service', 300, ?, 'werkstatt')",
                     fmt::format("big-s{:06}", i), fmt::format("+{} days", day), int64_t{3} * (i + 1)),
             "insert service");
      else
        must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                     "VALUES (?, 'big', date('2015-01-06', ?), 'Tanken', ?, ?, 'fuel', ?, 'L')",
                     fmt::format("big-f{:06}", i), fmt::format("+{} days", day), 20.0 + (i % 13),
                     int64_t{3} * (i + 1), 10.0 + (i % 7)),
             "insert fuel");
    }
    must(tx.commit(), "commit");
  }
  must(w->close(), "close");
}

}  // namespace movantra::benchfleet
