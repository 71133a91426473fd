#include <gtest/gtest.h>

#include <string>

#include "db/db.hpp"
#include "fixture.hpp"
#include "settings/keys.hpp"
#include "settings/settings.hpp"

using namespace movantra;
using namespace movantra::settings;
using movantra::settings::testing::DBFixture;

// A freshly migrated database holds, for the profile "default", the seeded
// value of each key that has one and no row for any other key of the table.
TEST(KeyTable, SeededValuesAreWhatTheMigrationsWrite) {
  DBFixture f;
  int seeded = 0;
  for (const auto& k : Keys()) {
    auto v = f.pool->queryValue<std::string>("SELECT value FROM settings WHERE profile_id = 'default' AND key = ?",
                                             std::string(k.key));
    if (k.seeded) {
      ++seeded;
      EXPECT_EQ(v.value_or("<absent>"), *k.seeded) << k.key;
    } else {
      EXPECT_FALSE(v) << k.key << " = " << *v;
      if (!v) {
        EXPECT_TRUE(v.error().is(db::kNoRows)) << k.key << ": " << v.error().message;
      }
    }
  }
  EXPECT_EQ(seeded, 10);
  auto rows = f.pool->queryValue<int64_t>("SELECT count(*) FROM settings WHERE profile_id = 'default'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, seeded) << "the migrations seed no key outside the table";
}

// The store's rules read the table: what the save may write, what is secret,
// whose a key is, and the lists and ranges Set checks, by a case per kind of row.
TEST(KeyTable, RulesFollowTheRows) {
  struct Case {
    std::string_view key;
    bool editable, secret, installation;
    const char* refused;  // a value Set refuses, or nullptr
  } cases[] = {
      {"locale", true, false, false, "es"},
      {"reminder_digest_cadence", true, false, false, "hourly"},
      {"ocr_monthly_cap", true, false, false, "501"},
      {"depreciation_ev_factor", true, false, false, "0.99"},
      {"ai_enabled", true, false, false, nullptr},
      {"ocr_api_key", true, true, false, nullptr},
      {"routing_key", true, true, false, nullptr},
      {"smtp_password", true, true, true, nullptr},
      {"public_url", true, false, true, nullptr},
      {kUpdateCheckEnabled, true, false, true, "yes"},
      {"showcase_bio", true, false, false, nullptr},
      {"backup_retention_days", false, false, true, nullptr},
      {"last_reminder_digest_at", false, false, false, nullptr},
      {"backup_not_a_key", false, false, true, nullptr},
      {"not_a_key", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsEditable(c.key), c.editable) << c.key;
    EXPECT_EQ(IsSecret(c.key), c.secret) << c.key;
    EXPECT_EQ(IsInstallationKey(c.key), c.installation) << c.key;
    if (c.refused) {
      EXPECT_FALSE(Validate(c.key, c.refused)) << c.key;
    }
  }
  for (const auto& k : Keys()) {
    if (!k.values.empty()) {
      EXPECT_TRUE(Validate(k.key, k.values.back())) << k.key;
    }
    if (k.range) {
      EXPECT_TRUE(Validate(k.key, "x").error().message.find("requires a numeric value") != std::string::npos);
    }
    if (k.pageStart) {
      EXPECT_TRUE(k.absent && k.editable) << k.key;
    }
    if (k.secret) {
      EXPECT_TRUE(k.editable) << k.key;
    }
  }
}
