// Repeat views through the assembled application: with nothing written and
// within one minute of the clock the overview, a car page and the trophy
// page give the same bytes but for the tab id and derive their year figures
// once; each kind of write shows on the next view.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <regex>
#include <utility>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/frame/pages.hpp"
#include "http/compress.hpp"
#include "features/ledger/sections.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace repeat_views_test {

using movantra::testing::TempDir;

// "default" owns c1 (primary, with a charge) and sees ben's c2 as a viewer.
struct Running {
  Running() {
    cfg.DBPath = dir.file("movantra.db");
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    writer = *db::Open(cfg.DBPath);
    must("INSERT INTO profiles (id, name) VALUES ('ben', 'Ben')");
    must(
        "INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at, is_primary) "
        "VALUES ('c1', 'Golf', 'VW', 'Golf', 2019, 'default', 30000, '2023-01-01 10:00:00', 1), "
        "('c2', 'Polo', 'VW', 'Polo', 2018, 'ben', 50000, '2023-02-01 10:00:00', 0)");
    must("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s2', 'c2', 'default', 'viewer')");
    must(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('b1', 'c1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
        "('f1', 'c1', date('now', '-40 days'), 'Tanken', 84.5, 28000, 'fuel'), "
        "('f2', 'c1', date('now', '-400 days'), 'Tanken', 70, 20000, 'fuel'), "
        "('b2', 'c2', '2023-02-01', 'Kauf', 9000, 40000, 'buy'), "
        "('f3', 'c2', date('now', '-20 days'), 'Tanken', 61, 49000, 'fuel')");
    must(
        "INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES ('r1', 'c1', 'tax', 480, 'year')");
    auto a = setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  ~Running() {
    ctx.cancel();
    server->stop();
    server.reset();
    EXPECT_TRUE(app.close().has_value());
    (void)writer->close();
  }
  void must(std::string_view sql) { EXPECT_TRUE(writer->exec(sql)) << sql; }
  movantra::testing::Response call(const std::string& method, const std::string& target, const std::string& body = {},
                                   const std::string& cookies = {}) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                                          {"Sec-Fetch-Site", "same-origin"},
                                                          {"Content-Type", "application/json"}};
    if (!cookies.empty()) h.emplace_back("Cookie", cookies);
    if (!encoding.empty()) h.emplace_back("Accept-Encoding", encoding);
    return movantra::testing::fetch(server->port(), method, target, h, body);
  }
  // The body as sent, decoded.
  static std::string decoded(const movantra::testing::Response& r) {
    const std::string enc = r.headers.get("Content-Encoding");
    if (enc.empty()) return r.body;
    auto plain = http::decompress(enc, r.body);
    EXPECT_TRUE(plain.has_value()) << enc;
    return plain ? *plain : std::string();
  }
  // The page with what is fresh in every response masked: its tab id (a ULID) and its script nonce.
  std::string page(const std::string& path, const std::string& cookies = {}) {
    auto r = call("GET", path, {}, cookies);
    EXPECT_EQ(r.status, 200) << path << r.body.substr(0, 400);
    return masked(decoded(r));
  }
  static std::string masked(const std::string& body) {
    static const std::regex tab(R"re(tabId((?:&#34;|&quot;|"|:)+)[0-9A-HJKMNP-TV-Z]{26})re");
    static const std::regex nonce(R"re(nonce="[A-Za-z0-9+/]{22}==")re");
    return std::regex_replace(std::regex_replace(body, tab, "tabId$1-"), nonce, "nonce=\"-\"");
  }

  TempDir dir;
  config::Config cfg;
  std::shared_ptr<db::Pool> writer;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
  std::string encoding;  // the Accept-Encoding of the requests; empty: none
};

// Where two bodies part, with some text around it; empty when they agree.
std::string firstDifference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at > 80 ? at - 80 : 0;
  return fmt::format("at {}: ...{}... vs ...{}...", at, a.substr(from, 200), b.substr(from, 200));
}

const char* const kPages[] = {"/", "/fahrzeug/c1", "/auszeichnungen"};

// Runs views within one minute of the clock: again (up to three times) when
// they disagreed and the minute turned while they ran. views(last) returns
// false for a disagreement it leaves unreported; with last it reports it.
// afresh runs before each attempt after the first, for views that count
// what a first view leaves kept.
template <class Views>
void withinOneMinute(const std::function<void()>& afresh, Views views) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) afresh();
    const auto minute = features::carcharts::chartClock();
    if (views(false)) return;
    // A disagreement within one minute is a fault: reported below.
    if (features::carcharts::chartClock() == minute) break;
  }
  afresh();
  (void)views(true);
}
template <class Views>
void withinOneMinute(Views views) {
  withinOneMinute([] {}, std::move(views));
}

