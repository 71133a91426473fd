// The charge-source posts on a migrated database file, and the energie,
// assistants and account tabs as the settings page renders them.
#include <gtest/gtest.h>

#include "auth/local_auth.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/settingspage/handlers.hpp"
#include "features/settingspage/pages/hosted.hpp"
#include "i18n/i18n.hpp"
#include "settings/secrets.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::settingspage {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;
using movantra::testing::TempDir;

// Calls the handlers directly on a fresh database file, with no router or login in between. What
// those would add to a request, namely path parameters, profile and language, is set by the
// helpers below. The pool depends on dir and h on the pool, so the order of the members matters.
struct CardsFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::Pool> db = *db::Open(dir.file("movantra.db"));
  Handlers h{{.db = db}};

  void SetUp() override { ASSERT_TRUE(movantra::settings::ConfigureSecrets(dir.file("movantra.db"))); }
  void TearDown() override { (void)db->close(); }

  // The form content type goes with the urlencoded bodies of post(). The localizer is set on each
  // request because the tests compare visible text, and an empty profile leaves the request
  // without one.
  static http::Request request(const std::string& method, const std::string& target, const std::string& profile,
                               std::string_view locale = "en") {
    auto req = makeRequest(method, target, {{"Content-Type", "application/x-www-form-urlencoded"}});
    i18n::WithLocalizer(req, i18n::Localizer(locale));
    if (!profile.empty()) auth::setProfileInCtx(req, auth::Profile{.ID = profile, .Name = profile});
    return req;
  }
  // Stands in for the router: the target's ending and the id choose the handler. The "/delete"
  // test has to come first, since a delete carries an id too and would otherwise run as an update.
  // The id is not parsed from the target, so callers pass both and must keep them in step.
  Recorder post(const std::string& target, const std::string& body, const std::string& profile = "default",
                const std::string& id = {}) {
    auto req = request("POST", target, profile);
    req.body = body;
    if (!id.empty()) req.pathParams = {{"id", id}};
    Recorder w;
    if (target.ends_with("/delete")) h.DeleteChargeSource(req, w);
    else if (!id.empty()) h.UpdateChargeSource(req, w);
    else h.AddChargeSource(req, w);
    return w;
  }
  // prepare runs after the profile and the English localizer are set, so a test can add to the
  // request or replace either of them, as the German page below does.
  Recorder page(const std::string& target, const std::string& profile = "default",
                std::function<void(http::Request&)> prepare = {}) {
    auto req = request("GET", target, profile);
    if (prepare) prepare(req);
    Recorder w;
    h.SettingsPage(req, w);
    return w;
  }
  // The condition is pasted into the SQL as it stands, so "1" counts the whole table, across
  // profiles.
  int64_t count(const std::string& where) {
    return *db->queryValue<int64_t>("SELECT COUNT(*) FROM charge_sources WHERE " + where);
  }
};

TEST_F(CardsFixture, AddValidatesLabelAndPrice) {
  // The migrated database already holds sources, so the test measures the growth and not an
  // absolute number.
  const int64_t before = count("1");
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"label=+Work+&chf_per_kwh=0.35", 303}, {"label=Free&chf_per_kwh=+0+", 303},
      {"label=Work&chf_per_kwh=-0.01", 400},  {"label=Work&chf_per_kwh=abc", 400},
      {"label=Work&chf_per_kwh=0%2C35", 400}, {"label=Work&chf_per_kwh=nan", 400},
      {"label=Work&chf_per_kwh=", 400},       {"label=+++&chf_per_kwh=0.35", 400},
  };
  // The bodies are form-encoded: "+Work+" is " Work " and "+0+" is " 0 ", and both are accepted.
  // "0%2C35" is "0,35", refused because the decimal sign must be a point. A price of zero is
  // valid, but a negative, empty or non-numeric one is not, and neither is a label of blanks
  // alone.
  for (const auto& c : cases) {
    auto w = post("/api/charge-sources", c.body);
    EXPECT_EQ(w.code, c.status) << c.body;
    if (c.status == 303) EXPECT_EQ(w.header().get("Location"), "/settings") << c.body;
    else EXPECT_EQ(w.body, "A label and a valid price (CHF/kWh) are required") << c.body;
  }
  // Two of the eight posts answered 303, so a larger growth would mean that a refused one was
  // stored after all.
  EXPECT_EQ(count("1"), before + 2);
  // The exact match on 'Work' also proves the trimming, since the accepted body had blanks around
  // the label.
  auto row = db->query("SELECT id, chf_per_kwh, car_id IS NULL FROM charge_sources WHERE label = 'Work'");
  ASSERT_TRUE(row);
  auto more = row->next();
  // Two checks in one: that the step itself succeeded, and that it produced a row. The columns may
  // be read only after both.
  ASSERT_TRUE(more && *more);
  EXPECT_TRUE(isULID(row->get<std::string>(0))) << row->get<std::string>(0);
  EXPECT_DOUBLE_EQ(row->get<double>(1), 0.35);
  EXPECT_TRUE(row->get<bool>(2));
  row->close();
  EXPECT_EQ(count("label = 'Free' AND chf_per_kwh = 0"), 1);
}

