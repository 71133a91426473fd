/*
 * Checks how a request gets its language and what the middleware then does with it. The first test
 * calls the resolver directly with a profile and an Accept-Language value; the others send
 * requests through the middleware into an in-memory response and inspect the headers, status and
 * body left there. Each test builds its own database fixture and stores the locale before the step
 * that relies on it.
 */
#include <gtest/gtest.h>

#include "../settings/fixture.hpp"
#include "i18n/locale.hpp"
#include "settings/settings.hpp"

using namespace movantra;
using movantra::settings::testing::DBFixture;

namespace {

// Keeps the response in memory. Code 0 means that no status has been sent: the first writeHeader
// wins, and a write without one counts as 200. Headers stay open to change after the status, so
// the tests see whatever they hold once the handler returns.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    if (code == 0) code = s;
  }
  std::size_t write(std::string_view d) override {
    if (code == 0) code = 200;
    body += d;
    return d.size();
  }
  void flush() override {}
  int status() const override { return code; }
  http::Headers headers;
  int code = 0;
  std::string body;
};

}  // namespace

TEST(ResolveLocale, SettingThenBrowserThenGerman) {
  DBFixture f;
  // The region is dropped, so fr-CH gives "fr", which outranks de because a language without a q
  // value counts as 1, above 0.8.
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "fr-CH, de;q=0.8"), "fr");
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "en-US"), "en");
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "es"), "de");
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "", ""), "de");

  // From here each step builds on the rows before it: first the "default" profile's value, then
  // anna's own, which overrides it.
  ASSERT_TRUE(settings::Store(*f.pool, "default").Set("locale", "fr"));
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "en"), "fr");  // the baseline of every profile
  ASSERT_TRUE(settings::Store(*f.pool, "anna").Set("locale", "it"));
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "en"), "it");
  // A value not written through the settings save is not trusted.
  ASSERT_TRUE(f.pool->exec("UPDATE settings SET value = 'EN' WHERE profile_id = 'anna' AND key = 'locale'"));
  // Neither a lowercased "en" nor the default profile's "fr" may come back here.
  EXPECT_EQ(i18n::ResolveLocale(*f.pool, "anna", "de-CH"), "de");
}

TEST(LocaleMiddleware, SetsTheCookieOnceAndTheLocalizer) {
  DBFixture f;
  ASSERT_TRUE(settings::Store(*f.pool, "anna").Set("locale", "it"));
  std::string seen;
  auto handler = i18n::Middleware(*f.pool, [](const http::Request&) { return std::string("anna"); })(
      [&](http::Request& req, http::ResponseWriter&) { seen = i18n::T(req, "common.cancel"); });

  http::Request first;
  // Differs from the stored "it", so the Italian text below proves that the setting beat the
  // browser.
  first.headers.add("Accept-Language", "en");
  Recorder w1;
  handler(first, w1);
  EXPECT_EQ(seen, "Annulla");
  auto cookie = w1.headers.get("Set-Cookie");
  // Only the start is compared because the Expires date moves with the clock. Max-Age is 365 × 24
  // × 3600 = 31536000 seconds.
  EXPECT_TRUE(cookie.starts_with("movantra_locale=it; Path=/; Expires=")) << cookie;
  EXPECT_NE(cookie.find("; Max-Age=31536000; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);

  http::Request second;
  second.headers.add("Cookie", "movantra_locale=it");
  Recorder w2;
  handler(second, w2);
  EXPECT_FALSE(w2.headers.has("Set-Cookie"));

  // A cookie that disagrees with the setting is replaced, whereas the matching one above led to no
  // Set-Cookie.
  http::Request changed;
  changed.headers.add("Cookie", "movantra_locale=de");
  Recorder w3;
  handler(changed, w3);
  EXPECT_TRUE(w3.headers.get("Set-Cookie").starts_with("movantra_locale=it;"));
}

TEST(LocaleMiddleware, MarksARefusalOfThePagesWithOneOfItsOwnTexts) {
  DBFixture f;
  ASSERT_TRUE(settings::Store(*f.pool, "anna").Set("locale", "en"));
  // Each unmarked row changes just one thing from the first row: the body, the sender, the status
  // or the content type. With the locale at "en", a German catalogue text does not count.
  struct Case {
    const char* name;
    bool page;  // sent by the page's script (Datastar-Request)
    int status;
    std::string contentType, body;
    bool marked;
  } cases[] = {
      {"a catalogue text", true, 400, "text/plain; charset=utf-8", "Invalid date (use YYYY-MM-DD).", true},
      {"with its newline", true, 413, "text/plain; charset=utf-8", "Invalid date (use YYYY-MM-DD).\n", true},
      {"another language's text", true, 400, "text/plain; charset=utf-8", "Ungültiges Datum (Format JJJJ-MM-TT).", false},
      {"a developer text", true, 400, "text/plain; charset=utf-8", "Invalid form data", false},
      {"not for the page", false, 400, "text/plain; charset=utf-8", "Invalid date (use YYYY-MM-DD).", false},
      {"not a refusal", true, 200, "text/plain; charset=utf-8", "Invalid date (use YYYY-MM-DD).", false},
      {"not plain text", true, 400, "application/json", "Invalid date (use YYYY-MM-DD).", false},
  };
  for (const auto& c : cases) {
    auto handler = i18n::Middleware(*f.pool, [](const http::Request&) { return std::string("anna"); })(
        [&](http::Request&, http::ResponseWriter& w) {
          w.header().set("Content-Type", c.contentType);
          // Must come before the write, which would otherwise fix the recorded status at 200.
          w.writeHeader(c.status);
          w.write(c.body);
        });
    http::Request req;
    if (c.page) req.headers.add("Datastar-Request", "true");
    Recorder w;
    handler(req, w);
    EXPECT_EQ(w.code, c.status) << c.name;
    // The body has to arrive unchanged, so the row ending in a newline keeps it although the text
    // still matches.
    EXPECT_EQ(w.body, c.body) << c.name;
    EXPECT_EQ(w.headers.get("X-Localized-Refusal"), c.marked ? "1" : "") << c.name;
  }
}