TEST(RepeatViews, SameBytesButTheTabIdAndOneDerivation) {
  Running r;
  for (const char* path : kPages) {
    SCOPED_TRACE(path);
    withinOneMinute([&](bool last) {
      // The car page's first view stores the car's narrative (a write): the
      // views from the second on are the repeat views.
      (void)r.page(path);
      const std::string first = r.page(path);
      const uint64_t passes = features::carcharts::rollupPasses(), renders = features::frame::RegionMemo::pageRenders();
      std::string again;
      for (int view = 0; view < 4; ++view) again = r.page(path);
      const bool derivedOnce = features::carcharts::rollupPasses() == passes &&
                               (std::string_view(path) == "/auszeichnungen" ||
                                features::frame::RegionMemo::pageRenders() == renders);
      if (!last && (!derivedOnce || again != first)) return false;
      EXPECT_TRUE(derivedOnce);
      EXPECT_EQ(firstDifference(again, first), "");
      return true;
    });
  }
  // Two tabs of one page get tab ids of their own.
  auto one = r.call("GET", "/fahrzeug/c1").body, two = r.call("GET", "/fahrzeug/c1").body;
  static const std::regex tab(R"re(tabId(?:&#34;|&quot;|"|:)+([0-9A-HJKMNP-TV-Z]{26}))re");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(one, a, tab));
  ASSERT_TRUE(std::regex_search(two, b, tab));
  EXPECT_NE(a[1].str(), b[1].str());
}

// Every case through the plain answer and the kept compressed ones.
void eachWriteShowsOnTheNextView(const std::string& encoding) {
  Running r;
  r.encoding = encoding;
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<const char*> changes;  // the pages that show it
  } cases[] = {
      {"an entry added",
       [&] {
         auto res = r.call("POST", "/api/cars/c1/entries",
                           R"({"tabId":"T-1","date":")" + model::formatDate(model::now()) +
                               R"(","description":"Service","km":31000,"amount":200,"art":"werkstatt"})");
         EXPECT_EQ(res.status, 204) << res.body;
       },
       {"/", "/fahrzeug/c1"}},
      {"an entry edited", [&] { r.must("UPDATE entries SET amount = 99.5 WHERE id = 'f1'"); }, {"/", "/fahrzeug/c1"}},
      {"an entry deleted", [&] { r.must("DELETE FROM entries WHERE id = 'f1'"); }, {"/", "/fahrzeug/c1"}},
      {"an odometer reading",
       [&] { r.must("UPDATE cars SET current_km = 125000 WHERE id = 'c1'"); },
       {"/auszeichnungen"}},
      {"a charge",
       [&] {
         r.must(
             "INSERT INTO recurring_charges (id, car_id, category, amount, period) "
             "VALUES ('r2', 'c1', 'insurance', 1200, 'year')");
       },
       {"/", "/fahrzeug/c1"}},
      {"a valuation",
       [&] {
         r.must(
             "INSERT INTO valuations (id, car_id, date, value, source) "
             "VALUES ('v1', 'c1', date('now', '-2 days'), 14500, 'manual')");
       },
       {"/fahrzeug/c1"}},
      {"a depreciation setting",
       [&] {
         r.must(
             "INSERT OR REPLACE INTO settings (profile_id, key, value) "
             "VALUES ('default', 'depreciation_annual_rate', '0.25')");
       },
       {"/fahrzeug/c1"}},
      {"the shared car written by its owner",
       [&] {
         auto res = r.call("POST", "/api/cars/c2/entries",
                           R"({"tabId":"T-2","date":")" + model::formatDate(model::now()) +
                               R"(","description":"Reifen","km":49500,"amount":640,"art":"tires"})",
                           "profile_id=ben");
         EXPECT_EQ(res.status, 204) << res.body;
       },
       {"/"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> before;
    for (const char* path : kPages) before[path] = r.page(path);
    c.write();
    for (const char* path : c.changes) EXPECT_NE(firstDifference(r.page(path), before[path]), "") << path;
  }
  // Another theme is another page, and so is the language once it is set.
  std::map<std::string, std::string> de;
  for (const char* path : kPages) {
    de[path] = r.page(path);
    EXPECT_NE(firstDifference(r.page(path, "movantra_theme=dark"), de[path]), "") << path;
  }
  auto set = r.call("POST", "/api/settings", R"({"locale":"fr"})");
  EXPECT_LT(set.status, 400) << set.body;
  for (const char* path : kPages) {
    const std::string fr = r.page(path);
    EXPECT_NE(fr.find("<html lang=\"fr\""), std::string::npos) << path;
    EXPECT_NE(firstDifference(fr, de[path]), "") << path;
  }
}

