#pragma once
// The signed session cookie of local sign-in. The session is stateless: the
// cookie carries the profile id, the issue time and the profile's credential
// epoch, signed with HMAC-SHA256 under the installation's session secret.
//
// Cookie value: base64url(T "|" P "|" M) with padding, where T is the issue
// time in decimal Unix seconds, P the base64url payload and M the 32 raw bytes
// of HMAC-SHA256(key, name "|" T "|" P). The value is signed, not encrypted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/bytes.hpp"
#include "core/error.hpp"

namespace movantra::auth {

inline constexpr int64_t kSessionMaxAgeSeconds = 2592000;  // 30 days
inline constexpr std::size_t kMaxCookieValueLength = 4096;
inline constexpr std::string_view kSessionCookie = "session";
inline constexpr std::string_view kProfileCookie = "profile_id";
inline constexpr int64_t kProfileCookieMaxAgeSeconds = 31536000;  // 365 days

struct SessionPayload {
  std::string ProfileID;
  int64_t IssuedAt = 0;
  // Fingerprint of the profile's password hash, passkey ids and sign-out
  // count when the session was issued; a session ends when they change.
  std::string Epoch;
};

class SessionCodec {
 public:
  explicit SessionCodec(Bytes key, int64_t maxAgeSeconds = kSessionMaxAgeSeconds);
  // Builds the codec from the stored secret (standard Base64 with padding).
  // Failure: "decode session secret: ...".
  static Result<SessionCodec> fromSecret(std::string_view secret);

  // The cookie value for payload under the cookie name, made at time now.
  Result<std::string> encode(std::string_view name, const SessionPayload& payload, int64_t now) const;
  // The payload of a valid value, or nothing: too long, malformed, a wrong
  // signature (compared in constant time) or older than the maximum age.
  std::optional<SessionPayload> decode(std::string_view name, std::string_view value, int64_t now) const;

  // The epoch of a profile with this password hash (empty when none), these
  // passkey credential ids, in any order, and this many sign-outs (0 adds
  // nothing, so epochs from before the count existed stay the same).
  std::string epochFor(std::string_view passwordHash, std::vector<Bytes> credentialIDs, int64_t signOuts = 0) const;

 private:
  Bytes key_;
  int64_t maxAge_;
};

}  // namespace movantra::auth
