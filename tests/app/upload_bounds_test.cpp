// The car photo route on the running program: files that are no raster
// image, or name more pixels than allowed, are refused before any pixel is
// decoded and four at once leave the peak memory nearly where it was; large
// photos are stored in their three sizes; a large PDF page is read small on
// the assistant's upload page. Private answers are not stored by
// the browser, shared ones keep their caching.
#include <gtest/gtest.h>
#include <signal.h>
#include <vips/vips.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

// The leak suppressions of the image fixtures are listed in documents_test.cpp.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "db/db.hpp"
#include "db/open.hpp"
#include "image/fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace upload_bounds_test {

using movantra::testing::Child;
using movantra::testing::fetch;
using movantra::testing::TempDir;
using namespace std::chrono_literals;
namespace fx = movantra::testing::images;

std::string multipart(const std::string& bytes) {
  return "--b\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"car\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         bytes + "\r\n--b--\r\n";
}

// The process's resident and peak resident memory in kB.
std::pair<long, long> memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long rss = 0, hwm = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") fields >> rss;
    if (name == "VmHWM:") fields >> hwm;
  }
  return {rss, hwm};
}

struct Server {
  TempDir dir;
  std::string db;
  std::unique_ptr<Child> child;
  int port = 0;

  // With a document-reader key and the language model's address on a port
  // nobody listens on: a scan reads its file, then fails.
  explicit Server(bool reader = false) {
    db = dir.file("movantra.db");
    {
      auto w = db::Open(db);
      EXPECT_TRUE(w);
      EXPECT_TRUE(
          (*w)->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) "
                     "VALUES ('c1', 'Golf', 'VW', 'Golf', 'default')"));
      if (reader) {
        EXPECT_TRUE((*w)->exec(
            "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-test')"));
      }
      EXPECT_TRUE((*w)->close());
    }
    child = std::make_unique<Child>(
        std::vector<std::string>{movantra::testing::programPath()},
        std::map<std::string, std::string>{{"PORT", "0"},
                                           {"DB_PATH", db},
                                           {"OPEN_BROWSER", "false"},
                                           {"MOVANTRA_AWAIT_PID", ""},
                                           {"MOVANTRA_LLM_BASE_URL", "http://127.0.0.1:9"},
                                           {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
    EXPECT_TRUE(child->waitForOutput("server listening", 180s)) << child->err();
    auto out = child->out();
    auto at = out.find("addr=127.0.0.1:");
    if (at != std::string::npos) port = std::stoi(out.substr(at + 15));
  }
  ~Server() {
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(60s), 0);
  }
  movantra::testing::Response upload(const std::string& bytes) const {
    return fetch(port, "POST", "/api/cars/c1/photo", {{"Content-Type", "multipart/form-data; boundary=b"}},
                 multipart(bytes));
  }
};

