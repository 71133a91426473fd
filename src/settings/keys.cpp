#include "settings/keys.hpp"

namespace movantra::settings {

namespace {

using VT = ValueType;
using SC = Scope;

constexpr std::string_view kOnOff[] = {"true", "false"};
constexpr std::string_view kLocales[] = {"de", "fr", "it", "en"};
constexpr std::string_view kCadences[] = {"daily", "weekly", "monthly"};
constexpr std::span<const std::string_view> kAny{};

constexpr KeyRange kFraction{0, 1};
constexpr KeyRange kHour{0, 24};
constexpr std::nullopt_t kNone = std::nullopt;

constexpr bool kPage = true, kEditable = true, kSecret = true;

// key, type, values, range, seeded, absent, page start, scope, editable, secret
constexpr KeyDef kKeys[] = {
    // cost calculation
    {"depreciation_year1_drop", VT::Number, kAny, kFraction, "0.20", "0.20", kPage, SC::PerProfile, kEditable, false},
    {"depreciation_annual_rate", VT::Number, kAny, kFraction, "0.10", "0.10", kPage, SC::PerProfile, kEditable, false},
    {"depreciation_ev_factor", VT::Number, kAny, KeyRange{1, 2}, "1.25", "1.25", kPage, SC::PerProfile, kEditable,
     false},
    {"imputed_interest_rate", VT::Number, kAny, kFraction, "0.03", "0.03", false, SC::PerProfile, kEditable, false},
    {"depreciation_rate", VT::Number, kAny, kFraction, "0.15", kNone, false, SC::PerProfile, kEditable, false},
    {"default_currency", VT::Text, kAny, kNone, "CHF", "CHF", false, SC::PerProfile, kEditable, false},
    {"default_fuel_price", VT::Number, kAny, kNone, kNone, "0", false, SC::PerProfile, kEditable, false},
    {"default_electricity_price", VT::Number, kAny, kNone, kNone, "0", false, SC::PerProfile, kEditable, false},
    // trip log
    {"trip_keep_track", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::PerProfile, kEditable, false},
    {"work_hours_start", VT::Whole, kAny, kHour, kNone, "6", kPage, SC::PerProfile, kEditable, false},
    {"work_hours_end", VT::Whole, kAny, kHour, kNone, "19", kPage, SC::PerProfile, kEditable, false},
    {"routing_url", VT::Text, kAny, kNone, kNone, "", kPage, SC::PerProfile, kEditable, false},
    {"routing_key", VT::Text, kAny, kNone, kNone, "", false, SC::PerProfile, kEditable, kSecret},
    // AI and document reading
    {"ai_enabled", VT::Boolean, kAny, kNone, "true", "true", kPage, SC::PerProfile, kEditable, false},
    {"ai_ocr", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"ai_booklet", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"ai_tankbuch", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"ai_insight", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"ocr_store_source", VT::Boolean, kAny, kNone, kNone, "false", kPage, SC::PerProfile, kEditable, false},
    {"ocr_provider", VT::Text, kAny, kNone, "mistral", "mistral", false, SC::PerProfile, kEditable, false},
    {"ocr_api_key", VT::Text, kAny, kNone, "", "", false, SC::PerProfile, kEditable, kSecret},
    {"ocr_monthly_cap", VT::Whole, kAny, KeyRange{1, 500}, "10", "10", false, SC::PerProfile, kEditable, false},
    // public garage
    {"showcase_enabled", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::ProfileOwn, kEditable, false},
    {"showcase_slug", VT::Text, kAny, kNone, kNone, "", kPage, SC::ProfileOwn, kEditable, false},
    {"showcase_title", VT::Text, kAny, kNone, kNone, "", kPage, SC::ProfileOwn, kEditable, false},
    {"showcase_bio", VT::Text, kAny, kNone, kNone, "", kPage, SC::ProfileOwn, kEditable, false},
    {"showcase_show_costs", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::PerProfile, kEditable, false},
    {"showcase_show_badges", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::PerProfile, kEditable, false},
    {"showcase_show_timeline", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::PerProfile, kEditable, false},
    // language and reminders
    {"remind_mfk", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"remind_service", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"remind_payment", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"remind_document", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"notify_reminders", VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::PerProfile, kEditable, false},
    {"locale", VT::Choice, kLocales, kNone, kNone, kNone, false, SC::PerProfile, kEditable, false},
    {"notify_nurture", VT::Boolean, kOnOff, kNone, kNone, kNone, false, SC::PerProfile, kEditable, false},
    {"reminder_horizon_days", VT::Whole, kAny, kNone, kNone, "30", false, SC::PerProfile, kEditable, false},
    {"reminder_digest_cadence", VT::Choice, kCadences, kNone, kNone, "weekly", false, SC::PerProfile, kEditable, false},
    {"notify_email", VT::Text, kAny, kNone, kNone, "", false, SC::PerProfile, kEditable, false},
    // mail, server, backup and updates
    {"backup_force_path_style", VT::Boolean, kOnOff, kNone, kNone, "false", kPage, SC::Installation, kEditable, false},
    {kUpdateCheckEnabled, VT::Boolean, kOnOff, kNone, kNone, "true", kPage, SC::Installation, kEditable, false},
    {"smtp_host", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"smtp_port", VT::Whole, kAny, kNone, kNone, "587", false, SC::Installation, kEditable, false},
    {"smtp_username", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"smtp_password", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, kSecret},
    {"smtp_from", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"public_url", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"backup_bucket", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"backup_endpoint", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"backup_region", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"backup_access_key_id", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, false},
    {"backup_secret_access_key", VT::Text, kAny, kNone, kNone, "", false, SC::Installation, kEditable, kSecret},
    // written by the program or only read: never by a settings save
    {"backup_retention_days", VT::Whole, kAny, kNone, kNone, "30", false, SC::Installation, false, false},
    {"backup_snapshot_interval_hours", VT::Whole, kAny, kNone, kNone, "24", false, SC::Installation, false, false},
    {"backup_reminder_days", VT::Whole, kAny, kNone, kNone, "14", false, SC::Installation, false, false},
    {"backup_last_download_at", VT::Time, kAny, kNone, kNone, kNone, false, SC::Installation, false, false},
    {"backup_last_integrity_at", VT::Time, kAny, kNone, kNone, kNone, false, SC::Installation, false, false},
    {"backup_last_integrity_ok", VT::Boolean, kAny, kNone, kNone, kNone, false, SC::Installation, false, false},
    {"last_reminder_digest_at", VT::Time, kAny, kNone, kNone, kNone, false, SC::PerProfile, false, false},
};

}  // namespace

std::span<const KeyDef> Keys() { return kKeys; }

const KeyDef* FindKeyDef(std::string_view key) {
  for (const auto& k : kKeys)
    if (k.key == key) return &k;
  return nullptr;
}

bool IsInstallationKey(std::string_view key) {
  if (const auto* k = FindKeyDef(key)) return k->scope == Scope::Installation;
  return key.starts_with("smtp_") || key.starts_with("backup_");
}

}  // namespace movantra::settings
