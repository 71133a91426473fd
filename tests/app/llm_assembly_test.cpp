// The fuel-log import on the assembled program: the car page's button opens
// the dialog with the AI-use note, the preview asks the provider that
// MOVANTRA_LLM_BASE_URL names, and the import stores the rows.
#include <gtest/gtest.h>

#include <thread>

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
namespace llm_assembly_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;

TEST(Assembly, FuelLogImportAsksTheConfiguredProvider) {
  movantra::testing::FakeLLM llm;
  // Column numbers count from 0 in the log sent below, whose header is Datum;km;Liter;Total: date
  // 0, odometer 1, quantity 2, amount 3. A -1 stands for a column the log lacks, such as the price
  // per unit.
  llm.chat(R"({"date_col":0,"odometer_col":1,"quantity_col":2,"price_per_unit_col":-1,"amount_col":3,)"
           R"("description_col":-1,"distance_col":-1,"unit":"L","category":"fuel","has_header":true,"confidence":0.9})");
  TempDir dir;
  {
    auto db = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE((*db)->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Car', 'M', 'X', 'default')"));
    // The key sits under the profile that owns C1. The same string must come back in the
    // Authorization header the fake records.
    ASSERT_TRUE((*db)->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-live-1')"));
    (void)(*db)->close();
  }
  // Answering two names and returning nullopt for the rest keeps the machine's own environment out
  // of the test.
  auto cfg = config::Load([&](std::string_view name) -> std::optional<std::string> {
    if (name == "MOVANTRA_LLM_BASE_URL") return llm.base();
    if (name == "DB_PATH") return dir.file("movantra.db");
    return std::nullopt;
  });
  ASSERT_EQ(cfg.LLMBaseURL, llm.base());
  cfg.UpdateManifestURL.clear();
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.2.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  {
    // The server and the stream live in this inner block, so both are gone before the app is
    // closed and the rows are counted.
    movantra::testing::TestServer server(app->handler);
    // The stream registers as tab T1 and the posts below name the same tab. The modal post answers
    // 204 without a body, so the dialog can be seen only on this stream.
    movantra::live::testing::StreamClient stream(
        server.port(),
        movantra::live::testing::getRequest("/api/sse?datastar=" + movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
    ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
    // Response headers show that the stream is open, not that the tab is subscribed. Without this
    // wait the first push could find no receiver.
    ASSERT_TRUE(movantra::apptest::waitSubscribed(*app, "T1"));
    bool shown = false;
    // Posts again in each round, so a single missed push does not fail the test. The waiting adds
    // up to at most 50 x 100 ms = 5 s, besides the requests.
    for (int i = 0; i < 50 && !shown; ++i) {
      auto r = movantra::testing::fetch(server.port(), "POST", "/api/cars/C1/entries/import/tankbuch/modal",
                                        {{"Content-Type", "application/json"}}, R"({"tabId":"T1"})");
      ASSERT_EQ(r.status, 204);
      shown = stream.waitFor("tankbuch-modal", 100ms);
    }
    ASSERT_TRUE(shown) << stream.data();
    EXPECT_TRUE(stream.waitFor("ai-disclaimer")) << stream.data();

    std::string log = "Datum;km;Liter;Total\n2024-01-01;1000;40;80\n2024-01-20;1600;38;76\n";
    auto preview = movantra::testing::fetch(server.port(), "POST", "/api/cars/C1/entries/import/tankbuch",
                                            {{"Content-Type", "application/json"}},
                                            nlohmann::json{{"csv_data", log}}.dump());
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_NE(preview.body.find("2 von 2 Zeilen erkannt"), std::string::npos) << preview.body;
    EXPECT_EQ(preview.body.find("Stichw"), std::string::npos);
    auto seen = llm.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Bearer sk-live-1");

    // The marker {"_tbmap": is 10 characters long, so the text now starts at the mapping's own
    // brace. Cutting at the first closing brace works because the mapping is a flat object; a
    // nested one would be cut short.
    auto mapping = preview.body.substr(preview.body.find(R"({"_tbmap":)") + 10);
    mapping = mapping.substr(0, mapping.find('}') + 1);
    auto imported = movantra::testing::fetch(
        server.port(), "POST", "/api/cars/C1/entries/import/tankbuch/confirm", {{"Content-Type", "application/json"}},
        nlohmann::json{{"csv_data", log}, {"mapping", nlohmann::json::parse(mapping)}, {"tabId", "T1"}}.dump());
    EXPECT_EQ(imported.status, 204);
    EXPECT_EQ(llm.seen().size(), 1u);  // the preview's mapping came back: no second call
    // Cancel first, then close the client's end, so that no long-lived stream is still open when
    // the server stops.
    ctx.cancel();
    stream.close();
    server.stop();
  }
  auto n = [&] {
    auto db = db::Open(dir.file("movantra.db"));
    auto v = (*db)->queryValue<int64_t>("SELECT count(*) FROM entries WHERE car_id = 'C1' AND category = 'fuel'");
    (void)(*db)->close();
    // -1 tells a failed query from a table with no matching rows, which gives 0.
    return v ? *v : -1;
  };
  EXPECT_TRUE(app->close().has_value());
  // Counted through a newly opened pool after the app has closed, so the two rows must have
  // reached the database file.
  EXPECT_EQ(n(), 2);
}

}  // namespace
}  // namespace movantra::app
