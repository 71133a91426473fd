// The share-card route over loopback on the assembled program: status,
// headers and entity tags of the cards, the access rules and the chronicle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "app/setup.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "features/story/endpoint.hpp"
#include "support.hpp"
#include "testclient.hpp"

using namespace movantra;
using movantra::testing::Response;
using movantra::testing::TempDir;

namespace {

// "default" owns c1 (current, one fill) and seven sold cars p1..p7 (sold
// 2011..2017, bought two years before); ben owns b1 and sees nothing of
// default's but c1, shared with him as viewer.
struct Cards {
  // Seeds the database through a writer of its own and closes it before the program is set up on
  // the same file. A failed statement is reported with its SQL but does not stop the seeding, so
  // the first failure in the output is the one to look at.
  Cards() {
    cfg.DBPath = dir.file("movantra.db");
    // A loopback address keeps an update check from leaving the machine.
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    auto w = *db::Open(cfg.DBPath);
    auto must = [&](const std::string& sql) { EXPECT_TRUE(w->exec(sql)) << sql; };
    must("INSERT INTO profiles (id, name) VALUES ('ben', 'Ben')");
    must("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES "
         "('c1', 'Nova', 'Nova', 'GT', 2019, 'default'), ('b1', 'Bens', 'Bens', 'Car', 2018, 'ben')");
    must("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c1', 'ben', 'viewer')");
    must("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
         "('k1', 'c1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
         "('f1', 'c1', '2024-01-01', 'Tanken', 80, 20000, 'fuel')");
    // p1 is bought in 2009 and sold in 2011, p7 bought in 2015 and sold in 2017. Seven is one more
    // than a chronicle page holds, which leaves p1 alone on the second page.
    for (int i = 1; i <= 7; ++i) {
      must(fmt::format("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES "
                       "('p{0}', 'Past {0}', 'Past', 'P{0}', 2000, 'default')", i));
      must(fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                       "('pb{0}', 'p{0}', '{1}-03-01', 'Kauf', 10000, 1000, 'buy'), "
                       "('ps{0}', 'p{0}', '{2}-03-01', 'Verkauf', 5000, 9000, 'sell')",
                       i, 2008 + i, 2010 + i));
    }
    (void)w->close();
    auto a = app::setupApp(ctx, "0.0.0", cfg);
    EXPECT_TRUE(a.has_value());
    app = std::move(*a);
    // Comes after the move, because the server takes its handler from the member and not from the
    // temporary result.
    server = std::make_unique<movantra::testing::TestServer>(app.handler);
  }
  // The server has to be stopped and gone before the program is closed, so that no request still
  // runs against a closed database.
  ~Cards() {
    ctx.cancel();
    server->stop();
    server.reset();
    EXPECT_TRUE(app.close().has_value());
  }
  // Sends the headers a browser would send for the page's own request, with the real port in Host.
  // Without a profile no cookie goes out and the request acts as default; without an etag the
  // request is unconditional.
  Response get(const std::string& target, const std::string& profile = {}, const std::string& etag = {}) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", fmt::format("127.0.0.1:{}", server->port())},
                                                          {"Sec-Fetch-Site", "same-origin"}};
    if (!profile.empty()) h.emplace_back("Cookie", "profile_id=" + profile);
    if (!etag.empty()) h.emplace_back("If-None-Match", etag);
    return movantra::testing::fetch(server->port(), "GET", target, h);
  }
  // Writes past the running program over a second connection, which is closed before the next
  // request. The tests use it to change data between two requests for the same card.
  void exec(const std::string& sql) {
    auto w = *db::Open(cfg.DBPath);
    EXPECT_TRUE(w->exec(sql)) << sql;
    (void)w->close();
  }

  // Declared first and so destroyed last, after the members that work with the database file in
  // it.
  TempDir dir;
  config::Config cfg;
  Context ctx = Context::WithCancel();
  app::App app;
  std::unique_ptr<movantra::testing::TestServer> server;
};

// Width and height from the PNG header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  // Both sizes are four-byte big-endian numbers at offsets 16 and 20, so 24 bytes are needed. The
  // name is compared from offset 1, since the signature starts with a byte that is not text.
  // Anything else yields 0 by 0, which no expected size matches.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    // The cast to uint8_t comes first because char may be signed. The height 1920 is stored as 00
    // 00 07 80, and a sign-extended 80 would set all the higher bits instead of giving 7 * 256 +
    // 128.
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  return {be(16), be(20)};
}

}  // namespace

