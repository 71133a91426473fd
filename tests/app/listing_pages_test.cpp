// The public sale listing through the running program over loopback: the
// listing, closed and preview pages, the listing photos, and the buyer's
// inquiry mailed to an aiosmtpd peer in the seller's language.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "db/db.hpp"
#include "db/open.hpp"
#include "peer.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace listing_pages_test {

using namespace std::chrono_literals;
using movantra::testing::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
// The page without its inline style block, which names every class.
std::string markup(const std::string& page) {
  // Needed for checks that a class is absent: on the full page its name would be found in the
  // styles. Only the first style block is cut, 8 being the length of the closing tag, and a page
  // without one comes back whole.
  auto a = page.find("<style>"), b = page.find("</style>");
  if (a == std::string::npos || b == std::string::npos) return page;
  return page.substr(0, a) + page.substr(b + 8);
}

// The listings differ so that each rule has its own case: L1 is active and discloses nearly
// everything, L2 is sold, L3 is active with an empty disclosure and contact by e-mail, and L4
// exists for the inspection date and a photo that belongs to another listing. The grants of L1 are
// one valid, one revoked and one expired.
const char* const kSeed[] = {
    "INSERT INTO profiles (id, name) VALUES ('anna', 'Anna')",
    "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false'), "
    "('default', 'smtp_host', '127.0.0.1'), ('default', 'smtp_from', 'movantra@example.com'), "
    "('anna', 'locale', 'de')",
    "INSERT INTO cars (id, name, make, model, owner_profile_id, model_year, drivetrain, power_kw, current_km, "
    "first_registration, mfk_next_due, color, seats, showcase_review) VALUES "
    "('c1', 'c1', 'Lancia', 'Fulvia', 'anna', 1972, 'benzin', 66, 87000, '1972-05-03', '2027-03-31', 'Blau', 4, "
    "'Top *gepflegt*')",
    "INSERT INTO cars (id, name, make, model, owner_profile_id, model_year, power_kw, current_km, showcase_review) "
    "VALUES ('c2', 'c2', 'Fiat', 'Panda', 'anna', 2012, 0, NULL, NULL), "
    "('c3', 'c3', 'VW', 'Golf', 'anna', 2015, 110, 99000, 'Nur *ein* Besitzer'), "
    "('c4', 'c4', 'Other', 'Car', 'anna', 2001, 0, NULL, NULL)",
    // A passed inspection clears the stated next date: the next one follows from the last.
    "UPDATE cars SET mfk_last_date = '2026-06-01', mfk_next_due = NULL WHERE id = 'c4'",
    "INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order) VALUES "
    "('d1', 'anna', 'photo', 'A', 'document/d1.jpg', 'document/d1-thumb.jpg', 0), "
    "('d2', 'anna', 'photo', 'B', 'document/d2.jpg', NULL, 1), "
    "('d9', 'anna', 'photo', 'C', 'document/d9.jpg', NULL, 0)",
    "INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d2', 'c1'), ('d9', 'c4')",
    "INSERT INTO car_assets (key, data) VALUES ('document/d1.jpg', 'FULL1'), ('document/d1-thumb.jpg', 'THUMB1'), "
    "('document/d1-medium.jpg', 'MEDIUM1'), ('document/d2.jpg', 'FULL2'), ('document/d9.jpg', 'FULL9')",
    "INSERT INTO car_listings (id, car_id, status, price_mode, price_amount, price_currency, disclosure, contact_mode, "
    "public_token) VALUES "
    "('L1', 'c1', 'active', 'fixed', 24499.5, '', '{\"photos\":true,\"specs\":true,\"mfk\":true,\"location\":true,"
    "\"service_history\":\"summary\",\"swiss_markers\":true,\"condition_tags\":true,\"location_text\":\"Bern\","
    "\"tags\":[\"top gepflegt\"],\"contact_value\":\"seller@example.ch\"}', 'inapp', 'tokLive'), "
    "('L2', 'c2', 'sold', 'on_request', NULL, 'CHF', '{\"photos\":true}', 'inapp', 'tokSold'), "
    "('L3', 'c3', 'active', 'fixed', 18000, 'CHF', '{}', 'email', 'tokBare'), "
    "('L4', 'c4', 'active', 'on_request', NULL, 'CHF', '{\"photos\":true,\"mfk\":true}', 'inapp', 'tokFour')",
    "INSERT INTO car_listing_grants (id, listing_id, expires_at, revoked_at) VALUES "
    "('gOk', 'L1', datetime('now', '+1 day'), NULL), ('gRevoked', 'L1', datetime('now', '+1 day'), "
    "CURRENT_TIMESTAMP), ('gExpired', 'L1', datetime('now', '-1 hour'), NULL), "
    "('gSold', 'L2', datetime('now', '+1 day'), NULL)",
};

