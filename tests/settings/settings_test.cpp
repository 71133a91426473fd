/*
 * Runs the settings store against a migrated database and checks reading with fallback, typed
 * parsing, validation, showcase addresses and the rules of a submitted save. Several Store objects
 * over one pool play several profiles: a read takes the profile's own row first and then, except
 * for the showcase keys, the row of "default". Tests that need rows build their own fixture, so
 * nothing carries over between them. Raw SQL is used where a value has to get past the checks or
 * the bookkeeping of the store.
 */
#include <gtest/gtest.h>

#include <regex>

#include <sqlite3.h>

#include "fixture.hpp"
#include "settings/settings.hpp"

using namespace movantra;
using namespace movantra::settings;
using movantra::settings::testing::DBFixture;

TEST(Store, ProfileFallsBackToDefault) {
  DBFixture f;
  // An empty profile ID is taken as "default", so def reads and writes the rows the others fall
  // back to.
  Store anna(*f.pool, "anna"), def(*f.pool, "");
  EXPECT_EQ(def.ProfileID(), "default");
  EXPECT_EQ(anna.Get("imputed_interest_rate").value_or("?"), "0.03");
  // Creates a row of anna's own. From here on it hides the seeded 0.03 for her, while the row of
  // "default" stays as it was.
  ASSERT_TRUE(anna.Set("imputed_interest_rate", "0.05"));
  EXPECT_EQ(anna.GetFloat("imputed_interest_rate").value_or(0), 0.05);
  EXPECT_EQ(def.Get("imputed_interest_rate").value_or("?"), "0.03");

  ASSERT_TRUE(def.Set("locale", "de"));
  ASSERT_TRUE(anna.Set("locale", "fr"));
  auto all = anna.All();
  ASSERT_TRUE(all);
  // All lays the profile's rows over those of "default": locale is in both and anna's "fr" wins,
  // while ocr_provider comes from "default" alone.
  EXPECT_EQ(all->at("locale"), "fr");
  EXPECT_EQ(all->at("ocr_provider"), "mistral");
  EXPECT_EQ(def.All()->at("locale"), "de");

  auto missing = anna.Get("no_such_key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(settings: key "no_such_key" not found)");
  EXPECT_TRUE(missing.error().is("not_found"));
  EXPECT_EQ(anna.GetWithDefault("no_such_key", "x"), "x");
  EXPECT_EQ(anna.GetWithDefault("ocr_api_key", "x"), "");  // seeded empty, not absent
}

TEST(Store, ParsesNumbersAndBooleans) {
  DBFixture f;
  Store s(*f.pool, "p1");
  // These names have no list or range, so Set takes any text and the typed getters decide later
  // whether it parses.
  ASSERT_TRUE(s.Set("n", "42"));
  ASSERT_TRUE(s.Set("frac", "12.5"));
  ASSERT_TRUE(s.Set("yes", "yes"));
  ASSERT_TRUE(s.Set("t", "T"));
  EXPECT_EQ(s.GetInt("n").value_or(-1), 42);
  // A fraction is refused, not cut down to 12.
  EXPECT_FALSE(s.GetInt("frac"));
  EXPECT_EQ(s.GetFloat("frac").value_or(0), 12.5);
  EXPECT_EQ(s.GetBool("t").value_or(false), true);
  auto b = s.GetBool("yes");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message.starts_with(R"(settings: key "yes" value "yes" is not a bool: )")) << b.error().message;
  // A value that does not parse counts as a failed read, so the caller's fallback applies.
  EXPECT_FALSE(b.value_or(false));
  EXPECT_TRUE(s.GetInt("frac").error().message.starts_with(R"(settings: key "frac" value "12.5" is not an int: )"));
}

