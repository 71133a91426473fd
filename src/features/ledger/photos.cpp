/*
 * Reads one vehicle's photo ids and sort positions by walking a database cursor. The order comes
 * from the SQL alone, so rows are appended as they arrive.
 */
#include "features/ledger/photos.hpp"

#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::features::ledger {
namespace {

// The gallery of one vehicle, in gallery order.
constexpr std::string_view kGallerySQL =
    "SELECT d.id, d.sort_order FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
    "WHERE dc.car_id = ? AND d.kind = 'photo' "
    "ORDER BY d.sort_order IS NULL, d.sort_order, d.created_at, d.rowid";

}  // namespace

std::vector<CarPhoto> GetCarPhotos(db::Conn& db, std::string_view carID) {
  std::vector<CarPhoto> out;
  auto rows = db.query(kGallerySQL, carID);
  if (!rows) {
    log::Error("§86: list car photos", {{"error", rows.error()}, {"carID", carID}});
    return out;
  }
  while (true) {
    auto more = rows->next();
    if (!more) {
      log::Error("§86: list car photos", {{"error", more.error()}, {"carID", carID}});
      // The photos read before the cursor failed are kept and returned, so a short list can also
      // mean a failed read.
      break;
    }
    if (!*more) break;
    CarPhoto p;
    if (auto s = rows->scan(p.ID, p.SortOrder); !s) {
      log::Warn("§86: scan car photo", {{"error", s.error()}});
      // Only this row is dropped; the next turn of the loop moves the cursor on.
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace movantra::features::ledger
