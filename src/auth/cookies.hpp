#pragma once
// The two cookies of local sign-in: reading the first cookie of a name from
// the request and writing Set-Cookie headers with the fixed attributes
// (Path "/", HttpOnly, SameSite Lax, Secure when the request came over TLS;
// no Domain).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace movantra::auth {

// The first cookie named name of the request's Cookie headers.
std::optional<std::string> requestCookie(const http::Request& req, std::string_view name);
// Adds "name=value; Path=/; Max-Age=N; HttpOnly; SameSite=Lax", with
// "; Secure" when secure; maxAge 0 deletes the cookie. Values outside the
// cookie-octet set are refused.
bool addCookie(http::ResponseWriter& w, std::string_view name, std::string_view value, int64_t maxAge,
               bool secure = false);

}  // namespace movantra::auth
