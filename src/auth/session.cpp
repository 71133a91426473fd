/*
 * Packs a session payload into a signed cookie value and opens it again, keeping nothing between
 * calls but the key and the maximum age. encode wraps the payload in one base64url layer, signs
 * name, time and payload, then wraps the parts in a second layer. decode peels the layers off and
 * returns a payload once signature and age have passed. It does not judge the epoch inside, so
 * comparing it with a fresh epochFor result is up to the caller.
 */
#include "auth/session.hpp"

#include <algorithm>
#include <charconv>

#include <openssl/crypto.h>

namespace movantra::auth {
namespace {

// The whole input must be a number, so "12x" fails on the end pointer. INT64_MAX has 19 digits,
// hence the length limit.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Payload form: issued "\n" epoch "\n" profile id. The profile id comes last
// so that it may hold any byte.
std::string serialise(const SessionPayload& p) {
  return fmt::format("{}\n{}\n{}", p.IssuedAt, p.Epoch, p.ProfileID);
}

// Splits at the first two newlines, so an id "a\nb" survives whole.
std::optional<SessionPayload> deserialise(std::string_view s) {
  auto a = s.find('\n');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = s.find('\n', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto issued = parseInt(s.substr(0, a));
  if (!issued) return std::nullopt;
  SessionPayload p;
  p.IssuedAt = *issued;
  p.Epoch = std::string(s.substr(a + 1, b - a - 1));
  p.ProfileID = std::string(s.substr(b + 1));
  return p;
}

}  // namespace

SessionCodec::SessionCodec(Bytes key, int64_t maxAgeSeconds) : key_(std::move(key)), maxAge_(maxAgeSeconds) {}

Result<SessionCodec> SessionCodec::fromSecret(std::string_view secret) {
  auto key = decodeBase64Std(secret);
  if (!key) return fail("decode session secret: illegal base64 data");
  if (key->empty()) return fail("decode session secret: empty secret");
  return SessionCodec(std::move(*key));
}

Result<std::string> SessionCodec::encode(std::string_view name, const SessionPayload& payload, int64_t now) const {
  std::string t = std::to_string(now);
  std::string p = base64URL(serialise(payload));
  std::string mac = hmacSha256(key_, fmt::format("{}|{}|{}", name, t, p));
  std::string value = base64URL(fmt::format("{}|{}|{}", t, p, mac));
  if (value.size() > kMaxCookieValueLength) return fail("the value is too long");
  return value;
}

std::optional<SessionPayload> SessionCodec::decode(std::string_view name, std::string_view value, int64_t now) const {
  if (value.empty() || value.size() > kMaxCookieValueLength) return std::nullopt;
  auto raw = decodeBase64URL(value);
  if (!raw) return std::nullopt;
  std::string_view all(*raw);
  auto a = all.find('|');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = all.find('|', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // Neither the digits of t nor base64url text holds a "|", so a "|" among the raw MAC bytes stays
  // in m.
  std::string_view t = all.substr(0, a), p = all.substr(a + 1, b - a - 1), m = all.substr(b + 1);
  // Signing the name stops a value made for one cookie from passing under another.
  std::string want = hmacSha256(key_, fmt::format("{}|{}|{}", name, t, p));
  if (!constantTimeEqual(want, m)) return std::nullopt;
  auto issued = parseInt(t);
  if (!issued || *issued < now - maxAge_) return std::nullopt;
  auto payload = decodeBase64URL(p);
  if (!payload) return std::nullopt;
  return deserialise(*payload);
}

std::string SessionCodec::epochFor(std::string_view passwordHash, std::vector<Bytes> credentialIDs,
                                   int64_t signOuts) const {
  std::sort(credentialIDs.begin(), credentialIDs.end());
  std::string msg = "epoch";
  // The length prefix keeps the parts apart: "ab", "c" gives "|2:ab|1:c", while "a", "bc" gives
  // "|1:a|2:bc".
  auto add = [&msg](std::string_view part) {
    msg += fmt::format("|{}:", part.size());
    msg += part;
  };
  add(passwordHash);
  for (const auto& id : credentialIDs) add(id);
  if (signOuts != 0) msg += fmt::format("|signouts:{}", signOuts);
  // Twelve bytes of the MAC make 16 base64url characters.
  return base64URL(hmacSha256(key_, msg).substr(0, 12), false);
}

}  // namespace movantra::auth