// The tests run against the real program as a child process, one for the whole suite. What they
// change lasts from test to test: the mails received, the posts counted per sender address, the
// view count and the settings. New tests have to allow for that.
struct ListingPages : ::testing::Test {
  static inline TempDir* dir = nullptr;
  static inline email::testing::Peer* peer = nullptr;
  static inline movantra::testing::Child* server = nullptr;
  static inline int port = 0;
  // A test raises this and then asks for the message of that number. Sending a mail without
  // raising it would make later tests read the wrong one.
  static inline int mails = 0;  // messages the peer has received so far

  static void SetUpTestSuite() {
    dir = new TempDir;
    // The mail peer starts before the program because its port has to be written into the
    // settings.
    peer = new email::testing::Peer({});
    ASSERT_TRUE(peer->ready()) << peer->stderrText();
    {
      auto w = *db::Open(dir->file("movantra.db"));
      for (const char* sql : kSeed) ASSERT_TRUE(w->exec(sql)) << sql;
      // Kept apart from the fixed statements, since the peer's port is known only once it runs.
      ASSERT_TRUE(w->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'smtp_port', ?)",
                          std::to_string(peer->port())));
      // The seed is finished and closed before the program starts on the same file.
      ASSERT_TRUE(w->close());
    }
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The number is
    // then read from the program's own log line.
    server = new movantra::testing::Child({movantra::testing::programPath()},
                                          {{"PORT", "0"},
                                           {"DB_PATH", dir->file("movantra.db")},
                                           {"OPEN_BROWSER", "false"},
                                           {"MOVANTRA_AWAIT_PID", ""},
                                           {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
    ASSERT_TRUE(server->waitForOutput("server listening", 180s)) << server->err();
    std::smatch m;
    // Both output streams are searched, so it does not matter which of them the log goes to.
    std::string all = server->out() + server->err();
    // The pattern stays within one line and captures the digits after the loopback address;
    // without a match the whole output is shown.
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(server listening[^\n]*127\.0\.0\.1:(\d+))"))) << all;
    port = std::stoi(m[1]);
  }
  static void TearDownTestSuite() {
    if (server) {
      // The program is asked to end and given up to 30 seconds, so that it has let go of the
      // database before the directory is deleted.
      server->signal(SIGTERM);
      (void)server->wait(30s);
    }
    delete server;
    delete peer;
    delete dir;
    server = nullptr;
    peer = nullptr;
    dir = nullptr;
  }

  static movantra::testing::Response get(const std::string& target, Headers h = {}) {
    return movantra::testing::fetch(port, "GET", target, h);
  }
  // A form post from its own page; each test posts from an address of its own.
  static movantra::testing::Response inquire(const std::string& token, const std::string& body, const std::string& ip,
                                             Headers extra = {}) {
    // The sender address in X-Real-IP is what the post limit counts by, so reusing one could use
    // up another test's allowance. The Origin is the program's own, as for a form sent from the
    // listing's page.
    Headers h{{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Real-IP", ip},
              {"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"Accept-Language", "en"}};
    // Appended last, so a test can add a header such as Sec-Fetch-Site to an otherwise ordinary
    // post.
    for (auto& e : extra) h.push_back(e);
    return movantra::testing::fetch(port, "POST", "/verkauf/" + token + "/inquiry", h, body);
  }
  // Reads the count of the valid grant from the database of the running program. A failed query
  // gives -1, which no real count can be.
  static int64_t views() {
    auto w = *db::Open(dir->file("movantra.db"));
    auto n = w->queryValue<int64_t>("SELECT view_count FROM car_listing_grants WHERE id = 'gOk'");
    (void)w->close();
    return n ? *n : -1;
  }
  // Writes into the database while the program runs. The test that uses it expects the next
  // request to see the new value without a restart.
  static void setting(const std::string& key, const std::string& value) {
    auto w = *db::Open(dir->file("movantra.db"));
    ASSERT_TRUE(w->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)", key, value));
    (void)w->close();
  }
};

TEST_F(ListingPages, LiveClosedAndBareListings) {
  auto live = get("/verkauf/tokLive", {{"Accept-Language", "en"}});
  ASSERT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.headers.get("Content-Type"), "text/html; charset=utf-8");
  // A cache may keep the page but has to ask again each time, so a listing that is sold or changed
  // does not live on in an old copy.
  EXPECT_EQ(live.headers.get("Cache-Control"), "public, max-age=0, must-revalidate");
  // Some of these are computed. The price 24499.5 is rounded to 24'500, with the apostrophe
  // escaped, and the empty currency is shown as CHF. 66 kW are about 89.7 metric horsepower, shown
  // as 90 PS.
  for (const char* part : {"<article class=\"sc-detail lst\">", "<title>Lancia Fulvia \u2013 Movantra</title>",
                           "<p class=\"lst-pricecard__value\">CHF 24&#39;500</p>", "src=\"/verkauf/tokLive/c/c1/photo/d1/medium\"",
                           "id=\"lst-lb-d2\"", "1972 \u00b7 Benzin", "87&#39;000 km", "66 kW \u00b7 90 PS",
                           "class=\"lst-mfk\"", "2027", "<form class=\"lst-inquiry\" method=\"post\" action=\"/verkauf/tokLive/inquiry\">",
                           "<span class=\"lst-chip\">top gepflegt</span>", "Bern", "<em>gepflegt</em>"})
    EXPECT_TRUE(has(live.body, part)) << part;
  // The listing's contact is "inapp": inquiries are passed on to this address, and the buyer is
  // not told it.
  EXPECT_FALSE(has(live.body, "seller@example.ch")) << "the relay address stays hidden";
  EXPECT_FALSE(has(live.body, "/api/sse"));

  // A thank-you only for sent=1 exactly.
  EXPECT_TRUE(has(get("/verkauf/tokLive?sent=1").body, "class=\"lst-sent\""));
  EXPECT_FALSE(has(get("/verkauf/tokLive?sent=true").body, "class=\"lst-sent\""));

  auto sold = get("/verkauf/tokSold");
  // A sold listing keeps its address and answers 200 with a closed page that still names the car,
  // unlike an unknown token, which is a 404.
  ASSERT_EQ(sold.status, 200);
  EXPECT_TRUE(has(sold.body, "<article class=\"sc-detail lst-closed\">"));
  EXPECT_TRUE(has(sold.body, "Fiat Panda"));
  EXPECT_FALSE(has(markup(sold.body), "lst-pricecard"));

  // "{}" shows title, make, model year, price and review, nothing else.
  auto bare = get("/verkauf/tokBare");
  ASSERT_EQ(bare.status, 200);
  // The make in a span of its own is the placeholder that stands where a photo would be.
  for (const char* part : {"VW Golf", "<p class=\"lst-subline\">2015</p>", "CHF 18&#39;000", "<em>ein</em>",
                           "<span>VW</span>"})
    EXPECT_TRUE(has(bare.body, part)) << part;
  // The car does have 99000 km and 110 kW in the database, so their absence shows that the
  // disclosure holds them back. There is no form because contact is by e-mail, and no mail link
  // because the listing states no address.
  for (const char* part : {"lst-specs", "lst-trust", "lst-mfk", "sc-gallery", "lst-location", "lst-chips", "lst-badges",
                           "99&#39;000", "110 kW", "lst-inquiry", "mailto:"})
    EXPECT_FALSE(has(markup(bare.body), part)) << part;

  EXPECT_EQ(get("/verkauf/nope").status, 404);
}

TEST_F(ListingPages, HeadAnswersLikeGetWithoutABody) {
  // One address for each kind of answer: the listing page, the preview and a photo.
  for (const char* path : {"/verkauf/tokLive", "/vorschau/gOk", "/verkauf/tokLive/c/c1/photo/d1/full"}) {
    auto get = movantra::testing::fetch(port, "GET", path, {});
    auto head = movantra::testing::fetch(port, "HEAD", path, {});
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.status, get.status) << path;
    EXPECT_EQ(head.headers.get("Content-Type"), get.headers.get("Content-Type")) << path;
    // The status and type match those of the GET, while the body must be empty for text and
    // picture alike.
    EXPECT_EQ(head.body, "") << path;
  }
}

TEST_F(ListingPages, TheMFKLineFollowsAPassedInspection) {
  // 2026 + 2 years for a car of 2001: as the car page shows it, not the cleared stated date.
  auto page = get("/verkauf/tokFour");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(markup(page.body), "class=\"lst-mfk\"")) << page.body;
  // No seeded date of this car contains 2028, so the year can only have been worked out from the
  // inspection of 2026.
  EXPECT_TRUE(has(markup(page.body), "2028"));
}

TEST_F(ListingPages, PreviewShowsEverythingAndCountsItsViews) {
  // The difference is compared, not the count itself, because other tests open the same preview.
  const int64_t before = views();
  auto r = get("/vorschau/gOk");
  ASSERT_EQ(r.status, 200) << r.body;
  // A preview link is meant for its receiver: search engines are told to leave it out, and caches
  // must not store it.
  EXPECT_EQ(r.headers.get("X-Robots-Tag"), "noindex, nofollow");
  EXPECT_EQ(r.headers.get("Cache-Control"), "private, no-store");
  for (const char* part : {"<body class=\"sc-body lst-preview\">", "class=\"lst-watermark\"", "lst-specs", "lst-trust",
                           "src=\"/verkauf/tokLive/c/c1/photo/d1/medium\""})
    EXPECT_TRUE(has(r.body, part)) << part;
  // Searched without the styles, which name the form's class even when there is no form.
  EXPECT_FALSE(has(markup(r.body), "lst-inquiry")) << "no form in a preview";
  ASSERT_EQ(get("/vorschau/gOk").status, 200);
  // Both requests above count, the first as well as the repeat, so there is no counting per
  // visitor.
  EXPECT_EQ(views(), before + 2);

  // A sold listing's preview is live, with the placeholder: its photos are not served.
  auto sold = get("/vorschau/gSold");
  ASSERT_EQ(sold.status, 200);
  // The open article class, not "lst-closed", which the public page of the same sold listing
  // shows.
  EXPECT_TRUE(has(sold.body, "<article class=\"sc-detail lst\">"));
  EXPECT_TRUE(has(sold.body, "sc-photo--none"));

  // Each condition stands alone: the revoked grant would still run for a day, and the expired one
  // was never revoked. Both must look the same as an unknown id.
  for (const char* gone : {"/vorschau/gRevoked", "/vorschau/gExpired", "/vorschau/unknown"}) {
    auto g = get(gone);
    EXPECT_EQ(g.status, 404) << gone;
    EXPECT_TRUE(has(g.body, "<html")) << gone << ": the branded page";
  }
}

TEST_F(ListingPages, PhotosOnlyOfTheListedCar) {
  auto full = get("/verkauf/tokLive/c/c1/photo/d1/full");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "FULL1");
  EXPECT_EQ(full.headers.get("Content-Type"), "image/jpeg");
  // The address names photo and size, so the answer may be kept for a year without asking again.
  EXPECT_EQ(full.headers.get("Cache-Control"), "max-age=31536000, immutable");
  EXPECT_EQ(get("/verkauf/tokLive/c/c1/photo/d1/medium").body, "MEDIUM1");
  EXPECT_EQ(get("/verkauf/tokLive/c/c1/photo/d2/medium").body, "FULL2") << "the full size stands in";
  // The first path names a car that has a listing, but under another token. The second asks for
  // that car's photo through c1. d2 has no thumbnail and gets no substitute, and "huge" is not a
  // size.
  for (const char* miss : {"/verkauf/tokLive/c/c4/photo/d9/full", "/verkauf/tokLive/c/c1/photo/d9/full",
                           "/verkauf/tokLive/c/c1/photo/d2/thumb", "/verkauf/tokLive/c/c1/photo/d1/huge",
                           "/verkauf/tokSold/c/c2/photo/d1/full", "/verkauf/tokBare/c/c3/photo/d1/full"})
    EXPECT_EQ(get(miss).status, 404) << miss;
}

