#pragma once
// Message catalogues and the per-request Localizer.
//
//   auto loc = i18n::NewLocalizer("fr");
//   loc.T("common.cancel");                                   // "Annuler"
//   loc.Tf("update_modal.title", {{"Version", "1.2.0"}});      // "Nouveautés de la v1.2.0"
//   loc.Tf("cantontax.note.ev_exempt_window", {{"Years", 1}}, 1);
//
// The catalogues (de, fr, it, en) are compiled in from resources/i18n and
// parsed once. Lookups never fail: a missing key, a broken template or a count
// that is not a whole number yields the key itself.
//
// This header is included almost everywhere: keep it light.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace movantra::http {
class Request;
}

namespace movantra::i18n {

// A language code. The supported codes, in matching order, are "de", "fr",
// "it", "en"; "de" is the default.
using Locale = std::string;
inline constexpr std::string_view kDefaultLocale = "de";
inline constexpr std::string_view kSupportedLocales[] = {"de", "fr", "it", "en"};
// True for exactly "de", "fr", "it" or "en".
bool IsSupported(std::string_view code);

// One value of a template's data (and the type of a plural count).
class Value {
 public:
  using Variant = std::variant<std::string, int64_t, uint64_t, double, bool>;
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t(i)) {}
  Value(long i) : v_(int64_t(i)) {}
  Value(long long i) : v_(int64_t(i)) {}
  Value(unsigned i) : v_(uint64_t(i)) {}
  Value(unsigned long i) : v_(uint64_t(i)) {}
  Value(unsigned long long i) : v_(uint64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(double(f)) {}

  const Variant& get() const { return v_; }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  // The value as a template prints it.
  std::string str() const;

 private:
  Variant v_;
};

// Template data: placeholder name to value.
using Data = std::map<std::string, Value, std::less<>>;

namespace detail {
struct Catalogue;
}

class Localizer {
 public:
  // A German localizer.
  Localizer();
  explicit Localizer(std::string_view locale);

  // The code it was made for (also when that code fell back to German).
  const Locale& locale() const { return loc_; }

  std::string T(std::string_view key) const;
  std::string Tf(std::string_view key, const Data& data) const;
  // With a plural count: an integer of any width or a number written as
  // text; anything else (a floating-point number) yields the key.
  std::string Tf(std::string_view key, const Data& data, const Value& count) const;

  // Hidden span with the passkey error texts for the page script.
  std::string PasskeyI18nSpan() const;
  // The shared confirmation dialog.
  std::string UIDialogHTML() const;

 private:
  std::string lookup(std::string_view key, const Data* data, const Value* count) const;
  Locale loc_;
  const detail::Catalogue* cat_;
};

Localizer NewLocalizer(std::string_view locale);

// Parses every language's catalogue now (each is parsed once per process,
// else when it is first asked for).
void ensureBundle();

// The Localizer in the request, or a German one when there is none.
Localizer FromCtx(const http::Request& req);
void WithLocalizer(http::Request& req, Localizer loc);
// FromCtx(req).T(key) / .Tf(key, data[, count]).
std::string T(const http::Request& req, std::string_view key);
std::string Tf(const http::Request& req, std::string_view key, const Data& data,
               const std::optional<Value>& count = std::nullopt);

// The five characters & ' < > " as character references.
std::string escapeHTML(std::string_view s);

}  // namespace movantra::i18n
