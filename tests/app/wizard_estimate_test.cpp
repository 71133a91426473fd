// The cost estimator's estimate through the assembled application: the rows
// of each financing as signals, the result fragment, the comparison with the
// profile's own vehicles and the comparison-only redraw.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "model/civil.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace wizard_estimate_test {

using movantra::testing::TempDir;
using nlohmann::json;

// "default" owns two driven cars; "empty" owns one that was never driven.
struct App {
  App() {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    auto w = *db::Open(cfg.DBPath);
    auto must = [&](std::string_view sql) { EXPECT_TRUE(w->exec(sql)) << sql; };
    must("INSERT INTO profiles (id, name) VALUES ('empty', 'Empty'), ('mixed', 'Mixed')");
    must("INSERT INTO cars (id, name, make, model, model_year, nickname, owner_profile_id, created_at) VALUES "
         "('c1', 'Golf', 'VW', 'Golf', 2019, 'Golfi', 'default', '2023-01-01 10:00:00'), "
         "('c2', 'Polo', 'VW', 'Polo', 2018, 'Poli', 'default', '2023-02-01 10:00:00'), "
         "('c3', 'Up', 'VW', 'Up', 2018, 'Uppi', 'empty', '2023-02-01 10:00:00'), "
         "('m1', 'A', 'VW', 'Up', 2018, 'Anna', 'mixed', '2023-01-01 10:00:00'), "
         "('m2', 'B', 'VW', 'Up', 2018, 'Bert', 'mixed', '2023-01-01 10:00:00')");
    must("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
         "('b1', 'c1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
         "('f1', 'c1', '2025-01-01', 'Tanken', 80, 40000, 'fuel'), "
         "('b2', 'c2', '2023-02-01', 'Kauf', 9000, 50000, 'buy'), "
         "('f2', 'c2', '2025-01-01', 'Tanken', 80, 60000, 'fuel'), "
         "('b3', 'c3', '2023-02-01', 'Kauf', 9000, 5000, 'buy'), "
         // Anna is cheap to own and dear to fuel, Bert the other way round.
         "('ma', 'm1', '2023-01-01', 'Kauf', 5000, 0, 'buy'), "
         "('mf', 'm1', '2024-12-01', 'Tanken', 30000, 10000, 'fuel'), "
         "('mb', 'm2', '2023-01-01', 'Kauf', 20000, 0, 'buy'), "
         "('mk', 'm2', '2024-12-01', 'Waschen', 0, 10000, 'other')");
    (void)w->close();
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~App() {
    ctx.cancel();
    server->stop();
    server.reset();
    EXPECT_TRUE(app.close().has_value());
  }
  movantra::testing::Response estimate(const json& signals, const std::string& profile = "default") {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                                          {"Sec-Fetch-Site", "same-origin"},
                                                          {"Content-Type", "application/json"},
                                                          {"Datastar-Request", "true"},
                                                          {"Cookie", "profile_id=" + profile}};
    return movantra::testing::fetch(server->port(), "QUERY", "/api/tco-wizard/estimate", h, signals.dump());
  }

  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
};

int thisYear() { return model::yearOf(model::now()); }

// The signal patches of a stream, in order.
std::vector<json> signalPatches(const std::string& body) {
  std::vector<json> out;
  const std::string marker = "data: signals ";
  for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    size_t end = body.find('\n', at);
    out.push_back(json::parse(body.substr(at + marker.size(), end - at - marker.size())));
  }
  return out;
}

json cashExample() {
  return {{"wiz_make", "VW"},          {"wiz_model", "Passat"},        {"wiz_year", thisYear() - 6},
          {"wiz_new_price", 45000},    {"wiz_fuel_type", "benzin"},    {"wiz_fuel_l100km", 7.0},
          {"wiz_fuel_price", 1.95},    {"wiz_km_year", 15000},         {"wiz_fin_type", "cash"},
          {"wiz_purchase_price", 35000}, {"wiz_years_planned", 5},     {"wiz_residual_value", 15000},
          {"wiz_tax_year", 400},       {"wiz_insurance_year", 2400},   {"wiz_parking_month", 120},
          {"wiz_current_km", 80000},   {"wiz_override", false},        {"wiz_step", 4},
          {"wiz_r_extra", 25}};
}

