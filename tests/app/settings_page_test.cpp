// The settings page and its saves through the assembled application on a
// migrated database: the tab choice, the starting signals of the tabs, the
// secrets, the field, toggle and JSON saves, the account tab.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace settings_page_test {

using movantra::testing::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One application for the whole suite, on a database with the profile
// "default" (English) and a second profile "p2".
struct SettingsPage : ::testing::Test {
  // This state is shared by all tests of the suite, and so is the database: what one test saves is
  // still there for the next. A test that needs a certain starting value has to set or clear it
  // itself, or rely on the order of the tests.
  static inline TempDir* dir = nullptr;
  static inline Context* ctx = nullptr;
  static inline std::optional<App> app;
  static inline movantra::testing::TestServer* server = nullptr;
  // Read-only view of the application's database, used to check rows behind its back. Writes made
  // by the fixture open their own connection.
  static inline std::shared_ptr<db::Pool> db;

  // The rows go in and the writing connection is closed before setupApp opens the same file. A
  // failed ASSERT leaves this function early with some members unset, which is why the teardown
  // tests each one before using it.
  static void SetUpTestSuite() {
    dir = new TempDir;
    config::Config cfg;
    cfg.DBPath = dir->file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    {
      auto w = *db::Open(cfg.DBPath);
      ASSERT_TRUE(w->exec("INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit')"));
      // The stored locale is what makes the English texts expected in the tests below appear. "p2"
      // gets none of its own, so it can show the inheritance later.
      ASSERT_TRUE(w->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', "
                          "'false'), ('default', 'locale', 'en')"));
      ASSERT_TRUE(w->close());
    }
    ctx = new Context(Context::WithCancel());
    auto a = setupApp(*ctx, "0.0.0", cfg);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    app = std::move(*a);
    server = new movantra::testing::TestServer(app->handler);
    db = *db::OpenReader(cfg.DBPath);
  }
  // The order follows the dependencies: the server goes before the app whose handler it calls, the
  // context is cancelled before the app closes but deleted only afterwards, and the directory
  // holding the database file goes last.
  static void TearDownTestSuite() {
    if (server) server->stop();
    delete server;
    if (db) (void)db->close();
    db.reset();
    if (ctx) ctx->cancel();
    if (app) (void)app->close();
    app.reset();
    delete ctx;
    delete dir;
  }

  // Without a profile no cookie is sent, and the application then answers as "default".
  static movantra::testing::Response get(const std::string& target, const std::string& profile = "") {
    Headers h;
    if (!profile.empty()) h.emplace_back("Cookie", "profile_id=" + profile);
    return movantra::testing::fetch(server->port(), "GET", target, h);
  }
  static movantra::testing::Response post(const std::string& target, const std::string& body,
                                          const std::string& profile = "") {
    Headers h{{"Content-Type", "application/json"}, {"Datastar-Request", "true"}};
    if (!profile.empty()) h.emplace_back("Cookie", "profile_id=" + profile);
    return movantra::testing::fetch(server->port(), "POST", target, h, body);
  }
  // The signals one save answered with.
  static nlohmann::json patched(const movantra::testing::Response& r) {
    // Reads the first signals line of the event stream; 14 is the length of the searched prefix. A
    // line such as data: signals {"a":"ok"} gives the object {"a":"ok"}. With no such line the
    // result is a JSON null, so a comparison fails instead of the parser throwing.
    auto at = r.body.find("data: signals ");
    if (at == std::string::npos) return nullptr;
    at += 14;
    return nlohmann::json::parse(r.body.substr(at, r.body.find('\n', at) - at));
  }
  // A missing row and a failed query both come back as nullopt, so a check for "no row" cannot
  // tell them apart.
  static std::optional<std::string> stored(const std::string& profile, const std::string& key) {
    auto v = db->queryValue<std::string>("SELECT value FROM settings WHERE profile_id = ? AND key = ?", profile, key);
    if (!v) return std::nullopt;
    return *v;
  }
  // Removes the key for every profile, directly in the database and not through the application.
  static void clear(const std::string& key) {
    auto w = *db::Open(dir->file("movantra.db"));
    ASSERT_TRUE(w->exec("DELETE FROM settings WHERE key = ?", key));
    ASSERT_TRUE(w->close());
  }
  // The starting signals of a tab form, decoded.
  static nlohmann::json formSignals(const std::string& page, const std::string& tab) {
    // The id and data-signals must stand next to each other in exactly this form; otherwise the
    // result is a JSON null. The second search then moves to the first character of the value, 14
    // being the length of the attribute name with its equals sign and quote.
    auto at = page.find("id=\"settings-form-" + tab + "\" data-signals=\"");
    if (at == std::string::npos) return nullptr;
    at = page.find("data-signals=\"", at) + 14;
    // The value ends at the next plain quote, which works because quotes inside it are written as
    // entities.
    std::string raw = page.substr(at, page.find('"', at) - at), text;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        text += raw[i];
        continue;
      }
      // Takes one entity from its ampersand to the semicolon and continues behind it, so
      // {&#34;a&#34;:1} becomes {"a":1}.
      auto semi = raw.find(';', i);
      std::string ent = raw.substr(i, semi - i + 1);
      // An entity not named here comes out as an apostrophe, which is how &#39; is decoded.
      text += (ent == "&quot;" || ent == "&#34;") ? "\"" : ent == "&amp;" ? "&" : ent == "&lt;" ? "<" : ent == "&gt;" ? ">" : "'";
      i = semi;
    }
    return nlohmann::json::parse(text);
  }
};