TEST(RepeatViews, EachWriteShowsOnTheNextView) {
  for (const char* encoding : {"", "zstd", "br"}) {
    SCOPED_TRACE(encoding);
    eachWriteShowsOnTheNextView(encoding);
  }
}

// The tab ids and the script nonces of a page, in page order.
std::vector<std::string> freshValues(const std::string& body) {
  static const std::regex fresh(
      R"re(tabId(?:&#34;|&quot;|"|:)+([0-9A-HJKMNP-TV-Z]{26})|nonce="([A-Za-z0-9+/]{22}==)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), fresh); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return out;
}

// A repeat view in an encoding the browsers ask for is the page compressed
// once, with the tab id and the nonce written into the same bytes; other
// encodings are compressed per answer. Either way the page is the plain one.
TEST(RepeatViews, ACompressedRepeatViewIsThePageKeptCompressed) {
  Running r;
  const struct {
    const char* encoding;
    bool kept;
  } cases[] = {{"gzip, deflate, br, zstd", true}, {"br", true}, {"gzip", false}};
  for (const char* path : {"/", "/fahrzeug/c1", "/auswertungen"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} with {}", path, c.encoding));
      // The attempt before left the page kept with this encoding made: a
      // write that changes nothing shown makes a new generation, whose page
      // the next attempt's views make and compress again.
      const auto afresh = [&] { r.must("UPDATE cars SET current_km = current_km WHERE id = 'c1'"); };
      withinOneMinute(afresh, [&](bool last) {
        r.encoding.clear();
        (void)r.page(path);
        const std::string plain = r.page(path);
        r.encoding = c.encoding;
        const uint64_t before = http::bodiesCompressed();
        std::vector<movantra::testing::Response> views;
        views.reserve(4);
        for (int view = 0; view < 4; ++view) views.push_back(r.call("GET", path));
        const uint64_t compressions = http::bodiesCompressed() - before;
        std::vector<std::string> bodies;
        bodies.reserve(views.size());
        for (const auto& v : views) bodies.push_back(Running::decoded(v));
        bool same = true;
        for (const auto& b : bodies) same = same && Running::masked(b) == plain;
        if (!last && (!same || (c.kept && compressions != 1))) return false;
        for (const auto& b : bodies) EXPECT_EQ(firstDifference(Running::masked(b), plain), "");
        if (!c.kept) {
          EXPECT_EQ(compressions, views.size());
          return true;
        }
        EXPECT_EQ(compressions, 1u);
        const auto& a = views[2];
        const auto& b = views[3];
        EXPECT_NE(a.headers.get("Content-Encoding"), "");
        EXPECT_EQ(a.headers.get("Content-Encoding"), b.headers.get("Content-Encoding"));
        // The answers' bytes part only where the fresh values stand.
        const auto valuesA = freshValues(bodies[2]), valuesB = freshValues(bodies[3]);
        EXPECT_EQ(valuesA.size(), valuesB.size());
        EXPECT_GE(valuesA.size(), 2u);
        size_t holeBytes = 0;
        for (const auto& v : valuesA) holeBytes += v.size();
        EXPECT_EQ(a.body.size(), b.body.size());
        size_t differ = 0;
        for (size_t i = 0; i < std::min(a.body.size(), b.body.size()); ++i) differ += a.body[i] != b.body[i];
        EXPECT_LE(differ, holeBytes);
        // Each answer carries a tab id and a nonce of its own, the nonce that
        // its policy names.
        for (size_t i = 0; i < std::min(valuesA.size(), valuesB.size()); ++i) EXPECT_NE(valuesA[i], valuesB[i]) << i;
        for (const auto* v : {&a, &b}) {
          const std::string csp = v->headers.get("Content-Security-Policy");
          for (const auto& value : freshValues(Running::decoded(*v))) {
            if (value.size() == 24) {
              EXPECT_NE(csp.find("'nonce-" + value + "'"), std::string::npos) << csp;
            }
          }
        }
        return true;
      });
    }
  }
}

}  // namespace repeat_views_test
}  // namespace movantra::app
