#pragma once
// The per-profile settings: one key-value table, read through a Store that
// falls back to the profile "default" for keys the profile has no row for.
//
//   settings::Store s(writer, profileID);
//   double rate = s.GetFloat("imputed_interest_rate").value_or(0.03);
//   if (auto r = s.Set("locale", "fr"); !r) ...
//
// Values of SecretKeys are stored sealed (see secrets.hpp) and come back in
// the clear only through this Store; pages and exports must still leave
// them out (IsSecret).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::settings {

// The handle a store works on: a pool, a session or a transaction.
using DB = db::Conn;

inline constexpr std::string_view kDefaultProfile = "default";
// The database's lineage (profile "default"): a random id that names its
// off-site replica generation. A staged restore drops it and a factory reset
// wipes it, so the next start makes a new one.
inline constexpr std::string_view kReplicaLineageKey = "replica_lineage";

// The keys the settings save may write.
const std::set<std::string, std::less<>>& EditableKeys();
// Keys whose values never leave the server.
const std::set<std::string, std::less<>>& SecretKeys();
bool IsEditable(std::string_view key);
bool IsSecret(std::string_view key);

class Store {
 public:
  // An empty profile id means "default". db must outlive the store.
  Store(DB& db, std::string_view profileID);

  const std::string& ProfileID() const { return profileID_; }

  // The profile's value, else that of the profile "default". Error "settings:
  // key %q not found" (kind "not_found") when neither has the key.
  Result<std::string> Get(std::string_view key) const;
  // Get, or def on any error; a stored empty value comes back empty.
  std::string GetWithDefault(std::string_view key, std::string_view def) const;
  Result<int64_t> GetInt(std::string_view key) const;
  Result<double> GetFloat(std::string_view key) const;
  Result<bool> GetBool(std::string_view key) const;

  // Validates value lists and numeric ranges, then inserts or replaces the
  // profile's row. Takes any key: callers with outside keys check
  // EditableKeys first.
  Result<void> Set(std::string_view key, std::string_view value) const;

  // Every key of the profile merged over those of the profile "default". A
  // secret that cannot be unsealed here reads as empty.
  Result<std::map<std::string, std::string>> All() const;

  // True when another profile already uses slug (any letter case).
  Result<bool> ShowcaseSlugConflict(std::string_view slug) const;

 private:
  Result<std::string> unseal(std::string_view key, std::string value) const;
  DB* db_;
  std::string profileID_;
};

inline Store New(DB& db, std::string_view profileID) { return Store(db, profileID); }

// One field of a settings save, by the rules every save follows: a key
// outside EditableKeys is refused (kind "not_editable"); an empty value for a
// secret keeps the stored secret (false: nothing written); showcase_slug is
// normalised, validated (kinds "invalid", "reserved") and checked against the
// other profiles (kind "taken"; a failed check has kind "check_failed");
// everything else goes through Set (kind "invalid_value" when it refuses).
Result<bool> SaveSubmitted(const Store& store, std::string_view key, std::string_view value);

// Settings for a page: every secret as the empty text.
std::map<std::string, std::string> RedactSecrets(std::map<std::string, std::string> all);
// Settings for an export: without the secret keys.
std::map<std::string, std::string> WithoutSecrets(std::map<std::string, std::string> all);

// The checks Set applies; ok() when value may be stored under key.
Result<void> Validate(std::string_view key, std::string_view value);

// Public-garage address part: blanks trimmed, lower case.
std::string NormalizeShowcaseSlug(std::string_view slug);
// {"", true} when the slug may be used; else {"invalid" or "reserved", false}.
std::pair<std::string, bool> ValidateShowcaseSlug(std::string_view slug);

// "/g/<slug>" (or "/g/<profile id>" without a slug) when the profile's public
// garage is switched on; else empty.
std::string PublicGarageURL(DB& db, std::string_view profileID);

// Keys of the monthly counters for the current local month, e.g.
// "ocr_usage_2026_03".
std::string OCRUsageKey();
std::string OCRPagesKey();
std::string InsightUsageKey();

}  // namespace movantra::settings
