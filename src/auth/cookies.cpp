#include "auth/cookies.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

namespace movantra::auth {
namespace {

bool cookieOctets(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> requestCookie(const http::Request& req, std::string_view name) {
  for (const auto& line : req.headers.values("Cookie")) {
    std::string_view rest(line);
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = trimBlank(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (trimBlank(part.substr(0, eq)) != name) continue;
      std::string_view value = trimBlank(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

bool addCookie(http::ResponseWriter& w, std::string_view name, std::string_view value, int64_t maxAge, bool secure) {
  if (!cookieOctets(value)) return false;
  w.header().add("Set-Cookie", fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Lax{}", name, value, maxAge,
                                           secure ? "; Secure" : ""));
  return true;
}

}  // namespace movantra::auth
