/*
 * Reads car listings from the database, makes the random tokens that address them and works out
 * what a car still lacks for a sale. Both lookups build their SELECT from kListingColumns and pass
 * the result through oneListing, which keeps "no such listing" apart from a database error, and on
 * to scanListing, which takes the columns by position. The readiness check runs its own queries on
 * the car and counts a failed one as missing data, so it returns its four rows either way.
 */
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "features/listing/listing.hpp"
#include "features/refdata/lookup.hpp"
#include "features/showcase/listing_view.hpp"
#include "model/civil.hpp"

namespace movantra::features::listing {

namespace {

constexpr char kURLSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// RFC 4648 section 5 without padding.
std::string base64URL(const unsigned char* p, size_t n) {
  std::string out;
  // The length without padding, rounded up: 16 bytes give (64 + 2) / 3 = 22 characters.
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kURLSafe[(v >> s) & 63];
  }
  // A 16-byte token ends here: five full groups make 20 characters, and the byte left over makes
  // two more, the second holding its last two bits followed by four zero bits.
  if (n - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kURLSafe[(v >> 18) & 63];
    out += kURLSafe[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kURLSafe[(v >> 18) & 63];
    out += kURLSafe[(v >> 12) & 63];
    out += kURLSafe[(v >> 6) & 63];
  }
  return out;
}

// No row is a success with an empty optional; other errors are passed on with what in front as
// context.
Result<std::optional<model::CarListing>> oneListing(Result<db::Rows> row, std::string_view what) {
  if (!row) {
    if (row.error().is(db::kNoRows)) return std::optional<model::CarListing>{};
    return wrapErr(row.error(), what);
  }
  auto l = scanListing(*row);
  if (!l) return wrapErr(l.error(), what);
  return std::optional<model::CarListing>{std::move(*l)};
}

}  // namespace

bool IsOpenListingStatus(std::string_view s) { return model::IsLiveListingStatus(s); }
bool IsPublicListingStatus(std::string_view s) { return s == "active" || s == "reserved"; }

// The cursor moves on by one column with each call, so these assignments must keep the order of
// kListingColumns. Columns added there have to go at the end or be read here too.
Result<model::CarListing> scanListing(const db::Rows& row) {
  if (row.columnCount() < 12) return fail("scan listing: expected 12 columns, got {}", row.columnCount());
  ledger::rows::Cols c(row);
  model::CarListing l;
  l.ID = c.text();
  l.CarID = c.text();
  l.Status = c.text();
  l.PriceMode = c.text();
  l.PriceAmount = c.optReal();
  l.PriceCurrency = c.text();
  l.Disclosure = model::ParseDisclosure(c.text());
  l.ContactMode = c.text();
  l.PublicToken = c.text();
  l.CreatedAt = c.stamp();
  l.UpdatedAt = c.stamp();
  l.SoldAt = c.optTime();
  return l;
}

Result<std::optional<model::CarListing>> ListingForCar(db::Conn& db, std::string_view carID) {
  return oneListing(db.queryRow(fmt::format("SELECT {} FROM car_listings WHERE car_id = ? AND status IN "
                                            "('draft','active','reserved') LIMIT 1",
                                            kListingColumns),
                                carID),
                    "listing for car");
}

// The status is not looked at: a draft or a sold listing is found by its token as well, and the
// caller decides what may be shown.
Result<std::optional<model::CarListing>> ListingByToken(db::Conn& db, std::string_view token) {
  return oneListing(
      db.queryRow(fmt::format("SELECT {} FROM car_listings WHERE public_token = ? LIMIT 1", kListingColumns), token),
      "listing by token");
}

Result<std::string> newListingToken() {
  // Only a return of 1 means the buffer was filled; without the check a failure would hand out a
  // token made of the zeroed bytes.
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), int(b.size())) != 1) return fail("listing token: random source failed");
  return base64URL(b.data(), b.size());
}

std::vector<ReadinessItem> carReadiness(db::Conn& db, std::string_view carID) {
  int64_t photos = 0;
  if (auto n = db.queryValue<int64_t>(
          "SELECT count(*) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
          "WHERE dc.car_id = ? AND d.kind = 'photo'",
          carID))
    photos = *n;
  std::optional<std::string> typeApproval, firstReg, vin;
  std::optional<double> powerKw;
  std::optional<int64_t> km;
  if (auto row = db.queryRow("SELECT type_approval, power_kw, current_km, first_registration, vin FROM cars WHERE id = ?",
                             carID)) {
    typeApproval = row->get<std::optional<std::string>>(0);
    powerKw = row->get<std::optional<double>>(1);
    km = row->get<std::optional<int64_t>>(2);
    firstReg = row->get<std::optional<std::string>>(3);
    vin = row->get<std::optional<std::string>>(4);
  }
  // Zero counts as not filled in, for the power as for the kilometres.
  const bool specs = powerKw && *powerKw > 0 && km && *km > 0 && firstReg && !firstReg->empty();
  // The data sheet is there when its download would answer: a code alone,
  // without its record in the reference data, gives no sheet.
  const bool sheet = typeApproval && !typeApproval->empty() && refdata::resolveSheet(typeApproval, vin).has_value();
  // The inspection date the car page shows; a date-only one is the start of
  // its day, so on that day it is due already.
  auto due = showcase::carShownMFKDue(db, carID);
  // No known date counts as not ready, just like one that has passed.
  const bool mfk = due && *due > model::now();
  return {
      {"listing.ready.photos", photos > 0, std::to_string(photos), "listing.ready.photos_hint"},
      {"listing.ready.specs", specs, "", "listing.ready.specs_hint"},
      {"listing.ready.specsheet", sheet, "", "listing.ready.specsheet_hint"},
      {"listing.ready.mfk", mfk, "", "listing.ready.mfk_hint"},
  };
}

}  // namespace movantra::features::listing
