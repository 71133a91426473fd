/*
 * Turns passwords into bcrypt hashes and checks passwords against them, both through crypt_r.
 * Input that bcrypt can't take whole is an error when hashing and a plain mismatch when checking.
 * Nothing is kept between calls.
 */
#include "auth/password.hpp"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "auth/bytes.hpp"

namespace movantra::auth {
namespace {

// Counts the bytes that don't continue a character (10xxxxxx): "é" is C3 A9, of which only C3
// counts, giving 1.
std::size_t utf8Chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool isBcrypt(std::string_view hash) {
  return hash.size() == 60 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

}  // namespace

Result<std::string> hashPassword(std::string_view password, int cost) {
  if (utf8Chars(password) < kMinPasswordChars) {
    return fail("password must be at least {} characters", kMinPasswordChars);
  }
  // The minimum counts characters but this limit counts bytes: 40 two-byte letters are 80 bytes
  // and are refused.
  if (password.size() > kMaxPasswordBytes) {
    return fail("hash password: password is longer than {} bytes", kMaxPasswordBytes);
  }
  // crypt_r reads a C string, so the hash would cover only what precedes the NUL.
  if (password.find('\0') != std::string_view::npos) {
    return fail("hash password: password contains a NUL byte");
  }
  if (cost < kBcryptMinCost || cost > 31) return fail("hash password: invalid cost {}", cost);
  auto salt = randomBytes(16);
  if (!salt) return wrapErr(salt.error(), "hash password");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt->data(), int(salt->size()), setting,
                        sizeof setting)) {
    return fail("hash password: {}", std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  if (!out || out[0] == '*') return fail("hash password: bcrypt failed");
  Result<std::string> hash(std::in_place, out);
  explicit_bzero(pw.data(), pw.size());
  if (!isBcrypt(*hash)) return fail("hash password: unexpected hash form");
  return hash;
}

bool checkPassword(std::string_view password, std::string_view hash) {
  if (!isBcrypt(hash) || password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  // The stored hash serves as the setting: crypt_r takes cost and salt from its start, so hashes
  // made at another cost still verify.
  std::string setting(hash);
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  explicit_bzero(pw.data(), pw.size());
  if (!out || out[0] == '*') return false;
  return constantTimeEqual(out, hash);
}

}  // namespace movantra::auth