TEST_F(SettingsPage, UnknownTabsShowTheAccountTabAndServerListsSevenTabs) {
  // "Calc" and "Server" are here because tab names are matched by exact case: they count as
  // unknown although their lowercase forms exist.
  for (const char* target : {"/settings", "/settings?tab=foo", "/settings?tab=Calc", "/settings?tab=Server"}) {
    auto r = get(target);
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_NE(r.body.find("<a href=\"/settings?tab=account#content-top\" class=\"settings-rail__item "
                          "settings-rail__item--active\" aria-current=\"page\">"),
              std::string::npos)
        << target << "\n" << r.body;
    EXPECT_NE(r.body.find("<h2 class=\"settings-header__title\">Account &amp; Profile</h2>"), std::string::npos)
        << target;
    // The account tab has no form with this id prefix, so finding one would mean that another tab
    // was drawn.
    EXPECT_EQ(r.body.find("settings-form-"), std::string::npos) << target;
  }
  auto r = get("/settings?tab=server");
  ASSERT_EQ(r.status, 200);
  size_t items = 0;
  // The search text includes the start of the class attribute, so the active link, which carries
  // two class names with this prefix, is still counted once.
  for (size_t at = r.body.find("class=\"settings-rail__item"); at != std::string::npos;
       at = r.body.find("class=\"settings-rail__item", at + 1))
    ++items;
  EXPECT_EQ(items, 7u);
  EXPECT_NE(r.body.find("<a href=\"/settings?tab=server#content-top\" class=\"settings-rail__item "
                        "settings-rail__item--active\" aria-current=\"page\">"),
            std::string::npos);
  EXPECT_NE(r.body.find("<h2 class=\"settings-header__title\">Server</h2>"), std::string::npos);
  // The sidebar links carry no fragment; the server tab asks for the backup region.
  EXPECT_NE(r.body.find("href=\"/settings?tab=notifications\""), std::string::npos);
  EXPECT_NE(r.body.find("region=backup-health"), std::string::npos);
  EXPECT_EQ(get("/settings?tab=calc").body.find("backup-health"), std::string::npos);
  // No raw message key on any tab.
  for (const char* tab : {"account", "showcase", "calc", "ocr", "energie", "notifications", "server"}) {
    auto page = get(std::string("/settings?tab=") + tab);
    // This is a plain text search, so visible wording that happens to contain the lowercase word
    // followed by a full stop would fail it as well.
    EXPECT_EQ(page.body.find("settings."), std::string::npos) << tab;
  }
}

