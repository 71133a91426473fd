// The cost estimator's dialog and save through the assembled application:
// the dialog opens on the calling tab only, and the save writes the car with
// its first costs and audit row in one transaction, or nothing at all.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/ledger/audit.hpp"
#include "features/estimator/dialog.hpp"
#include "fixture.hpp"
#include "refs_fixture.hpp"
#include "model/civil.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace wizard_save_test {

using movantra::testing::TempDir;
using namespace std::chrono_literals;
using nlohmann::json;
namespace lt = movantra::live::testing;

int thisYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

struct App {
  // prepare runs on the fresh database before the application opens it.
  explicit App(const std::function<void(db::Conn&)>& prepare = {}) {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    auto w = *db::Open(cfg.DBPath);
    if (prepare) prepare(*w);
    (void)w->close();
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~App() {
    streams.clear();
    server->stop();
    ctx.cancel();
    EXPECT_TRUE(app.close().has_value());
  }
  lt::StreamClient& stream(const std::string& tab) {
    streams.push_back(std::make_unique<lt::StreamClient>(
        server->port(), lt::getRequest("/api/sse?datastar=" + lt::urlEncode(json{{"tabId", tab}}.dump()))));
    EXPECT_TRUE(streams.back()->waitFor("text/event-stream")) << streams.back()->data();
    EXPECT_TRUE(movantra::apptest::waitSubscribed(app, tab));
    return *streams.back();
  }
  movantra::testing::Response post(const std::string& path, const std::string& body) {
    return movantra::testing::fetch(server->port(), "POST", path,
                                    {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                     {"Sec-Fetch-Site", "same-origin"},
                                     {"Content-Type", "application/json"},
                                     {"Datastar-Request", "true"}},
                                    body);
  }
  db::Conn& read() {
    if (!reader) reader = *db::Open(cfg.DBPath);
    return *reader;
  }
  int64_t count(const std::string& sql) { return *read().queryValue<int64_t>(sql); }

  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
  std::vector<std::unique_ptr<lt::StreamClient>> streams;
  std::shared_ptr<db::Pool> reader;
};

// The dialog's signals as the browser sends them, with a few changed.
json wizard(const json& changes = json::object()) {
  json s = json::parse(features::estimator::wizardSignals(thisYear()));
  for (auto it = s.begin(); it != s.end();)
    it = it.key().starts_with("_") ? s.erase(it) : std::next(it);
  s["tabId"] = "T1";
  s.update(changes);
  return s;
}

TEST(WizardDialogApp, OpensOnTheCallingTabOnly) {
  App a;
  auto& t1 = a.stream("T1");
  auto& t2 = a.stream("T2");
  ASSERT_EQ(a.post("/api/tco-wizard", R"({"tabId":"T1"})").status, 204);
  ASSERT_TRUE(t1.waitFor("wiz-save-btn")) << t1.data();
  std::string d = t1.data();
  EXPECT_NE(d.find("data: selector body"), std::string::npos);
  EXPECT_NE(d.find("data: mergeMode prepend"), std::string::npos);
  EXPECT_NE(d.find("data-on-load=\"ctx.el.showModal()\""), std::string::npos);
  EXPECT_NE(d.find(fmt::format("wiz_year&#34;:{},", thisYear())), std::string::npos) << d;
  EXPECT_NE(d.find("Kosten für ein neues Fahrzeug abschätzen"), std::string::npos);
  EXPECT_NE(d.find("wiz-result-content"), std::string::npos);
  // No type-approval data: plain make and model fields.
  EXPECT_EQ(d.find("wiz-make-suggest"), std::string::npos);
  EXPECT_EQ(d.find("autocomplete=\"off\""), std::string::npos);
  // Every text comes from the catalogue.
  EXPECT_EQ(d.find("wizard."), std::string::npos);
  EXPECT_FALSE(t2.waitFor("tco-wizard-modal", std::chrono::milliseconds(300))) << t2.data();
}

TEST(WizardDialog, NumberLocaleByLanguage) {
  for (auto [code, tag] : {std::pair{"de", "de-CH"}, {"fr", "fr-CH"}, {"it", "it-CH"}, {"en", "en-US"}})
    EXPECT_EQ(features::estimator::wizardNumberLocale(i18n::Localizer(code)), tag) << code;
}

TEST(WizardSaveApp, SavesTheCarWithItsCostsAuditAndEvents) {
  App a;
  auto& t1 = a.stream("T1");
  auto r = a.post("/api/tco-wizard/save",
                  wizard({{"wiz_make", " ACME "}, {"wiz_model", " Kite "}, {"wiz_fin_type", "credit"},
                          {"wiz_credit_price", 30000}, {"wiz_current_km", 80000}, {"wiz_residual_value", 15000},
                          {"wiz_new_price", 45000}})
                      .dump());
  ASSERT_EQ(r.status, 204) << r.body;
  auto car = *a.read().queryRow(
      "SELECT id, name, make, model, model_year, current_km, estimated_sell_price, new_price, drivetrain, "
      "fuel_consumption_l100km, fuel_price_per_l FROM cars");
  const std::string id = car.get<std::string>(0);
  EXPECT_EQ(car.get<std::string>(1), fmt::format("ACME Kite ({})", thisYear()));
  EXPECT_EQ(car.get<std::string>(2), "ACME");
  EXPECT_EQ(car.get<std::string>(3), "Kite");
  EXPECT_EQ(car.get<int64_t>(4), thisYear());
  EXPECT_EQ(car.get<int64_t>(5), 80000);
  EXPECT_EQ(car.get<double>(6), 15000);
  EXPECT_EQ(car.get<double>(7), 45000);
  EXPECT_EQ(car.get<std::string>(8), "benzin");
  EXPECT_EQ(car.get<double>(9), 7.0);
  EXPECT_EQ(car.get<double>(10), 1.95);
  car.close();
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM recurring_charges WHERE category = 'insurance' AND amount = 2400 AND "
                    "period = 'year'"),
            1);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM recurring_charges WHERE category = 'tax'"), 1);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM recurring_charges WHERE category = 'parking_fixed'"), 0);
  // The credit price is paid, at the odometer the car is bought with.
  auto buy = *a.read().queryRow("SELECT amount, km, description, date FROM entries WHERE category = 'buy'");
  EXPECT_EQ(buy.get<double>(0), 30000);
  EXPECT_EQ(buy.get<int64_t>(1), 80000);
  EXPECT_EQ(buy.get<std::string>(2), fmt::format("Kauf ACME Kite ({})", thisYear()));
  EXPECT_EQ(buy.get<std::string>(3).substr(0, 4), std::to_string(thisYear()));
  buy.close();
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND verb = 'create' "
                    "AND entity_id = '" + id + "' AND after LIKE '%ACME Kite%'"),
            1);
  EXPECT_TRUE(features::ledger::verifyEventChain(a.read())->intact);
  ASSERT_TRUE(t1.waitFor("Fahrzeug zur Garage hinzugefügt.")) << t1.data();
  EXPECT_NE(t1.data().find("dialog[open]"), std::string::npos);
}