TEST(Store, SetValidatesListsAndRanges) {
  DBFixture f;
  Store s(*f.pool, "p1");
  // The rows run in order on one store, so an accepted value replaces the one before. They show
  // that lists compare case ("DE" is refused), that both ends of a range belong to it (1 and 500
  // pass, 0 and 600 do not), that exponents such as 1e-1 are numbers, and that NaN is reported as
  // out of range. Keys without a rule accept even an empty text.
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // empty: accepted
  } cases[] = {
      {"locale", "DE", R"(settings: key "locale" must be one of [de fr it en], got "DE")"},
      {"locale", "es", R"(settings: key "locale" must be one of [de fr it en], got "es")"},
      {"locale", "it", ""},
      {"reminder_digest_cadence", "yearly",
       R"(settings: key "reminder_digest_cadence" must be one of [daily weekly monthly], got "yearly")"},
      {"remind_mfk", "True", R"(settings: key "remind_mfk" must be one of [true false], got "True")"},
      {"ocr_monthly_cap", "0", R"(settings: key "ocr_monthly_cap" must be between 1.00 and 500.00, got 0)"},
      {"ocr_monthly_cap", "600", R"(settings: key "ocr_monthly_cap" must be between 1.00 and 500.00, got 600)"},
      {"ocr_monthly_cap", "1", ""},
      {"ocr_monthly_cap", "500", ""},
      {"ocr_monthly_cap", "viele", R"(settings: key "ocr_monthly_cap" requires a numeric value, got "viele")"},
      {"depreciation_ev_factor", "1", ""},
      {"depreciation_ev_factor", "2", ""},
      {"depreciation_ev_factor", "2.01",
       R"(settings: key "depreciation_ev_factor" must be between 1.00 and 2.00, got 2.01)"},
      {"imputed_interest_rate", "1e-1", ""},
      {"imputed_interest_rate", "NaN",
       R"(settings: key "imputed_interest_rate" must be between 0.00 and 1.00, got NaN)"},
      {"work_hours_start", "12.5", ""},
      {"ai_enabled", "maybe", ""},
      {"made_up_counter", "", ""},
  };
  for (const auto& c : cases) {
    auto r = s.Set(c.key, c.value);
    // A first character of zero means an empty string, which marks a value that must be accepted.
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.key << "=" << c.value << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_EQ(s.Get("locale").value_or(""), "it");  // failed writes left nothing behind
  // "viele" was tried after 500 and refused, so 500 is still the stored value.
  EXPECT_EQ(s.Get("ocr_monthly_cap").value_or(""), "500");
}

TEST(Store, KeySets) {
  // The count is fixed here, so adding or removing an editable key means changing this number too.
  EXPECT_EQ(EditableKeys().size(), 52u);
  // A submitted save refuses keys that are not editable, so a secret outside that set could not be
  // entered that way.
  for (const auto& k : SecretKeys()) EXPECT_TRUE(IsEditable(k)) << k;
  EXPECT_TRUE(IsSecret("smtp_password"));
  EXPECT_FALSE(IsSecret("smtp_username"));
  EXPECT_FALSE(IsEditable("backup_last_download_at"));
  // Usage keys end in a four-digit year and a two-digit month, such as ocr_usage_2026_03. A month
  // without its leading zero, or 13, does not match.
  std::regex month("(ocr_usage|ocr_pages|insight_usage)_[0-9]{4}_(0[1-9]|1[0-2])");
  for (const auto& k : {OCRUsageKey(), OCRPagesKey(), InsightUsageKey()}) EXPECT_TRUE(std::regex_match(k, month)) << k;
}

TEST(Showcase, SlugRules) {
  // An empty reason means accepted, and so does an empty slug. The long pair marks the upper
  // limit: 30 characters pass and 31 do not, while at the lower end "abc" passes and "ab" does
  // not. A hyphen may stand only between other characters, never first, last or doubled. The check
  // does not lower the case itself, so "Car" is invalid here.
  struct Case {
    const char* slug;
    const char* reason;
  } cases[] = {
      {"", ""},          {"ab", "invalid"},  {"abc", ""},          {"my-car", ""},
      {"my--car", "invalid"}, {"-car", "invalid"}, {"car-", "invalid"}, {"Car", "invalid"},
      {"admin", "reserved"},  {"movantra", "reserved"}, {"no-reply", "reserved"}, {"me", "invalid"},
      {"a23456789012345678901234567890", ""}, {"a234567890123456789012345678901", "invalid"},
      {"my car", "invalid"},  {"käfer", "invalid"},
  };
  for (const auto& c : cases) {
    auto [reason, ok] = ValidateShowcaseSlug(c.slug);
    EXPECT_EQ(reason, c.reason) << c.slug;
    EXPECT_EQ(ok, *c.reason == 0) << c.slug;
  }
  // Outer blanks and tabs go and letters become lower case. Inner characters are left for the
  // validation to judge.
  EXPECT_EQ(NormalizeShowcaseSlug("  My-Garage \t"), "my-garage");
}

TEST(Showcase, ConflictAndGarageURL) {
  DBFixture f;
  Store anna(*f.pool, "anna"), ben(*f.pool, "ben");
  ASSERT_TRUE(anna.Set("showcase_slug", "Oldtimer-Hof"));
  // Anna saved the slug with capitals, so letter case does not keep two garages apart. The
  // fallbacks here are the opposite of the expected answers, which makes a failed query fail the
  // test.
  EXPECT_EQ(ben.ShowcaseSlugConflict("oldtimer-hof").value_or(false), true);
  // A profile's own slug is no conflict, so it can save the same slug again.
  EXPECT_EQ(anna.ShowcaseSlugConflict("oldtimer-hof").value_or(true), false);
  EXPECT_EQ(ben.ShowcaseSlugConflict("other").value_or(true), false);

  EXPECT_EQ(PublicGarageURL(*f.pool, "ben"), "");
  ASSERT_TRUE(ben.Set("showcase_enabled", "true"));
  // Without a slug the profile ID serves as the last part of the address; once a slug is set, it
  // takes over.
  EXPECT_EQ(PublicGarageURL(*f.pool, "ben"), "/g/ben");
  ASSERT_TRUE(ben.Set("showcase_slug", "bens-garage"));
  EXPECT_EQ(PublicGarageURL(*f.pool, "ben"), "/g/bens-garage");
  // The row is changed past the store. The spelling counts: "True" does not switch the garage on,
  // so its address is empty again.
  ASSERT_TRUE(f.pool->exec("UPDATE settings SET value = 'True' WHERE profile_id = 'ben' AND key = 'showcase_enabled'"));
  EXPECT_EQ(PublicGarageURL(*f.pool, "ben"), "");
}

