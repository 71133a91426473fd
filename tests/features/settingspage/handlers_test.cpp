// The settings handlers on their own: which saves publish "settings.changed",
// who may change what acts for the whole installation, the sender check, and
// the page in demo mode, which opens no live stream.
#include <gtest/gtest.h>

#include "auth/local_auth.hpp"
#include "bus/bus.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/settingspage/handlers.hpp"
#include "i18n/i18n.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::settingspage {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;
using movantra::testing::TempDir;

// The receiver subscribes before any test body runs, so no event of a save is missed. Declaration
// order matters: the pool needs dir, and the subscription needs both bus and ctx.
struct Fixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::Pool> db = *db::Open(dir.file("movantra.db"));
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver events = bus->SubscribeInternal(ctx);

  void SetUp() override { ASSERT_TRUE(movantra::settings::ConfigureSecrets(dir.file("movantra.db"))); }
  // The context is cancelled first, which ends the subscription, and then the pool is closed.
  void TearDown() override {
    ctx.cancel();
    (void)db->close();
  }
  // Calls the handler without a router, so the key is given twice: in the target and as the path
  // parameter. No profile is set on the request; such a save lands in the settings of "default",
  // where the tests read it back. No language is set either.
  Recorder save(const Handlers& h, const std::string& route, const std::string& key, const std::string& body) {
    auto req = makeRequest("POST", "/api/settings/" + route + "/" + key);
    req.pathParams = {{"key", key}};
    req.body = body;
    Recorder w;
    if (route == "toggle") h.ToggleSetting(req, w);
    else h.SaveSettingField(req, w);
    return w;
  }
  // Drains the queue, so each call covers only the time since the last one. Events of other types
  // are removed without being counted.
  int published() {
    int n = 0;
    while (auto ev = events->tryPop()) n += ev->Type == "settings.changed";
    return n;
  }
};

