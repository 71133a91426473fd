// Every message key the program names in its sources exists in each of the
// four embedded catalogues. The sources are read as they are at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "embed/embed.hpp"
#include "i18n/catalogue.hpp"
#include "i18n/labels.hpp"

using namespace movantra;
using namespace movantra::i18n;

namespace {

using Catalogues = std::map<std::string, Catalogue, std::less<>>;

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "area.name" or "area.group.name": lower-case words joined by dots.
bool keyShaped(std::string_view s, bool prefix) {
  if (prefix) {
    if (!s.ends_with('.')) return false;
    s.remove_suffix(1);
  }
  if (s.empty() || !(s.front() >= 'a' && s.front() <= 'z')) return false;
  bool dot = false;
  char last = 0;
  for (char c : s) {
    bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (c == '.') {
      if (last == '.') return false;
      dot = true;
    } else if (!word) {
      return false;
    }
    last = c;
  }
  return last != '.' && (dot || prefix);
}

// A key the sources name: a whole key, or a prefix to which the code
// appends a code at run time.
struct Named {
  std::string text;
  bool prefix = false;
  std::string where;  // file:line
};

// The string literals of a C++ source that name keys, comments skipped. A
// literal names a key when it is the first argument of T( or Tf(, or when it
// is key-shaped and begins with the area of a catalogue key (key tables,
// conditional keys); notKeys are key-shaped names of other things.
std::vector<Named> namedKeys(std::string_view src, std::string_view file, const std::set<std::string>& areas,
                             const std::set<std::string, std::less<>>& notKeys) {
  std::vector<Named> out;
  int line = 1;
  auto calledByT = [&](size_t at) {
    size_t i = at;
    while (i > 0 && (src[i - 1] == ' ' || src[i - 1] == '\t' || src[i - 1] == '\n')) --i;
    if (i == 0 || src[i - 1] != '(') return false;
    size_t end = --i;
    while (i > 0 && identChar(src[i - 1])) --i;
    std::string_view name = src.substr(i, end - i);
    return name == "T" || name == "Tf";
  };
  // Bus event types ("car.updated") look like keys: a literal handed to a
  // publish call or assigned to an event's Type is none.
  auto eventType = [&](size_t at) {
    size_t i = at;
    while (i > 0 && (src[i - 1] == ' ' || src[i - 1] == '\t' || src[i - 1] == '\n')) --i;
    if (i == 0) return false;
    if (src[i - 1] == '=') {
      size_t j = i - 1;
      while (j > 0 && src[j - 1] == ' ') --j;
      size_t end = j;
      while (j > 0 && identChar(src[j - 1])) --j;
      return src.substr(j, end - j) == "Type";
    }
    if (src[i - 1] != '(') return false;
    size_t end = --i;
    while (i > 0 && identChar(src[i - 1])) --i;
    std::string name(src.substr(i, end - i));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return name.find("publish") != std::string::npos;
  };
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '\n') {
      ++line;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
      --i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      auto end = src.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      line += int(std::count(src.begin() + i, src.begin() + end, '\n'));
      i = end + 1;
    } else if (c == '\'' && (i == 0 || !identChar(src[i - 1]))) {
      for (++i; i < src.size() && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
    } else if (c == '"' && i > 0 && src[i - 1] == 'R') {
      auto open = src.find('(', i);
      if (open == std::string_view::npos) break;
      std::string close = ")" + std::string(src.substr(i + 1, open - i - 1)) + "\"";
      auto end = src.find(close, open);
      if (end == std::string_view::npos) break;
      line += int(std::count(src.begin() + i, src.begin() + end, '\n'));
      i = end + close.size() - 1;
    } else if (c == '"') {
      size_t start = i + 1;
      for (++i; i < src.size() && src[i] != '"'; ++i)
        if (src[i] == '\\') ++i;
      std::string_view text = src.substr(start, i - start);
      bool whole = keyShaped(text, false), prefix = !whole && keyShaped(text, true);
      if (!whole && !prefix) continue;
      if (notKeys.contains(text) || eventType(start - 1)) continue;
      std::string area(text.substr(0, text.find('.')));
      if (calledByT(start - 1) || areas.contains(area))
        out.push_back({std::string(text), prefix, std::string(file) + ":" + std::to_string(line)});
    }
  }
  return out;
}

struct Family {
  std::string prefix;
  std::vector<std::string> codes;
};