// What the request makes of drivetrain and financing.
TEST(WizardSaveApp, DrivetrainAndPurchasePriceRules) {
  struct Case {
    const char* name;
    json changes;
    const char* drivetrain;
    double fuelL100, kwh100, pricePerKwh;
    std::optional<double> buy;
  };
  const Case cases[] = {
      {"lpg", {{"wiz_fuel_type", "lpg"}, {"wiz_fuel_l100km", 9.5}, {"wiz_fuel_price", 1.2}}, "gas", 9.5, 0, 0, {}},
      {"elektro",
       {{"wiz_fuel_type", "elektro"}, {"wiz_fuel_l100km", 17}, {"wiz_fuel_price", 0.30}},
       "elektro", 0, 17, 0.30, {}},
      {"cash paid", {{"wiz_purchase_price", 22000}}, "benzin", 7, 0, 0, 22000},
      {"leasing after a cash price", {{"wiz_fin_type", "leasing"}, {"wiz_purchase_price", 25000}}, "benzin", 7, 0,
       0, 25000},
      {"leasing only", {{"wiz_fin_type", "leasing"}, {"wiz_leasing_rate", 650}}, "benzin", 7, 0, 0, {}},
      {"cash without a price", {{"wiz_credit_price", 30000}}, "benzin", 7, 0, 0, {}},
  };
  App a;
  for (const auto& c : cases) {
    json body = wizard({{"wiz_make", "ACME"}, {"wiz_model", c.name}});
    body.update(c.changes);
    ASSERT_EQ(a.post("/api/tco-wizard/save", body.dump()).status, 204) << c.name;
    auto row = *a.read().queryRow(
        "SELECT id, drivetrain, fuel_consumption_l100km, consumption_kwh100km, price_per_kwh, current_km, "
        "estimated_sell_price FROM cars WHERE model = ?",
        std::string(c.name));
    std::string id = row.get<std::string>(0);
    EXPECT_EQ(row.get<std::string>(1), c.drivetrain) << c.name;
    EXPECT_DOUBLE_EQ(row.get<double>(2), c.fuelL100) << c.name;
    EXPECT_DOUBLE_EQ(row.get<double>(3), c.kwh100) << c.name;
    EXPECT_DOUBLE_EQ(row.get<double>(4), c.pricePerKwh) << c.name;
    EXPECT_FALSE(row.get<std::optional<int64_t>>(5)) << c.name;
    EXPECT_FALSE(row.get<std::optional<double>>(6)) << c.name;
    row.close();
    auto buy = a.read().queryValue<double>("SELECT amount FROM entries WHERE car_id = ? AND category = 'buy'", id);
    if (c.buy) {
      ASSERT_TRUE(buy) << c.name;
      EXPECT_EQ(*buy, *c.buy) << c.name;
      EXPECT_EQ(a.count("SELECT km FROM entries WHERE car_id = '" + id + "'"), 0) << c.name;
    } else {
      EXPECT_FALSE(buy) << c.name;
    }
  }
}