TEST(Showcase, AGaragesKeysAreAProfilesOwn) {
  DBFixture f;
  Store def(*f.pool, "default"), cleo(*f.pool, "cleo");
  // The four showcase keys must stay with "default"; locale is the counterexample that other
  // profiles do inherit.
  const std::pair<const char*, const char*> values[] = {{"showcase_enabled", "true"}, {"showcase_slug", "default-hof"},
                                                        {"showcase_title", "Hof"},     {"showcase_bio", "Seit 1990"},
                                                        {"locale", "fr"}};
  for (auto [key, value] : values)
    ASSERT_TRUE(def.Set(key, value)) << key;
  EXPECT_EQ(PublicGarageURL(*f.pool, "default"), "/g/default-hof");
  // Nothing of default's garage is cleo's; other keys still fall back.
  EXPECT_EQ(PublicGarageURL(*f.pool, "cleo"), "");
  auto all = cleo.All();
  ASSERT_TRUE(all);
  for (const std::string key : {"showcase_enabled", "showcase_slug", "showcase_title", "showcase_bio"}) {
    // Falling back here would publish a garage for cleo under the title and slug of another
    // profile.
    EXPECT_TRUE(cleo.Get(key).error().is("not_found")) << key;
    EXPECT_FALSE(all->contains(key)) << key;
  }
  EXPECT_EQ(cleo.GetWithDefault("locale", ""), "fr");
  EXPECT_EQ(all->at("locale"), "fr");
  ASSERT_TRUE(cleo.Set("showcase_enabled", "true"));
  // Her address uses her own ID, since the slug of "default" is not inherited even when her garage
  // is on.
  EXPECT_EQ(PublicGarageURL(*f.pool, "cleo"), "/g/cleo");
  EXPECT_EQ(cleo.All()->at("showcase_enabled"), "true");
}

TEST(Store, WorksInsideATransaction) {
  DBFixture f;
  auto tx = f.pool->begin();
  ASSERT_TRUE(tx);
  // A store built on a transaction writes within it, so a settings change stands or falls with the
  // caller's other work.
  Store s(*tx, "anna");
  ASSERT_TRUE(s.Set("locale", "en"));
  EXPECT_EQ(s.Get("locale").value_or(""), "en");
  ASSERT_TRUE(tx->rollback());
  // Neither anna nor "default" has a locale row after the rollback, so the read finds nothing at
  // all.
  EXPECT_FALSE(Store(*f.pool, "anna").Get("locale"));
}