// One line per fault: a named key that a language lacks, a prefix that is
// neither a known family nor an open one, a family code without its text.
std::vector<std::string> missingTexts(const std::vector<Named>& named, const Catalogues& cats,
                                      const std::vector<Family>& families,
                                      const std::set<std::string, std::less<>>& openPrefixes) {
  std::set<std::string> out;
  auto require = [&](const std::string& key, const std::string& where) {
    for (std::string_view lang : {"de", "fr", "it", "en"}) {
      auto c = cats.find(lang);
      if (c == cats.end() || !c->second.messages.contains(key))
        out.insert(fmt::format("{}: key {} missing in {}", where, key, lang));
    }
  };
  for (const auto& f : families)
    for (const auto& code : f.codes) require(f.prefix + code, "family " + f.prefix);
  for (const auto& n : named) {
    if (!n.prefix) {
      require(n.text, n.where);
      continue;
    }
    bool known = openPrefixes.contains(n.text) ||
                 std::any_of(families.begin(), families.end(), [&](const Family& f) { return f.prefix == n.text; });
    if (!known) out.insert(fmt::format("{}: prefix {} has no known code list", n.where, n.text));
  }
  return {out.begin(), out.end()};
}

std::set<std::string> areasOf(const Catalogues& cats) {
  std::set<std::string> out;
  for (const auto& [lang, c] : cats)
    for (const auto& [key, m] : c.messages) out.insert(key.substr(0, key.find('.')));
  return out;
}

// Key-shaped names that are no message keys: request-context slots.
// Key-shaped names of other things: request values, event-type prefixes of
// the live regions' interests, and the verbs of the assistant's audit records.
const std::set<std::string, std::less<>> kNotKeys = {"ai.state", "auth.profile", "auth.impersonation", "car.",
                                                     "entry.", "entries.", "document.", "import.csv", "import.tankbuch",
                                                     "car.shared", "car.unshared", "car.created", "battery.added",
                                                     "battery.deleted", "mcp.read", "mcp.denied", "mcp.write"};

// Prefixes whose codes come from lists kept with the views that use them.
const std::set<std::string, std::less<>> kOpenPrefixes = {
    "vehicle.group.", "vehicle.body.",     "comparison.metric.", "comparison.seg.",
    "toggle.desc.",   "trip.record.",      "cantontax.note.",    "cantontax.field.",
    // The history dialog names a column from the catalogue where it has a
    // text and falls back to the column's own name.
    "history.field.",
};

// The families the code builds from known code lists.
std::vector<Family> knownFamilies() {
  std::vector<Family> out;
  for (const auto& f : LabelFamilies()) out.push_back({std::string(f.prefix), {f.codes.begin(), f.codes.end()}});
  // The entities and verbs the audit log records; verbs with their "." as "_".
  out.push_back({"history.entity.",
                 {"car", "entry", "charge", "car_share", "interval", "battery", "valuation", "impairment",
                  "service_record", "service_interval", "recurring_charge", "battery_reading"}});
  out.push_back({"history.verb.",
                 {"create", "update", "delete", "dispose", "reactivate", "grant", "revoke", "import_csv",
                  "import_tankbuch", "booklet_scan", "plate_group", "publish"}});
  // The evidence levels of a service visit.
  out.push_back({"cardetail.serviceheft.provenance.", {"stamped", "invoice", "self_reported"}});
  // The codes of the plate-group check.
  out.push_back({"plategroup.warn.",
                 {"plate_group_owner", "plate_group_canton", "plate_group_mixed_kind", "plate_group_size"}});
  // Tyre-set presets and the reasons an entry is not counted.
  out.push_back({"cardetail.entry.tyre_preset.", {"summer", "winter", "allseason", "spike"}});
  out.push_back({"cardetail.journal.excl.", {"prior_owner", "out_of_window", "redundant_buy"}});
  // The cantons of the car form's inspection canton.
  out.push_back({"car_form.canton.", {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
                                      "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"}});
  // Badge titles by series: the tiered series fill in a figure, the one-off badges have a name.
  out.push_back({"achv.",
                 {"car_km", "car_odo", "fleet_km", "car_years", "fleet_count", "full_logbook.name",
                  "serviceheft_clean.name", "well_maintained.name", "ev_owner.name", "held_value.name",
                  "rare_collectible.name"}});
  // The bases and components of the vehicle-tax engine's results.
  out.push_back({"cantontax.basis.",
                 {"displacement", "weight", "power", "displacement_weight", "weight_power", "co2", "weight_co2",
                  "weight_power_co2", "payload", "displacement_payload", "seats", "displacement_euro", "weight_euro",
                  "flat"}});
  out.push_back({"cantontax.component.",
                 {"hubraum", "gewicht", "leistung", "co2", "co2_zuschlag", "co2_bonus_malus", "oeko_rabatt", "veteran",
                  "formel", "grundpauschale", "steuer_ps", "leergewicht_zuschlag", "steuerzuschlag", "nutzlast",
                  "sitzplaetze", "psva"}});
  // The kinds of stored documents.
  out.push_back({"documents.kind.", {"insurance", "licence", "contract", "warranty", "vignette", "other", "ausweis",
                                     "photo", "invoice", "booklet"}});
  // The cost blocks the cost narrative names.
  out.push_back({"cardetail.insight.driver.", {"depreciation", "fixed", "energy", "workshop", "capital"}});
  // The secret settings a restored database may hold, and the delivery-log statuses.
  out.push_back({"restore.secret.", {"ocr_api_key", "smtp_password", "backup_secret_access_key", "routing_key"}});
  out.push_back({"settings.mail.status.",
                 {"sent", "failed", "suppressed_daily", "suppressed_recipient", "suppressed_queue_full"}});
  // Month abbreviations by month number.
  out.push_back({"month_short.", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}});
  return out;
}

