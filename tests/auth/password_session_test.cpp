/*
 * Pins down the rules for password hashes, session cookie values, session epochs and both base64
 * alphabets. Session values go through encode and then decode, which take the cookie name and the
 * current time as arguments, so a fixed clock can test expiry to the second. The session tests
 * share one codec with a fixed 64-byte secret; codecs built elsewhere either match that secret or
 * differ from it on purpose.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/bytes.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"

namespace movantra::auth {
namespace {

// The lower limit counts characters and the upper one counts bytes. Seven two-byte letters are 14
// bytes and still too short, while one two-byte letter among 72 characters already breaks the
// upper limit.
TEST(Password, LengthRules) {
  struct Case {
    std::string password;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"1234567", false, "password must be at least 8 characters"},
      {"12345678", true, ""},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xa7\xc3\xab", true, ""},  // 8 characters, 16 bytes
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xa7", false, "password must be at least 8 characters"},
      {std::string(72, 'a'), true, ""},
      {std::string(73, 'a'), false, "hash password: password is longer than 72 bytes"},
      {std::string(36, 'a') + "\xc3\xa4" + std::string(35, 'a'), false,
       "hash password: password is longer than 72 bytes"},  // 72 characters, 73 bytes
  };
  for (const auto& c : cases) {
    // Each step of the cost doubles bcrypt's work, so the table hashes at the lowest one.
    auto h = hashPassword(c.password, kBcryptMinCost);
    EXPECT_EQ(h.has_value(), c.ok) << c.password.size();
    if (!c.ok) {
      EXPECT_EQ(h.error().message, c.error);
    }
  }
}

TEST(Password, HashAndCheck) {
  auto h = hashPassword("correct horse", kBcryptMinCost);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->size(), 60u);
  // The prefix holds the version and the cost, here 4. With 22 characters of salt and 31 of digest
  // after these 7, the length is 60.
  EXPECT_TRUE(h->starts_with("$2b$04$"));
  EXPECT_TRUE(checkPassword("correct horse", *h));
  EXPECT_FALSE(checkPassword("correct horsE", *h));
  EXPECT_FALSE(checkPassword("", *h));
  // A fresh salt each time.
  EXPECT_NE(*h, *hashPassword("correct horse", kBcryptMinCost));
  // Two passwords that agree on their first 72 bytes are not the same password.
  std::string long72(72, 'x');
  auto h72 = hashPassword(long72, kBcryptMinCost);
  ASSERT_TRUE(h72);
  EXPECT_TRUE(checkPassword(long72, *h72));
  // bcrypt by itself reads no more than 72 bytes, so without a length check this longer password
  // would match.
  EXPECT_FALSE(checkPassword(long72 + "y", *h72));
  // Malformed stored hashes never match.
  for (std::string bad : {std::string(), std::string("plain"), std::string("$2b$04$short"), std::string(60, '$')}) EXPECT_FALSE(checkPassword("x", bad));
}

TEST(Password, DefaultCostAndOlderVersion) {
  auto h = hashPassword("12345678");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->starts_with("$2b$10$"));
  // Hashes written with version 2a still verify.
  std::string a = *h;
  // Index 2 is the version letter: "$2b$10$" becomes "$2a$10$", with salt and digest unchanged.
  a[2] = 'a';
  EXPECT_TRUE(checkPassword("12345678", a));
}

class SessionTest : public ::testing::Test {
 protected:
  SessionCodec codec{std::string(64, '\x42')};
  static constexpr int64_t kNow = 1'800'000'000;
  SessionPayload payload{"01JABCDEFGHJKMNPQRSTVWXYZ0", kNow, "epoch1"};
};

TEST_F(SessionTest, RoundTrip) {
  auto v = codec.encode("session", payload, kNow);
  ASSERT_TRUE(v);
  auto p = codec.decode("session", *v, kNow + 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ProfileID, payload.ProfileID);
  EXPECT_EQ(p->IssuedAt, kNow);
  EXPECT_EQ(p->Epoch, "epoch1");
  // The decoded value has the documented shape T|P|M.
  auto raw = decodeBase64URL(*v);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with("1800000000|"));
  // The time has ten digits, so the first bar is at index 10 and the search from 11 finds the
  // second. The 32 bytes after it are M.
  EXPECT_EQ(raw->size() - raw->find('|', 11) - 1, 32u);
}

TEST_F(SessionTest, RefusesTamperedForeignAndExpiredValues) {
  auto v = codec.encode("session", payload, kNow);
  ASSERT_TRUE(v);
  // Any changed character.
  for (std::size_t i = 0; i < v->size(); ++i) {
    std::string t = *v;
    // The replacement must differ from the original: an 'A' overwritten with 'A' would leave a
    // valid value and fail the test.
    t[i] = t[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(codec.decode("session", t, kNow)) << "position " << i;
  }
  // Another secret, another cookie name.
  SessionCodec other(std::string(64, '\x43'));
  EXPECT_FALSE(other.decode("session", *v, kNow));
  EXPECT_FALSE(codec.decode("profile_id", *v, kNow));
  // Age: exactly 30 days is fine, a second more is not.
  EXPECT_TRUE(codec.decode("session", *v, kNow + kSessionMaxAgeSeconds));
  // With 30 days as 2,592,000 seconds, the limit itself still counts as valid.
  EXPECT_FALSE(codec.decode("session", *v, kNow + kSessionMaxAgeSeconds + 1));
  // Empty, garbage and over-long values.
  EXPECT_FALSE(codec.decode("session", "", kNow));
  EXPECT_FALSE(codec.decode("session", "not base64!", kNow));
  EXPECT_FALSE(codec.decode("session", base64URL("123|abc"), kNow));
  EXPECT_FALSE(codec.decode("session", std::string(4097, 'A'), kNow));
  SessionPayload huge = payload;
  // 4000 bytes grow to more than 5300 characters in base64, so encode has to report an error
  // itself instead of returning an over-long cookie.
  huge.ProfileID = std::string(4000, 'p');
  EXPECT_FALSE(codec.encode("session", huge, kNow));
}

TEST_F(SessionTest, FromSecret) {
  // These are the same 64 bytes as the fixture's secret, so a value from one codec must decode
  // with the other.
  auto c = SessionCodec::fromSecret(base64Std(std::string(64, '\x42')));
  ASSERT_TRUE(c);
  auto v = c->encode("session", payload, kNow);
  EXPECT_TRUE(codec.decode("session", *v, kNow));
  auto bad = SessionCodec::fromSecret("not*base64");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("decode session secret: "));
}

TEST_F(SessionTest, EpochFollowsPasswordAndPasskeys) {
  std::string none = codec.epochFor("", {});
  std::string pw = codec.epochFor("$2b$10$hashA", {});
  EXPECT_NE(none, pw);
  EXPECT_NE(pw, codec.epochFor("$2b$10$hashB", {}));
  // The order of the passkeys must not matter, or a list read in another order would change the
  // epoch. Removing a key must change it.
  EXPECT_EQ(codec.epochFor("", {"k1", "k2"}), codec.epochFor("", {"k2", "k1"}));
  EXPECT_NE(codec.epochFor("", {"k1", "k2"}), codec.epochFor("", {"k1"}));
  // Field boundaries count: ("ab", "c") differs from ("a", "bc").
  EXPECT_NE(codec.epochFor("ab", {"c"}), codec.epochFor("a", {"bc"}));
  // Another secret gives other epochs, so the value says nothing about the hash.
  EXPECT_NE(pw, SessionCodec(std::string(64, '\x43')).epochFor("$2b$10$hashA", {}));
}

TEST(Base64, BothAlphabets) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (std::size_t n = 0; n < 8; ++n) {
    // Lengths 0 to 7 cover each remainder modulo 3, and so each amount of padding. For n = 7 the
    // slice is bytes 243 to 249.
    std::string s = all.substr(250 - n, n);
    EXPECT_EQ(decodeBase64Std(base64Std(s)), s);
    EXPECT_EQ(decodeBase64URL(base64URL(s)), s);
    EXPECT_EQ(decodeBase64URL(base64URL(s, false)), s);
  }
  // The bits of fb ff split into 62, 63 and 60, which are '+', '/' and '8'. The first two are
  // where the alphabets differ.
  EXPECT_EQ(base64Std("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64URL("\xfb\xff"), "-_8=");
  EXPECT_FALSE(decodeBase64Std("-_8="));
  EXPECT_FALSE(decodeBase64URL("+/8="));
  EXPECT_FALSE(decodeBase64Std("+/8"));    // padding required
  // '9' is 61, binary 111101. Two bytes use only its upper four bits, so the last two must be
  // zero.
  EXPECT_FALSE(decodeBase64URL("-_9"));    // stray bits
  // One character carries six bits, too few for a byte.
  EXPECT_FALSE(decodeBase64URL("A"));
}

}  // namespace
}  // namespace movantra::auth
