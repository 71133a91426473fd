/*
 * Tests version parsing, the manifest check, its background loop and the notes dialog, with a
 * local http server as the manifest source. Check fetches the manifest, compares versions and
 * returns the newer notes; RunLoop repeats this on its own thread and leaves the result in a Cache
 * that the test polls. The server's answer can change while requests come in, so it sits behind a
 * lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.hpp"
#include "testclient.hpp"
#include "updatecheck/notes_modal.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::updatecheck {
namespace {

using namespace std::chrono_literals;
using movantra::testing::LogCapture;
using movantra::testing::TestServer;

// Outer blanks and one lower-case "v" are dropped, then exactly three whole numbers must remain. A
// sign is accepted, as "-1.+2.3" shows, but a suffix such as "-rc5" is not.
TEST(Version, ParsesThreeNumericParts) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1.2.3", true},   {" v1.2.3 ", true}, {"0.10.0", true}, {"-1.+2.3", true},
               {"1.2", false},    {"1.2.3.4", false}, {"V1.2.3", false}, {"0.2.0-rc5", false},
               {"vv1.2.3", false}, {"1..3", false},   {"", false},       {"1.2.x", false}};
  for (auto c : cases) EXPECT_EQ(ParseVersion(c.text).has_value(), c.ok) << c.text;
  EXPECT_TRUE(IsNewer("0.2.0", "v0.10.0"));  // numbers, not text order
  EXPECT_TRUE(IsNewer("1.9.9", "2.0.0"));
  EXPECT_FALSE(IsNewer("1.4.2", "1.4.2"));
  EXPECT_FALSE(IsNewer("1.5.0", "1.4.9"));
  // A version that does not parse, on either side, makes the answer false rather than an error.
  EXPECT_FALSE(IsNewer("0.2.0-rc5", "9.9.9"));
  EXPECT_FALSE(IsNewer("1.0.0", "latest"));
}

// A manifest server whose answer the test changes while it runs.
struct FakeManifest {
  std::mutex mu;
  int status = 200;
  std::string body;
  std::atomic<int> requests{0};
  // Declared last, so it is built after the fields its handler uses and destroyed before them.
  TestServer server{[this](http::Request&, http::ResponseWriter& w) {
    ++requests;
    std::lock_guard lock(mu);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(body);
  }};
  std::string url() { return "http://127.0.0.1:" + std::to_string(server.port()) + "/version.json"; }
  void answer(int s, std::string b) {
    std::lock_guard lock(mu);
    status = s;
    body = std::move(b);
  }
};

// For an installed 0.2.0 this yields two notes: 0.10.0 and 0.3.0, the latter kept although it has
// no items. "next" does not parse and 0.2.0 is not newer, so both drop out.
constexpr const char* kManifest = R"({
  "version": "v0.10.0", "date": "2026-11-02",
  "targets": {"windows-amd64": {"file": "movantra.exe", "size": 1234, "sha256": "ab"}},
  "changelog": [
    {"version": "0.10.0", "date": "2026-11-02", "items": ["Trips", "Faster <pages>"]},
    {"version": "0.3.0", "items": []},
    {"version": "next"},
    {"version": "0.2.0", "date": "2026-01-01", "items": ["Old"]}
  ]})";

TEST(Check, NewerReleaseBringsTheNewerNotesInManifestOrder) {
  FakeManifest fake;
  fake.answer(200, kManifest);
  auto r = Check(Context::Background(), fake.url(), "0.2.0");
  // The error is read only when the assertion fails, so a successful result is never asked for
  // one.
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->Available);
  EXPECT_EQ(r->LatestVersion, "v0.10.0");
  ASSERT_EQ(r->Notes.size(), 2u);
  EXPECT_EQ(r->Notes[0].Version, "0.10.0");
  EXPECT_EQ(r->Notes[0].Items, (std::vector<std::string>{"Trips", "Faster <pages>"}));
  EXPECT_EQ(r->Notes[1].Version, "0.3.0");

  auto same = Check(Context::Background(), fake.url(), "0.10.0");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->Available);
  EXPECT_TRUE(same->Notes.empty());

  int before = fake.requests;
  auto pre = Check(Context::Background(), fake.url(), "0.2.0-rc5");
  ASSERT_TRUE(pre.has_value());
  EXPECT_FALSE(pre->Available);
  EXPECT_EQ(fake.requests, before);  // a pre-release never asks
}

TEST(Check, FailuresNameTheirCause) {
  FakeManifest fake;
  fake.answer(503, "busy");
  auto r = Check(Context::Background(), fake.url(), "1.0.0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "update check: unexpected status 503 from " + fake.url());

  fake.answer(200, "{not json");
  r = Check(Context::Background(), fake.url(), "1.0.0");
  ASSERT_FALSE(r.has_value());
  // Just the start is compared, as the rest of the text describes the parse error in detail.
  EXPECT_TRUE(r.error().message.starts_with("update check: decode manifest: ")) << r.error().message;

  std::string closed = "http://127.0.0.1:" + std::to_string(movantra::testing::freePort()) + "/v.json";
  EXPECT_FALSE(Check(Context::Background(), closed, "1.0.0").has_value());
  EXPECT_FALSE(Check(Context::Background(), "file:///etc/passwd", "1.0.0").has_value());
}

TEST(RunLoop, FillsTheCacheAndKeepsItWhenTheServerFails) {
  LogCapture logs;
  FakeManifest fake;
  fake.answer(200, kManifest);
  auto cache = std::make_shared<Cache>();
  Context ctx = Context::WithCancel();
  std::thread loop(RunLoop, ctx, cache, fake.url(), "0.2.0", Duration(50ms));
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  };
  // EXPECT, not ASSERT, until the join: an early return would destroy a running std::thread, which
  // ends the whole program.
  EXPECT_TRUE(waitFor([&] { return cache->Get().Available; }));
  fake.answer(503, "");
  int seen = fake.requests;
  // Requests counted after this snapshot get the 503. Waiting for a second one means that the loop
  // has got past the first failure, so the cache check below really covers a failed round.
  EXPECT_TRUE(waitFor([&] { return fake.requests >= seen + 2; }));
  ctx.cancel();
  loop.join();
  auto r = cache->Get();
  EXPECT_TRUE(r.Available);
  EXPECT_EQ(r.LatestVersion, "v0.10.0");
  EXPECT_EQ(r.Notes.size(), 2u);
  auto warned = logs.records("update check failed");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0].value("url", ""), fake.url());
  EXPECT_FALSE(logs.records("update available").empty());
}

// Returns the key itself for other texts, so the markup shows which key was asked for; the title
// has a placeholder to fill in.
struct Texts : web::Text {
  std::string T(std::string_view key) const override {
    if (key == "update_modal.title") return "New in v{{.Version}}";
    return std::string(key);
  }
};

TEST(NotesModal, ShowsEntriesDatesAndItemsEscaped) {
  Result r{true, "0.10.0", {{"0.10.0", "2026-11-02", {"Faster <pages>"}}, {"0.3.0", "", {}}}};
  web::Html h;
  UpdateNotesModal(h, r, Texts{}, "fr");
  const auto& s = h.str();
  EXPECT_NE(s.find(R"(<dialog id="update-notes-modal" class="form-modal")"), std::string::npos) << s;
  EXPECT_NE(s.find("New in v0.10.0"), std::string::npos);
  EXPECT_NE(s.find("<li>Faster &lt;pages&gt;</li>"), std::string::npos);
  // An entry without date and items ends right after its version: the closing tags follow
  // directly, with no empty list between them.
  EXPECT_NE(s.find(R"(<span class="update-modal-entry__version">v0.3.0</span></div></div>)"), std::string::npos) << s;
  EXPECT_EQ(s.find("update-modal-entry__date"), s.rfind("update-modal-entry__date"));  // one date only
  EXPECT_EQ(std::count(s.begin(), s.end(), '<') - std::count(s.begin(), s.end(), '>'), 0);
  EXPECT_NE(s.find(R"(href="https://movantra.ch/fr/changelog/" target="_blank")"), std::string::npos) << s;
  EXPECT_EQ(s.find("form-hint"), std::string::npos);

  web::Html empty;
  UpdateNotesModal(empty, Result{true, "1.0.0", {}}, Texts{}, "de");
  EXPECT_NE(empty.str().find(R"(<p class="form-hint">update_modal.notes_empty</p>)"), std::string::npos);
}

}  // namespace
}  // namespace movantra::updatecheck