// A field save the disk cannot take is named as such in the user's
// language, never "invalid value", and stores and publishes nothing.
TEST_F(Fixture, AFullDiskIsNamedAndNothingIsSaved) {
  // The test compares German text, so the translations must be loaded before the first localizer
  // is used.
  i18n::ensureBundle();
  Handlers h({.db = db, .bus = bus});
  // Counts long values only. The key sent below has 65,536 characters, so a row that got through
  // would raise this number, whatever else the table holds.
  const auto before = db->queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE length(value) > 1000");
  auto pages = db->queryValue<int64_t>("PRAGMA page_count");
  ASSERT_TRUE(pages && before);
  // The database may not grow: the way SQLite meets a full disk.
  ASSERT_TRUE(db->exec("PRAGMA max_page_count = " + std::to_string(*pages)));
  auto req = makeRequest("POST", "/api/settings/field/ocr_api_key");
  req.pathParams = {{"key", "ocr_api_key"}};
  // The value has to be this large: a short one could still fit into free space on existing pages
  // and would be saved despite the limit.
  req.body = R"({"ocr_api_key":")" + std::string(64 * 1024, 'k') + R"("})";
  i18n::WithLocalizer(req, i18n::Localizer("de"));
  Recorder w;
  h.SaveSettingField(req, w);
  EXPECT_NE(w.body.find("Speicher voll: nichts wurde gespeichert."), std::string::npos) << w.body.substr(0, 400);
  EXPECT_EQ(w.body.find(i18n::Localizer("de").T("settings.save.invalid_value")), std::string::npos);
  EXPECT_EQ(published(), 0);
  // The limit is lifted again before the final count, which must equal the one taken at the start.
  ASSERT_TRUE(db->exec("PRAGMA max_page_count = 1073741823"));
  EXPECT_EQ(*db->queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE length(value) > 1000"), *before);
}

TEST_F(Fixture, OnlyAStoredValuePublishesTheChange) {
  Handlers h({.db = db, .bus = bus});
  struct Case {
    const char* route;
    const char* key;
    const char* body;
    int events;
  } cases[] = {
      {"field", "ocr_api_key", R"({"ocr_api_key":"k-1"})", 1},
      {"field", "ocr_api_key", R"({"ocr_api_key":""})", 0},       // an empty secret is ignored
      {"field", "ocr_monthly_cap", R"({"ocr_monthly_cap":"0"})", 0},  // refused
      {"field", "backup_retention_days", R"({"backup_retention_days":"3"})", 0},
      {"toggle", "ai_ocr", R"({"ai_ocr":"true"})", 1},
      {"field", "showcase_slug", R"({"showcase_slug":"garage-1"})", 1},
      {"field", "showcase_slug", R"({"showcase_slug":"admin"})", 0},
  };
  // Order matters, as the cases share one database: the empty key comes after "k-1" and must not
  // replace it. All of them answer 200, refused ones included, so only the number of events tells
  // whether something was stored.
  for (const auto& c : cases) {
    auto w = save(h, c.route, c.key, c.body);
    EXPECT_EQ(w.code, 200) << c.key;
    EXPECT_EQ(published(), c.events) << c.route << " " << c.body;
  }
  EXPECT_EQ(movantra::settings::Store(*db, "default").GetWithDefault("ocr_api_key", ""), "k-1");
}

// What acts for the whole installation (where mail and every profile's
// backup go) is changed by the profile "default" only, through either route;
// every profile still reads it.
TEST_F(Fixture, OnlyTheDefaultProfileChangesInstallationWideSettings) {
  Handlers h({.db = db, .bus = bus});
  ASSERT_TRUE(
      db->exec("INSERT INTO profiles (id, name, is_default, created_at) VALUES ('second', 'Zweit', 0, "
               "CURRENT_TIMESTAMP)"));
  // Written through the store and not through a handler, so that "second" has a value of the
  // owner's to read later on.
  ASSERT_TRUE(movantra::settings::Store(*db, "default").Set("backup_bucket", "owners-bucket"));
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"backup_bucket", "elsewhere"},         {"backup_endpoint", "http://203.0.113.9"},
      {"backup_access_key_id", "k"},          {"backup_secret_access_key", "s"},
      {"backup_force_path_style", "true"},    {"smtp_host", "smtp.example.net"},
      {"smtp_from", "x@example.net"},         {"smtp_password", "p"},
      {"public_url", "https://evil.example"}, {"update_check_enabled", "false"}};
  // Takes the request by value and returns it with the profile set, so it can wrap makeRequest
  // directly.
  auto as = [](const std::string& profile, http::Request req) {
    if (!profile.empty()) auth::setProfileInCtx(req, auth::Profile{.ID = profile, .Name = profile});
    return req;
  };
  // Each key is sent alone, through the single-field route and through the whole form. A key
  // missing from the protected set thus shows up by name and cannot hide behind the refusal of
  // another.
  for (const auto& [key, value] : keys) {
    const std::string json = "{\"" + key + "\":\"" + value + "\"}";
    auto field = as("second", makeRequest("POST", "/api/settings/field/" + key));
    field.pathParams = {{"key", key}};
    field.body = json;
    Recorder w1;
    h.SaveSettingField(field, w1);
    EXPECT_EQ(w1.code, 403) << key;
    auto all = as("second", makeRequest("POST", "/api/settings"));
    all.body = json;
    Recorder w2;
    h.SaveSettings(all, w2);
    EXPECT_EQ(w2.code, 403) << key;
  }
  // backup_bucket is left out because the test stored it itself. The query has no profile
  // condition, so a refused value would be found under whichever profile it was written.
  auto rows = db->queryValue<int64_t>(
      "SELECT COUNT(*) FROM settings WHERE key != 'backup_bucket' AND key IN "
      "('backup_endpoint','backup_access_key_id','backup_secret_access_key',"
      "'backup_force_path_style','smtp_host','smtp_from','smtp_password','public_url',"
      "'update_check_enabled')");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 0) << "a refused save was stored";
  // "second" has no bucket of its own, so its store falls back to the owner's value; the refused
  // "elsewhere" would show up here.
  EXPECT_EQ(movantra::settings::Store(*db, "second").GetWithDefault("backup_bucket", ""), "owners-bucket");
  // The owner saves them, and its own profile-level settings stay open to others.
  auto own = save(h, "field", "smtp_host", R"({"smtp_host":"smtp.example.ch"})");
  EXPECT_EQ(own.code, 200);
  EXPECT_EQ(movantra::settings::Store(*db, "default").GetWithDefault("smtp_host", ""), "smtp.example.ch");
  // The counterpart to the refusals: locale belongs to the profile, so "second" may save it and
  // reads back its own value.
  auto theirs = as("second", makeRequest("POST", "/api/settings/field/locale"));
  theirs.pathParams = {{"key", "locale"}};
  theirs.body = R"({"locale":"fr"})";
  Recorder w;
  h.SaveSettingField(theirs, w);
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(movantra::settings::Store(*db, "second").GetWithDefault("locale", ""), "fr");
}

