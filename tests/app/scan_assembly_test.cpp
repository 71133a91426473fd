// The batch scans on the assembled program: a batch announced, uploaded and
// scanned through the routes ends as a done job read by the configured
// provider, and a refusal ends as a failed job in the request's language.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

// The leak suppressions of the image fixtures are listed in documents_test.cpp.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "features/intake/scanjobs.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "image/fixtures.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace scan_assembly_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;
namespace fx = movantra::testing::images;

// Three requests drive the batch, and their order matters: intake announces slot 0, the upload
// fills that same slot, and the scan starts the job. Their 204 answers carry no result, so the
// outcome is read from the database by polling.
TEST(Assembly, ABatchScanRunsToADoneJob) {
  movantra::testing::FakeLLM llm;
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Rechnung"}]})");
  // The amount 180.5 is the marker that must come out again in the decoded job result.
  llm.chat(R"({"invoices":[{"date":"2024-03-05","amount":180.5,"type":"werkstatt","vendor":"Garage","confidence":0.9,"pages":[1]}]})");
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = dir.file("movantra.db");
  cfg.UpdateManifestURL.clear();
  cfg.OpenBrowser = false;
  cfg.LLMBaseURL = llm.base();
  {
    auto w = *db::Open(cfg.DBPath);
    ASSERT_TRUE(w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Car', 'M', 'X', 'default')"));
    // The key is written as plain text straight into the table and still has to arrive at the
    // provider as the bearer token checked further down. REPLACE covers a row that is already
    // there.
    ASSERT_TRUE(w->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-1')"));
    ASSERT_TRUE(w->close());
  }
  Context ctx = Context::WithCancel();
  auto app = setupApp(ctx, "0.0.0", cfg);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  // Polls up to 200 times with 50 ms pauses, so about 10 seconds plus the queries. A job that is
  // not stored yet is treated like one still running. ADD_FAILURE is used because an ASSERT cannot
  // leave a lambda that returns a value.
  auto job = [&](const std::string& batch) {
    for (int i = 0; i < 200; ++i) {
      auto db = *db::Open(cfg.DBPath);
      auto j = features::intake::getScanJob(*db, "default", batch);
      (void)db->close();
      if (j && *j && (*j)->Status != "running") return **j;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no finished job for " << batch;
    return features::intake::ScanJob{};
  };
  {
    movantra::testing::TestServer server(app->handler);
    auto post = [&](const std::string& path, const std::string& body, const std::string& type = "application/json",
                    const std::string& lang = "de") {
      return movantra::testing::fetch(server.port(), "POST", path, {{"Content-Type", type}, {"Accept-Language", lang}},
                                      body);
    };
    ASSERT_EQ(post("/api/cars/C1/intake",
                   R"({"tabId":"T1","batchId":"B1","kind":"invoice","files":[{"slot":0,"name":"a.jpg","type":"image/jpeg"}]})")
                  .status,
              204);
    fx::startVips();
    const std::string boundary = "----b";
    // Each delimiter is two dashes plus the boundary, so "----b" appears with six dashes in the
    // body, and the closing one has two more at its end. The blank line ends the part's headers.
    auto form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n" +
                "Content-Type: image/jpeg\r\n\r\n" + fx::jpeg(64, 48) + "\r\n--" + boundary + "--\r\n";
    auto up = post("/api/cars/C1/uploads?tab=T1&batch=B1&slot=0&name=a.jpg", form,
                   "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(up.status, 204) << up.body;

    auto r = post("/api/cars/C1/entries/scan/batch?batch=B1", R"({"tabId":"T1"})");
    EXPECT_EQ(r.status, 204) << r.body;
    auto done = job("B1");
    ASSERT_EQ(done.Status, "done") << done.ErrKey;
    EXPECT_EQ(done.TabID, "T1");
    auto result = features::intake::decodeInvoiceScanResult(done.ResultJSON);
    ASSERT_TRUE(result && result->single) << done.ResultJSON;
    EXPECT_EQ(result->single->Amount, 180.5);
    EXPECT_EQ(result->single->UsageCount, 1);
    auto seen = llm.seen();
    // One call reads the text and one extracts the invoices. The count must hold before seen[0] is
    // indexed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].authorization, "Bearer sk-1");

    // An empty booklet batch is refused in French for a French request.
    r = post("/api/cars/C1/booklet/scan/batch?batch=B2", R"({"tabId":"T1"})", "application/json", "fr");
    // The request is accepted even though the batch has no files; the refusal shows up only in the
    // stored job.
    EXPECT_EQ(r.status, 204) << r.body;
    auto refused = job("B2");
    EXPECT_EQ(refused.Status, "error");
    EXPECT_EQ(refused.Kind, "booklet");
    // ErrKey holds the finished French sentence here, not the message key.
    EXPECT_EQ(refused.ErrKey, i18n::NewLocalizer("fr").T("ocr.err.no_files"));
    // A car without a role on it is not found.
    EXPECT_EQ(post("/api/cars/NOPE/entries/scan/batch?batch=B3", R"({"tabId":"T1"})").status, 404);
    // The server stops first because it serves through app->handler, which belongs to the app
    // closed below.
    server.stop();
  }
  ctx.cancel();
  EXPECT_TRUE(app->close().has_value());
}

}  // namespace
}  // namespace movantra::app
