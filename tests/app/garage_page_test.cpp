// The public garage through the assembled application: the garage and car
// pages, their photos, the same not-found for everything hidden, and the
// sidebar's link to the garage.
#include <gtest/gtest.h>

#include <optional>

#include "app/setup.hpp"
#include "image/image.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace garage_page_test {

using movantra::testing::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Profile "anna" (slug "mygarage", garage on, English) with the public cars
// c1 (two photos, a review) and c2 (no photo), the private car c3; profile
// "ben" with its garage off and a public car.
void seedGarages(db::Conn& w) {
  // The rows go in one statement at a time, profiles first, then settings, cars, entries,
  // documents and their links and bytes. A failing statement ends the function at once, and the
  // message carries its SQL, because a later insert could otherwise fail for a reason that hides
  // the first one.
  for (const char* sql : {
           "INSERT INTO profiles (id, name) VALUES ('anna', 'Anna'), ('ben', 'Ben')",
           "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false'), "
           "('anna', 'showcase_enabled', 'true'), ('anna', 'showcase_slug', 'mygarage'), "
           "('anna', 'showcase_title', 'Annas <Garage>'), ('anna', 'locale', 'en'), "
           "('anna', 'showcase_show_timeline', 'true'), ('ben', 'showcase_enabled', 'false')",
           "INSERT INTO cars (id, name, make, model, owner_profile_id, is_public, is_primary, drivetrain, "
           "showcase_review) VALUES ('c1', 'c1', 'Lancia', 'Fulvia', 'anna', 1, 1, 'benzin', "
           "'Line one\nline two [x](javascript:alert(1)) <script>alert(2)</script>')",
           "INSERT INTO cars (id, name, make, model, owner_profile_id, is_public) "
           "VALUES ('c2', 'c2', 'Fiat', 'Panda', 'anna', 1), ('c3', 'c3', 'Secret', 'Car', 'anna', 0), "
           "('b1', 'b1', 'Ben', 'Car', 'ben', 1)",
           "INSERT INTO entries (id, car_id, category, date, description, amount, km) VALUES "
           "('e1', 'c1', 'buy', '2019-03-01', '', 0, 0), ('e2', 'c2', 'buy', '2021-05-01', '', 0, 0)",
           "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) VALUES "
           "('d1', 'anna', 'photo', 'A', 'document/d1.jpg', 'document/d1-thumb.jpg', 0), "
           "('d2', 'anna', 'photo', 'B', 'document/d2.jpg', NULL, 1), "
           "('d3', 'anna', 'photo', 'C', 'document/d3.jpg', NULL, 0)",
           "INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d2', 'c1'), ('d3', 'c3')",
           "INSERT INTO car_assets (key, data) VALUES ('document/d1.jpg', 'FULL1'), "
           "('document/d1-thumb.jpg', 'THUMB1'), ('document/d1-medium.jpg', 'MEDIUM1'), "
           "('document/d2.jpg', 'FULL2'), ('document/d3.jpg', 'FULL3')",
       })
    if (auto r = w.exec(sql); !r) FAIL() << sql << ": " << r.error().message;
}

// One application serves all tests of a suite, so its parts are static and the tests only read
// through GET requests; a test that changed data would be felt by the ones after it. The members
// also serve the derived fixture below: the suites run one after the other, and the teardown
// empties the slots between them.
struct GaragePage : ::testing::Test {
  static inline TempDir* dir = nullptr;
  static inline Context* ctx = nullptr;
  // Optional, because there is no application until setupApp has succeeded; the teardown asks
  // whether it holds one.
  static inline std::optional<App> app;
  static inline movantra::testing::TestServer* server = nullptr;

