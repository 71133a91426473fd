/*
 * Fills a Config from named variables, read through the EnvLookup that is passed in. The getters
 * share one lookup step, then parse the text where needed and fall back to the caller's default
 * when there is no usable value. Seed, Force and PDFThumbBudget are not set here and keep their
 * initial values from the struct.
 */
#include "config/config.hpp"

#include <cstdlib>

#include "core/flags.hpp"
#include "core/text.hpp"
#include "platform/os.hpp"

namespace movantra::config {
namespace {

// An empty value counts as unset, so a variable cannot blank out a default: LOG_LEVEL set to
// nothing still gives "info".
std::optional<std::string> lookup(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string getEnvString(const EnvLookup& env, std::string_view name, std::string def) {
  auto v = lookup(env, name);
  return v ? *v : def;
}

}  // namespace

// Falls back only when parseInt64 yields no number; no range is applied to the result.
int64_t getEnvInt(const EnvLookup& env, std::string_view name, int64_t def) {
  auto v = lookup(env, name);
  if (!v) return def;
  auto n = parseInt64(*v);
  return n ? *n : def;
}

bool getEnvBool(const EnvLookup& env, std::string_view name, bool def) {
  auto v = lookup(env, name);
  if (!v) return def;
  auto b = parseBool(*v);
  return b ? *b : def;
}

Duration getEnvDuration(const EnvLookup& env, std::string_view name, Duration def) {
  auto v = lookup(env, name);
  if (!v) return def;
  auto d = parseDuration(*v);
  return d ? *d : def;
}

// Returns nullopt when the variable is unset or empty, but an empty list when it holds only commas
// and blanks. "B, a,,b" gives "b", "a": the first occurrence fixes the order.
std::optional<std::vector<std::string>> getEnvEmailSet(const EnvLookup& env, std::string_view name) {
  auto v = lookup(env, name);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  // A view into v, which has to stay alive and unchanged during the loop.
  std::string_view rest = *v;
  while (true) {
    auto comma = rest.find(',');
    // For the last piece comma is npos, and substr then takes all that remains.
    std::string piece(trimSpace(rest.substr(0, comma)));
    // Lower-casing changes ASCII letters only, and comes before the comparison so that repeats
    // differing in case are dropped.
    for (char& c : piece)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    bool seen = false;
    for (const auto& o : out) seen = seen || o == piece;
    if (!piece.empty() && !seen) out.push_back(piece);
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string defaultDBPath(const EnvLookup& env) {
  auto dir = platform::userConfigDir(env);
  // Without the empty check the path would start at the file system root.
  if (!dir || dir->empty()) return "movantra.db";
  return *dir + "/Movantra/movantra.db";
}

Config Load() { return Load(processEnv()); }

Config Load(const EnvLookup& env) {
  Config c;
  // The numeric, boolean, duration and log fallbacks repeat the initial values in Config. Load
  // overwrites those, so a default changed only in the struct has no effect here.
  c.Port = getEnvInt(env, "PORT", 0);
  // The default path is worked out even when DB_PATH is set, since arguments are evaluated before
  // the call.
  c.DBPath = getEnvString(env, "DB_PATH", defaultDBPath(env));
  c.OpenBrowser = getEnvBool(env, "OPEN_BROWSER", true);
  c.DemoMode = getEnvBool(env, "DEMO_MODE", false);
  c.DemoResetInterval = getEnvDuration(env, "DEMO_RESET_INTERVAL", std::chrono::hours(1));
  c.TGPDFDir = getEnvString(env, "MOVANTRA_TG_PDF_DIR", "");
  c.SignupURL = getEnvString(env, "MOVANTRA_SIGNUP_URL", "");
  c.LocaleCookieDomain = getEnvString(env, "LOCALE_COOKIE_DOMAIN", "");
  c.SMTPHost = getEnvString(env, "SMTP_HOST", "");
  c.SMTPPort = getEnvInt(env, "SMTP_PORT", 587);
  c.SMTPUsername = getEnvString(env, "SMTP_USERNAME", "");
  c.SMTPPassword = getEnvString(env, "SMTP_PASSWORD", "");
  c.SMTPFrom = getEnvString(env, "SMTP_FROM", "");
  c.EnvLabel = getEnvString(env, "MOVANTRA_ENV_LABEL", "");
  // Unset and "only commas" both end up as an empty list here.
  c.FeedbackToEmails = getEnvEmailSet(env, "MOVANTRA_FEEDBACK_EMAILS").value_or(std::vector<std::string>{});
  c.EmailDailyCap = getEnvInt(env, "EMAIL_DAILY_CAP", 5000);
  c.EmailPerRecipientHour = getEnvInt(env, "EMAIL_PER_RECIPIENT_HOURLY", 10);
  c.EmailMinInterval = getEnvDuration(env, "EMAIL_MIN_INTERVAL", std::chrono::milliseconds(100));
  c.EmailLogRetentionDays = getEnvInt(env, "EMAIL_LOG_RETENTION_DAYS", 90);
  c.PublicBaseURL = getEnvString(env, "PUBLIC_BASE_URL", "");
  c.PublicAPIKey = getEnvString(env, "MOVANTRA_PUBLIC_API_KEY", "");
  c.ExploreBaseURL = getEnvString(env, "MOVANTRA_EXPLORE_BASE_URL", std::string(kDefaultExploreBaseURL));
  c.DLBaseURL = getEnvString(env, "MOVANTRA_DL_BASE_URL", "");
  c.DLSigningSecret = getEnvString(env, "MOVANTRA_DL_SIGNING_SECRET", "");
  c.UpdateManifestURL = getEnvString(env, "MOVANTRA_UPDATE_MANIFEST_URL", std::string(kDefaultUpdateManifestURL));
  c.LLMBaseURL = getEnvString(env, "MOVANTRA_LLM_BASE_URL", std::string(kDefaultLLMBaseURL));
  c.AstraBaseURL = getEnvString(env, "MOVANTRA_ASTRA_BASE_URL", std::string(kDefaultAstraBaseURL));
  c.OBFCMBaseURL = getEnvString(env, "MOVANTRA_OBFCM_BASE_URL", std::string(kDefaultOBFCMBaseURL));
  c.OperatorContact = getEnvString(env, "MOVANTRA_OPERATOR_CONTACT", std::string(kDefaultOperatorContact));
  c.WikidataSPARQLURL = getEnvString(env, "MOVANTRA_WIKIDATA_SPARQL_URL", std::string(kDefaultWikidataSPARQLURL));
  c.LogFormat = getEnvString(env, "LOG_FORMAT", "text");
  c.LogLevel = getEnvString(env, "LOG_LEVEL", "info");
  return c;
}

}  // namespace movantra::config