TEST_F(SettingsPage, TabsStartFromTheDefaultsAndTheStoredValues) {
  // These values hold only while nothing has overwritten them. FieldAndToggleSaves stores 0.025
  // for the interest rate and 7 for the starting hour, so this test has to run before it.
  auto calc = formSignals(get("/settings?tab=calc").body, "calc");
  ASSERT_TRUE(calc.is_object());
  EXPECT_EQ(calc["imputed_interest_rate"], "0.03");  // seeded for "default"
  EXPECT_EQ(calc["depreciation_year1_drop"], "0.20");
  EXPECT_EQ(calc["depreciation_annual_rate"], "0.10");
  EXPECT_EQ(calc["depreciation_ev_factor"], "1.25");
  // Numbers and switches are held as text in the signals, hence the quoted values.
  EXPECT_EQ(calc["work_hours_start"], "6");
  EXPECT_EQ(calc["trip_keep_track"], "false");
  EXPECT_EQ(calc["locale"], "en");  // a stored key without a default
  auto ocr = formSignals(get("/settings?tab=ocr").body, "ocr");
  EXPECT_EQ(ocr["ai_enabled"], "true");
  EXPECT_EQ(ocr["showcase_enabled"], "false");
  // The feature switches follow the master switch live.
  EXPECT_NE(get("/settings?tab=ocr").body.find("&#39;disabled&#39;: $ai_enabled !== &#39;true&#39;"), std::string::npos);
}

TEST_F(SettingsPage, AStoredSecretNeverReachesThePage) {
  // Starts from a profile without a key, whatever ran before, so that the callout and the empty
  // placeholder can be seen first.
  clear("ocr_api_key");
  auto none = get("/settings?tab=ocr").body;
  EXPECT_NE(none.find("class=\"ocr-setup-callout\""), std::string::npos);
  EXPECT_NE(none.find("placeholder=\"Your own Mistral API key\""), std::string::npos);

  const std::string secret = "sk-very-secret-4711";
  // The body also carries ai_enabled, as a page sends more than the edited field. The answer must
  // speak of the key named in the path alone.
  auto r = post("/api/settings/field/ocr_api_key", R"({"ocr_api_key":")" + secret + R"(","ai_enabled":"true"})");
  ASSERT_EQ(r.status, 200);
  // Saved, and blanked in the page so that later saves do not carry it.
  EXPECT_EQ(patched(r), nlohmann::json::parse(R"({"ocr_api_key":"","sv_ocr_api_key":"ok","svmsg_ocr_api_key":""})"));
  // Kept for the end of the test, where an empty save must leave exactly this sealed text in
  // place.
  auto sealed = stored("default", "ocr_api_key");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find(secret), std::string::npos) << "stored sealed";

  auto page = get("/settings?tab=ocr").body;
  EXPECT_EQ(page.find(secret), std::string::npos);
  EXPECT_EQ(page.find("class=\"ocr-setup-callout\""), std::string::npos);
  // Eight bullets tell the user that a key is stored without giving away anything of it.
  EXPECT_NE(page.find("placeholder=\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\""), std::string::npos);
  EXPECT_EQ(formSignals(page, "ocr")["ocr_api_key"], "");
  for (const char* tab : {"calc", "showcase", "notifications", "account"})
    EXPECT_EQ(get(std::string("/settings?tab=") + tab).body.find(secret), std::string::npos) << tab;

  // An empty save keeps the key.
  r = post("/api/settings/field/ocr_api_key", R"({"ocr_api_key":""})");
  // Unlike the first save, the answer does not blank the field, since the page held nothing to
  // remove.
  EXPECT_EQ(patched(r), nlohmann::json::parse(R"({"sv_ocr_api_key":"ok","svmsg_ocr_api_key":""})"));
  EXPECT_EQ(stored("default", "ocr_api_key"), sealed);
}

