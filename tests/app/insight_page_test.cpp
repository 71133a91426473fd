// The cost narrative box of the car page's overview on the assembled
// application: the rule-based text with AI off, and with AI on the marked
// text of the first render, replaced by the model's once its answer is in,
// also on an open car page through its live region.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "config/config.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "fixture.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace insight_page_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;

// The mark of a box whose model text is still awaited. The tests use it both ways: it must be
// there while the answer is held, and absent with AI off or once the answer is shown.
constexpr const char* kUpdating = "wird aktualisiert \xE2\x80\xA6";

// c1 with a purchase and a repair, c2 without any cost.
void seed(const std::string& path, bool aiOn) {
  // Runs before setupApp, which then finds the rows in place. c2 gets no entries, so it has
  // nothing to analyse.
  auto w = *db::Open(path);
  ASSERT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES "
                      "('c1', 'Golf', 'VW', 'Golf', 2019, 'default'), ('c2', 'Zoe', 'Renault', 'Zoe', 2018, 'default')"));
  ASSERT_TRUE(w->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                      "('b1', 'c1', '2023-01-02', 'Kauf', 20000, 9000, 'buy'), "
                      "('w1', 'c1', '2024-06-01', 'Service', 450, 14000, 'werkstatt')"));
  // The provider key is stored in both modes. The tests then differ in the switch alone, and the
  // rule-based text with AI off cannot be explained by a missing key.
  ASSERT_TRUE(w->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-1')"));
  // Nothing is written for AI on: without a row the setting counts as on.
  if (!aiOn) {
    ASSERT_TRUE(w->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ai_enabled', 'false')"));
  }
  EXPECT_TRUE(w->close());
}

// Returns the page from the insight box up to the overview grid, or an empty string if there is no
// box, so that a match elsewhere on the page cannot pass for one in the box.
std::string boxOf(const std::string& body) {
  auto at = body.find("class=\"insight-box\"");
  if (at == std::string::npos) return "";
  // The grid is searched from the box onwards. If it is missing, the length becomes huge and
  // substr stops at the end of the page.
  return body.substr(at, body.find("class=\"overview-grid\"", at) - at);
}

// Gives one line per stored insight in car order, such as "c1 heuristic NULL". It opens its own
// connection, and the tests call it once the application is closed.
std::vector<std::string> rowsOf(const std::string& path) {
  auto w = *db::Open(path);
  std::vector<std::string> out;
  // COALESCE is needed because joining text with NULL gives NULL in SQL, which would lose the
  // whole line for a rule-based row.
  auto rows = w->query("SELECT car_id || ' ' || source || ' ' || COALESCE(model, 'NULL') FROM car_insights ORDER BY car_id");
  if (rows)
    while (rows->next().value_or(false)) out.push_back(rows->get<std::string>(0));
  rows->close();
  EXPECT_TRUE(w->close());
  return out;
}

TEST(CarInsightBox, RuleBasedTextWithAIOff) {
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL.clear();
  cfg.OpenBrowser = false;
  seed(cfg.DBPath, false);
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    // The inner block makes sure the server is gone before the context is cancelled and the
    // application closed.
    movantra::testing::TestServer server(app->handler);
    auto c1 = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c1", {}, "");
    ASSERT_EQ(c1.status, 200);
    auto box = boxOf(c1.body);
    EXPECT_NE(box.find("Kostenanalyse"), std::string::npos) << box;
    // The only other cost is a service of 450, against a car bought for 20000, so depreciation has
    // to come out as the largest block.
    EXPECT_NE(box.find("Gr\xC3\xB6sster Kostenblock: Wertverlust"), std::string::npos) << box;
    EXPECT_EQ(box.find(kUpdating), std::string::npos);
    // The disclaimer belongs to the AI mode; a text made by rules must not carry it.
    EXPECT_EQ(box.find("ai-disclaimer"), std::string::npos);
    auto c2 = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c2", {}, "");
    ASSERT_EQ(c2.status, 200);
    EXPECT_EQ(boxOf(c2.body), "") << "no costs, no box";
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  // The rule-based text is stored as well, without a model name. c2 was opened too, but a car
  // without costs leaves no row.
  EXPECT_EQ(rowsOf(cfg.DBPath), std::vector<std::string>{"c1 heuristic NULL"});
}

TEST(CarInsightBox, ModelTextReplacesTheMarkedOneWithAIOn) {
  movantra::testing::FakeLLM llm;
  llm.answer("/v1/chat/completions", 200,
             nlohmann::json{{"choices", {{{"message", {{"content", R"({"narrative":"Dein Golf verliert vor allem an Wert."})"}}}}}}}.dump(),
             300ms);
  // The answer waits until both renders below are done.
  llm.hold();
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL.clear();
  cfg.OpenBrowser = false;
  // The application talks to the fake provider on loopback, which records the requests it gets;
  // the counts below rely on that.
  cfg.LLMBaseURL = llm.base();
  seed(cfg.DBPath, true);
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    movantra::testing::TestServer server(app->handler);
    // An open car page: its region is rendered again once the answer is stored.
    movantra::live::testing::StreamClient stream(
        server.port(), movantra::live::testing::getRequest(
                           "/api/sse?datastar=" + movantra::live::testing::urlEncode(
                                                      R"({"tabId":"T1","view":"fahrzeug-detail","carId":"c1"})") +
                           "&region=carlist"));
    ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
    // The stream has to be subscribed before the answer is stored, or the new text could be
    // announced while nobody listens and the wait further down would run out.
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    // Two renders while the answer is held: both must show the marked rule-based text, and the
    // second must not start another request.
    for (int i = 0; i < 2; ++i) {
      auto first = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c1", {}, "");
      ASSERT_EQ(first.status, 200);
      auto box = boxOf(first.body);
      EXPECT_NE(box.find("Gr\xC3\xB6sster Kostenblock"), std::string::npos) << box;
      EXPECT_NE(box.find(kUpdating), std::string::npos) << box;
      EXPECT_NE(box.find("ai-disclaimer"), std::string::npos) << box;
    }
    // From here the answer can arrive, so the checks of the marked text have to stand above this
    // line.
    llm.release();
    EXPECT_TRUE(stream.waitFor("Dein Golf verliert vor allem an Wert.")) << stream.data();
    std::string box;
    // A fresh page is asked for up to 100 times, 50 ms apart, which allows at least five seconds;
    // the loop ends as soon as the model's text is in the box.
    for (int i = 0; i < 100 && box.find("Dein Golf") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
      box = boxOf(movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c1", {}, "").body);
    }
    EXPECT_NE(box.find("Dein Golf verliert vor allem an Wert."), std::string::npos) << box;
    EXPECT_EQ(box.find(kUpdating), std::string::npos) << box;
    EXPECT_EQ(llm.seen().size(), 1u) << "two renders meanwhile, one call";
    auto c2 = movantra::testing::fetch(server.port(), "GET", "/fahrzeug/c2", {}, "");
    EXPECT_EQ(boxOf(c2.body), "");
    ctx.cancel();
    stream.close();
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
  // Counted again after closing, when no background work is left that could still send a request
  // for c2.
  EXPECT_EQ(llm.seen().size(), 1u) << "no regeneration for a car without costs";
  // The model's row has taken the place of the rule-based one: there is one line for c1, not two.
  EXPECT_EQ(rowsOf(cfg.DBPath), std::vector<std::string>{"c1 llm mistral-small-latest"});
}

}  // namespace
}  // namespace movantra::app
