#pragma once
// Whether an AI feature may run for the acting profile, and the monthly page
// counters of document reading against the user's cap.
//
//   auto s = ai::settingsForRequest(req, *writer);
//   if (!ai::aiFeatureOn(s, "ai_ocr") || ai::ocrKey(s).empty()) return refuse();
//   auto usage = ai::usageStoreForRequest(req, *writer);
//   int64_t cap = ai::effectiveOCRCap(*usage);
//   if (ai::getMonthlyUsage(*usage) >= cap) return refuse(ai::ocrQuotaMsg(req, used, cap));
//   ... scan ...
//   if (auto r = ai::consumeOCR(*usage, cap, pages, bus.get()); !r) log::Error(...);
//
// Counters change in one statement each, so scans that finish together lose
// no pages.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bus/bus.hpp"
#include "core/error.hpp"
#include "http/http.hpp"
#include "settings/settings.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::ai {

// Reads a setting with a default.
using SettingsReader = std::function<std::string(std::string_view key, std::string_view def)>;

// True only when ai_enabled and the feature's own key both read exactly
// "true"; an unset key counts as "true".
bool aiFeatureOn(const SettingsReader& settings, std::string_view feature);
bool aiFeatureOn(const settings::Store& settings, std::string_view feature);

// The settings of the request's profile ("default" without one).
settings::Store settingsForRequest(const http::Request& req, db::Conn& db);
// The stored API key, "" when there is none or it cannot be read.
std::string ocrKey(const settings::Store& settings);

// Where the counters and the cap live: the account's settings when the
// profile belongs to an account, else the profile's own settings (which
// read the profile "default" for a key the profile lacks).
class UsageStore {
 public:
  virtual ~UsageStore() = default;
  virtual Result<int64_t> GetInt(std::string_view key) const = 0;
  virtual Result<void> Set(std::string_view key, std::string_view value) const = 0;
  // Adds n to the counter in one statement; an absent or unreadable value
  // counts as 0.
  virtual Result<void> Add(std::string_view key, int64_t n) const = 0;
  // Adds n but never past cap, in one statement; a counter already at or
  // above cap stays as it is.
  virtual Result<void> AddCapped(std::string_view key, int64_t n, int64_t cap) const = 0;
};

std::unique_ptr<UsageStore> profileUsageStore(db::Conn& db, std::string_view profileID);
std::unique_ptr<UsageStore> accountUsageStore(db::Pool& pool, std::string_view accountID);
std::unique_ptr<UsageStore> usageStoreForRequest(const http::Request& req, db::Pool& pool);

inline constexpr int64_t kDefaultOCRCap = 10;
// ocr_monthly_cap, or 10 when it is absent or unreadable.
int64_t effectiveOCRCap(const UsageStore& s);
// The counters of the current local month, 0 when absent or unreadable.
int64_t getMonthlyUsage(const UsageStore& s);
int64_t pagesProcessed(const UsageStore& s);
// Add n (1 when n is 0 or less).
Result<void> incrementMonthlyUsage(const UsageStore& s, int64_t n);
Result<void> incrementPagesProcessed(const UsageStore& s, int64_t n);

// Books the pages of one finished scan: all of them as processed, and as
// many as the cap leaves room for as monthly usage; then publishes
// "ocr.usage" when there is a bus.
Result<void> consumeOCR(const UsageStore& s, int64_t cap, int64_t pages, bus::EventBus* bus);

// "Monthly scan limit reached (used/cap). ..." in the request's language.
std::string ocrQuotaMsg(const http::Request& req, int64_t used, int64_t cap);

}  // namespace movantra::ai
