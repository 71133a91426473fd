/*
 * Reads and writes the settings table for one profile, with the rules for each key taken from
 * Keys(). A read goes through Get, which asks a process-wide cache first, then the database, and
 * unseals secrets last; the typed getters parse what Get returns. A write goes through Set, which
 * validates, seals secrets and upserts the row, and SaveSubmitted puts the rules of a settings
 * save in front of it. Writes do not touch the cache: it notices them by the write generation and
 * the file's data version.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/generations.hpp"
#include "db/open.hpp"
#include "settings/keys.hpp"
#include "settings/secrets.hpp"

namespace movantra::settings {

namespace {
// Keys that belong to one profile alone, its public garage's switch, slug,
// title and bio: Get and All read them from that profile only, never from
// the profile "default" (whose garage is not every profile's).
bool IsProfileOwnKey(std::string_view key) {
  // A key outside the table is not the profile's own, so it still falls back to "default".
  const auto* k = FindKeyDef(key);
  return k && k->scope == Scope::ProfileOwn;
}
}  // namespace

namespace {

using KeySet = std::set<std::string, std::less<>>;

// Built once, on first use, from the table. A key without a value list has no entry here, which
// Validate takes as no restriction.
const std::map<std::string, std::vector<std::string>, std::less<>>& enumValues() {
  static const auto m = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    for (const auto& k : Keys())
      if (!k.values.empty()) out.emplace(k.key, std::vector<std::string>(k.values.begin(), k.values.end()));
    return out;
  }();
  return m;
}

const std::map<std::string, KeyRange, std::less<>>& numericRanges() {
  static const auto m = [] {
    std::map<std::string, KeyRange, std::less<>> out;
    for (const auto& k : Keys())
      if (k.range) out.emplace(k.key, *k.range);
    return out;
  }();
  return m;
}

// The member pointer picks the flag column, so keysWhere(&KeyDef::secret) gathers the keys whose
// secret flag is set.
KeySet keysWhere(bool KeyDef::* flag) {
  KeySet out;
  for (const auto& k : Keys())
    if (k.*flag) out.emplace(k.key);
  return out;
}

// Matched exactly, so entries are lower case and callers normalise first. ValidateShowcaseSlug
// refuses names under three characters by length before it looks here.
const KeySet& reservedSlugs() {
  static const KeySet s = {"app",     "staging",  "demo",     "www",     "www2",      "admin",      "api",
                           "mail",    "smtp",     "login",    "auth",    "billing",   "support",    "help",
                           "status",  "movantra", "static",   "health",  "grafana",   "localhost",  "g",
                           "u",       "dl",       "mcp",      "root",    "system",    "official",   "team",
                           "staff",   "moderator", "mod",     "security", "me",       "postmaster", "webmaster",
                           "hostmaster", "abuse", "noreply",  "no-reply"};
  return s;
}

// A number as Go's %g writes it: shortest form, exponent from 1e21 or below 1e-4.
std::string formatG(double d) {
  // Handled first because to_chars writes these without an exponent, which the code below relies
  // on finding.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The scientific form is written first only to learn the exponent: 100000 gives "1e+05", so exp
  // is 5 and the fixed form "100000" is returned, while 0.00005 gives exp -5 and stays "5e-05".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  auto e = sci.find('e');
  int exp = 0;
  // from_chars takes a minus but no plus, so a '+' is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 21) {
    int a = exp < 0 ? -exp : exp;
    return fmt::format("{}e{}{:02}", sci.substr(0, e), exp < 0 ? '-' : '+', a);
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, size_t(r.ptr - buf));
}

// Go's strconv.ParseFloat for what the settings hold: decimal or exponent
// notation with an optional sign, "inf" and "nan" in any case.
bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view t = s;
  // from_chars accepts no leading plus, so one is removed here; a second one is refused below.
  if (t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text must be used up, so "3.5x" fails, and so does a number too large for a double.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Decimal whole numbers only: "12.0" stops at the dot and fails, as does a value beyond 64 bits.
// out means nothing when false is returned.
bool parseInt(std::string_view s, int64_t& out) {
  std::string_view t = s;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Brackets with single blanks between, so "a" and "b" give "[a b]".
std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

// tm_year counts from 1900 and tm_mon from 0: March 2026 is 126 and 2, giving "_2026_03". The key
// changes at local midnight on the first, so each month has a row of its own.
std::string monthKey(std::string_view prefix) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{}_{}_{:02}", prefix, tm.tm_year + 1900, tm.tm_mon + 1);
}

}  // namespace

// Built once and kept until the program ends, so callers may hold the reference.
const std::set<std::string, std::less<>>& EditableKeys() {
  static const KeySet s = keysWhere(&KeyDef::editable);
  return s;
}

const std::set<std::string, std::less<>>& SecretKeys() {
  static const KeySet s = keysWhere(&KeyDef::secret);
  return s;
}

bool IsEditable(std::string_view key) { return EditableKeys().contains(key); }
bool IsSecret(std::string_view key) { return SecretKeys().contains(key); }

// Applies the value list and the range, each only where the table gives one; a key with neither
// accepts any text.
Result<void> Validate(std::string_view key, std::string_view value) {
  if (auto it = enumValues().find(key); it != enumValues().end()) {
    const auto& allowed = it->second;
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
      return fail("settings: key {} must be one of {}, got {}", db::quote(key), listText(allowed), db::quote(value));
  }
  if (auto it = numericRanges().find(key); it != numericRanges().end()) {
    double v = 0;
    if (!parseFloat(value, v)) return fail("settings: key {} requires a numeric value, got {}", db::quote(key), db::quote(value));
    // Written as a negated "inside" test so that NaN, which parseFloat accepts and which fails
    // both comparisons, is refused. The bounds themselves pass.
    if (!(v >= it->second.min && v <= it->second.max))
      return fail("settings: key {} must be between {:.2f} and {:.2f}, got {}", db::quote(key), it->second.min,
                  it->second.max, formatG(v));
  }
  return ok();
}

Store::Store(DB& db, std::string_view profileID)
    : db_(&db), profileID_(profileID.empty() ? std::string(kDefaultProfile) : std::string(profileID)) {}

Result<std::string> Store::unseal(std::string_view key, std::string value) const {
  // Both conditions count: a value that merely starts with the prefix under a key that is not
  // secret is returned as it stands.
  if (!IsSecret(key) || !SecretBox::IsSealed(value)) return value;  // old plain values still read
  auto box = CurrentSecretBox();
  if (!box) return fail("settings: key {}: no key to open secrets", db::quote(key));
  // The key is the context here as in Set; sealing and opening must use the same one.
  auto plain = box->Open(value, key);
  if (!plain) return std::unexpected(wrap(plain.error(), fmt::format("settings: key {}", db::quote(key))));
  return plain;
}

namespace {

// The stored values read lately, as they were at one write generation
// (db::writeGeneration) and data version of their file (db::dataVersion):
// every request reads a handful of settings (its locale, the reminder and AI
// switches, ...) that change only when someone saves them, and any commit,
// of this process or of another one, empties the whole table. Only reads on
// the main database's own pools outside a transaction are kept: those see
// every commit as soon as it moves either number. Values are kept as stored
// (secrets sealed); a key with no row is kept as absent.
class ReadCache {
 public:
  // The handle's database when its reads may be kept, else empty.
  static std::optional<std::string> databaseOf(const DB& db) {
    if (db.inTransaction()) return std::nullopt;
    const auto* pool = dynamic_cast<const db::Pool*>(&db);
    if (!pool || (pool->kind() != db::PoolKind::Writer && pool->kind() != db::PoolKind::Reader)) return std::nullopt;
    return pool->path();
  }

  // The kept value (nullopt inside: no row) when it was read at generation
  // and version.
  std::optional<std::optional<std::string>> find(uint64_t generation, uint64_t version, const std::string& name) {
    std::lock_guard lock(mu_);
    // A file not seen before gets version 0 from operator[], which cannot match because version 0
    // has already been turned away. The path is the part of name before the first NUL.
    if (generation != generation_ || version == 0 || versions_[name.substr(0, name.find('\0'))] != version)
      return std::nullopt;
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  void put(uint64_t generation, uint64_t version, std::string name, std::optional<std::string> value) {
    if (version == 0) return;
    std::lock_guard lock(mu_);
    // A slow reader may arrive with a value from before the latest commit; it must not replace
    // newer ones.
    if (generation < generation_) return;
    auto& fileVersion = versions_[name.substr(0, name.find('\0'))];
    // The limits are tested before adding, so the table can pass kMaxBytes by one entry before the
    // next put empties it.
    if (generation > generation_ || fileVersion != version || bytes_ > kMaxBytes || values_.size() >= kMaxValues) {
      // Every file's values go: one table for all is simpler to bound.
      values_.clear();
      bytes_ = 0;
      generation_ = generation;
      fileVersion = version;
      if (versions_.size() > 64) {
        // Clearing ends the life of fileVersion, so this file's version is entered again by name.
        versions_.clear();
        versions_[name.substr(0, name.find('\0'))] = version;
      }
    }
    // Computed before name and value are moved away. Absent rows weigh too: a 40-byte name with no
    // value counts 40 + 0 + 64 = 104.
    const size_t weight = name.size() + (value ? value->size() : 0) + 64;
    // Two threads may have read the same row; the second insert does nothing and must not be
    // counted.
    if (values_.emplace(std::move(name), std::move(value)).second) bytes_ += weight;
  }

 private:
  static constexpr size_t kMaxBytes = size_t(1) << 20;
  static constexpr size_t kMaxValues = 4096;
  std::mutex mu_;
  uint64_t generation_ = 0;
  size_t bytes_ = 0;
  std::unordered_map<std::string, std::optional<std::string>> values_;
  std::unordered_map<std::string, uint64_t> versions_;  // by file: the data version its values were read at
};

// One cache serves every Store in the process, which is why the names in it carry database path
// and profile as well as key.
ReadCache& readCache() {
  static ReadCache c;
  return c;
}

}  // namespace

Result<std::string> Store::Get(std::string_view key) const {
  // Read before the row is: a commit after this point moves it on, so what
  // is read is never kept under a generation it is older than.
  const uint64_t generation = db::writeGeneration();
  const auto database = ReadCache::databaseOf(*db_);
  std::string name;
  uint64_t version = 0;
  if (database) {
    // Taken before the query for the same reason as the generation.
    version = db::dataVersion(*database);
    // The NULs keep the parts apart, so profile "ab" with key "c" differs from "a" with "bc";
    // ReadCache also cuts the path off at the first one.
    name.append(*database).push_back('\0');
    name.append(profileID_).push_back('\0');
    name.append(key);
    if (auto kept = readCache().find(generation, version, name)) {
      if (!*kept) return failKind("not_found", "settings: key {} not found", db::quote(key));
      // Unsealed on each hit, so the clear text stays out of the cache and a replaced box takes
      // effect at once.
      return unseal(key, std::move(**kept));
    }
  }
  // A key of the profile's own never comes from "default".
  const std::string_view fallback = IsProfileOwnKey(key) ? std::string_view(profileID_) : kDefaultProfile;
  // The profile's own row sorts first: with "fr" for the profile and "en" for "default", LIMIT 1
  // leaves "fr". For a key of the profile's own both IN values are the same id, so no other row
  // can match.
  auto v = db_->queryValue<std::string>(
      "SELECT value FROM settings WHERE profile_id IN (?, ?) AND key = ? "
      "ORDER BY CASE WHEN profile_id = ? THEN 0 ELSE 1 END LIMIT 1",
      profileID_, fallback, key, profileID_);
  if (!v) {
    // Only a missing row is remembered as absent; other errors are passed on and the next call
    // asks the database again.
    if (v.error().is(db::kNoRows)) {
      if (database) readCache().put(generation, version, std::move(name), std::nullopt);
      return failKind("not_found", "settings: key {} not found", db::quote(key));
    }
    return std::unexpected(v.error());
  }
  // The cache gets its copy of the stored text before the original is moved into unseal.
  if (database) readCache().put(generation, version, std::move(name), *v);
  return unseal(key, std::move(*v));
}

std::string Store::GetWithDefault(std::string_view key, std::string_view def) const {
  auto v = Get(key);
  return v ? *v : std::string(def);
}

Result<int64_t> Store::GetInt(std::string_view key) const {
  auto v = MOVANTRA_TRY(Get(key));
  int64_t n = 0;
  if (!parseInt(v, n))
    return fail("settings: key {} value {} is not an int: strconv.Atoi: parsing {}: invalid syntax", db::quote(key),
                db::quote(v), db::quote(v));
  return n;
}

Result<double> Store::GetFloat(std::string_view key) const {
  auto v = MOVANTRA_TRY(Get(key));
  double d = 0;
  if (!parseFloat(v, d))
    return fail("settings: key {} value {} is not a float: strconv.ParseFloat: parsing {}: invalid syntax",
                db::quote(key), db::quote(v), db::quote(v));
  return d;
}

// Exactly these twelve spellings count; "yes", "on" and the empty text are errors, not false.
Result<bool> Store::GetBool(std::string_view key) const {
  auto v = MOVANTRA_TRY(Get(key));
  static const std::vector<std::string_view> yes = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string_view> no = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(yes.begin(), yes.end(), v) != yes.end()) return true;
  if (std::find(no.begin(), no.end(), v) != no.end()) return false;
  return fail("settings: key {} value {} is not a bool: strconv.ParseBool: parsing {}: invalid syntax", db::quote(key),
              db::quote(v), db::quote(v));
}

Result<void> Store::Set(std::string_view key, std::string_view value) const {
  if (auto v = Validate(key, value); !v) return v;
  std::string stored(value);
  // An empty secret is stored as it is, so it can be cleared without a key, and unseal returns it
  // unchanged because it lacks the prefix.
  if (IsSecret(key) && !value.empty()) {
    auto box = CurrentSecretBox();
    // Refused rather than stored in the clear.
    if (!box) return fail("settings: key {}: no key to seal secrets", db::quote(key));
    auto sealed = MOVANTRA_TRY(box->Seal(value, key));
    stored = std::move(sealed);
  }
  // The upsert touches this profile's row only; a row of "default" stays as the fallback for other
  // profiles.
  MOVANTRA_TRY(
      db_->exec("INSERT INTO settings (profile_id, key, value, updated_at) VALUES (?, ?, ?, CURRENT_TIMESTAMP) "
                "ON CONFLICT(profile_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                profileID_, key, stored));
  return ok();
}

Result<std::map<std::string, std::string>> Store::All() const {
  // Rows of "default" come first, so the profile's own values overwrite them in the map below.
  // This ordering is what makes the merge right.
  auto rows = MOVANTRA_TRY(
      db_->query("SELECT key, value, profile_id FROM settings WHERE profile_id IN ('default', ?) "
                 "ORDER BY CASE WHEN profile_id = 'default' THEN 0 ELSE 1 END",
                 profileID_));
  std::map<std::string, std::string> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    std::string key, value, owner;
    MOVANTRA_TRY(rows.scan(key, value, owner));
    // Skips what "default" holds of its own, unless this store is the one for "default".
    if (owner != profileID_ && IsProfileOwnKey(key)) continue;
    auto plain = unseal(key, std::move(value));
    // One secret that fails to open becomes empty instead of failing the whole listing.
    out[key] = plain ? std::move(*plain) : std::string();
  }
  return out;
}

// The profile's own row is left out, so saving an unchanged slug again is no conflict.
Result<bool> Store::ShowcaseSlugConflict(std::string_view slug) const {
  auto v = db_->queryValue<std::string>(
      "SELECT profile_id FROM settings WHERE key = 'showcase_slug' AND value = ? COLLATE NOCASE "
      "AND profile_id != ? LIMIT 1",
      slug, profileID_);
  if (v) return true;
  if (v.error().is(db::kNoRows)) return false;
  return std::unexpected(v.error());
}

// Works on ASCII alone, whatever the locale: "  My-Car " becomes "my-car". Blanks inside stay and
// are refused by ValidateShowcaseSlug.
std::string NormalizeShowcaseSlug(std::string_view slug) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!slug.empty() && isSpace(slug.front())) slug.remove_prefix(1);
  while (!slug.empty() && isSpace(slug.back())) slug.remove_suffix(1);
  std::string out(slug);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::pair<std::string, bool> ValidateShowcaseSlug(std::string_view slug) {
  // Empty means no slug; PublicGarageURL then uses the profile id.
  if (slug.empty()) return {"", true};
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Both ends must be a letter or digit, which also keeps slug[i + 1] below inside the text.
  bool pattern = alnum(slug.front()) && alnum(slug.back());
  for (size_t i = 0; pattern && i < slug.size(); ++i) {
    char c = slug[i];
    // In "my--car" the hyphen at index 2 is followed by another, so the slug is invalid.
    if (c == '-') pattern = slug[i + 1] != '-';  // never the last character here
    else pattern = alnum(c);
  }
  if (slug.size() < 3 || slug.size() > 30 || !pattern) return {"invalid", false};
  if (reservedSlugs().contains(slug)) return {"reserved", false};
  return {"", true};
}

std::string PublicGarageURL(DB& db, std::string_view profileID) {
  Store s(db, profileID);
  // Only the exact text "true" switches the garage on, not "1", and a failed read counts as off.
  if (s.GetWithDefault("showcase_enabled", "") != "true") return "";
  auto slug = s.GetWithDefault("showcase_slug", "");
  return "/g/" + (slug.empty() ? s.ProfileID() : slug);
}

Result<bool> SaveSubmitted(const Store& store, std::string_view key, std::string_view value) {
  if (!IsEditable(key)) return failKind("not_editable", "settings: key {} is not editable", db::quote(key));
  // Tested before validation, so a secret field left blank is neither refused nor stored.
  if (IsSecret(key) && value.empty()) return false;
  std::string v(value);
  if (key == "showcase_slug") {
    v = NormalizeShowcaseSlug(v);
    if (auto [reason, ok] = ValidateShowcaseSlug(v); !ok)
      return failKind(reason, "settings: showcase slug {} is {}", db::quote(v), reason);
    // Several profiles may have no slug, so an empty one is not checked for conflicts.
    if (!v.empty()) {
      auto taken = store.ShowcaseSlugConflict(v);
      // A kind of its own lets callers tell a failed lookup from a slug in use.
      if (!taken) return std::unexpected(Error(taken.error().message, "check_failed"));
      if (*taken) return failKind("taken", "settings: showcase slug {} is taken", db::quote(v));
    }
  }
  // Set repeats this check; doing it here gives a refused value its own kind, apart from a failure
  // to seal or write.
  if (auto r = Validate(key, v); !r) return std::unexpected(Error(r.error().message, "invalid_value"));
  MOVANTRA_TRY(store.Set(key, v));
  return true;
}

// Keys stay in the map with empty text, and a secret that was not there is not added.
std::map<std::string, std::string> RedactSecrets(std::map<std::string, std::string> all) {
  for (const auto& k : SecretKeys())
    if (auto it = all.find(k); it != all.end()) it->second.clear();
  return all;
}

std::map<std::string, std::string> WithoutSecrets(std::map<std::string, std::string> all) {
  for (const auto& k : SecretKeys()) all.erase(k);
  return all;
}

std::string OCRUsageKey() { return monthKey("ocr_usage"); }
std::string OCRPagesKey() { return monthKey("ocr_pages"); }
std::string InsightUsageKey() { return monthKey("insight_usage"); }

}  // namespace movantra::settings
