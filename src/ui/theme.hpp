#pragma once
// The colour theme of the interface: the cookie "movantra_theme" that the
// appearance switch writes ("light", "dark" or "auto"), read on every request
// so the document carries the theme in its first byte.
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::ui {

inline constexpr std::string_view kThemeCookie = "movantra_theme";

// Derives the cookie domain from the public base URL once at start, before
// the server accepts connections: empty for no URL, no host, an IP address
// or a single-label host; ".host" for two labels; the first label dropped
// for three or more.
void SetThemeCookieDomain(std::string_view publicBaseURL);
const std::string& ThemeCookieDomain();

// Puts the cookie's raw value ("auto" when absent) into the request.
http::Handler ThemeMiddleware(http::Handler next);
// "light" or "dark" when the request's theme is exactly that, else "auto".
std::string ThemeFromCtx(const http::Request& req);
// The raw request value as the middleware stored it (for tests and callers
// that set it themselves).
void WithTheme(http::Request& req, std::string theme);

// ["Automatisch","Dunkel","Hell"]: the names of auto, dark and light.
std::string themeLabels(const i18n::Localizer& loc);

}  // namespace movantra::ui