TEST_F(ListingPages, InquiryIsMailedInTheSellersLanguage) {
  auto r = inquire("tokLive",
                   "name=Ben+Buyer&email=ben%40example.org&message=Ist+er+noch+zu+haben%3F&website=", "198.51.100.1");
  // The answer is a redirect, so reloading the thank-you page does not send the inquiry again.
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.headers.get("Location"), "/verkauf/tokLive?sent=1");
  // Mail may leave after the answer has been given, so the test waits up to 60 seconds for the
  // message of the next number.
  auto got = peer->message(++mails, 60s);
  ASSERT_TRUE(got.has_value()) << server->err();
  // The receiver is the contact value in the listing's disclosure, which the page itself does not
  // show.
  EXPECT_EQ(got->rcptTos, std::vector<std::string>{"seller@example.ch"});
  // The seller's reply goes to the buyer directly and not to the program's sender address.
  EXPECT_TRUE(has(got->content, "Reply-To: ben@example.org")) << got->content;
  // The subject line in the seller's German, though the buyer's browser asked for English.
  auto subject = got->content.find("Subject: ");
  ASSERT_NE(subject, std::string::npos);
  // Only the subject line is cut out, so the word appearing further down in the mail would not
  // satisfy the check.
  EXPECT_TRUE(has(got->content.substr(subject, got->content.find('\n', subject) - subject), "Kaufanfrage"))
      << got->content;
  EXPECT_TRUE(has(got->content, "Ist er noch zu haben?")) << got->content;

  // The trap field: thanks, and no mail.
  auto bot = inquire("tokLive", "name=x&email=x%40y.z&message=hi&website=http%3A%2F%2Fspam", "198.51.100.2");
  // The answer is the same as for a real inquiry, so a sender learns nothing from it. That no mail
  // went out is shown at the end of this test.
  EXPECT_EQ(bot.status, 303);
  EXPECT_EQ(bot.headers.get("Location"), "/verkauf/tokLive?sent=1");

  // Each row departs from a valid inquiry in one point, so its status can be traced to that point.
  // The long message has 17408 characters, more than the 16384 bytes of the limit. The 121
  // characters of the name are just as deliberate.
  struct Case {
    const char* name;
    std::string token, body;
    int status;
  } cases[] = {
      {"no at sign", "tokLive", "name=A&email=nobody&message=hi", 400},
      {"a display name in the address", "tokLive", "name=A&email=A+%3Ca%40b.ch%3E&message=hi", 400},
      {"a header break in the address", "tokLive", "name=A&email=a%40b.ch%0D%0ABcc%3A+x%40y.z&message=hi", 400},
      {"spaces only", "tokLive", "name=+++&email=a%40b.ch&message=+", 400},
      {"a name of 121 characters", "tokLive", "name=" + std::string(121, 'n') + "&email=a%40b.ch&message=hi", 400},
      {"contact by e-mail", "tokBare", "name=A&email=a%40b.ch&message=hi", 404},
      {"a sold listing", "tokSold", "name=A&email=a%40b.ch&message=hi", 404},
      {"a body over 16 KiB", "tokLive", "name=A&email=a%40b.ch&message=" + std::string(17 * 1024, 'm'), 413},
  };
  // Each row posts from an address of its own, with last numbers 10 to 17. From a single address
  // the later rows would run into the post limit and get 429 instead.
  int ip = 10;
  for (const auto& c : cases)
    EXPECT_EQ(inquire(c.token, c.body, "198.51.100." + std::to_string(ip++)).status, c.status) << c.name;

  // A post from another site is refused before anything else.
  EXPECT_EQ(inquire("tokLive", "name=A&email=a%40b.ch&message=hi", "198.51.100.3", {{"Sec-Fetch-Site", "cross-site"}})
                .status,
            403);
  // Six posts a minute from one address; the honeypot keeps them mail-free.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(inquire("tokLive", "website=bot", "198.51.100.4").status, 303) << i;
  // The seventh post from the same address. The trap field does not spare a sender from being
  // counted.
  EXPECT_EQ(inquire("tokLive", "website=bot", "198.51.100.4").status, 429);

  // A second real inquiry is the peer's next message: nothing else was sent.
  ASSERT_EQ(inquire("tokLive", "name=Cleo&email=cleo%40example.org&message=Probefahrt%3F", "198.51.100.5").status, 303);
  // The mails are numbered as they arrive. Had one of the refused or trapped posts been mailed, it
  // would hold this number and the reply address would not be Cleo's.
  got = peer->message(++mails, 60s);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(has(got->content, "Reply-To: cleo@example.org"));
}

