#pragma once
// Byte helpers of local sign-in: Base64 in both alphabets, SHA-256, HMAC,
// secure random bytes and constant-time comparison. OpenSSL stays in the .cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::auth {

// Raw bytes are kept in std::string throughout.
using Bytes = std::string;

// Standard alphabet ("+/") with padding.
std::string base64Std(std::string_view data);
// URL-safe alphabet ("-_"); padded unless pad is false.
std::string base64URL(std::string_view data, bool pad = true);
// Decoders. Std and URL accept exactly their own alphabet; padding is
// required by decodeBase64Std and optional for decodeBase64URL (browsers
// send base64url without it).
std::optional<Bytes> decodeBase64Std(std::string_view text);
std::optional<Bytes> decodeBase64URL(std::string_view text);

Bytes sha256(std::string_view data);
Bytes hmacSha256(std::string_view key, std::string_view data);
// Bytes from the system's secure random source.
Result<Bytes> randomBytes(std::size_t n);
// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace movantra::auth
