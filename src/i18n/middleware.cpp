#include <chrono>

#include "i18n/locale.hpp"
#include "settings/settings.hpp"

namespace movantra::i18n {
namespace {

// Holds back a plain-text refusal (status 400 and up) until the handler is
// done, and marks it with "X-Localized-Refusal: 1" when its body is one of
// the catalogue texts of the request's language: the page shows such a text
// in place of its generic failure notice. Anything else passes unchanged.
class RefusalMarker : public http::WriterWrapper {
 public:
  RefusalMarker(http::ResponseWriter& inner, std::string locale) : WriterWrapper(inner), locale_(std::move(locale)) {}

  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    if (status >= 400 && inner_.status() == 0 && inner_.header().get("Content-Type").starts_with("text/plain")) {
      held_ = true;
      return;
    }
    inner_.writeHeader(status);
  }
  std::size_t write(std::string_view data) override {
    if (!held_) {
      if (status_ == 0) status_ = 200;
      return inner_.write(data);
    }
    body_.append(data);
    if (body_.size() > kMaxHeld) release();
    return data.size();
  }
  void flush() override {
    release();
    inner_.flush();
  }
  int status() const override { return status_ != 0 ? status_ : inner_.status(); }

  // Sends what is held, marked when it is a catalogue text.
  void release() {
    if (!held_) return;
    held_ = false;
    std::string_view text = body_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (body_.size() <= kMaxHeld && IsCatalogueText(locale_, text)) inner_.header().set("X-Localized-Refusal", "1");
    inner_.writeHeader(status_);
    if (!body_.empty()) inner_.write(body_);
    body_.clear();
  }

 private:
  static constexpr std::size_t kMaxHeld = 4096;
  std::string locale_;
  int status_ = 0;
  bool held_ = false;
  std::string body_;
};

}  // namespace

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
      // Only the page's own requests read the mark.
      if (req.headers.get("Datastar-Request").empty()) return next(req, w);
      RefusalMarker marked(w, lang);
      next(req, marked);
      marked.release();
    };
  };
}

}  // namespace movantra::i18n