TEST(Process, UploadedPhotosAreBoundedBeforeDecoding) {
  Server s;
  ASSERT_GT(s.port, 0);
  const std::string pdf = movantra::testing::pdfs::pagePDF(7200, 7200);
  const std::string svg = fx::kLargeSVG;
  const std::string png = fx::greyPNG(10000, 10000);
  ASSERT_LT(pdf.size(), 600u);
  ASSERT_LT(png.size(), 200u << 10);
  struct Case {
    const char* name;
    const std::string& bytes;
    int status;
  };
  const Case hostile[] = {{"pdf", pdf, 400}, {"svg", svg, 400}, {"10000 x 10000 png", png, 413}};
  // The program opens the image library on its first upload; that start
  // (a second and more on a loaded machine) lies outside what is timed here,
  // the refusal of each file.
  EXPECT_EQ(s.upload(pdf).status, 400);
  for (const auto& c : hostile) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = s.upload(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.name;
  }

  // Four of each at once: the peak memory rises by less than 100 MB.
  const int pid = s.child->pid();
  for (const auto& c : hostile) {
    {
      std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
    }
    const long before = memoryOf(pid).first;
    std::vector<std::thread> uploads;
    uploads.reserve(4);
    std::atomic<int> refused = 0;
    for (int i = 0; i < 4; ++i) uploads.emplace_back([&] { refused += s.upload(c.bytes).status == c.status; });
    for (auto& t : uploads) t.join();
    EXPECT_EQ(refused, 4) << c.name;
    EXPECT_LT(memoryOf(pid).second - before, 100 * 1024) << c.name;
  }

  // Large photos are decoded shrunk and stored in their three sizes.
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 6000, 4000, "bands", 3, nullptr), 0);
  const std::string jpeg = fx::save(black, ".jpg[Q=80]");
  const std::pair<std::string, fx::Dim> good[] = {{fx::greyPNG(7000, 7000), {2000, 2000}}, {jpeg, {2000, 1333}}};
  for (const auto& [bytes, full] : good) {
    auto r = s.upload(bytes);
    ASSERT_EQ(r.status, 200) << r.body;
    auto at = r.body.find("\"docId\":\"");
    ASSERT_NE(at, std::string::npos) << r.body;
    const std::string doc = r.body.substr(at + 9, 26);
    for (const auto& [variant, side] : {std::pair{"full", 2000}, std::pair{"medium", 1200}, std::pair{"thumb", 400}}) {
      auto got = fetch(s.port, "GET", "/api/cars/c1/photo/" + doc + "/" + variant);
      ASSERT_EQ(got.status, 200) << variant;
      auto dim = fx::sizeOf(got.body);
      EXPECT_EQ(std::max(dim.width, dim.height), side) << variant;
      EXPECT_NEAR(double(dim.width) / dim.height, double(full.width) / full.height, 0.01) << variant;
    }
  }
}

// A page of 100 × 100 inches on the assistant's upload page is read at the
// resolution of its 1,600 px image, not at 150 dpi: the peak memory of its
// scan rises by less than 100 MB.
TEST(Process, AssistantScanOfALargePageStaysSmall) {
  Server s(true);
  ASSERT_GT(s.port, 0);
  const int pid = s.child->pid();
  {
    std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
  }
  const long before = memoryOf(pid).first;
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"kind\"\r\n\r\ninvoice\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"invoice\"; filename=\"r.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n" +
      movantra::testing::pdfs::pagePDF(7200, 7200) + "\r\n--b--\r\n";
  auto r = fetch(s.port, "POST", "/fahrzeug/c1/upload", {{"Content-Type", "multipart/form-data; boundary=b"}}, body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The scan ends (it fails at the language model) in the background.
  auto reader = db::OpenReader(s.db);
  ASSERT_TRUE(reader) << reader.error().message;
  std::string status;
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    auto v = (*reader)->queryValue<std::string>("SELECT status FROM scan_jobs LIMIT 1");
    if (v && *v != "running") {
      status = *v;
      break;
    }
  }
  EXPECT_EQ(status, "error");
  EXPECT_LT(memoryOf(pid).second - before, 100 * 1024);
}

TEST(Process, PrivateAnswersAreNotStored) {
  Server s;
  ASSERT_GT(s.port, 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/", "no-store"},
      {"/fahrzeug/c1", "no-store"},
      {"/settings?tab=account", "no-store"},
      {"/data-privacy", "no-store"},
      {"/api/profiles", "no-store"},
      {"/api/backup", "no-store"},
      {"/static/favicon.svg", "no-cache"},
      {"/public/energylabel/drift", "public, max-age=3600"},
      {"/g/no-such-garage", ""},
  };
  for (const auto& [path, want] : cases) {
    auto r = fetch(s.port, "GET", path);
    EXPECT_LT(r.status, 500) << path;
    EXPECT_EQ(r.headers.get("Cache-Control"), want) << path;
  }
}

}  // namespace upload_bounds_test
}  // namespace movantra::app
