#pragma once
// The photos of a vehicle as the read side lists them: ids in gallery order
// (sort_order ascending, rows without one last, then creation time).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movantra::db {
class Conn;
}

namespace movantra::features::ledger {

struct CarPhoto {
  std::string ID;
  std::optional<int64_t> SortOrder;
};

// The vehicle's photos in gallery order. A failed query is logged at ERROR
// "§86: list car photos" and gives none; an unreadable row is logged at
// WARN "§86: scan car photo" and skipped.
std::vector<CarPhoto> GetCarPhotos(db::Conn& db, std::string_view carID);
}  // namespace movantra::features::ledger
