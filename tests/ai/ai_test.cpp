/*
 * Tests the AI state that the middleware derives from a profile's settings, the defaults without
 * it, and the public URLs built from settings. stateFor runs one request through the middleware
 * and hands back what the handler saw, so a test can change settings through a Store and read the
 * state again.
 */
#include <gtest/gtest.h>

#include "../settings/fixture.hpp"
#include "ai/ai.hpp"
#include "i18n/i18n.hpp"
#include "settings/settings.hpp"
#include "settings/urls.hpp"

using namespace movantra;
using movantra::settings::testing::DBFixture;

namespace {

// Takes every write as complete and keeps only the headers, since the tests look at the request's
// state and not at the response.
struct NullWriter : http::ResponseWriter {
  http::Headers h;
  http::Headers& header() override { return h; }
  void writeHeader(int) override {}
  std::size_t write(std::string_view d) override { return d.size(); }
  void flush() override {}
  int status() const override { return 0; }
};

ai::State stateFor(db::Conn& db, const std::string& profile) {
  // Starts with both flags false, while the defaults outside the middleware are true, so a true
  // flag shows that the handler ran and stored a state.
  ai::State got{false, false, {}};
  auto h = ai::Middleware(db, [profile](const http::Request&) { return profile; })(
      [&](http::Request& req, http::ResponseWriter&) { got = ai::StateFromCtx(req); });
  http::Request req;
  NullWriter w;
  h(req, w);
  return got;
}

}  // namespace

TEST(AIState, FromTheProfileSettings) {
  DBFixture f;
  auto seeded = stateFor(*f.pool, "anna");
  EXPECT_TRUE(seeded.Enabled);
  EXPECT_FALSE(seeded.KeyPresent);  // ocr_api_key is seeded empty
  EXPECT_EQ(seeded.Provider.Name, "Mistral AI");
  EXPECT_EQ(seeded.Provider.CountryKey, "ai.country.fr_eu");
  EXPECT_TRUE(seeded.Provider.FADPAdequate);

  settings::Store anna(*f.pool, "anna");
  ASSERT_TRUE(anna.Set("ocr_api_key", "sk-123"));
  // An id that matches no provider still gives a usable state: an empty name, no adequacy, and
  // message keys that have a text.
  ASSERT_TRUE(anna.Set("ocr_provider", "acme-llm"));
  ASSERT_TRUE(anna.Set("ai_enabled", "TRUE"));
  auto st = stateFor(*f.pool, "anna");
  EXPECT_FALSE(st.Enabled);  // only exactly "true" is on
  EXPECT_TRUE(st.KeyPresent);
  EXPECT_EQ(st.Provider.Name, "");
  EXPECT_FALSE(st.Provider.FADPAdequate);
  auto de = i18n::NewLocalizer("de");
  EXPECT_EQ(de.T("ai.provider.unknown"), "einen unbekannten Anbieter");
  EXPECT_EQ(de.T(st.Provider.CountryKey), "unbekannter Standort");
  EXPECT_EQ(de.T(st.Provider.NoteKey), "Der Verarbeitungsstandort ist nicht bestätigt.");
  EXPECT_TRUE(stateFor(*f.pool, "ben").Enabled);  // other profiles keep the baseline
}

TEST(AIState, DefaultsOutsideTheMiddleware) {
  // This request never passes through the middleware, so StateFromCtx has to fall back to its
  // defaults.
  http::Request req;
  auto st = ai::StateFromCtx(req);
  EXPECT_TRUE(st.Enabled);
  EXPECT_TRUE(st.KeyPresent);
  EXPECT_EQ(st.Provider.ID, "mistral");
  EXPECT_EQ(ai::Resolve("").ID, "mistral");
  // Ids are matched with their case: the empty id gives the default provider, but a capital letter
  // makes the id unknown and the result's ID empty.
  EXPECT_EQ(ai::Resolve("Mistral").ID, "");
  EXPECT_EQ(ai::ManagedOCRKey(), "");
}

TEST(PublicURLs, ListingCommunityAndGarage) {
  DBFixture f;
  EXPECT_EQ(settings::PublicListingURL("/verkauf/tok_ABC123"), "/verkauf/tok_ABC123");
  EXPECT_EQ(settings::CommunityNavURL(), "");
  settings::Store s(*f.pool, "01HPROFILE");
  // An empty URL means that there is no link to show; the same profile gets "/g/" and its id once
  // the setting is "true".
  ASSERT_TRUE(s.Set("showcase_enabled", "false"));
  EXPECT_EQ(settings::GarageNavURL(*f.pool, "01HPROFILE"), "");
  ASSERT_TRUE(s.Set("showcase_enabled", "true"));
  EXPECT_EQ(settings::GarageNavURL(*f.pool, "01HPROFILE"), "/g/01HPROFILE");
}