TEST_F(CardsFixture, AnotherProfilesSourceStaysAsItIs) {
  ASSERT_TRUE(
      db->exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES ('s-other', 'p2', "
               "'Garage', 0.5)"));
  // Runs the same posts against a source of profile p2 and against an id that does not exist. Both
  // answer 303 like a success, so the status reveals nothing and the row itself has to be checked
  // afterwards.
  for (const auto* target : {"/api/charge-sources/s-other", "/api/charge-sources/missing"}) {
    // The prefix "/api/charge-sources/" is 20 characters long, so substr(20) leaves "s-other" or
    // "missing" as the id.
    EXPECT_EQ(post(target, "label=Mine&chf_per_kwh=0.1", "default", std::string(target).substr(20)).code, 303);
    EXPECT_EQ(post(std::string(target) + "/delete", "", "default", std::string(target).substr(20)).code, 303);
  }
  // Label and price are compared together, so this fails if the foreign update changed either one
  // or if the delete removed the row.
  EXPECT_EQ(count("id = 's-other' AND label = 'Garage' AND chf_per_kwh = 0.5"), 1);
  // The owner changes and then deletes it.
  EXPECT_EQ(post("/api/charge-sources/s-other", "label=Carport&chf_per_kwh=0.123", "p2", "s-other").code, 303);
  EXPECT_EQ(count("id = 's-other' AND label = 'Carport'"), 1);
  // "1%2C5" decodes to "1,5". An update validates the price as an add does, and the refusal leaves
  // the 0.123 saved just before.
  EXPECT_EQ(post("/api/charge-sources/s-other", "label=Carport&chf_per_kwh=1%2C5", "p2", "s-other").code, 400);
  EXPECT_EQ(count("id = 's-other' AND chf_per_kwh = 0.123"), 1);
  EXPECT_EQ(post("/api/charge-sources/s-other/delete", "", "p2", "s-other").code, 303);
  EXPECT_EQ(count("id = 's-other'"), 0);
}

