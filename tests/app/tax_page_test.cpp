// The tax charge and the fixed-costs tab through the assembled application:
// a car created from the form gets the engine's yearly tax, and its page
// explains the figure.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/tax/tax.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace tax_page_test {

using movantra::testing::TempDir;

TEST(TaxPage, NewCarGetsTheEngineTaxAndItsExplanation) {
  features::tax::setClock([] { return model::dateOf(2026, 6, 15) + std::chrono::hours(12); });
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    movantra::testing::TestServer server(app->handler);
    auto created = movantra::testing::fetch(
        server.port(), "POST", "/api/cars", {{"Content-Type", "application/json"}},
        R"({"tabId":"T1","make":"VW","model":"Golf","drivetrain":"benzin","mfk_canton":"ZH",)"
        R"("displacement_ccm":1984,"gross_weight_kg":1950,"tax_per_year":850})");
    ASSERT_EQ(created.status, 204) << created.body;
    auto reader = db::OpenReader(cfg.DBPath);
    ASSERT_TRUE(reader.has_value());
    auto id = (*reader)->queryValue<std::string>("SELECT id FROM cars ORDER BY created_at DESC LIMIT 1");
    ASSERT_TRUE(id.has_value());
    auto tax = (*reader)->queryValue<std::string>(
        "SELECT printf('%g %d', amount, is_estimated) FROM recurring_charges WHERE car_id = ? AND category = 'tax'",
        *id);
    ASSERT_TRUE(tax.has_value());
    EXPECT_EQ(*tax, "308 1");
    (void)(*reader)->close();

    auto page = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/" + *id + "?tab=fixkosten");
    ASSERT_EQ(page.status, 200);
    for (const char* want : {"Wiederkehrende Kosten", "Die Verkehrssteuer ist für den Kanton ZH",
                             "Wie wird diese Steuer berechnet?", "Hubraum + Gesamtgewicht", "seit 2014",
                             "/api/cars/" })
      EXPECT_NE(page.body.find(want), std::string::npos) << want;
    EXPECT_EQ(page.body.find("cantontax."), std::string::npos);  // no raw keys
    EXPECT_EQ(page.body.find("cardetail.fixkosten."), std::string::npos);
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  features::tax::setClock({});
}

}  // namespace
}  // namespace movantra::app