TEST_F(ListingPages, InquiriesAreNotHeldByTheMailboxCapPerRecipient) {
  // Eleven more buyers within the hour than the mailer lets through to one
  // address (ten an hour): each inquiry reaches the seller.
  for (int i = 0; i < 11; ++i) {
    // The buyers differ in name, reply address and sender address. The last keeps the loop clear
    // of the limit of six posts a minute, so that only the cap per recipient could stop it.
    auto r = inquire("tokLive", "name=Buyer" + std::to_string(i) + "&email=b" + std::to_string(i) +
                                    "%40example.org&message=Interessiert",
                     "198.51.101." + std::to_string(i + 1));
    ASSERT_EQ(r.status, 303) << i;
    EXPECT_EQ(r.headers.get("Location"), "/verkauf/tokLive?sent=1") << i;
    // Waiting inside the loop ties each mail to its inquiry; sent all at once, they could arrive
    // in another order.
    auto got = peer->message(++mails, 60s);
    ASSERT_TRUE(got.has_value()) << "inquiry " << i << " did not arrive\n" << server->err();
    // The "@" ends the number, so the mail of b10 cannot pass for that of b1.
    EXPECT_TRUE(has(got->content, "Reply-To: b" + std::to_string(i) + "@example.org")) << i;
  }
}

