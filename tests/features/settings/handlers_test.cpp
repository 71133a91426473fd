// The settings handlers on their own: which saves publish "settings.changed",
// and the page in demo mode, which opens no live stream.
#include <gtest/gtest.h>

#include "bus/bus.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/settings/handlers.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::settings {
namespace {

using movantra::testing::makeRequest;
using movantra::testing::Recorder;
using movantra::testing::TempDir;

// Members are built in declaration order and destroyed in reverse: the pool opens a file inside
// dir, and events subscribes with ctx, so each must stay below what it uses.
struct Fixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::Pool> db = *db::Open(dir.file("movantra.db"));
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver events = bus->SubscribeInternal(ctx);

  // A fatal assertion here skips the test body, so no save runs before the secret store is
  // configured; the table below saves ocr_api_key and reads it back as plain text.
  void SetUp() override { ASSERT_TRUE(movantra::settings::ConfigureSecrets(dir.file("movantra.db"))); }
  void TearDown() override {
    ctx.cancel();
    (void)db->close();
  }
  Recorder save(const Handlers& h, const std::string& route, const std::string& key, const std::string& body) {
    auto req = makeRequest("POST", "/api/settings/" + route + "/" + key);
    req.pathParams = {{"key", key}};
    req.body = body;
    Recorder w;
    if (route == "toggle") h.ToggleSetting(req, w);
    else h.SaveSettingField(req, w);
    return w;
  }
  // Empties the queue and counts the matching events, discarding other types. Each call therefore
  // reports only what arrived since the previous one, which lets one receiver serve a whole table
  // of saves.
  int published() {
    int n = 0;
    while (auto ev = events->tryPop()) n += ev->Type == "settings.changed";
    return n;
  }
};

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
  // The cases share one database and run in order: the empty key follows "k-1", and the read after
  // the loop shows that it did not overwrite it.
  for (const auto& c : cases) {
    auto w = save(h, c.route, c.key, c.body);
    // A refused or ignored save answers 200 as well, so the event count is what tells it from a
    // stored one.
    EXPECT_EQ(w.code, 200) << c.key;
    EXPECT_EQ(published(), c.events) << c.route << " " << c.body;
  }
  EXPECT_EQ(movantra::settings::Store(*db, "default").GetWithDefault("ocr_api_key", ""), "k-1");
}

TEST_F(Fixture, TheDemoPageOpensNoLiveStream) {
  for (bool demo : {false, true}) {
    Handlers h({.db = db, .bus = bus, .demoMode = demo});
    auto req = makeRequest("GET", "/settings?tab=calc");
    Recorder w;
    h.SettingsPage(req, w);
    ASSERT_EQ(w.code, 200) << w.body;
    // Comparing the find result with !demo checks both directions: the stream address must be
    // present in the normal page and absent in the demo.
    EXPECT_EQ(w.body.find("/api/sse") != std::string::npos, !demo) << demo;
    EXPECT_EQ(w.body.find("tabId") != std::string::npos, !demo) << demo;
    EXPECT_NE(w.body.find("id=\"settings-form-calc\""), std::string::npos);
  }
}

}  // namespace
}  // namespace movantra::features::settings
