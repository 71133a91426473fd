/*
 * Carries the visitor's colour scheme from the cookie to the page and derives the domain that the
 * theme cookie is set for. ThemeMiddleware stores the cookie's raw value on the request before the
 * next handler runs, and ThemeFromCtx checks it when it is read. The domain is shared by all
 * requests without a lock, so SetThemeCookieDomain has to run before serving begins.
 */
#include "ui/theme.hpp"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "http/cookie.hpp"

namespace movantra::ui {
namespace {

const http::ContextKey<std::string> kThemeKey{"ui.theme"};
std::string themeCookieDomain;  // written once at start, then only read

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The host of an absolute URL without port and brackets; empty when the
// text has no scheme or no host.
std::string hostOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  std::string_view auth = url.substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  // Drops user info, which ends at the last "@".
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (auth.starts_with('[')) {
    auto end = auth.find(']');
    if (end == std::string_view::npos) return {};
    // Brackets go, so that isIP can parse an IPv6 address.
    return std::string(auth.substr(1, end - 1));
  }
  if (auto colon = auth.find(':'); colon != std::string_view::npos) auth = auth.substr(0, colon);
  std::string host(auth);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return host;
}

}  // namespace

void SetThemeCookieDomain(std::string_view publicBaseURL) {
  themeCookieDomain.clear();
  std::string host = hostOf(trimLineSpace(publicBaseURL));
  if (host.empty() || isIP(host)) return;
  std::vector<std::string_view> labels;
  std::string_view rest = host;
  while (true) {
    auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A single label such as "localhost" gets no domain, so the result stays empty.
  if (labels.size() < 2) return;
  if (labels.size() == 2) {
    themeCookieDomain = "." + host;
    return;
  }
  // Cuts the first label but keeps its dot, so "a.b.c" gives ".b.c", the same as "b.c" does above.
  themeCookieDomain = std::string(host.substr(labels[0].size()));
}

const std::string& ThemeCookieDomain() { return themeCookieDomain; }

http::Handler ThemeMiddleware(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    WithTheme(req, http::cookie(req, kThemeCookie).value_or("auto"));
    next(req, w);
  };
}

void WithTheme(http::Request& req, std::string theme) { req.setValue(kThemeKey, std::move(theme)); }

std::string ThemeFromCtx(const http::Request& req) {
  const std::string* v = req.value(kThemeKey);
  // A cookie can hold any text, so everything but these two values counts as "auto".
  if (v && (*v == "light" || *v == "dark")) return *v;
  return "auto";
}

std::string themeLabels(const i18n::Localizer& loc) {
  try {
    return nlohmann::json::array({loc.T("layout.theme.auto"), loc.T("layout.theme.dark"), loc.T("layout.theme.light")}).dump();
  } catch (const nlohmann::json::exception&) {
    return R"(["Auto","Dark","Light"])";
  }
}

}  // namespace movantra::ui
