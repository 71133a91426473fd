#pragma once
// Choosing the language of a request: the profile's setting "locale", else the
// browser's Accept-Language, else German; mirrored into the cookie
// "movantra_locale" for the pages that are answered without the middleware.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::i18n {

inline constexpr std::string_view kLocaleCookie = "movantra_locale";

// Domain attribute of the locale cookie (LOCALE_COOKIE_DOMAIN); set once at
// start before the server listens, empty for none.
void SetCookieDomain(std::string domain);
const std::string& CookieDomain();

// The best supported language for an Accept-Language header: regional
// variants match their language; an empty or malformed header, or one with
// no usable range, gives "de".
Locale ParseAcceptLanguage(std::string_view header);

// The first "movantra_locale" cookie of the request when it is exactly one of
// the supported codes.
std::optional<Locale> LocaleFromCookie(const http::Request& req);

// The profile's "locale" setting (falling back to the profile "default") when
// it is a supported code, else ParseAcceptLanguage of the header. Never fails.
Locale ResolveLocale(db::Conn& db, std::string_view profileID, std::string_view acceptLanguage);

// True when text is one of the catalogue texts of locale's language that
// have no placeholder, exactly as written.
bool IsCatalogueText(std::string_view locale, std::string_view text);

// Resolves the language of each request, renews the cookie when it differs,
// puts a Localizer for it into the request, and marks a plain-text refusal
// of the page's own requests whose body is a catalogue text
// ("X-Localized-Refusal: 1"), so that the page shows that text.
http::Middleware Middleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID);

// The Set-Cookie value of the locale cookie for lang, expiring one year after now.
std::string localeCookieHeader(std::string_view lang, std::chrono::system_clock::time_point now);

}  // namespace movantra::i18n