TEST(WizardEstimateApp, CashExamplePatchesRowsAndResult) {
  App a;
  auto r = a.estimate(cashExample());
  ASSERT_EQ(r.status, 200) << r.body;
  auto patches = signalPatches(r.body);
  ASSERT_EQ(patches.size(), 1u) << r.body;
  const json& s = patches[0];
  const double want[] = {1000.0 / 3, 1225.0 / 12, 108.75, 500.0 / 12, 2800.0 / 12, 170.625, 100.0 / 12, 120, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(s.at(fmt::format("wiz_r{}", i)).get<double>(), want[i], 1e-9) << i;
  // Unrounded on the wire, the override reset last, the extra row untouched.
  EXPECT_NE(r.body.find("333.333333"), std::string::npos);
  EXPECT_EQ(s.at("wiz_override"), false);
  EXPECT_NE(r.body.find(R"(data: signals {"wiz_r0":333.3)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("wiz_r8":0,"wiz_r9":0,"wiz_override":false})"), std::string::npos);
  EXPECT_FALSE(s.contains("wiz_r_extra"));

  EXPECT_NE(r.body.find("data: selector #wiz-result-content"), std::string::npos);
  EXPECT_NE(r.body.find(fmt::format("VW Passat ({})", thisYear() - 6)), std::string::npos);
  EXPECT_NE(r.body.find("Barkauf"), std::string::npos);
  EXPECT_NE(r.body.find("Service + Reparaturen (Mittelklasse, Alter 6 J.)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Verschleissfaktor: Alter 6 J. → ×1.4. Service ~2.1 % + Reparaturen ~0.8 % = ~2.9 %"),
            std::string::npos);
  EXPECT_NE(r.body.find("Wertverlust (5 J.)"), std::string::npos);
  EXPECT_NE(r.body.find("CHF 35&#39;000 − Restwert CHF 15&#39;000) ÷ 5 Jahre"), std::string::npos);
  EXPECT_NE(r.body.find("Treibstoff (7.0L/100km)"), std::string::npos);
  EXPECT_NE(r.body.find("CHF 1.95/L"), std::string::npos);
  EXPECT_NE(r.body.find("anchor-name: --wiz-tip-7"), std::string::npos);
  EXPECT_EQ(r.body.find("--wiz-tip-8"), std::string::npos);
  EXPECT_NE(r.body.find("data-computed-wiz_total_monthly"), std::string::npos);
  EXPECT_NE(r.body.find("wiz-result-extra-row"), std::string::npos);
  // The comparison: the new vehicle first, then both driven cars.
  EXPECT_NE(r.body.find("wiz-comparison-row wiz-comparison-row--new"), std::string::npos);
  EXPECT_NE(r.body.find("Golfi"), std::string::npos);
  EXPECT_NE(r.body.find("Poli"), std::string::npos);
  EXPECT_NE(r.body.find("--wiz-bar-delay: 0.14s"), std::string::npos);
  EXPECT_NE(r.body.find("wiz-compare-name--winner"), std::string::npos);
  EXPECT_EQ(r.body.find("wizard."), std::string::npos) << "raw message key";
}

TEST(WizardEstimateApp, FinancingBranchesAndDefaults) {
  App a;
  struct Case {
    std::string name;
    json patch;
    std::vector<double> rows;  // the leading rows that matter, -1 to skip
    size_t count;
  };
  const double fuel = 15000.0 / 100 * 7 * 1.95 / 12;
  std::vector<Case> cases = {
      // km per year 0 falls back to 15'000 everywhere.
      {"km0", {{"wiz_km_year", 0}}, {-1, -1, -1, 500.0 / 12, -1, fuel}, 8},
      // Leasing without a new price: maintenance on 48 rates of 650.
      {"leasing",
       {{"wiz_fin_type", "leasing"}, {"wiz_new_price", 0}, {"wiz_leasing_rate", 650}},
       {650, 200, 400.0 / 12, 31200 * 0.029 / 12},
       8},
      // Credit without a new price: maintenance on the credit price, charging last.
      {"credit elektro",
       {{"wiz_fin_type", "credit"}, {"wiz_new_price", 0}, {"wiz_credit_price", 90000}, {"wiz_credit_monthly", 900},
        {"wiz_fuel_type", "elektro"}},
       {900, 90000 * (0.02 * 1.4 + 0.008) / 12, -1, -1, -1, -1, -1, 100},
       8},
      {"cash elektro", {{"wiz_fuel_type", "elektro"}}, {-1, -1, -1, -1, -1, -1, -1, -1, 100}, 9},
      {"lpg has no charging", {{"wiz_fuel_type", "lpg"}}, {}, 8},
      // Unknown financing is cash; the depreciation may go negative.
      {"other is cash", {{"wiz_fin_type", "tausch"}, {"wiz_residual_value", 41000}}, {-100}, 8},
  };
  for (const auto& c : cases) {
    json in = cashExample();
    in.update(c.patch);
    auto r = a.estimate(in);
    ASSERT_EQ(r.status, 200) << c.name;
    auto p = signalPatches(r.body);
    ASSERT_EQ(p.size(), 1u) << c.name;
    for (size_t i = 0; i < c.rows.size(); ++i)
      if (c.rows[i] != -1) {
        EXPECT_NEAR(p[0].at(fmt::format("wiz_r{}", i)).get<double>(), c.rows[i], 1e-9) << c.name << i;
      }
    for (size_t i = c.count; i < 10; ++i) EXPECT_EQ(p[0].at(fmt::format("wiz_r{}", i)), 0) << c.name << i;
    EXPECT_NE(p[0].at(fmt::format("wiz_r{}", c.count - 1)), 0) << c.name;
    bool charging = r.body.find("Ladeinfrastruktur / Wallbox") != std::string::npos;
    EXPECT_EQ(charging, c.name.find("elektro") != std::string::npos) << c.name;
  }
}

// A cash purchase without a price has no depreciation to show: the row says
// it is missing (and goes to 0 even with a residual value) instead of
// "CHF 0"; with a price the row is the plain amount.
TEST(WizardEstimateApp, CashWithoutPurchasePriceSaysTheDepreciationIsMissing) {
  App a;
  struct Case {
    std::string name;
    json patch;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"no price", {{"wiz_purchase_price", 0}, {"wiz_residual_value", 0}}, true},
      {"no price, a residual value", {{"wiz_purchase_price", 0}, {"wiz_residual_value", 15000}}, true},
      {"empty price", {{"wiz_purchase_price", nullptr}}, true},
      {"a price", json::object(), false},
  };
  for (const auto& c : cases) {
    json in = cashExample();
    in.update(c.patch);
    auto r = a.estimate(in);
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    auto p = signalPatches(r.body);
    ASSERT_EQ(p.size(), 1u) << c.name;
    EXPECT_EQ(r.body.find("Wertverlust (5 J.)") != std::string::npos, true) << c.name;
    EXPECT_EQ(r.body.find("fehlt – kein Kaufpreis") != std::string::npos, c.missing) << c.name;
    EXPECT_EQ(r.body.find("Den Kaufpreis in Schritt 2 angeben") != std::string::npos, c.missing) << c.name;
    if (c.missing) {
      EXPECT_EQ(p[0].at("wiz_r0"), 0) << c.name;
    }
    EXPECT_EQ(r.body.find("wizard."), std::string::npos) << "raw message key";
  }
}

