#pragma once
// The process-wide configuration: filled once at start from the environment
// with built-in defaults, then overridden by command-line flags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/env.hpp"

namespace movantra::config {

struct Config {
  int64_t Port = 0;
  std::string DBPath;
  bool Seed = false;
  bool Force = false;
  bool OpenBrowser = true;
  bool DemoMode = false;
  Duration DemoResetInterval = std::chrono::hours(1);
  std::string TGPDFDir;
  std::string SignupURL;
  std::string LocaleCookieDomain;
  std::string SMTPHost;
  int64_t SMTPPort = 587;
  std::string SMTPUsername;
  std::string SMTPPassword;
  std::string SMTPFrom;
  std::string EnvLabel;
  std::vector<std::string> FeedbackToEmails;
  int64_t EmailDailyCap = 5000;
  int64_t EmailPerRecipientHour = 10;
  Duration EmailMinInterval = std::chrono::milliseconds(100);
  int64_t EmailLogRetentionDays = 90;
  // How long an uploaded PDF may take to have its pages counted and its
  // first page drawn as its intake card's picture, together: pages not
  // counted by then refuse the file, a page not drawn leaves the card with
  // the PDF sign. Not read from the environment: only the tests of a loaded
  // machine set it longer.
  Duration PDFThumbBudget = std::chrono::seconds(3);
  std::string PublicBaseURL;
  std::string PublicAPIKey;
  // The public reference-data website the public MCP answers link to.
  std::string ExploreBaseURL;
  std::string DLBaseURL;
  std::string DLSigningSecret;
  std::string UpdateManifestURL;
  std::string LLMBaseURL;
  // The open-data mirror: the roads office's archive, the EU folder of the
  // real-world consumption files, and the operator's contact address that
  // the mirror's requests carry in their User-Agent.
  std::string AstraBaseURL;
  std::string OBFCMBaseURL;
  std::string OperatorContact;
  // The SPARQL query address the rarity build asks for production figures.
  std::string WikidataSPARQLURL;
  std::string LogFormat = "text";
  std::string LogLevel = "info";
};

inline constexpr std::string_view kDefaultExploreBaseURL = "https://movantra.ch";
inline constexpr std::string_view kDefaultUpdateManifestURL = "https://movantra.ch/version.json";
inline constexpr std::string_view kDefaultAstraBaseURL = "https://opendata.astra.admin.ch/ivzod";
inline constexpr std::string_view kDefaultOBFCMBaseURL =
    "https://code.europa.eu/jrc-legent/legent-data/-/raw/main/OBFCM/light_duty_vehicles";
inline constexpr std::string_view kDefaultOperatorContact = "opendata@movantra.ch";
inline constexpr std::string_view kDefaultWikidataSPARQLURL = "https://query.wikidata.org/sparql";
// The language-model provider's API (OCR and chat completions).
inline constexpr std::string_view kDefaultLLMBaseURL = "https://api.mistral.ai";

// Fills a Config from the environment. Never fails: a value that does not
// parse leaves the default in place.
Config Load();
Config Load(const EnvLookup& env);

int64_t getEnvInt(const EnvLookup& env, std::string_view name, int64_t def);
bool getEnvBool(const EnvLookup& env, std::string_view name, bool def);
Duration getEnvDuration(const EnvLookup& env, std::string_view name, Duration def);
// Splits at commas, trims, lower-cases, drops empties and repeats.
std::optional<std::vector<std::string>> getEnvEmailSet(const EnvLookup& env, std::string_view name);

// <user configuration directory>/Movantra/movantra.db, or "movantra.db" in the
// working directory when there is no configuration directory.
std::string defaultDBPath(const EnvLookup& env);

}  // namespace movantra::config
