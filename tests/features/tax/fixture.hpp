#pragma once
// A migrated database with cars and their recurring charges, and a tax
// clock pinned to the middle of 2026.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/tax/tax.hpp"
#include "support.hpp"

namespace movantra::features::tax::testing {

struct TaxDB {
  TaxDB() {
    auto opened = db::Open(dir.file("movantra.db"));
    if (!opened) throw std::runtime_error(opened.error().message);
    writer = *opened;
    setClock([] { return model::dateOf(2026, 6, 15) + std::chrono::hours(12); });
  }
  ~TaxDB() {
    setClock({});
    (void)writer->close();
  }

  template <class... A>
  void must(std::string_view sql, const A&... args) {
    auto r = writer->exec(sql, args...);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().message);
  }
  // A car with the given columns ("mfk_canton = 'ZH', displacement_ccm = 1984").
  void car(const std::string& id, const std::string& set = "", const std::string& created = "2024-01-01 10:00:00") {
    must("INSERT INTO cars (id, name, make, model, created_at) VALUES (?, ?, 'Make', 'Model', ?)", id, id + " car",
         created);
    if (!set.empty()) must("UPDATE cars SET " + set + " WHERE id = ?", id);
  }
  void charge(const std::string& id, const std::string& car, const std::string& category, double amount,
              int estimated, const std::string& created = "2024-01-01 10:00:00") {
    must("INSERT INTO recurring_charges (id, car_id, category, amount, period, is_estimated, created_at) "
         "VALUES (?, ?, ?, ?, 'year', ?, ?)",
         id, car, category, amount, estimated, created);
  }
  // "amount is_estimated" of the car's charges of a category, oldest first.
  std::vector<std::string> charges(const std::string& car, const std::string& category = "tax") {
    std::vector<std::string> out;
    auto rows = writer->query(
        "SELECT printf('%g %d', amount, is_estimated) FROM recurring_charges WHERE car_id = ? AND category = ? "
        "ORDER BY created_at, rowid",
        car, category);
    while (rows && *rows->next()) out.push_back(rows->get<std::string>(0));
    return out;
  }

  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> writer;
};

// The engine's own figure for a car's stored inputs in 2026.
inline double engineCHF(db::Conn& db, const std::string& car) {
  auto in = carTaxInputs(db, car);
  return in ? cantontax::AnnualTaxCHF(*in, 2026).CHF : -1;
}

}  // namespace movantra::features::tax::testing