TEST(WizardEstimateApp, DefaultNameAloneWithoutDrivenCarsAndBadSignals) {
  App a;
  json in = cashExample();
  in.update(json{{"wiz_make", ""}, {"wiz_model", ""}, {"wiz_year", 0}});
  auto r = a.estimate(in, "empty");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("wiz-result-car-name\">Neues Fahrzeug<"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("Uppi"), std::string::npos);
  EXPECT_NE(r.body.find("--w: 100.0%"), std::string::npos);
  EXPECT_EQ(r.body.find("wiz-compare-name--winner"), std::string::npos);

  in.update(json{{"wiz_make", ""}, {"wiz_model", "Golf"}, {"wiz_year", 2020}});
  EXPECT_NE(a.estimate(in).body.find("wiz-result-car-name\"> Golf (2020)<"), std::string::npos);

  for (std::string bad : {R"({"wiz_year":"neu"})", R"([1,2])", R"({"wiz_override":1})"}) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", fmt::format("127.0.0.1:{}", a.server->port())},
                                                          {"Sec-Fetch-Site", "same-origin"},
                                                          {"Content-Type", "application/json"}};
    auto b = movantra::testing::fetch(a.server->port(), "QUERY", "/api/tco-wizard/estimate", h, bad);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.body, "bad signals") << bad;
  }
}