// Follows one card through its tags: first fetch, revalidation, the variants that must or must not
// share a tag, then changes to the data. Sending a tag and looking for 304 proves that two
// addresses stand for the same card without comparing images.
TEST(ShareCardRoute, CardTagsAndRevalidation) {
  Cards c;
  auto r = c.get("/api/cars/c1/share-card/kennzahl");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(pngSize(r.body), (std::pair<uint32_t, uint32_t>{1080, 1920}));
  const std::string tag = r.headers.get("ETag");
  // The tag is a strong one, without the W/ prefix: 64 lower-case hex digits inside quotes, which
  // belong to the value and are sent back with it.
  EXPECT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]{64}\""))) << tag;

  auto again = c.get("/api/cars/c1/share-card/kennzahl", {}, tag);
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.headers.get("ETag"), tag);

  // Only amounts=1 shows amounts; the other values are the hidden variant.
  const std::string shown = c.get("/api/cars/c1/share-card/kennzahl?amounts=1").headers.get("ETag");
  EXPECT_NE(shown, tag);
  // With the parameter given twice the first value counts, so 0 followed by 1 is still the hidden
  // variant, and the check after the loop has the reverse order match the shown one.
  for (const char* q : {"?amounts=true", "?amounts=0", "?amounts=", "?amounts=0&amounts=1"})
    EXPECT_EQ(c.get(std::string("/api/cars/c1/share-card/kennzahl") + q, {}, tag).status, 304) << q;
  EXPECT_EQ(c.get("/api/cars/c1/share-card/kennzahl?amounts=1&amounts=0", {}, shown).status, 304);
  // Another template, another tag.
  EXPECT_NE(c.get("/api/cars/c1/share-card/trend").headers.get("ETag"), tag);

  // A new entry changes the fingerprint and so the tag; so does a valuation.
  c.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
         "('f2', 'c1', '2024-02-01', 'Tanken', 90, 21000, 'fuel')");
  // Sends the old tag on purpose: a fingerprint that missed the new entry would answer 304 and
  // leave the reader with an outdated card.
  auto fresh = c.get("/api/cars/c1/share-card/kennzahl", {}, tag);
  EXPECT_EQ(fresh.status, 200);
  const std::string tag2 = fresh.headers.get("ETag");
  EXPECT_NE(tag2, tag);
  c.exec("INSERT INTO valuations (id, car_id, date, value, source) VALUES ('v1', 'c1', '2024-05-01', 15000, 'manual')");
  EXPECT_EQ(c.get("/api/cars/c1/share-card/kennzahl", {}, tag2).status, 200);
}

// Another profile's car and a car that does not exist get the same 404 and the same text, so the
// answer does not tell whether an id is taken. An unknown template on a visible car is a render
// failure with 500 instead.
TEST(ShareCardRoute, AccessAndFailures) {
  Cards c;
  struct Case {
    const char* target;
    const char* profile;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/api/cars/b1/share-card/kennzahl", "", 404, "404 page not found\n"},
      {"/api/cars/nope/share-card/kennzahl", "", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/compare", "", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/compare?vs=b1", "", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/compare?vs=nope", "", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/xyz", "", 500, "render failed\n"},
      // A viewer of c1 sees c1's cards but none of the owner's other cars.
      {"/api/cars/c1/share-card/kennzahl", "ben", 200, nullptr},
      {"/api/cars/c1/share-card/chronik", "ben", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/compare?vs=p1", "ben", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/compare?vs=b1", "ben", 404, "404 page not found\n"},
      {"/api/cars/c1/share-card/rueckblick", "", 200, nullptr},
      {"/api/cars/c1/share-card/compare?vs=c1", "", 200, nullptr},
  };
  for (const auto& k : cases) {
    auto r = c.get(k.target, k.profile);
    EXPECT_EQ(r.status, k.status) << k.target << " as " << k.profile;
    // A null body marks the cards, whose bytes are not compared; it must not reach the string
    // comparison.
    if (k.body) {
      EXPECT_EQ(r.body, k.body) << k.target;
    }
  }
  auto cmp = c.get("/api/cars/c1/share-card/compare?vs=p7");
  ASSERT_EQ(cmp.status, 200);
  EXPECT_EQ(pngSize(cmp.body), (std::pair<uint32_t, uint32_t>{1080, 1920}));
  EXPECT_EQ(c.get("/api/cars/c1/share-card/compare?vs=p7", {}, cmp.headers.get("ETag")).status, 304);
  // Both cards show c1, so only the other car can make the tags differ.
  EXPECT_NE(c.get("/api/cars/c1/share-card/compare?vs=p6").headers.get("ETag"), cmp.headers.get("ETag"));
  auto chronik = c.get("/api/cars/c1/share-card/chronik?page=1");
  EXPECT_EQ(chronik.status, 200);
  // The chronicle carries no tag, so there is nothing to revalidate with and it is sent in full
  // each time.
  EXPECT_EQ(chronik.headers.get("ETag"), "");
  EXPECT_EQ(chronik.headers.get("Cache-Control"), "no-store");
}

