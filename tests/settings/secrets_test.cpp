/*
 * Checks how secret settings are stored and read back, then how an account's counters behave.
 * Tests write through Store, SessionSecret or AccountStore, and several then read the same row
 * with raw SQL, so that the stored form and the returned form are compared. The box that seals and
 * opens values is shared by the whole process: the fixture sets it up and its destructor clears
 * it, so a test may swap or drop the box without passing that on to the next fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "fixture.hpp"
#include "settings/account.hpp"
#include "settings/settings.hpp"

using namespace movantra;
using namespace movantra::settings;
using movantra::settings::testing::DBFixture;

namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string rawValue(db::Pool& pool, const char* profile, const char* key) {
  return pool.queryValue<std::string>("SELECT value FROM settings WHERE profile_id = ? AND key = ?", profile, key)
      .value_or("<none>");
}

}  // namespace

TEST(Secrets, SecretSetThroughTheStoreIsNotInTheDatabaseFile) {
  DBFixture f;
  const std::string secret = "smtp-pass-Zq8vW1xR";
  Store s(*f.pool, "default");
  ASSERT_TRUE(s.Set("smtp_password", secret));
  ASSERT_TRUE(s.Set("backup_secret_access_key", "AKIA-secret-9f3k2"));
  EXPECT_EQ(s.Get("smtp_password").value_or(""), secret);
  EXPECT_EQ(s.All()->at("smtp_password"), secret);
  EXPECT_TRUE(rawValue(*f.pool, "default", "smtp_password").starts_with("enc:v1:"));

  // Moves the write-ahead log into the main file and cuts the log to zero length. Without it the
  // new rows could still sit in the log alone, and searching the main file would prove little.
  ASSERT_TRUE(f.pool->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  for (const auto& file : {f.path, f.path + "-wal"}) {
    auto bytes = fileBytes(file);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
    EXPECT_EQ(bytes.find("AKIA-secret-9f3k2"), std::string::npos) << file;
  }
  struct stat st{};
  ASSERT_EQ(::stat(SecretKeyPath(f.path).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A copy of the database with another key file reveals nothing.
  SetSecretBox(std::make_shared<SecretBox>(std::string(32, 'x')));
  EXPECT_FALSE(s.Get("smtp_password"));
  EXPECT_EQ(s.GetWithDefault("smtp_password", ""), "");
  // All keeps the key with an empty value when the secret cannot be opened, where Get reports an
  // error. The sealed text is not passed on as if it were the password.
  EXPECT_EQ(s.All()->at("smtp_password"), "");
}

TEST(Secrets, PlainAndEmptyValuesAndMissingKey) {
  DBFixture f;
  // A value written in the clear by an earlier version still reads.
  ASSERT_TRUE(f.pool->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'routing_key', 'old-plain')"));
  Store s(*f.pool, "anna");
  EXPECT_EQ(s.Get("routing_key").value_or(""), "old-plain");
  // An empty secret stays empty (the seeded ocr_api_key means "no key").
  ASSERT_TRUE(s.Set("ocr_api_key", ""));
  // Read raw, because Get would return an empty text for a sealed empty value as well.
  EXPECT_EQ(rawValue(*f.pool, "anna", "ocr_api_key"), "");
  // A sealed value is bound to its key: moved under another key it fails.
  ASSERT_TRUE(s.Set("routing_key", "k1"));
  ASSERT_TRUE(f.pool->exec("UPDATE settings SET value = (SELECT value FROM settings WHERE profile_id='anna' AND "
                           "key='routing_key') WHERE profile_id = 'default' AND key = 'ocr_api_key'"));
  EXPECT_FALSE(Store(*f.pool, "default").Get("ocr_api_key"));
  // Without a key, secrets are refused rather than stored in the clear.
  SetSecretBox(nullptr);
  // smtp_password is a secret and needs the box; smtp_username below is not, so it can still be
  // saved without one.
  auto r = s.Set("smtp_password", "p");
  ASSERT_FALSE(r);
  EXPECT_FALSE(s.Get("smtp_password"));
  EXPECT_TRUE(s.Set("smtp_username", "u"));
}

TEST(Secrets, KeyFileIsCreatedOnceAndShared) {
  movantra::testing::TempDir dir;
  auto path = dir.file("k.key");
  std::vector<std::shared_ptr<SecretBox>> boxes(4);
  std::vector<std::thread> threads;
  // The threads race to create one file. Each fills its own slot, so the vector needs no lock, but
  // it must not grow while they run.
  for (auto& b : boxes)
    threads.emplace_back([&b, &path] { b = SecretBox::FromKeyFile(path).value_or(nullptr); });
  for (auto& t : threads) t.join();
  auto sealed = boxes[0]->Seal("hello", "ctx");
  ASSERT_TRUE(sealed);
  for (auto& b : boxes) {
    ASSERT_TRUE(b);
    // Opening what the first box sealed works only if every thread ended up with the same key.
    EXPECT_EQ(b->Open(*sealed, "ctx").value_or(""), "hello");
  }
  EXPECT_FALSE(boxes[1]->Open(*sealed, "other"));
  EXPECT_NE(*sealed, *boxes[0]->Seal("hello", "ctx"));  // fresh nonce each time
}

TEST(SessionSecretTest, CreatedOnceSealedAndStable) {
  DBFixture f;
  auto first = SessionSecret(*f.pool);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 88u);
  // 64 bytes make 22 base64 groups of four characters, the last one padded, hence the 88 above.
  EXPECT_EQ(base64Decode(*first).value_or("").size(), 64u);
  EXPECT_EQ(SessionSecret(*f.pool).value_or(""), *first);
  auto stored = f.pool->queryValue<std::string>("SELECT value FROM app_secrets WHERE key = 'session_hmac_secret'");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("enc:v1:"));
  EXPECT_EQ(stored->find(*first), std::string::npos);
}

TEST(SessionSecretTest, PlacedRowIsUsedAndConcurrentFirstUsesAgree) {
  {
    DBFixture f;
    ASSERT_TRUE(f.pool->exec("INSERT INTO app_secrets (key, value) VALUES ('session_hmac_secret', 'short')"));
    // A row placed by hand is returned as it stands, in the clear and at any length.
    EXPECT_EQ(SessionSecret(*f.pool).value_or(""), "short");
  }
  DBFixture f;
  std::string a, b;
  // The two fallbacks differ, so two failed calls cannot pass as agreement.
  std::thread t1([&] { a = SessionSecret(*f.pool).value_or("x"); });
  std::thread t2([&] { b = SessionSecret(*f.pool).value_or("y"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 88u);
}

TEST(AccountStoreTest, CountersWithoutAnAccountRow) {
  DBFixture f;
  AccountStore acc(*f.pool, "acct-1");
  auto missing = acc.GetInt("ocr_usage_2026_03");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(account_settings: key "ocr_usage_2026_03" not found)");
  ASSERT_TRUE(acc.Set("ocr_usage_2026_03", "3"));
  EXPECT_EQ(acc.GetInt("ocr_usage_2026_03").value_or(0), 3);
  ASSERT_TRUE(acc.Set("ocr_usage_2026_03", "4"));
  EXPECT_EQ(acc.GetWithDefault("ocr_usage_2026_03", "0"), "4");
  EXPECT_EQ(f.pool->queryValue<int64_t>("PRAGMA foreign_keys").value_or(-1), 1);
}