// The rows keep the rank by owning cost per km; the highlight goes to the
// shortest bar, the lowest cost per km all in.
TEST(WizardEstimateApp, WinnerIsTheShortestBarWhileRowsKeepTheRank) {
  App a;
  auto r = a.estimate(cashExample(), "mixed");
  ASSERT_EQ(r.status, 200);
  size_t anna = r.body.find(">Anna<"), bert = r.body.find(">Bert<");
  ASSERT_NE(anna, std::string::npos) << r.body;
  ASSERT_NE(bert, std::string::npos);
  EXPECT_LT(anna, bert);
  EXPECT_NE(r.body.find("wiz-compare-name wiz-compare-name--winner\">Bert<"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("wiz-compare-name\">Anna<"), std::string::npos);
}

// Without an odometer reading the wear reads the kilometres from the age.
TEST(WizardEstimateApp, WearDriverFromDerivedKilometres) {
  App a;
  struct Case {
    int64_t year;
    int64_t currentKm;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{thisYear() - 3, 0, "Mittelklasse, 45&#39;000 km"},
                                         {thisYear() - 6, 0, "Mittelklasse, Alter 6 J."},
                                         {0, 0, "Mittelklasse, Alter 0 J."},
                                         {thisYear() - 1, 170000, "Mittelklasse, 170&#39;000 km"}}) {
    json in = cashExample();
    in.update(json{{"wiz_year", c.year}, {"wiz_current_km", c.currentKm}});
    auto r = a.estimate(in);
    EXPECT_NE(r.body.find("Service + Reparaturen (" + c.label + ")"), std::string::npos) << c.label;
    if (c.year == 0) {
      EXPECT_NE(r.body.find("wiz-result-car-name\">VW Passat<"), std::string::npos);
    }
  }
}

TEST(WizardEstimateApp, OverrideRedrawsTheComparisonOnly) {
  App a;
  json in = cashExample();
  in.update(json{{"wiz_override", true}, {"wiz_total_yearly", 0}});
  auto r = a.estimate(in);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(signalPatches(r.body).empty()) << r.body;
  EXPECT_NE(r.body.find("data: selector #wiz-compare-section"), std::string::npos);
  EXPECT_EQ(r.body.find("wiz-result-content"), std::string::npos);
  EXPECT_EQ(r.body.find("wiz-result-table"), std::string::npos);
  // The new vehicle's value is the browser's yearly total per km: 0 here.
  EXPECT_NE(r.body.find("wiz-compare-value wiz-compare-value--new\">0.000<"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("wiz-compare-bar wiz-compare-bar--new\" style=\"--w: 0.0%"), std::string::npos);

  in["wiz_total_yearly"] = 15000 * 2.0;
  r = a.estimate(in);
  EXPECT_NE(r.body.find("wiz-compare-value wiz-compare-value--new\">2.000<"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace movantra::app
