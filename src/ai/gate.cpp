/*
 * Answers whether an AI feature may run and keeps the monthly page counters as text values in one
 * of two settings tables. A request leads to a settings store for the switches and to a usage
 * store for cap and counters, which belongs to the account if there is one. Both usage stores
 * build their writes from the same two SQL expressions, so they count alike. Callers compare usage
 * with the cap before a scan and call consumeOCR after it; as other scans may finish in between,
 * the capped addition applies the cap again while writing.
 */
#include "ai/gate.hpp"

#include "auth/local_auth.hpp"
#include "db/db.hpp"
#include "i18n/i18n.hpp"
#include "model/event.hpp"
#include "settings/account.hpp"

namespace movantra::ai {

namespace {

// The new value of a counter from its current one (CUR), n (?3) and the cap
// (?4).
constexpr std::string_view kAdd = "CAST(CUR AS INTEGER) + ?3";
// With a cap of 10 and n = 4, a current value of 5 becomes 9, 8 becomes 10 and 12 stays 12. The
// CASE is needed for the last one: MIN alone would pull a counter down to a cap that was lowered
// during the month.
constexpr std::string_view kAddCapped =
    "CASE WHEN CAST(CUR AS INTEGER) >= ?4 THEN CAST(CUR AS INTEGER) ELSE MIN(?4, CAST(CUR AS INTEGER) + ?3) END";

// Pass the bare expression, not a finished statement: the search would also hit the first letters
// of CURRENT_TIMESTAMP. It resumes behind the inserted text, so a replacement containing CUR could
// not loop forever.
std::string withCurrent(std::string_view expr, std::string_view current) {
  std::string s(expr);
  for (auto at = s.find("CUR"); at != std::string::npos; at = s.find("CUR", at + current.size()))
    s.replace(at, 3, current);
  return s;
}

// The profile's settings table; reads fall back to the profile "default",
// writes go to the profile's own row.
class ProfileUsage final : public UsageStore {
 public:
  // Keeps only a pointer to the connection, which must outlive this object.
  ProfileUsage(db::Conn& db, std::string_view profileID) : store_(db, profileID), db_(&db) {}
  Result<int64_t> GetInt(std::string_view key) const override { return store_.GetInt(key); }
  Result<void> Set(std::string_view key, std::string_view value) const override { return store_.Set(key, value); }
  Result<void> Add(std::string_view key, int64_t n) const override {
    return upsert(key, kAdd, n, 0);
  }
  Result<void> AddCapped(std::string_view key, int64_t n, int64_t cap) const override {
    return upsert(key, kAddCapped, n, cap);
  }

 private:
  // One statement: the current value (the profile's own, else the default
  // profile's, else 0) goes through expr.
  Result<void> upsert(std::string_view key, std::string_view expr, int64_t n, int64_t cap) const {
    // The own row sorts first, so the default profile's value counts only while the profile has no
    // row for the key. If the default holds 3 and the profile nothing, adding 2 creates an own row
    // with 5; later additions start from that row.
    std::string current =
        "COALESCE((SELECT value FROM settings WHERE profile_id IN (?1, 'default') AND key = ?2 "
        "ORDER BY CASE WHEN profile_id = ?1 THEN 0 ELSE 1 END LIMIT 1), '0')";
    // The INSERT half works on the looked-up value and the UPDATE half on the existing row's value
    // column. Reading and writing in one statement is what keeps simultaneous additions from
    // overwriting each other.
    std::string sql = "INSERT INTO settings (profile_id, key, value, updated_at) VALUES (?1, ?2, CAST(" +
                      withCurrent(expr, current) +
                      " AS TEXT), CURRENT_TIMESTAMP) ON CONFLICT(profile_id, key) DO UPDATE SET value = CAST(" +
                      withCurrent(expr, "value") + " AS TEXT), updated_at = CURRENT_TIMESTAMP";
    // The plain expression has no ?4, so the cap is bound only for the capped one.
    MOVANTRA_TRY(expr == kAdd ? db_->exec(sql, store_.ProfileID(), key, n)
                              : db_->exec(sql, store_.ProfileID(), key, n, cap));
    return ok();
  }

  settings::Store store_;
  db::Conn* db_;
};

// The account's settings table.
class AccountUsage final : public UsageStore {
 public:
  // The id is copied because the SQL needs it at each later write, when the caller's view may be
  // gone; the pool is only pointed to and must outlive this object.
  AccountUsage(db::Pool& pool, std::string_view accountID) : store_(pool, std::string(accountID)), pool_(&pool),
        accountID_(accountID) {}
  Result<int64_t> GetInt(std::string_view key) const override { return store_.GetInt(key); }
  Result<void> Set(std::string_view key, std::string_view value) const override { return store_.Set(key, value); }
  Result<void> Add(std::string_view key, int64_t n) const override {
    return upsert(key, kAdd, n, 0);
  }
  Result<void> AddCapped(std::string_view key, int64_t n, int64_t cap) const override {
    return upsert(key, kAddCapped, n, cap);
  }