std::string joinedKeys(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CatalogueKeys, ScannerFindsNamedKeysAndReportsTheMissingOnes) {
  std::vector<embed::File> files = {
      {"i18n/de/a.json", R"({"nav.home": "Start", "nav.cars": "Fahrzeuge", "kind.fuel": "Treibstoff"})"},
      {"i18n/fr/a.json", R"({"nav.home": "Accueil", "kind.fuel": "Carburant"})"},
      {"i18n/it/a.json", R"({"nav.home": "Home", "nav.cars": "Veicoli", "kind.fuel": "Carburante"})"},
      {"i18n/en/a.json", R"({"nav.home": "Home", "nav.cars": "Vehicles", "kind.fuel": "Fuel"})"},
  };
  auto cats = ParseCatalogues(files);
  ASSERT_TRUE(cats) << cats.error().message;
  std::string_view src = R"src(
    // t.T("nav.commented_out") is no use of a key
    /* nor is "nav.block" */
    constexpr Row kNav[] = {{"/", "nav.home"}, {"/cars", "nav.cars"}};
    h.el("h2", {}, t.T("gone.title"));
    auto s = loc.Tf( "gone.count", data);
    std::string e = "ui.car.edit";     // an event type, no area of the catalogues
    publish("nav.updated", id); ev.Type = "nav.deleted";
    auto q = R"(SELECT "nav.raw" FROM x)";
    char quote = '"'; int n = 1'000;
    auto k = loc.T("kind." + code);
    auto v = loc.T("verb." + code);
  )src";
  auto named = namedKeys(src, "x.cpp", areasOf(*cats), kNotKeys);
  std::vector<std::string> texts;
  for (const auto& n : named) texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"nav.home", "nav.cars", "gone.title", "gone.count", "kind.", "verb."}));
  EXPECT_EQ(named[2].where, "x.cpp:5");

  auto problems = missingTexts(named, *cats, {{"kind.", {"fuel", "tyres"}}}, {});
  EXPECT_EQ(joinedKeys(problems),
            "family kind.: key kind.tyres missing in de\n"
            "family kind.: key kind.tyres missing in en\n"
            "family kind.: key kind.tyres missing in fr\n"
            "family kind.: key kind.tyres missing in it\n"
            "x.cpp:12: prefix verb. has no known code list\n"
            "x.cpp:4: key nav.cars missing in fr\n"
            "x.cpp:5: key gone.title missing in de\n"
            "x.cpp:5: key gone.title missing in en\n"
            "x.cpp:5: key gone.title missing in fr\n"
            "x.cpp:5: key gone.title missing in it\n"
            "x.cpp:6: key gone.count missing in de\n"
            "x.cpp:6: key gone.count missing in en\n"
            "x.cpp:6: key gone.count missing in fr\n"
            "x.cpp:6: key gone.count missing in it\n");
}

TEST(CatalogueKeys, EveryKeyTheSourcesNameHasItsTextInEachLanguage) {
  auto cats = ParseCatalogues(embed::WithPrefix("i18n/"));
  ASSERT_TRUE(cats) << cats.error().message;
  auto areas = areasOf(*cats);
  std::filesystem::path root = std::filesystem::path(MOVANTRA_SOURCE_DIR) / "src";
  std::vector<Named> named;
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".inc")) continue;
    ++files;
    auto found = namedKeys(readFile(e.path()), std::filesystem::relative(e.path(), root).string(), areas, kNotKeys);
    named.insert(named.end(), found.begin(), found.end());
  }
  ASSERT_GT(files, 50u);
  ASSERT_GT(named.size(), 100u) << "the scan sees the keys of the pages";
  auto problems = missingTexts(named, *cats, knownFamilies(), kOpenPrefixes);
  EXPECT_TRUE(problems.empty()) << joinedKeys(problems);
  // Each open prefix is still used, so the list stays small and true.
  for (const auto& p : kOpenPrefixes)
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const Named& n) { return n.text == p; })) << p;
}

}  // namespace