// Reads through the pools are kept until the next commit: a value written
// through the writer, inside a transaction or not, a secret and a key with
// no row read as the database has them, through the reader pool too, and a
// second database in the same process keeps values of its own; so does a
// commit of another program.
TEST(Store, KeptReadsFollowEveryCommit) {
  DBFixture f;
  auto reader = db::OpenReader(f.path);
  ASSERT_TRUE(reader);
  // Both stores name the same profile but go through different pools, so a write through one has
  // to reach the values kept for the other.
  Store writer(*f.pool, "anna"), read(**reader, "anna");
  EXPECT_FALSE(read.Get("locale"));
  EXPECT_FALSE(read.Get("locale"));  // kept as absent
  ASSERT_TRUE(writer.Set("locale", "fr"));
  EXPECT_EQ(read.Get("locale").value_or(""), "fr");
  EXPECT_EQ(writer.Get("locale").value_or(""), "fr");

  {
    auto tx = f.pool->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(Store(*tx, "anna").Set("locale", "it"));
    // The transaction must see its own write before the commit, while the reader pool must not.
    // Were the uncommitted value kept for everyone, the next line would read "it" too early.
    EXPECT_EQ(Store(*tx, "anna").Get("locale").value_or(""), "it");
    EXPECT_EQ(read.Get("locale").value_or(""), "fr");  // not committed yet
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(read.Get("locale").value_or(""), "it");

  // A write that is not a settings save moves the kept values on too.
  ASSERT_TRUE(f.pool->exec("UPDATE settings SET value = 'de' WHERE profile_id = 'anna' AND key = 'locale'"));
  EXPECT_EQ(read.Get("locale").value_or(""), "de");
  ASSERT_TRUE(f.pool->exec("DELETE FROM settings WHERE profile_id = 'anna' AND key = 'locale'"));
  EXPECT_FALSE(read.Get("locale"));

  // A commit of another program (here a connection of SQLite's own, which
  // this process's write counter does not see) moves them on as well.
  EXPECT_FALSE(read.Get("locale"));
  {
    // The read just before left the key kept as absent, so "rm" can only appear if the outside
    // commit is noticed. The plain insert also gets past the list of allowed locales.
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open_v2(f.path.c_str(), &outside, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outside, "INSERT INTO settings (profile_id, key, value) VALUES ('anna', 'locale', 'rm')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(outside);
  }
  EXPECT_EQ(read.Get("locale").value_or(""), "rm");

  ASSERT_TRUE(writer.Set("ocr_api_key", "sk-secret"));
  EXPECT_EQ(read.Get("ocr_api_key").value_or(""), "sk-secret");
  // The second read may come from the kept values and must give the same clear text as the first.
  EXPECT_EQ(read.Get("ocr_api_key").value_or(""), "sk-secret");

  DBFixture other;
  // Profile and key are the same in both databases. If kept values were told apart by these alone,
  // "en" and "fr" would overwrite each other.
  ASSERT_TRUE(Store(*other.pool, "anna").Set("locale", "en"));
  ASSERT_TRUE(writer.Set("locale", "fr"));
  EXPECT_EQ(Store(*other.pool, "anna").Get("locale").value_or(""), "en");
  EXPECT_EQ(read.Get("locale").value_or(""), "fr");
  (void)(*reader)->close();
}

TEST(Save, FollowsTheRulesOfTheSettingsSave) {
  DBFixture f;
  Store anna(*f.pool, "anna"), ben(*f.pool, "ben");
  ASSERT_TRUE(anna.Set("smtp_password", "pw-1"));
  // An untouched password field keeps the password.
  EXPECT_EQ(SaveSubmitted(anna, "smtp_password", "").value_or(true), false);
  EXPECT_EQ(anna.Get("smtp_password").value_or(""), "pw-1");
  // The result tells whether a value was written: false for the empty password field above, true
  // here. The fallback is the opposite of what is expected, so an error cannot pass.
  EXPECT_EQ(SaveSubmitted(anna, "smtp_password", "pw-2").value_or(false), true);
  EXPECT_EQ(anna.Get("smtp_password").value_or(""), "pw-2");

  // The slug rows show that a submitted slug is tidied before it is judged: " Oldies-Garage "
  // passes although it has blanks and capitals, and "Admin" is found to be reserved. The last row
  // clears the slug, which is allowed.
  struct Case {
    const char* key;
    const char* value;
    const char* kind;  // empty: saved
  } cases[] = {
      {"backup_last_download_at", "2026-01-01T00:00:00Z", "not_editable"},
      {"locale", "es", "invalid_value"},
      {"showcase_slug", " Oldies-Garage ", ""},
      {"showcase_slug", "ab", "invalid"},
      {"showcase_slug", "Admin", "reserved"},
      {"showcase_slug", "", ""},
  };
  for (const auto& c : cases) {
    auto r = SaveSubmitted(anna, c.key, c.value);
    if (*c.kind == 0) {
      EXPECT_TRUE(r) << c.key << "=" << c.value;
    } else {
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_TRUE(r.error().is(c.kind)) << c.key << "=" << c.value << ": " << r.error().kind;
    }
  }
  // The table above ended by clearing the slug, so it is set again for ben to collide with. He
  // submits it in other letter case and is still told it is taken.
  ASSERT_TRUE(SaveSubmitted(anna, "showcase_slug", "oldies-garage"));
  EXPECT_EQ(anna.Get("showcase_slug").value_or(""), "oldies-garage");
  auto taken = SaveSubmitted(ben, "showcase_slug", "OLDIES-garage");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is("taken"));

  auto all = anna.All();
  ASSERT_TRUE(all);
  // Keeps the key of a secret but empties its value, so a page can still show the field.
  auto page = RedactSecrets(*all);
  EXPECT_EQ(page.at("smtp_password"), "");
  EXPECT_EQ(page.at("ocr_provider"), "mistral");
  // Drops the keys of secrets altogether. ocr_api_key is empty in this profile and goes as well,
  // so the key decides and not the value.
  auto exported = WithoutSecrets(*all);
  EXPECT_FALSE(exported.contains("smtp_password"));
  EXPECT_FALSE(exported.contains("ocr_api_key"));
  EXPECT_TRUE(exported.contains("showcase_slug"));
}
