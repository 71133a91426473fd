#pragma once
// Reading the request's cookies and writing Set-Cookie headers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace movantra::http {

enum class SameSite { Default, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  // > 0: Max-Age in seconds; < 0: delete now (Max-Age=0); 0: a session cookie.
  long long maxAge = 0;
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::Default;
};

// Every cookie of the request's "Cookie" headers, in order; a value in
// double quotes loses them.
std::vector<std::pair<std::string, std::string>> cookies(const Request& req);
// The first cookie of that name.
std::optional<std::string> cookie(const Request& req, std::string_view name);

// The Set-Cookie value; empty when the name is not a valid token. Bytes of
// the value outside the cookie-octet set are dropped; a value with a space
// or comma is quoted.
std::string cookieString(const Cookie& c);
// Adds a Set-Cookie header (nothing for an invalid name).
void setCookie(ResponseWriter& w, const Cookie& c);

}  // namespace movantra::http
