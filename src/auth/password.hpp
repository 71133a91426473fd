#pragma once
// Profile passwords: bcrypt through libxcrypt.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::auth {

inline constexpr int kBcryptCost = 10;
inline constexpr int kBcryptMinCost = 4;  // the lowest cost bcrypt allows; tests use it
inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kMaxPasswordBytes = 72;  // bcrypt ignores what lies beyond

// The bcrypt hash (60 characters, "$2b$", a fresh 16-byte salt) of password.
// Fewer than 8 characters fails with "password must be at least 8 characters";
// more than 72 bytes fails with "hash password: ..." instead of being cut.
Result<std::string> hashPassword(std::string_view password, int cost = kBcryptCost);

// Whether password matches hash. A malformed hash or an over-long password
// is a mismatch. The final comparison runs in constant time.
bool checkPassword(std::string_view password, std::string_view hash);

}  // namespace movantra::auth