 private:
  // Accounts have no default row to fall back on, so a missing counter starts from '0': adding 4
  // under a cap of 10 inserts 4.
  Result<void> upsert(std::string_view key, std::string_view expr, int64_t n, int64_t cap) const {
    std::string sql = "INSERT INTO account_settings (account_id, key, value, updated_at) VALUES (?1, ?2, CAST(" +
                      withCurrent(expr, "'0'") +
                      " AS TEXT), CURRENT_TIMESTAMP) ON CONFLICT(account_id, key) DO UPDATE SET value = CAST(" +
                      withCurrent(expr, "value") +
                      " AS TEXT), updated_at = CURRENT_TIMESTAMP";
    MOVANTRA_TRY(expr == kAdd ? pool_->exec(sql, accountID_, key, n) : pool_->exec(sql, accountID_, key, n, cap));
    return ok();
  }

  settings::AccountStore store_;
  db::Pool* pool_;
  std::string accountID_;
};

int64_t counter(const UsageStore& s, const std::string& key) {
  auto v = s.GetInt(key);
  return v ? *v : 0;
}

}  // namespace

bool aiFeatureOn(const SettingsReader& settings, std::string_view feature) {
  return settings("ai_enabled", "true") == "true" && settings(feature, "true") == "true";
}

bool aiFeatureOn(const settings::Store& settings, std::string_view feature) {
  return aiFeatureOn([&](std::string_view k, std::string_view d) { return settings.GetWithDefault(k, d); }, feature);
}

settings::Store settingsForRequest(const http::Request& req, db::Conn& db) {
  const auth::Profile* p = auth::ProfileFromCtx(req);
  return settings::Store(db, p && !p->ID.empty() ? std::string_view(p->ID) : settings::kDefaultProfile);
}

std::string ocrKey(const settings::Store& settings) { return settings.GetWithDefault("ocr_api_key", ""); }

std::unique_ptr<UsageStore> profileUsageStore(db::Conn& db, std::string_view profileID) {
  return std::make_unique<ProfileUsage>(db, profileID);
}

std::unique_ptr<UsageStore> accountUsageStore(db::Pool& pool, std::string_view accountID) {
  return std::make_unique<AccountUsage>(pool, accountID);
}

// The account goes first, so all profiles of one account share its counters and its cap.
std::unique_ptr<UsageStore> usageStoreForRequest(const http::Request& req, db::Pool& pool) {
  const auth::Profile* p = auth::ProfileFromCtx(req);
  if (p && p->AccountID && !p->AccountID->empty()) return accountUsageStore(pool, *p->AccountID);
  return profileUsageStore(pool, p && !p->ID.empty() ? std::string_view(p->ID) : settings::kDefaultProfile);
}

// A stored 0 is returned as 0 and not replaced by the default.
int64_t effectiveOCRCap(const UsageStore& s) {
  auto v = s.GetInt("ocr_monthly_cap");
  return v ? *v : kDefaultOCRCap;
}

int64_t getMonthlyUsage(const UsageStore& s) { return counter(s, settings::OCRUsageKey()); }
int64_t pagesProcessed(const UsageStore& s) { return counter(s, settings::OCRPagesKey()); }

// Adds without regard to the cap; consumeOCR uses AddCapped on the same key instead.
Result<void> incrementMonthlyUsage(const UsageStore& s, int64_t n) {
  return s.Add(settings::OCRUsageKey(), n <= 0 ? 1 : n);
}

Result<void> incrementPagesProcessed(const UsageStore& s, int64_t n) {
  return s.Add(settings::OCRPagesKey(), n <= 0 ? 1 : n);
}

// With usage at 8, a cap of 10 and 5 pages, the processed count rises by 5 and the usage to 10. A
// cap of 0 or less leaves the usage untouched. The two additions are separate statements: if the
// second fails, the first is not undone here, and the event is published only after both went
// through.
Result<void> consumeOCR(const UsageStore& s, int64_t cap, int64_t pages, bus::EventBus* bus) {
  int64_t n = pages < 1 ? 1 : pages;
  if (auto r = incrementPagesProcessed(s, n); !r) return r;
  if (cap > 0)
    if (auto r = s.AddCapped(settings::OCRUsageKey(), n, cap); !r) return r;
  if (bus) {
    model::Event ev;
    ev.Type = "ocr.usage";
    bus->Publish(ev);
  }
  return ok();
}

std::string ocrQuotaMsg(const http::Request& req, int64_t used, int64_t cap) {
  return i18n::FromCtx(req).Tf("ocr.err.cap_reached", {{"Used", std::to_string(used)}, {"Cap", std::to_string(cap)}});
}

}  // namespace movantra::ai