// Without a mail server, or without a sender it may use, the form is not
// offered and an inquiry is not relayed.
TEST_F(ListingPages, WithoutAMailServerNoFormAndNoRelay) {
  // A host alone is not enough: the sender must contain an address, with or without a display
  // name, and a name by itself does not count. The last row equals the seeded values, so the
  // suite's settings are as before when the loop ends.
  struct Case {
    const char* host;
    const char* from;
    bool available;
  } cases[] = {{"", "movantra@example.com", false},
               {"127.0.0.1", "", false},
               {"127.0.0.1", "Movantra", false},
               {"127.0.0.1", "Movantra <movantra@example.com>", true},
               {"127.0.0.1", "movantra@example.com", true}};
  // Only the unavailable rows post, from last numbers 30 to 32, away from the addresses of the
  // other tests.
  int ip = 30;
  for (const auto& c : cases) {
    setting("smtp_host", c.host);
    setting("smtp_from", c.from);
    auto page = get("/verkauf/tokLive");
    // The setting must show on the very next page, without a restart of the program.
    EXPECT_EQ(has(markup(page.body), "lst-inquiry"), c.available) << c.host << " / " << c.from;
    if (!c.available) {
      // In place of the form the price card carries a hint, so a buyer does not find an empty
      // spot.
      EXPECT_TRUE(has(markup(page.body), "class=\"lst-pricecard__hint\"")) << c.host << " / " << c.from;
      // The post is tried although the page offers no form, since a page opened earlier could
      // still send one. No mail results, so the mail count is not raised.
      EXPECT_EQ(inquire("tokLive", "name=A&email=a%40b.ch&message=hi", "198.51.100." + std::to_string(ip++)).status,
                503)
          << c.host << " / " << c.from;
    }
  }
}

}  // namespace listing_pages_test
}  // namespace movantra::app
