#include <chrono>

#include "i18n/locale.hpp"
#include "settings/settings.hpp"

namespace movantra::i18n {

Locale ResolveLocale(db::Conn& db, std::string_view profileID, std::string_view acceptLanguage) {
  auto stored = settings::Store(db, profileID).Get("locale");
  if (stored && IsSupported(*stored)) return *stored;
  return ParseAcceptLanguage(acceptLanguage);
}

http::Middleware Middleware(db::Conn& db, std::function<std::string(const http::Request&)> profileID) {
  db::Conn* handle = &db;
  return [handle, profileID = std::move(profileID)](http::Handler next) -> http::Handler {
    return [handle, profileID, next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
      auto lang = ResolveLocale(*handle, profileID ? profileID(req) : std::string(), req.headers.get("Accept-Language"));
      if (LocaleFromCookie(req) != lang)
        w.header().add("Set-Cookie", localeCookieHeader(lang, std::chrono::system_clock::now()));
      WithLocalizer(req, NewLocalizer(lang));
      next(req, w);
    };
  };
}

}  // namespace movantra::i18n