  // The application on the seeded database; extra runs after the seed.
  static void start(std::string publicBaseURL = "", std::vector<const char*> extra = {}) {
    // The order matters: the directory holds the database, the application opens that database,
    // and the server calls the application's handler. The teardown takes them down the other way
    // round.
    dir = new TempDir;
    config::Config cfg;
    cfg.DBPath = dir->file("movantra.db");
    // A loopback address keeps an update check from leaving the machine; the seed also switches
    // the check off.
    cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
    cfg.OpenBrowser = false;
    // Empty for the plain suite, where preview addresses are then built from the request's host.
    // The locked suite passes an address and expects that one in the page instead.
    cfg.PublicBaseURL = std::move(publicBaseURL);
    {
      // Opening a fresh file already leaves the tables in place, since the seed inserts straight
      // away. The block ends this connection before setupApp opens the same file.
      auto w = *db::Open(cfg.DBPath);
      seedGarages(*w);
      // The extra statements are updates of seeded rows; run before the seed they would match
      // nothing and still succeed.
      for (const char* sql : extra) ASSERT_TRUE(w->exec(sql)) << sql;
      // Closing is asserted, so a seed that could not be finished properly shows here and not as a
      // missing car in some later test.
      ASSERT_TRUE(w->close());
    }
    // On the heap because it has to outlive this function: the application works under it until
    // the teardown cancels it.
    ctx = new Context(Context::WithCancel());
    auto a = setupApp(*ctx, "0.0.0", cfg);
    // On failure this leaves start with no application and no server. The teardown therefore
    // checks both before it uses them.
    ASSERT_TRUE(a.has_value()) << a.error().message;
    app = std::move(*a);
    server = new movantra::testing::TestServer(app->handler);
  }
  static void SetUpTestSuite() { start(); }
  static void TearDownTestSuite() {
    // Requests end first, then the context is cancelled, then the application is closed. Closing
    // it while the server still took requests would leave the handler running on a closed
    // application.
    if (server) server->stop();
    delete server;
    if (ctx) ctx->cancel();
    // The result is dropped on purpose; the tests of this suite are over and make no claim about
    // closing.
    if (app) (void)app->close();
    app.reset();
    delete ctx;
    // The directory goes last, since the database file inside it is in use until the application
    // is closed.
    delete dir;
    // The slots are reused by the next suite. Were they left pointing at deleted objects and its
    // start failed early, its teardown would delete them a second time.
    server = nullptr;
    ctx = nullptr;
    dir = nullptr;
  }

  static movantra::testing::Response get(const std::string& target, Headers h = {}) {
    return movantra::testing::fetch(server->port(), "GET", target, h);
  }
};

