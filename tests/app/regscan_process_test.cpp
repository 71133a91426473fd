// The registration-document scan on the running program: the photo posted
// to "/api/cars/scan" streams in with progress for the posting tab, the job
// reads it with the configured provider, and the car it creates carries the
// scan's fields and then the reference data's, in that order in "Filled".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <thread>

// The leak suppressions of the image fixtures are listed in documents_test.cpp.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "db/db.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "features/intake/scanjobs.hpp"
#include "image/fixtures.hpp"
#include "live/fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "tgdata/fixture.hpp"

namespace movantra::app {
namespace regscan_process_test {

using movantra::testing::Child;
using movantra::testing::programPath;
using namespace std::chrono_literals;

std::string multipart(const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"ausweis\"; filename=\"ausweis.jpg\"\r\n"
         "Content-Type: image/jpeg\r\n\r\n" +
         bytes + "\r\n--XyZ--\r\n";
}

// The program over a main database with the provider key and, beside it, a
// type-approval file that knows the scanned car's code.
struct Program {
  movantra::testing::FakeLLM llm;
  tgdata::testing::TGFile tg;
  std::string dbPath;
  std::unique_ptr<Child> child;
  int port = 0;

  Program() {
    llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"21 VW Golf 24 1VC123"}]})");
    llm.chat(R"({"registration":{"make":"VW","model":"Golf","vin":"WVWZZZ1KZAW000001","license_plate":"ZH 12345",)"
             R"("first_registration":"05.03.2019","type_approval":"1VC123","confidence":0.9}})");
    tg.add({.code = "1VC123", .model = "GOLF", .efficiency = "C", .consWltp = 6.5});
    tg.write();
    dbPath = tg.dir() + "/movantra.db";
  }
  void start(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    {
      auto db = db::Open(dbPath);
      ASSERT_TRUE(db) << db.error().message;
      auto set = [&](const std::string& key, const std::string& value) {
        ASSERT_TRUE((*db)->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)",
                                key, value));
      };
      set("ocr_api_key", "sk-1");
      for (const auto& [k, v] : settings) set(k, v);
      ASSERT_TRUE((*db)->close());
    }
    child = std::make_unique<Child>(std::vector<std::string>{programPath()},
                                    std::map<std::string, std::string>{
                                        {"PORT", "0"},
                                        {"DB_PATH", dbPath},
                                        {"OPEN_BROWSER", "false"},
                                        {"MOVANTRA_LLM_BASE_URL", llm.base()},
                                        {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
    ASSERT_TRUE(child->waitForOutput("server listening", 180s)) << child->out() << child->err();
    const auto out = child->out();
    port = std::stoi(out.substr(out.find("addr=127.0.0.1:") + 15));
  }
  ~Program() {
    if (!child) return;
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(20s), 0);
  }
  movantra::testing::Response post(const std::string& query, const std::string& body) const {
    return movantra::testing::fetch(port, "POST", "/api/cars/scan" + query,
                                    {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body);
  }
  int64_t count(const std::string& sql) const {
    auto db = db::Open(dbPath);
    if (!db) return -1;
    auto n = (*db)->queryValue<int64_t>(sql);
    (void)(*db)->close();
    return n ? *n : -1;
  }
};

std::string photo() {
  movantra::testing::images::startVips();
  return multipart(movantra::testing::images::jpeg(1200, 800, 0, true));
}

TEST(RegScanProcess, APhotoBecomesAFilledCarForThePostingTab) {
  Program p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  const std::string dbPath = p.dbPath;
  auto& llm = p.llm;
  auto post = [&](const std::string& query, const std::string& body) { return p.post(query, body); };
  const std::string image = photo();

  auto missing = post("", image);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Fehlende Tab-Kennung");

  auto r = post("?tab=T1", image);
  EXPECT_EQ(r.status, 204) << r.body;

  features::intake::ScanJob job;
  for (int i = 0; i < 200 && job.Status != "done" && job.Status != "error"; ++i) {
    std::this_thread::sleep_for(50ms);
    auto db = db::Open(dbPath);
    ASSERT_TRUE(db);
    auto batch = (*db)->queryValue<std::string>("SELECT batch_id FROM scan_jobs WHERE kind = 'registration'");
    if (batch)
      if (auto j = features::intake::getScanJob(**db, "default", *batch); j && *j) job = **j;
    (void)(*db)->close();
  }
  ASSERT_EQ(job.Status, "done") << job.ErrKey;
  EXPECT_EQ(job.TabID, "T1");
  auto result = features::intake::decodeRegistrationScanResult(job.ResultJSON);
  ASSERT_TRUE(result && result->Scan.Filled) << job.ResultJSON;
  const std::vector<std::string> scanNames = {"make",         "model",       "vin",        "license_plate",
                                              "model_year",   "first_registration", "mfk_canton", "type_approval"};
  const auto& filled = *result->Scan.Filled;
  ASSERT_GT(filled.size(), scanNames.size()) << job.ResultJSON;
  const auto split = filled.begin() + std::ptrdiff_t(scanNames.size());
  EXPECT_EQ(std::vector<std::string>(filled.begin(), split), scanNames);
  const std::vector<std::string> chain(split, filled.end());
  for (const char* name : {"displacement_ccm", "power_kw", "drivetrain"})
    EXPECT_NE(std::find(chain.begin(), chain.end(), name), chain.end()) << name << " in " << job.ResultJSON;

  {
    auto db = db::Open(dbPath);
    ASSERT_TRUE(db);
    auto car = (*db)->queryRow("SELECT make, type_approval, power_kw, displacement_ccm, mfk_canton FROM cars WHERE id = ?",
                               result->CarID);
    ASSERT_TRUE(car);
    std::string make, code, canton;
    double kw = 0;
    int64_t ccm = 0;
    ASSERT_TRUE(car->scan(make, code, kw, ccm, canton));
    car->close();
    EXPECT_EQ(make, "VW");
    EXPECT_EQ(code, "1VC123");
    EXPECT_EQ(kw, 110);
    EXPECT_EQ(ccm, 1984);
    EXPECT_EQ(canton, "ZH");
    (void)(*db)->close();
  }
  auto seen = llm.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/ocr");
  EXPECT_EQ(seen[0].authorization, "Bearer sk-1");
}

// The posting tab follows the upload, then gets the car form of the new car;
// with "ocr_store_source" off the scanned image is nowhere once the form
// is shown: no blob, no document, and the job row that carried it is gone.
TEST(RegScanProcess, TheTabShowsTheFormAndNoImageStays) {
  Program p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  movantra::live::testing::StreamClient stream(
      p.port, movantra::live::testing::getRequest("/api/sse?datastar=" +
                                                  movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
  ASSERT_TRUE(stream.waitFor("text/event-stream")) << stream.data();
  // Progress published before the tab is subscribed would go to no one.
  ASSERT_TRUE(p.child->waitForOutput("sse: subscribed to event bus", 60s)) << p.child->out();
  auto r = p.post("?tab=T1", photo());
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(stream.waitFor("_ausweispct")) << stream.data();
  ASSERT_TRUE(stream.waitFor("car-form-modal", 20s)) << stream.data();
  // The scanned source is shown beside the form.
  EXPECT_TRUE(stream.waitFor("data:image/jpeg;base64,")) << stream.data();
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM cars"), 1);
  for (int i = 0; i < 100 && p.count("SELECT COUNT(*) FROM scan_jobs") != 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM scan_jobs"), 0);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM car_assets"), 0);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM documents"), 0);
  stream.close();
}

}  // namespace
}  // namespace movantra::app
