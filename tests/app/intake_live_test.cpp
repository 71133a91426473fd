// The intake dialog and the scan jobs over the assembled program's live
// stream: an announced batch opens the dialog in the announcing tab, an
// upload re-renders its rail and footer, and a reloaded page (the stream
// names the tab it was before) takes that tab's running scan over, once.
#include <gtest/gtest.h>

#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/intake/scanjobs.hpp"
#include "fixture.hpp"
#include "image/fixtures.hpp"
#include "subscribed.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace intake_live_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;
namespace lt = movantra::live::testing;

// Each test gets its own database and application, since both tests change scan or upload state.
// The directory is declared first and so destroyed last, after the application and server that use
// it.
struct IntakeLive : ::testing::Test {
  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  std::optional<App> app;
  std::unique_ptr<movantra::testing::TestServer> server;

  void SetUp() override {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    {
      auto w = *db::Open(cfg.DBPath);
      ASSERT_TRUE(w->execScript(
          "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'k');"
          "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('c1', 'Golf', 'VW', 'Golf', 'default');"));
      // The seeding connection is closed before the application opens the file.
      ASSERT_TRUE(w->close());
    }
    auto a = setupApp(ctx, "0.0.0", cfg);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app->handler);
  }
  void TearDown() override {
    // The server stops before the application is closed, because its handler belongs to the
    // application. Both checks cover a setup that ended early.
    if (server) server->stop();
    ctx.cancel();
    if (app) {
      EXPECT_TRUE(app->close().has_value());
    }
  }
  // Opens the live stream of a tab and returns once the tab is subscribed. What a test triggers
  // afterwards can then not be missed for want of a listener.
  std::unique_ptr<lt::StreamClient> stream(const std::string& tab, const std::string& previous = "") {
    std::string req = lt::getRequest("/api/sse?datastar=" + lt::urlEncode(R"({"tabId":")" + tab + R"("})"));
    // The request ends with an empty line. Inserting two characters before its end puts the header
    // after the last one and ahead of that empty line; appended, it would no longer be part of the
    // headers.
    if (!previous.empty()) req.insert(req.size() - 2, "X-Previous-Tab: " + previous + "\r\n");
    auto s = std::make_unique<lt::StreamClient>(server->port(), req);
    EXPECT_TRUE(s->waitFor("text/event-stream")) << s->data();
    EXPECT_TRUE(movantra::apptest::waitSubscribed(*app, tab));
    return s;
  }
  int post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    return movantra::testing::fetch(server->port(), "POST", path, {{"Content-Type", type}}, body).status;
  }
};

TEST_F(IntakeLive, AnAnnouncedBatchOpensTheDialogAndUploadsRenderItsRail) {
  auto s = stream("T1");
  // A second tab that announces nothing, to show that the dialog goes to the tab named in the
  // request alone.
  auto other = stream("T9");
  std::this_thread::sleep_for(200ms);
  // The answer to the post has no content. The dialog arrives over the stream of T1, and with two
  // files announced and none sent its count starts at "0 / 2".
  ASSERT_EQ(post("/api/cars/c1/intake", R"({"tabId":"T1","batchId":"B1","kind":"invoice","files":[)"
                                        R"({"slot":0,"name":"a.jpg","type":"image/jpeg"},)"
                                        R"({"slot":1,"name":"b.pdf","type":"application/pdf"}]})"),
            204);
  EXPECT_TRUE(s->waitFor("id=\"intake-modal\"")) << s->data();
  EXPECT_TRUE(s->waitFor("0 / 2 hochgeladen"));
  EXPECT_TRUE(s->waitFor("lädt hoch"));

  movantra::testing::images::startVips();
  // In the body each boundary line is this value with two more dashes in front, and the last one
  // has two behind it as well; the Content-Type header names the bare value.
  const std::string boundary = "----b";
  auto form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n" +
              "Content-Type: image/jpeg\r\n\r\n" + movantra::testing::images::jpeg(64, 48) + "\r\n--" + boundary +
              "--\r\n";
  // Batch and slot tie the upload to the first announced file. Slot 1 is never sent, so the count
  // stays at "1 / 2".
  ASSERT_EQ(post("/api/cars/c1/uploads?tab=T1&batch=B1&slot=0", form, "multipart/form-data; boundary=" + boundary),
            204);
  EXPECT_TRUE(s->waitFor("1 / 2 hochgeladen")) << s->data();
  // The footer already came once with the dialog, so the second occurrence is what proves that the
  // upload rendered it again.
  EXPECT_TRUE(s->waitFor("id=\"intake-footer\"", 3s, 2)) << "the footer again";
  EXPECT_TRUE(s->waitFor("bereit"));
  // Checked last, when T1 has received all its updates, so a wrongly addressed dialog has had time
  // to arrive here.
  EXPECT_EQ(other->data().find("intake-modal"), std::string::npos) << "another tab sees nothing";
}

TEST_F(IntakeLive, AReloadedPageTakesItsTabsScanOverOnce) {
  {
    // The job is written straight to the database and no scan runs behind it. It therefore stays
    // at file 2 of 3 for the whole test.
    auto w = *db::Open(cfg.DBPath);
    ASSERT_TRUE(features::intake::startScanJob(
        *w, {.BatchID = "B1", .ProfileID = "default", .CarID = "c1", .TabID = "T1", .Kind = "invoice", .Total = 3}));
    ASSERT_TRUE(features::intake::advanceScanJob(*w, "B1", 2));
    ASSERT_TRUE(w->close());
  }
  // A page that names no previous tab, or another one, shows nothing.
  auto fresh = stream("T5");
  auto wrong = stream("T6", "T4");
  // The reloaded page of T1 follows the scan.
  auto reloaded = stream("T2", "T1");
  EXPECT_TRUE(reloaded->waitFor("Scanne Datei 2 von 3 …")) << reloaded->data();
  EXPECT_TRUE(reloaded->waitFor(R"({"_scanning":true})"));
  // A second page naming T1 (a duplicated browser tab) finds nothing left.
  auto again = stream("T3", "T1");
  // That something does not arrive cannot be waited for, so the streams get a fixed time before
  // they are searched.
  std::this_thread::sleep_for(300ms);
  for (auto* s : {fresh.get(), wrong.get(), again.get()}) EXPECT_EQ(s->data().find("Scanne"), std::string::npos) << s->data();
  auto w = *db::Open(cfg.DBPath);
  auto job = features::intake::getScanJob(*w, "default", "B1");
  // Two conditions: the query succeeded, and it found a job.
  ASSERT_TRUE(job && *job);
  // The new owner is stored with the job, which is what makes the takeover happen once.
  EXPECT_EQ((*job)->TabID, "T2");
  ASSERT_TRUE(w->close());
}

}  // namespace
}  // namespace movantra::app