// Calls the data step directly, over a reader beside the running program. Tiles come by latest
// sale, six to a page. The span runs from the earliest purchase to the latest sale on that page:
// page 0 holds p7 to p2, hence 2010 to 2017. A page out of range has no tiles and no span but
// still the total of 7.
TEST(ShareCardRoute, ChronicleData) {
  Cards c;
  auto reader = *db::OpenReader(c.cfg.DBPath);
  features::story::ShareCards cards{.reader = reader};
  struct Case {
    int page;
    std::vector<std::string> names;
    std::string span;
  };
  const Case cases[] = {
      {0, {"Past P7 (2000)", "Past P6 (2000)", "Past P5 (2000)", "Past P4 (2000)", "Past P3 (2000)", "Past P2 (2000)"}, "2010\u20132017"},
      {1, {"Past P1 (2000)"}, "2009\u20132011"},
      {2, {}, ""},
      {-1, {}, ""},
  };
  for (const auto& k : cases) {
    auto d = cards.chronikData("default", k.page);
    std::vector<std::string> names;
    for (const auto& t : d.tiles) names.push_back(t.name);
    EXPECT_EQ(names, k.names) << k.page;
    EXPECT_EQ(d.total, 7) << k.page;
    EXPECT_EQ(d.span, k.span) << k.page;
  }
  EXPECT_EQ(cards.chronikData("default", 1).tiles.front().dateRange, "2009\u20132011");
  // The whole text must be a number: 1x falls back to page 0 and is not read as 1. A negative
  // number passes through and leads to the empty page tested above.
  for (auto [raw, want] : std::initializer_list<std::pair<const char*, int>>{{"1", 1}, {"x", 0}, {"", 0}, {"-1", -1}, {"1x", 0}})
    EXPECT_EQ(features::story::chronikPage(raw), want) << raw;
  (void)reader->close();
}

// Pins the digest's input character by character, since any change in it gives the cards new tags.
// With the fingerprint ab the last argument leaves no trace; with an empty one it is appended as
// nofp:99.
TEST(ShareCardRoute, DigestInput) {
  model::CarAnalysis a;
  a.Car.Nickname = "Nova";
  // Printed with one decimal. 110.25 is an exact tie in binary and goes to the even digit, giving
  // 110.2; the consumption of 6.44 becomes 6.4 and the range of 41.6 is rounded to 42.
  a.Car.PowerKw = 110.25;
  a.Car.DisplacementCcm = 1998;
  a.Car.FuelConsumptionL100km = 6.44;
  a.Car.ElectricRangeKm = 41.6;
  a.Car.FirstRegistration = model::dateOf(2019, 3, 1);
  a.Car.VIN = "WVW1";
  a.Rarity = "collectible";
  a.Valuations = {{.ID = "v1", .Date = model::dateOf(2024, 5, 1), .Value = 15000}};
  EXPECT_EQ(features::story::shareCardDigestInput("ab", "kennzahl", true, "fr", a, 7),
            "sc7|ab|kennzahl|none|true|fr|val:1|name:Nova|spec:110.2:1998:0:0:0:0:6.4:0.0:42:2019|rar:collectible"
            "|hist:false|col:|kt:|tg:|vin:WVW1|v1:15000.00:2024-05-01");
  a.Valuations.clear();
  // The photo time enters in nanoseconds, so 1500 microseconds appear as 1500000 where a car
  // without a photo has none.
  a.Car.PhotoUpdatedAt = model::Time(std::chrono::microseconds(1500));
  EXPECT_EQ(features::story::shareCardDigestInput("", "trend", false, "de", a, 99),
            "sc7||trend|1500000|false|de|val:0|name:Nova|spec:110.2:1998:0:0:0:0:6.4:0.0:42:2019|rar:collectible"
            "|hist:false|col:|kt:|tg:|vin:WVW1|nofp:99");
}