// A sender is an address, alone or after a display name; anything else is
// refused and leaves the stored one.
TEST_F(Fixture, TheSenderMustBeAnAddress) {
  Handlers h({.db = db, .bus = bus});
  struct Case {
    const char* value;
    bool saved;
  } cases[] = {{"Movantra <noreply@example.ch>", true},
               {"Movantra", false},
               {"a@b.ch, c@d.ch", false},
               {"info@garage.ch", true},
               {"", true}};
  // Follows what the store should hold: it changes on accepted values only. After the two refusals
  // it is still the first sender, and the final empty value clears it, unlike an empty secret,
  // which is ignored.
  std::string stored;
  for (const auto& c : cases) {
    auto w = save(h, "field", "smtp_from", std::string(R"({"smtp_from":")") + c.value + "\"}");
    EXPECT_EQ(w.code, 200) << c.value;
    if (c.saved) stored = c.value;
    EXPECT_EQ(movantra::settings::Store(*db, "default").GetWithDefault("smtp_from", ""), stored) << c.value;
    // The message has to appear exactly when the value is refused. It is in German because save()
    // sets no language.
    EXPECT_EQ(w.body.find("Kein gültiger Absender") != std::string::npos, !c.saved) << c.value << w.body;
  }
}

// Mail goes to and from addresses a mail server takes: one address, a
// domain libidn2 accepts, a local part in ASCII.
TEST_F(Fixture, SenderAndRecipientAreAddressesAMailServerTakes) {
  Handlers h({.db = db, .bus = bus});
  // The two fields differ: smtp_from may have a display name, even with an umlaut, while
  // notify_email must be a bare address. An umlaut is accepted in the domain but not before the
  // "@", which has a message of its own. The last domain contains a character that only resembles
  // a slash and is refused.
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // nullptr: saved
  } cases[] = {
      {"notify_email", "hans.muster@exämple.ch", nullptr},
      {"notify_email", "079 123 45 67", "Keine gültige E-Mail-Adresse"},
      {"notify_email", "Hans <hans@example.ch>", "Keine gültige E-Mail-Adresse"},
      {"notify_email", "hans.müller@example.ch", "Die meisten Mailserver lehnen"},
      {"smtp_from", "Garage Müller <post@exämple.ch>", nullptr},
      {"smtp_from", "jürg@example.ch", "Die meisten Mailserver lehnen"},
      {"smtp_from", "post@ex⁄ample.ch", "Kein gültiger Absender"},
  };
  for (const auto& c : cases) {
    // The keys alternate, so the old value is read anew for each case. A refusal must leave it,
    // and an accepted value is stored as typed, with "exämple.ch" not converted.
    const std::string before = movantra::settings::Store(*db, "default").GetWithDefault(c.key, "");
    auto w = save(h, "field", c.key, std::string(R"({")") + c.key + R"(":")" + c.value + "\"}");
    EXPECT_EQ(w.code, 200) << c.value;
    EXPECT_EQ(movantra::settings::Store(*db, "default").GetWithDefault(c.key, ""), c.error ? before : c.value)
        << c.value;
    if (c.error) {
      EXPECT_NE(w.body.find(c.error), std::string::npos) << c.value << w.body;
    }
  }
}

TEST_F(Fixture, TheDemoPageOpensNoLiveStream) {
  for (bool demo : {false, true}) {
    // Only demoMode differs between the two passes, so the missing stream and tab id can be put
    // down to it; the calc form must be there in both.
    Handlers h({.db = db, .bus = bus, .demoMode = demo});
    auto req = makeRequest("GET", "/settings?tab=calc");
    Recorder w;
    h.SettingsPage(req, w);
    ASSERT_EQ(w.code, 200) << w.body;
    EXPECT_EQ(w.body.find("/api/sse") != std::string::npos, !demo) << demo;
    EXPECT_EQ(w.body.find("tabId") != std::string::npos, !demo) << demo;
    EXPECT_NE(w.body.find("id=\"settings-form-calc\""), std::string::npos);
  }
}

}  // namespace
}  // namespace movantra::features::settingspage
