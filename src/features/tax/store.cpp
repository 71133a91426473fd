/*
 * Reads and writes recurring_charges rows for the refreshes, which look up a charge first and then
 * insert or update it in the same transaction.
 */
#include "features/tax/store.hpp"

#include "core/ulid.hpp"

namespace movantra::features::tax {

Result<std::optional<StoredCharge>> oldestCharge(db::Conn& db, std::string_view carID, std::string_view category) {
  // The rowid settles equal creation times, so repeated calls pick the same row.
  auto row = db.queryRow(
      "SELECT id, is_estimated, amount FROM recurring_charges WHERE car_id = ? AND category = ? "
      "ORDER BY created_at, rowid LIMIT 1",
      carID, category);
  if (!row) {
    // Having no row is a normal answer and kept apart from a failed read; otherwise callers would
    // insert a second charge after an error.
    if (row.error().is(db::kNoRows)) return std::optional<StoredCharge>{};
    return std::unexpected(row.error());
  }
  return std::optional<StoredCharge>{
      StoredCharge{row->get<std::string>(0), static_cast<int>(row->get<int64_t>(1)), row->get<double>(2)}};
}

Result<void> insertCharge(db::Conn& db, std::string_view carID, std::string_view category, double amount,
                          int isEstimated) {
  MOVANTRA_TRY(
      db.exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, is_estimated) VALUES (?, ?, ?, ?, "
              "'year', ?)",
              newULID(), carID, category, amount, isEstimated));
  return ok();
}

Result<void> updateCharge(db::Conn& db, std::string_view chargeID, double amount) {
  // Setting the mark also turns a placeholder into a computed estimate.
  MOVANTRA_TRY(db.exec("UPDATE recurring_charges SET amount = ?, is_estimated = 1 WHERE id = ?", amount, chargeID));
  return ok();
}

}  // namespace movantra::features::tax