// The slug is stored as "mygarage" and asked for as "MyGarage", so slugs match without regard to
// case. The profile id works as a second address for the same page, but only in its exact
// spelling: "/g/Anna" is among the not-found cases below.
TEST_F(GaragePage, GarageOpensUnderSlugAndProfileID) {
  for (const char* path : {"/g/MyGarage", "/g/anna"}) {
    SCOPED_TRACE(path);
    auto r = get(path, {{"Cookie", "movantra_locale=en"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
    // The seeded title contains angle brackets, so this line also proves that the owner's text is
    // escaped in the title element.
    EXPECT_NE(r.body.find("<title>Annas &lt;Garage&gt; \u2013 Movantra</title>"), std::string::npos);
    // Primary car first, its cover thumbnail on the profile id; no live stream.
    auto c1 = r.body.find("<a class=\"sc-card\" href=\"/g/anna/c/c1\">");
    auto c2 = r.body.find("<a class=\"sc-card\" href=\"/g/anna/c/c2\">");
    ASSERT_NE(c1, std::string::npos);
    EXPECT_LT(c1, c2);
    // Also under the slug the picture address has to carry the profile id, because the photo route
    // answers 404 to a slug.
    EXPECT_NE(r.body.find("src=\"/g/anna/c/c1/photo/d1/thumb\""), std::string::npos);
    // "Secret" is the make of c3 and stands nowhere else in the seed, so finding it would mean
    // that the private car has leaked into the list.
    EXPECT_EQ(r.body.find("Secret"), std::string::npos) << "private car";
    EXPECT_EQ(r.body.find("/api/sse"), std::string::npos);
    // Two cars with purchase months: the timeline and its chart module.
    EXPECT_NE(r.body.find("<qv-echarts class=\"sc-timeline__chart\" style=\"height:140px\""), std::string::npos);
    EXPECT_NE(r.body.find("src=\"/static/chart.js\""), std::string::npos);
    // The page only names the script; this request shows that a visitor without a profile cookie
    // can load it too.
    EXPECT_EQ(get("/static/chart.js").status, 200);
    // Absolute preview addresses from the request's own host.
    EXPECT_NE(r.body.find(std::string("content=\"http://127.0.0.1:") + std::to_string(server->port()) + path +
                          "/og.png\""),
              std::string::npos);
  }
}

TEST_F(GaragePage, CarPageLinksBackAsAddressed) {
  // The forwarded scheme is sent in capitals on purpose. The preview picture below must still
  // begin with a lower-case "https", so the value is not copied through as it came.
  auto r = get("/g/MyGarage/c/c1", {{"X-Forwarded-Proto", "HTTPS"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The way back keeps the visitor's spelling of the slug, while the photo addresses on the same
  // page use the profile id.
  EXPECT_NE(r.body.find("<a class=\"sc-crumb\" href=\"/g/MyGarage\""), std::string::npos);
  EXPECT_NE(r.body.find("<title>Lancia Fulvia \u2013 Annas &lt;Garage&gt; \u2013 Movantra</title>"), std::string::npos);
  // The review: a hard break, the refused link as text, the script omitted.
  EXPECT_NE(r.body.find("Line one<br />\nline two x <!-- raw HTML omitted -->"), std::string::npos) << r.body;
  // The seeded review holds a Markdown link with a script address. Its label "x" survives as plain
  // text, and the address must be gone from the whole page, not just from the link.
  EXPECT_EQ(r.body.find("javascript:"), std::string::npos);
  // The search includes the call after the tag, because the page may carry script elements of its
  // own.
  EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
  // Hero photo in the medium size, the gallery of both photos, the https preview picture.
  EXPECT_NE(r.body.find("src=\"/g/anna/c/c1/photo/d1/medium\""), std::string::npos);
  // d2 is the second photo of c1. The hero shows d1, so this id can only come from the gallery.
  EXPECT_NE(r.body.find("id=\"lb-d2\""), std::string::npos);
  EXPECT_NE(r.body.find("<meta property=\"og:image\" content=\"https://127.0.0.1:"), std::string::npos);
  // The preview address is checked in two halves, since the server's port stands between them and
  // differs from run to run.
  EXPECT_NE(r.body.find("/g/anna/c/c1/photo/d1/full\">"), std::string::npos);
  // The seed stores the drivetrain as "benzin"; the page shows it as a label with a capital.
  EXPECT_NE(r.body.find("<p class=\"sc-eyebrow\">Benzin</p>"), std::string::npos);

  // c2 has no photo at all, so the page shows a placeholder with the make in its place, and the
  // preview card shrinks to the "summary" form because there is no car picture to show.
  auto noPhoto = get("/g/anna/c/c2");
  ASSERT_EQ(noPhoto.status, 200);
  EXPECT_NE(noPhoto.body.find("<div class=\"sc-detail__photo sc-photo--none\" aria-hidden=\"true\"><span>Fiat</span>"),
            std::string::npos);
  EXPECT_NE(noPhoto.body.find("<meta name=\"twitter:card\" content=\"summary\">"), std::string::npos);
}

// Each path is hidden for a reason of its own: an unknown profile, a garage that is off, an id in
// the wrong case, a private car, a car of another owner, an unknown car, and a public car in a
// garage that is off. The answer must not tell these apart.
TEST_F(GaragePage, HiddenThingsAllAnswerTheBrandedNotFound) {
  for (const char* path : {"/g/nobody", "/g/ben", "/g/Anna", "/g/anna/c/c3", "/g/anna/c/b1", "/g/anna/c/none",
                           "/g/ben/c/b1"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    EXPECT_EQ(r.status, 404);
    // The content type separates the branded page from the plain-text 404 that the photo and
    // preview picture routes give.
    EXPECT_TRUE(r.headers.get("Content-Type").starts_with("text/html")) << r.headers.get("Content-Type");
  }
}

TEST_F(GaragePage, PhotosOfPublicCars) {
  // The seeded bytes are words such as "THUMB1", so the body tells which stored size was served.
  // The cache value is compared for the 200 rows only. An address that names its photo may be kept
  // for a year; "photo/full" names none, answers with the car's cover d1, and must be asked for
  // again after an hour.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* cache;
  } cases[] = {
      {"/g/anna/c/c1/photo/d1/thumb", 200, "THUMB1", "max-age=31536000, immutable"},
      {"/g/anna/c/c1/photo/d1/medium", 200, "MEDIUM1", "max-age=31536000, immutable"},
      {"/g/anna/c/c1/photo/d2/medium", 200, "FULL2", "max-age=31536000, immutable"},  // medium falls back to full
      {"/g/anna/c/c1/photo/d2/thumb", 404, "404 page not found\n", ""},              // no thumbnail, no fallback
      {"/g/anna/c/c1/photo/full", 200, "FULL1", "max-age=3600, must-revalidate"},
      {"/g/anna/c/c1/photo/d1/large", 404, "404 page not found\n", ""},
      {"/g/mygarage/c/c1/photo/d1/full", 404, "404 page not found\n", ""},  // the slug is no profile id
      {"/g/anna/c/c3/photo/d3/full", 404, "404 page not found\n", ""},      // private car
      {"/g/anna/c/c1/photo/d3/full", 404, "404 page not found\n", ""},      // another car's photo
      {"/g/ben/c/b1/photo/full", 404, "404 page not found\n", ""},          // garage off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // A refused photo is compared by status and text alone; the empty cache column of those rows
    // is not an expectation.
    if (c.status == 200) {
      EXPECT_EQ(r.headers.get("Content-Type"), "image/jpeg");
      EXPECT_EQ(r.headers.get("Cache-Control"), c.cache);
    }
  }
}

TEST_F(GaragePage, SidebarLinksToTheGarageOnlyWhenItIsOn) {
  // The cookie picks the profile whose sidebar is rendered, which lets one running application
  // show both cases.
  auto on = get("/", {{"Cookie", "profile_id=anna"}});
  ASSERT_EQ(on.status, 200);
  // The link uses the stored slug, although the profile id would open the same garage.
  EXPECT_NE(on.body.find("href=\"/g/mygarage\""), std::string::npos);
  auto off = get("/", {{"Cookie", "profile_id=ben"}});
  ASSERT_EQ(off.status, 200);
  // Only the common prefix is searched, so a link by slug and a link by profile id would both fail
  // the test.
  EXPECT_EQ(off.body.find("href=\"/g/"), std::string::npos);
}

TEST_F(GaragePage, PreviewPictureOfTheGarage) {
  auto r = get("/g/mygarage/og.png");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(r.headers.get("Cache-Control"), "max-age=3600, must-revalidate");
  // Decoding the body proves that it is a whole picture and not merely something labelled as one.
  auto img = image::decodeImageBytes(r.body);
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_EQ(img->size(), (image::Size{1200, 630}));
  auto px = image::argb32Pixels(*img);
  ASSERT_TRUE(px);
  // The pixels lie row after row, 1200 to a row: at(600, 10) reads element 10 * 1200 + 600 =
  // 12600. The mask drops the alpha byte, so only the colour is compared.
  auto at = [&](int x, int y) { return (*px)[size_t(y) * 1200 + size_t(x)] & 0xffffff; };
  // Both edges and the middle, in the first and the last row of the band: it has to span the full
  // width at its full height.
  for (int x : {0, 600, 1199})
    for (int y : {0, 9}) EXPECT_EQ(at(x, y), 0x1f4d3au) << x << "," << y;
  EXPECT_EQ(at(600, 10), 0xfaf9f5u) << "the band is 10 pixels high";
  EXPECT_EQ(at(600, 493), 0xe2ded5u) << "the rule";
  // The very last pixel, element 755999 of 756000, has the background colour, so the painted area
  // reaches the bottom right corner.
  EXPECT_EQ(at(1199, 629), 0xfaf9f5u);

  // Hidden garages: the plain 404, never the branded page.
  for (const char* path : {"/g/ben/og.png", "/g/nobody/og.png"}) {
    SCOPED_TRACE(path);
    auto miss = get(path);
    EXPECT_EQ(miss.status, 404);
    EXPECT_EQ(miss.body, "404 page not found\n");
    EXPECT_EQ(miss.headers.get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Every profile with a password, the slug "demo" and a public address set.
struct LockedGarage : GaragePage {
  // This hides the base fixture's setup, so the suite gets an application of its own; the teardown
  // is inherited.
  static void SetUpTestSuite() {
    // The password goes to all profiles, so none is left that could be opened without signing in.
    // The slug update relies on the seed having stored one for "anna".
    start("https://autos.example.org",
          {"UPDATE profiles SET password_hash = 'x'",
           "UPDATE settings SET value = 'demo' WHERE profile_id = 'anna' AND key = 'showcase_slug'"});
  }
};

TEST_F(LockedGarage, PublicPagesOpenWithoutSignIn) {
  auto home = get("/");
  // The sign-in page comes with status 200 at the address asked for. A status alone therefore
  // proves nothing here, and the public pages below are checked for the missing password field as
  // well.
  ASSERT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("id=\"login-password\""), std::string::npos) << "the owner's pages ask for sign-in";

  for (const char* path : {"/g/demo", "/g/anna/c/c1", "/g/anna/c/c1/photo/d1/thumb", "/g/demo/og.png"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("id=\"login-password\""), std::string::npos);
  }
  // The listing addresses reach their handler, not the sign-in page.
  EXPECT_EQ(get("/verkauf/t1").body.find("id=\"login-password\""), std::string::npos);
  EXPECT_EQ(get("/vorschau/t1").body.find("id=\"login-password\""), std::string::npos);
}

TEST_F(LockedGarage, PreviewMetaNamesThePublicAddress) {
  // The request arrives over loopback and claims plain http. Both would show in the preview
  // addresses if the configured public address did not win over them.
  auto r = get("/g/demo", {{"X-Forwarded-Proto", "http"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<meta property=\"og:image\" content=\"https://autos.example.org/g/demo/og.png\">"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("content=\"https://autos.example.org/g/demo\""), std::string::npos);
  // No trace of the request's own host may be left, whichever tag it might appear in.
  EXPECT_EQ(r.body.find("127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace movantra::app