TEST_F(SettingsPage, FieldAndToggleSaves) {
  // The rows build on each other. The first stores " My-Garage " trimmed and in lowercase, and the
  // refused addresses after it must leave "my-garage" untouched.
  struct Case {
    // The path chooses between saving the sent value and flipping a switch. For a switch, "TRUE"
    // and a missing signal both count as off, so both end up stored as "true"; the exact text
    // "true" flips to "false".
    std::string path, body;
    std::string answer;                  // the patched signals
    std::string key;                     // the stored row to check
    // This is the row expected after the request, not the value sent. A refused save therefore
    // names the earlier value, such as the seeded cap of 10, or no row, as for the hour 25.
    std::optional<std::string> value;    // nullopt: no row
  } cases[] = {
      {"field/showcase_slug", R"({"showcase_slug":" My-Garage "})",
       R"({"sv_showcase_slug":"ok","svmsg_showcase_slug":""})", "showcase_slug", "my-garage"},
      {"field/showcase_slug", R"({"showcase_slug":"ab"})",
       R"({"sv_showcase_slug":"err","svmsg_showcase_slug":"Only lowercase letters, numbers and hyphens (3–30 characters)."})",
       "showcase_slug", "my-garage"},
      {"field/showcase_slug", R"({"showcase_slug":"a--b"})",
       R"({"sv_showcase_slug":"err","svmsg_showcase_slug":"Only lowercase letters, numbers and hyphens (3–30 characters)."})",
       "showcase_slug", "my-garage"},
      {"field/showcase_slug", R"({"showcase_slug":"my_garage"})",
       R"({"sv_showcase_slug":"err","svmsg_showcase_slug":"Only lowercase letters, numbers and hyphens (3–30 characters)."})",
       "showcase_slug", "my-garage"},
      {"field/showcase_slug", R"({"showcase_slug":"admin"})",
       R"({"sv_showcase_slug":"err","svmsg_showcase_slug":"This address is reserved."})", "showcase_slug",
       "my-garage"},
      // Non-text signals are stored in their plain text form.
      {"field/work_hours_start", R"({"work_hours_start":7})",
       R"({"sv_work_hours_start":"ok","svmsg_work_hours_start":""})", "work_hours_start", "7"},
      {"field/work_hours_end", R"({"work_hours_end":25})",
       R"({"sv_work_hours_end":"err","svmsg_work_hours_end":"Invalid value."})", "work_hours_end", std::nullopt},
      {"field/imputed_interest_rate", R"({"imputed_interest_rate":0.025})",
       R"({"sv_imputed_interest_rate":"ok","svmsg_imputed_interest_rate":""})", "imputed_interest_rate", "0.025"},
      {"field/ocr_monthly_cap", R"({})", R"({"sv_ocr_monthly_cap":"err","svmsg_ocr_monthly_cap":"Invalid value."})",
       "ocr_monthly_cap", "10"},  // seeded; an empty cap is refused
      {"field/notify_email", R"({"notify_email":"me@example.ch"})",
       R"({"sv_notify_email":"ok","svmsg_notify_email":""})", "notify_email", "me@example.ch"},
      // A key the page may not change is refused, not reported as saved.
      {"field/backup_retention_days", R"({"backup_retention_days":"5"})",
       R"({"sv_backup_retention_days":"err","svmsg_backup_retention_days":"Invalid value."})",
       "backup_retention_days", std::nullopt},
      {"toggle/backup_retention_days", R"({"backup_retention_days":"true"})",
       R"({"sv_backup_retention_days":"err","svmsg_backup_retention_days":"Invalid value."})",
       "backup_retention_days", std::nullopt},
      // The switch stores the opposite of what the page holds.
      {"toggle/trip_keep_track", R"({"trip_keep_track":"TRUE"})",
       R"({"trip_keep_track":"true","sv_trip_keep_track":"ok","svmsg_trip_keep_track":""})", "trip_keep_track",
       "true"},
      {"toggle/trip_keep_track", R"({"trip_keep_track":"true"})",
       R"({"trip_keep_track":"false","sv_trip_keep_track":"ok","svmsg_trip_keep_track":""})", "trip_keep_track",
       "false"},
      {"toggle/remind_payment", R"({})",
       R"({"remind_payment":"true","sv_remind_payment":"ok","svmsg_remind_payment":""})", "remind_payment", "true"},
      {"toggle/remind_mfk", "not json", R"({"sv_remind_mfk":"err","svmsg_remind_mfk":"Invalid value."})",
       "remind_mfk", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = post("/api/settings/" + c.path, c.body);
    // Refused saves answer 200 too; the verdict is in the sv_ signal, with the text for the user
    // in svmsg_.
    ASSERT_EQ(r.status, 200) << c.path << " " << c.body;
    EXPECT_TRUE(r.headers.get("Content-Type").starts_with("text/event-stream")) << c.path;
    // The whole object is compared, so an additional signal in the answer fails as much as a
    // missing one.
    EXPECT_EQ(patched(r), nlohmann::json::parse(c.answer)) << c.path << " " << c.body;
    // Read over a separate connection right after the answer, so the save must be committed before
    // the reply goes out.
    EXPECT_EQ(stored("default", c.key), c.value) << c.path << " " << c.body;
  }
  // Another profile's address, in any letter case, is taken; one's own is not.
  auto r = post("/api/settings/field/showcase_slug", R"({"showcase_slug":"MY-GARAGE"})", "p2");
  // The holder is "default", which still has "my-garage" from the cases above.
  EXPECT_EQ(patched(r)["svmsg_showcase_slug"], "This address is already taken.");
  r = post("/api/settings/field/showcase_slug", R"({"showcase_slug":" My-Garage "})");
  EXPECT_EQ(patched(r)["sv_showcase_slug"], "ok");
}

TEST_F(SettingsPage, JSONSavesAnswerWithStatusAndText) {
  // Gives "default" the address that "p2" asks for below, so the 409 does not depend on another
  // test having run.
  ASSERT_EQ(patched(post("/api/settings/field/showcase_slug", R"({"showcase_slug":"my-garage"})"))["sv_showcase_slug"],
            "ok");
  // The statuses separate three kinds of refusal of a body: 400 when it is no JSON object or a
  // value has the wrong type, 422 when the value itself is not allowed, 409 when it collides with
  // another profile. An empty object is valid and leads to the redirect.
  struct Case {
    std::string body;
    int status;
    std::string text;
  } cases[] = {
      {R"({"showcase_slug":"MY-GARAGE"})", 409, "This address is already taken."},
      {R"({"locale":5})", 400, "Invalid JSON body"},
      {"", 400, "Invalid JSON body"},
      {"[]", 400, "Invalid JSON body"},
      {R"({"locale":"xx"})", 422, "Invalid value."},
      {R"({})", 303, ""},
      // What acts for the whole installation is the default profile's alone.
      {R"({"backup_retention_days":"3"})", 403,
       "This setting applies to the whole installation and can only be changed by the main profile."},
  };
  for (const auto& c : cases) {
    auto r = post("/api/settings", c.body, "p2");
    EXPECT_EQ(r.status, c.status) << c.body;
    // A redirect is judged by its target, so the text of that case is not looked at.
    if (c.status == 303) EXPECT_EQ(r.headers.get("Location"), "/settings") << c.body;
    else EXPECT_EQ(r.body, c.text) << c.body;
  }
  // A refused request must leave nothing behind for "p2", neither the forbidden setting nor the
  // taken address.
  EXPECT_EQ(stored("p2", "backup_retention_days"), std::nullopt);
  EXPECT_EQ(stored("p2", "showcase_slug"), std::nullopt);
}

TEST_F(SettingsPage, TwoProfilesSavingOneAddressAtOnceLeaveOneHolder) {
  // Each round uses a new address, race-0 to race-11, so nobody holds it when the two threads
  // start. Repeating gives the requests more chances to overlap.
  for (int round = 0; round < 12; ++round) {
    const std::string slug = fmt::format("race-{}", round);
    std::thread a([&] { post("/api/settings/field/showcase_slug", R"({"showcase_slug":")" + slug + "\"}"); });
    std::thread b([&] { post("/api/settings/field/showcase_slug", R"({"showcase_slug":")" + slug + "\"}", "p2"); });
    a.join();
    b.join();
    // Either profile may win, and the answers are not examined. Counting without regard to case
    // must give exactly one: two would mean that both saves passed the check, zero that neither
    // was stored.
    auto holders = db->queryValue<int64_t>(
        "SELECT COUNT(*) FROM settings WHERE key = 'showcase_slug' AND value = ? COLLATE NOCASE", slug);
    ASSERT_TRUE(holders);
    EXPECT_EQ(*holders, 1) << slug;
  }
}