TEST_F(CardsFixture, EnergyTabListsTheProfilesSources) {
  // A price with three decimals shows the rounding of the field: 0.456 has to appear as 0.46. The
  // other two prices come from rows the migrated database already has.
  ASSERT_TRUE(db->exec("UPDATE charge_sources SET chf_per_kwh = 0.456 WHERE label = 'Zuhause'"));
  auto w = page("/settings?tab=energie");
  ASSERT_EQ(w.code, 200);
  for (const auto* s : {"value=\"Zuhause\"", "value=\"0.46\"", "value=\"0.45\"", "value=\"0.60\""})
    EXPECT_NE(w.body.find(s), std::string::npos) << s;
  size_t rows = 0;
  // The closing quote belongs to the search text: the row for a new source has the class
  // "charge-source-row charge-source-edit" and must not be counted among the three stored ones.
  for (size_t at = w.body.find("class=\"charge-source-row\""); at != std::string::npos;
       at = w.body.find("class=\"charge-source-row\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 3u);
  EXPECT_NE(w.body.find("action=\"/api/charge-sources\""), std::string::npos);

  // A profile without sources gets no stored rows, neither its own nor those of "default", but
  // still the row for adding one.
  auto fresh = page("/settings?tab=energie", "p-new");
  ASSERT_EQ(fresh.code, 200);
  EXPECT_EQ(fresh.body.find("class=\"charge-source-row\""), std::string::npos);
  EXPECT_NE(fresh.body.find("class=\"charge-source-row charge-source-edit\""), std::string::npos);
  EXPECT_NE(fresh.body.find("New charging source (e.g. Work)"), std::string::npos);
}

// The connections panel of an assistants tab.
std::string connected(const std::string& body) {
  // Cuts from the panel's id up to the next "assistants-limits"; without that end mark the cut
  // runs to the end of the page. A missing panel gives an empty string, in which no text is found,
  // so a check for absence also holds when there is no panel.
  auto from = body.find("id=\"assistants-connected\"");
  if (from == std::string::npos) return {};
  return body.substr(from, body.find("assistants-limits", from) - from);
}

TEST_F(CardsFixture, ImportCardOnlyWithAnImportHandler) {
  // The fixture's handlers are built without importCard, so this is the page with the option left
  // at its default.
  EXPECT_EQ(page("/settings").body.find("import-drop"), std::string::npos);
  Handlers withImport({.db = db, .importCard = true});
  auto req = request("GET", "/settings", "default");
  Recorder w;
  withImport.SettingsPage(req, w);
  ASSERT_EQ(w.code, 200);
  const auto at = w.body.find("class=\"import-drop\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(w.body.find("Import from a self-hosted backup"), std::string::npos);
  // Searching from at onward ties the upload field and the import address to the card, and not to
  // something earlier on the page.
  EXPECT_NE(w.body.find("id=\"upl-import\"", at), std::string::npos);
  EXPECT_NE(w.body.find("/api/import?tab=", at), std::string::npos);
  EXPECT_LT(w.body.find("Data export"), at);
}

// Builds an Info whose lister returns the given connections, with an error added if fail is set.
// The lambda captures by value because it is called during rendering, after the parameters of this
// function are gone.
assistants::Info testInfo(bool fail, std::vector<assistants::Connection> list) {
  return {.EndpointURL = "https://garage.example/mcp",
          .Clients = {{"Desk <AI>", "desk mcp add https://garage.example/mcp"}},
          .JustRevoked = false,
          .List = [fail, list](const http::Request&) {
            assistants::Listing l{list, std::nullopt};
            if (fail) l.error = Error("lister down");
            return l;
          }};
}

TEST_F(CardsFixture, AssistantsTabNeedsItsInfo) {
  // Without an Info the tab does not exist: the request falls back to the account panel, and the
  // navigation has no link to it.
  auto without = page("/settings?tab=assistants");
  ASSERT_EQ(without.code, 200);
  EXPECT_NE(without.body.find("Account &amp; Profile</h2>"), std::string::npos);
  EXPECT_EQ(without.body.find("tab=assistants"), std::string::npos);
  // An Info with an address but no List function counts as none, so the tab stays hidden here too.
  auto noLister = page("/settings?tab=assistants", "default",
                       [](http::Request& r) { assistants::SetInfo(r, {.EndpointURL = "x"}); });
  EXPECT_EQ(noLister.body.find("tab=assistants"), std::string::npos);

  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // The fourth field decides between "read and record" and "read only" in the panel, so the two
  // entries differ in it. The dates are the start of the access and the day it lapses if unused.
  std::vector<assistants::Connection> list = {
      {"g1", "Writer", "cl-1", true, sys_days{2026y / 3 / 4}, sys_days{2026y / 6 / 30}},
      {"g2", "Reader", "cl-2", false, sys_days{2026y / 3 / 5}, sys_days{2026y / 7 / 1}},
  };
  auto with = page("/settings?tab=assistants", "default", [&](http::Request& r) {
    assistants::SetInfo(r, testInfo(false, list));
    i18n::WithLocalizer(r, i18n::Localizer("de"));
  });
  ASSERT_EQ(with.code, 200);
  // Comparing positions fixes the order of the navigation: ocr, then assistants, then energie.
  EXPECT_LT(with.body.find("tab=ocr#content-top"), with.body.find("tab=assistants#content-top"));
  EXPECT_LT(with.body.find("tab=assistants#content-top"), with.body.find("tab=energie#content-top"));
  EXPECT_NE(with.body.find("Lesen und erfassen \u00b7 seit 04.03.2026"), std::string::npos);
  EXPECT_NE(with.body.find("Nur lesen \u00b7 seit 05.03.2026"), std::string::npos);
  // The client name contains angle brackets to show that it is escaped when it is written into the
  // page.
  EXPECT_NE(with.body.find("Desk &lt;AI&gt;"), std::string::npos);
  EXPECT_NE(with.body.find("action=\"/account/assistants/g2/revoke\""), std::string::npos);
  EXPECT_EQ(connected(with.body).find("Aktion fehlgeschlagen"), std::string::npos);

  // The lister fails with an empty list. The panel must then report the error and not claim that
  // no assistant has access, which an empty list alone would suggest.
  auto failing = page("/settings?tab=assistants", "default", [&](http::Request& r) {
    assistants::Info info = testInfo(true, {});
    info.JustRevoked = true;
    assistants::SetInfo(r, info);
  });
  EXPECT_NE(connected(failing.body).find("Action failed"), std::string::npos);
  EXPECT_EQ(connected(failing.body).find("No assistant currently has access."), std::string::npos);
  // The notice about the revoked access comes from JustRevoked and is shown even though the
  // listing failed.
  EXPECT_LT(failing.body.find("Access revoked."), failing.body.find("How to connect"));
  EXPECT_EQ(failing.body.find("class=\"assistant-row\""), std::string::npos);
  // The same list in English: the date format follows the language, 2026-03-04 here against
  // 04.03.2026 in German.
  auto english = page("/settings?tab=assistants", "default",
                      [&](http::Request& r) { assistants::SetInfo(r, testInfo(false, list)); });
  EXPECT_NE(english.body.find("since 2026-03-04 \u00b7 lapses if unused by 2026-06-30"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::settingspage

namespace movantra::features::settingspage {
namespace {

// Renders the account panel straight from an AccountInput, with no handler or database. The
// identity is passed on as a pointer, so it must live until the call returns. accountID set to
// nullopt makes p1 a local profile, and a value makes it one that belongs to an account.
std::string account(bool demo, const Identity* identity, std::optional<std::string> accountID) {
  ui::Frame f(i18n::Localizer("en"), "light");
  AccountInput in;
  in.profileID = "p1";
  in.profileName = "Anna";
  in.demoMode = demo;
  in.identity = identity;
  in.profiles = {{.ID = "p1", .Name = "Anna", .AccountID = accountID}};
  web::Html h;
  accountPanel(h, f, in);
  return h.str();
}

TEST(AccountCards, ExportCardOutsideTheDemoOnly) {
  const std::string local = account(false, nullptr, std::nullopt);
  EXPECT_NE(local.find("Data export"), std::string::npos);
  EXPECT_NE(local.find("data-attr-disabled=\"$_exporting\""), std::string::npos);
  EXPECT_NE(local.find("href=\"/data-privacy\""), std::string::npos);
  // No import endpoint answers here, so there is no import card.
  EXPECT_EQ(local.find("import-drop"), std::string::npos);
  // The same local profile in demo mode, so the flag alone accounts for the missing card.
  EXPECT_EQ(account(true, nullptr, std::nullopt).find("Data export"), std::string::npos);
}

TEST(AccountCards, IdentityPanelOfAnAccountProfile) {
  // The apostrophe in the suffix is deliberate: it would end a quoted script string early if it
  // were not escaped. The empty Subdomain beside a set Name gives the two "set" flags different
  // values.
  const Identity id{.Name = "anna", .Subdomain = "", .VanityScheme = "https", .VanitySuffix = ".g'arage.example"};
  // Without an identity (or for a local profile) nothing of the panel is written.
  for (const auto& html : {account(false, nullptr, "acc-1"), account(false, &id, std::nullopt)}) {
    EXPECT_EQ(html.find("public-identity"), std::string::npos);
    EXPECT_EQ(html.find("identity-confirm"), std::string::npos);
  }
  const std::string html = account(false, &id, "acc-1");
  EXPECT_NE(html.find("id=\"public-identity\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/u/anna\""), std::string::npos);
  // The signals stand as JSON inside an attribute, so their quotes appear as &#34;. Name is
  // "anna", hence true; Subdomain is empty, hence false.
  EXPECT_NE(html.find("&#34;_idNameSet&#34;:true"), std::string::npos);
  EXPECT_NE(html.find("&#34;_idSubSet&#34;:false"), std::string::npos);
  EXPECT_NE(html.find("data-bind=\"idSub\""), std::string::npos);
  // The suffix reaches the expressions only as a quoted script string.
  EXPECT_NE(html.find("$_idcfVal = $idSub + &#39;.g\\&#39;arage.example&#39;"), std::string::npos) << html;
  EXPECT_LT(html.find("id=\"public-identity\""), html.find("id=\"identity-confirm\""));
  EXPECT_LT(html.find("id=\"identity-confirm\""), html.find("href=\"/account/security\""));
  // A profile with an account gets the link to /account/security and no password form of its own.
  EXPECT_EQ(html.find("s-new-password"), std::string::npos);
}

// A profile with a passkey and no password sets one without a current one
// and has none to remove; with a password, both forms ask for it; errors in
// the error style.
TEST(AccountCards, PasswordFormsFollowWhatGuardsTheProfile) {
  struct Case {
    const char* name;
    bool password, passkey;
    const char* status;
    const char* button;
    bool current;
  } cases[] = {
      {"open", false, false, "This profile has no password", "Set password", false},
      {"passkey only", false, true, "This profile is protected by a passkey.", "Set password", false},
      {"password", true, false, "This profile is protected by a password.", "Change password", true},
  };
  for (const auto& c : cases) {
    ui::Frame f(i18n::Localizer("en"), "light");
    AccountInput in;
    in.profileID = "p1";
    in.profiles = {{.ID = "p1", .Name = "Anna", .HasPassword = c.password, .HasPasskey = c.passkey}};
    // The profile is filled in by hand, so its derived protection state has to be computed after
    // both flags are set and before the panel is rendered.
    in.profiles[0].DeriveProtected();
    // Set in each case, so the error box is expected even where the form has no field for the
    // current password.
    in.passwordError = "current";
    web::Html h;
    accountPanel(h, f, in);
    const std::string html = h.str();
    EXPECT_NE(html.find(c.status), std::string::npos) << c.name;
    EXPECT_NE(html.find(c.button), std::string::npos) << c.name;
    // c.current drives this check and the next: the field for the current password and the form
    // that removes the password appear together or not at all.
    EXPECT_EQ(html.find("s-current-password") != std::string::npos, c.current) << c.name;
    EXPECT_EQ(html.find("/password/clear") != std::string::npos, c.current) << c.name;
    EXPECT_NE(html.find("<div class=\"settings-error\" role=\"alert\">"), std::string::npos) << c.name;
  }
}

// At an IP address the button for adding a passkey gives way to a hint. If a localhost address is
// given, the hint links to it; if that is empty, the text only explains that a host name is
// needed.
TEST(AccountCards, PasskeysOnAnIPAddressPointToAHostName) {
  struct Case {
    const char* name;
    bool ip;
    std::string localhost;
    bool add;
    std::vector<std::string> shown;
  } cases[] = {
      {"a host name", false, "", true, {}},
      {"a loopback address",
       true,
       "http://localhost:8080/settings?tab=account",
       false,
       {"open this page on localhost", "href=\"http://localhost:8080/settings?tab=account\"", "Open on localhost"}},
      {"another address", true, "", false, {"Passkeys need a host name: this page was opened at an IP address."}},
  };
  for (const auto& c : cases) {
    ui::Frame f(i18n::Localizer("en"), "light");
    AccountInput in;
    in.profileID = "p1";
    in.profileName = "Anna";
    in.profiles = {{.ID = "p1", .Name = "Anna"}};
    in.passkeyIPHost = c.ip;
    in.passkeyLocalhostURL = c.localhost;
    web::Html h;
    accountPanel(h, f, in);
    const std::string html = h.str();
    // The registration call stands for the add button; it must be missing in both IP cases,
    // whichever hint is shown.
    EXPECT_EQ(html.find("__passkeyRegister") != std::string::npos, c.add) << c.name;
    for (const auto& part : c.shown) EXPECT_NE(html.find(part), std::string::npos) << c.name << ": " << part;
  }
}

}  // namespace
}  // namespace movantra::features::settingspage
