#pragma once
// Statements on recurring charges shared by the tax and plate-group refreshes
// (not a public header).
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::features::tax {

struct StoredCharge {
  std::string id;
  int isEstimated = 0;
  double amount = 0;
};

// The car's oldest charge of the category; an empty optional when it has none.
Result<std::optional<StoredCharge>> oldestCharge(db::Conn& db, std::string_view carID, std::string_view category);
Result<void> insertCharge(db::Conn& db, std::string_view carID, std::string_view category, double amount,
                          int isEstimated);
// Sets the amount and marks the charge computed (is_estimated 1).
Result<void> updateCharge(db::Conn& db, std::string_view chargeID, double amount);

// Runs fn in a write transaction of db (or in db when it already is one);
// fn returns false to roll back. A failing begin or commit is logged under
// message.
template <class F>
void inWriteTransaction(db::Conn& db, std::string_view carID, std::string_view message, F&& fn) {
  if (db.inTransaction()) {
    fn(db);
    return;
  }
  auto tx = db.begin();
  if (!tx) {
    log::Error(message, {{"carID", carID}, {"error", tx.error()}});
    return;
  }
  if (!fn(*tx)) return;
  if (auto c = tx->commit(); !c) log::Error(message, {{"carID", carID}, {"error", c.error()}});
}

}  // namespace movantra::features::tax