TEST_F(SettingsPage, LanguageAndSecurityOfTheAccountTab) {
  auto page = get("/settings", "p2").body;
  EXPECT_NE(page.find("class=\"settings-profile-hint\""), std::string::npos) << "inherits from default";
  // p2 reads the language of "default" until it stores its own.
  EXPECT_NE(get("/settings?login_error=1", "p2").body.find("Incorrect password."), std::string::npos);
  // The language is saved through the JSON endpoint and the page comes back in it.
  ASSERT_EQ(post("/api/settings", R"({"locale":"fr"})", "p2").status, 303);
  // Fetched again because the earlier copy was drawn before the language was saved.
  page = get("/settings", "p2").body;
  EXPECT_NE(page.find("<option value=\"fr\" selected>Français</option>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h2 class=\"settings-header__title\">Compte et profil</h2>"), std::string::npos);
  // An open profile: set a password, no remove form.
  EXPECT_NE(page.find("Définir un mot de passe"), std::string::npos);
  // The form for removing a password must be absent as long as the profile has none.
  EXPECT_EQ(page.find("/password/clear"), std::string::npos);
  EXPECT_NE(page.find("Aucune passkey enregistrée."), std::string::npos);

  // A protected profile shows both password forms.
  auto set = movantra::testing::fetch(server->port(), "POST", "/api/profiles/p2/password",
                                      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "profile_id=p2"}},
                                      "new_password=longenough1");
  ASSERT_EQ(set.status, 303) << set.body;
  // Builds the cookie header for a signed-in request. Only the part before the first semicolon of
  // each Set-Cookie is sent back, so "s=1; Path=/" adds "s=1" and drops the attributes.
  std::string cookies = "profile_id=p2";
  for (const auto& c : set.headers.values("Set-Cookie")) cookies += "; " + c.substr(0, c.find(';'));
  // The get helper sends just the profile cookie, so the request is made directly here. The query
  // parameter asks for the message about a wrong current password, without a failed attempt being
  // made.
  page = movantra::testing::fetch(server->port(), "GET", "/settings?password_error=current", {{"Cookie", cookies}}).body;
  EXPECT_NE(page.find("Ce profil est protégé par un mot de passe."), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"current_password\""), std::string::npos);
  EXPECT_NE(page.find("action=\"/api/profiles/p2/password/clear\""), std::string::npos);
  EXPECT_NE(page.find("Le mot de passe actuel est incorrect."), std::string::npos);
}

}  // namespace
}  // namespace movantra::app