TEST(WizardSaveApp, RefusalsStoreNothing) {
  App a;
  auto& t1 = a.stream("T1");
  // A blank make: told in the tab, nothing stored.
  ASSERT_EQ(a.post("/api/tco-wizard/save", wizard({{"wiz_make", "   "}, {"wiz_model", "Kite"}}).dump()).status, 204);
  ASSERT_TRUE(t1.waitFor("Bitte Marke und Modell angeben.")) << t1.data();
  // Signals that cannot be read answer 400.
  for (std::string body : {std::string("not json"), wizard({{"wiz_make", "ACME"}, {"wiz_model", "Kite"},
                                                            {"wiz_year", "2020"}})
                                                        .dump()}) {
    auto r = a.post("/api/tco-wizard/save", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "bad signals");
  }
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM cars"), 0);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM event_log"), 0);
}

// A buy entry that cannot be written takes the car, its charges and its
// audit row with it, and the tab hears of the failure, not of a success.
TEST(WizardSaveApp, AFailedCostRowRollsTheWholeSaveBack) {
  App a([](db::Conn& w) {
    ASSERT_TRUE(w.execScript("CREATE TRIGGER refuse_buy BEFORE INSERT ON entries WHEN NEW.category = 'buy' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
  auto& t1 = a.stream("T1");
  auto r = a.post("/api/tco-wizard/save",
                  wizard({{"wiz_make", "ACME"}, {"wiz_model", "Kite"}, {"wiz_purchase_price", 30000}}).dump());
  EXPECT_EQ(r.status, 204);
  ASSERT_TRUE(t1.waitFor("Das Fahrzeug konnte nicht gespeichert werden.")) << t1.data();
  EXPECT_EQ(t1.data().find("Fahrzeug zur Garage hinzugefügt."), std::string::npos);
  EXPECT_EQ(t1.data().find("dialog[open]"), std::string::npos);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM cars"), 0);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM recurring_charges"), 0);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM event_log"), 0);
  // Without the obstacle the same save goes through.
  ASSERT_TRUE(a.read().exec("DROP TRIGGER refuse_buy"));
  EXPECT_EQ(a.post("/api/tco-wizard/save",
                   wizard({{"wiz_make", "ACME"}, {"wiz_model", "Kite"}, {"wiz_purchase_price", 30000}}).dump())
                .status,
            204);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM cars"), 1);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM entries WHERE category = 'buy' AND amount = 30000"), 1);
}


// With the type-approval file beside the database the dialog brings its
// type-ahead lists, and a picked code completes the saved car from it.
TEST(WizardSaveProcess, APickedTypeApprovalCompletesTheSavedCar) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1VC123", .model = "GOLF", .consWltp = 6.5});
  tg.write();
  const std::string dbPath = tg.dir() + "/movantra.db";
  movantra::testing::Child server(
      {movantra::testing::programPath()},
      {{"PORT", "0"}, {"DB_PATH", dbPath}, {"OPEN_BROWSER", "false"}, {"MOVANTRA_AWAIT_PID", ""},
       {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  std::string out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::stoi(out.substr(at + 15));
  auto post = [&](const std::string& path, const std::string& body) {
    return movantra::testing::fetch(port, "POST", path, {{"Content-Type", "application/json"}}, body).status;
  };
  {
    lt::StreamClient t1(port, lt::getRequest("/api/sse?datastar=" + lt::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(t1.waitFor("text/event-stream")) << t1.data();
    // A dialog asked for before the tab's subscription would go to no one.
    ASSERT_TRUE(server.waitForOutput("sse: subscribed to event bus", 60s)) << server.out();
    ASSERT_EQ(post("/api/tco-wizard", R"({"tabId":"T1"})"), 204);
    ASSERT_TRUE(t1.waitFor("wiz-save-btn")) << t1.data();
    EXPECT_NE(t1.data().find("id=\"wiz-make-suggest\""), std::string::npos);
    EXPECT_NE(t1.data().find("id=\"wiz-model-suggest\""), std::string::npos);
    EXPECT_NE(t1.data().find("autocomplete=\"off\""), std::string::npos);
    t1.close();
  }
  ASSERT_EQ(post("/api/tco-wizard/save",
                 wizard({{"wiz_make", "VW"}, {"wiz_model", "Golf"}, {"wiz_tg_code", " 1VC123 "}}).dump()),
            204);
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait(20s), 0) << server.out() << server.err();
  auto w = *db::Open(dbPath);
  auto car = *w->queryRow("SELECT type_approval, displacement_ccm, power_kw, fuel_consumption_l100km FROM cars");
  EXPECT_EQ(car.get<std::string>(0), "1VC123");
  EXPECT_EQ(car.get<int64_t>(1), 1984);
  EXPECT_EQ(car.get<double>(2), 110);
  // The consumption the user kept in the dialog stays.
  EXPECT_EQ(car.get<double>(3), 7.0);
  car.close();
  (void)w->close();
}

}  // namespace
}  // namespace movantra::app
