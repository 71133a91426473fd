#pragma once
// A vehicle's sale listing: the rows of car_listings and car_listing_grants,
// the public tokens, the reads the dialog needs, and the sale-readiness
// checklist. The car lists' for-sale mark is the read side's
// (liveListingCarIDs, features/ledger/queries.hpp).
//
//   auto open = listing::ListingForCar(*writer, carID);   // the open listing or none
//   auto token = listing::newListingToken();              // 22 URL-safe characters
//
// Every read takes whatever handle it is given: the read pool, one read-only
// transaction or the writer (inside a command's transaction).
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/listing.hpp"

namespace movantra::db {
class Conn;
class Rows;
}  // namespace movantra::db

namespace movantra::features::listing {

// "draft", "active" and "reserved" are open (at most one per vehicle);
// "active" and "reserved" are public.
bool IsOpenListingStatus(std::string_view status);
bool IsPublicListingStatus(std::string_view status);

// The columns scanListing reads, in its order.
inline constexpr std::string_view kListingColumns =
    "id, car_id, status, price_mode, price_amount, price_currency, disclosure, contact_mode, public_token, "
    "created_at, updated_at, sold_at";

// One row of kListingColumns.
Result<model::CarListing> scanListing(const db::Rows& row);

// The vehicle's open listing; none when it has none.
Result<std::optional<model::CarListing>> ListingForCar(db::Conn& db, std::string_view carID);
// The listing with that public token, whatever its status; none when no
// listing has it.
Result<std::optional<model::CarListing>> ListingByToken(db::Conn& db, std::string_view token);
// 16 random bytes of the system's cryptographic source in unpadded URL-safe
// base64: 22 characters of letters, digits, "-" and "_".
Result<std::string> newListingToken();

// One line of the sale-readiness checklist.
struct ReadinessItem {
  std::string LabelKey;
  bool OK = false;
  std::string Value;  // shown beside the label; empty for none
  std::string HintKey;
};

// Photos, vehicle data, type approval and MFK, in this order. Never fails:
// what cannot be read counts as missing.
std::vector<ReadinessItem> carReadiness(db::Conn& db, std::string_view carID);

}  // namespace movantra::features::listing
