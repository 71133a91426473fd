/*
 * Finds the text for a message key in the language of a request and fills in its values. A
 * Localizer points at one of the catalogues in a process-wide bundle, which are parsed on first
 * use and only read afterwards. Each T and Tf call ends in lookup, which picks the singular or the
 * general text and passes it to fill; when that cannot work, the key itself is shown.
 * WithLocalizer must have run on a request before FromCtx can find its language.
 */
#include "i18n/i18n.hpp"

#include <charconv>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "embed/embed.hpp"
#include "http/http.hpp"
#include "i18n/catalogue.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"

namespace movantra::i18n {

namespace detail {
// The views in plainTexts point into the strings of messages, so messages must not change once the
// set is filled, and a copy of this struct would still refer to the original's strings.
struct Catalogue : i18n::Catalogue {
  // Every text of the catalogue that has no placeholder, as written.
  std::unordered_set<std::string_view> plainTexts;
};
}  // namespace detail

namespace {

constexpr size_t kLanguages = std::size(kSupportedLocales);

// One catalogue per supported language, in the order de, fr, it, en, each
// parsed when it is first asked for: a start does not wait for languages
// no request has used yet.
struct Bundle {
  detail::Catalogue cats[kLanguages];
  // One flag for each entry of cats, under the same index.
  std::once_flag parsed[kLanguages];
};

Bundle& bundle() {
  // Lives until the program ends, so the catalogue pointers kept in Localizers stay valid after
  // the request that made them.
  static Bundle b;
  return b;
}

const detail::Catalogue& catalogue(size_t i) {
  Bundle& b = bundle();
  // Threads asking for the same language at once wait for the one that parses; later reads need no
  // lock. A failed parse also counts as done: it is logged once, not tried again, and the
  // catalogue stays empty.
  std::call_once(b.parsed[i], [&b, i] {
    detail::Catalogue& cat = b.cats[i];
    // Set before parsing, so the language is known even when the files fail.
    cat.lang = std::string(kSupportedLocales[i]);
    auto parsed = ParseCatalogues(embed::WithPrefix("i18n/" + cat.lang + "/"));
    if (!parsed) {
      // The catalogue tests keep this from shipping; pages then show keys.
      log::Error("message catalogues", {{"lang", cat.lang}, {"error", parsed.error()}});
      return;
    }
    auto it = parsed->find(cat.lang);
    if (it != parsed->end()) cat.messages = std::move(it->second.messages);
    // Runs after the messages have reached their final place, because the set keeps views of them.
    // The empty check leaves out the unused singular of messages without one.
    for (const auto& [key, m] : cat.messages)
      for (const std::string* text : {&m.other, &m.one})
        if (!text->empty() && text->find("{{") == std::string::npos) cat.plainTexts.insert(*text);
  });
  return b.cats[i];
}

// The catalogue of a language: its own for the four codes (a regional
// variant such as "fr-CH" gets its language), German for anything else.
const detail::Catalogue* catalogueFor(std::string_view code) {
  // Without a separator find_first_of gives npos and substr keeps the whole code.
  auto base = code.substr(0, code.find_first_of("-_"));
  for (size_t i = 0; i < kLanguages; ++i)
    if (code == kSupportedLocales[i] || base == kSupportedLocales[i]) return &catalogue(i);
  return &catalogue(0);
}

// Plural operands of a count: the integer digits (no sign, no leading zeros)
// and the number of fraction digits. False when the count is not a whole
// number type or numeric text.
bool operands(const Value& count, std::string& intDigits, size_t& fractionDigits) {
  std::string text;
  if (auto* i = std::get_if<int64_t>(&count.get())) {
    text = std::to_string(*i);
  } else if (auto* u = std::get_if<uint64_t>(&count.get())) {
    text = std::to_string(*u);
  } else if (auto* s = count.text()) {
    text = *s;
  } else {
    return false;
  }
  std::string_view t = text;
  // The sign plays no part in choosing the form: -1 is treated like 1.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  auto dot = t.find('.');
  auto ip = t.substr(0, dot);
  auto fp = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
  // Both sides of a point need digits: "", ".5" and "1." are refused.
  if (ip.empty() || (dot != std::string_view::npos && fp.empty())) return false;
  for (char c : ip)
    if (c < '0' || c > '9') return false;
  for (char c : fp)
    if (c < '0' || c > '9') return false;
  while (ip.size() > 1 && ip[0] == '0') ip.remove_prefix(1);
  // Leading zeros are gone by now but one digit stays: "007" gives "7" and "000" gives "0".
  intDigits = std::string(ip);
  fractionDigits = fp.size();
  return true;
}

// CLDR category "one" of the languages: French for an integer part of 0 or 1,
// German, Italian and English for exactly 1 without fraction digits.
bool isOne(std::string_view lang, const std::string& i, size_t v) {
  // A count of "1.5" takes the singular in French and the general text in the others; "1.0" does
  // the same, as its one fraction digit makes v 1.
  if (lang == "fr") return i == "0" || i == "1";
  return i == "1" && v == 0;
}

// Fills {{.Name}} placeholders; false on a malformed template.
bool fill(std::string_view text, const Data* data, std::string& out) {
  // Copies the text between placeholders and the values in turn: "Hi {{.Name}}!" with Name = Ann
  // appends "Hi ", "Ann" and "!". Inserted values are not scanned again, so braces inside them
  // stay as they are. On false, out holds a partial text that the caller must drop.
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return true;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    std::vector<std::string> names;
    // Handing over one placeholder at a time keeps the syntax the same as in the catalogue check.
    if (!placeholderNames(text.substr(open, close + 2 - open), names) || names.size() != 1) return false;
    const Value* v = nullptr;
    if (data) {
      auto it = data->find(names[0]);
      if (it != data->end()) v = &it->second;
    }
    // A missing name does not fail the message; the marker shows in its place, also when T is used
    // on a text with placeholders.
    out.append(v ? v->str() : "<no value>");
    pos = close + 2;
  }
}

// A float as a template prints it: shortest form, exponent notation for
// exponents below -4 or from 21 on.
std::string formatFloat(double d) {
  if (d != d) return "NaN";
  if (d == std::numeric_limits<double>::infinity()) return "+Inf";
  if (d == -std::numeric_limits<double>::infinity()) return "-Inf";
  char buf[64];
  // The scientific form is made first just to learn the exponent: 100000 gives "1e+05", exponent
  // 5, and is then written in fixed form as "100000".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  auto e = sci.find('e');
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  if (exp < -4 || exp >= 21) {
    std::string out(sci.substr(0, e));
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // At least two exponent digits: 0.00001 becomes "1e-05".
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, size_t(r.ptr - buf));
}

const http::ContextKey<Localizer> kLocalizerKey{"i18n.localizer"};

}  // namespace

bool IsSupported(std::string_view code) {
  // Only the exact codes match: "fr-CH" is not supported here, although catalogueFor finds French
  // for it.
  for (auto l : kSupportedLocales)
    if (code == l) return true;
  return false;
}

std::string Value::str() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // bool has its own branch because to_string would print it as 1 or 0.
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) return formatFloat(v);
        else return std::to_string(v);
      },
      v_);
}

Localizer::Localizer() : Localizer(kDefaultLocale) {}
Localizer::Localizer(std::string_view locale) : loc_(locale), cat_(catalogueFor(locale)) {}

Localizer NewLocalizer(std::string_view locale) { return Localizer(locale); }

void ensureBundle() {
  // Parsing every language up front brings any parse error into the log now, not at the first
  // request for that language.
  for (size_t i = 0; i < kLanguages; ++i) (void)catalogue(i);
}

bool IsCatalogueText(std::string_view locale, std::string_view text) {
  // The text must match exactly; one with a placeholder is not in the set.
  return catalogueFor(locale)->plainTexts.contains(text);
}

std::string Localizer::lookup(std::string_view key, const Data* data, const Value* count) const {
  auto it = cat_->messages.find(std::string(key));
  if (it == cat_->messages.end()) return std::string(key);
  const Message& m = it->second;
  const std::string* text = &m.other;
  if (count) {
    std::string i;
    size_t v = 0;
    // A count that is no whole number or numeric text, such as a double, gives the key back.
    if (!operands(*count, i, v)) return std::string(key);
    // The rule follows the catalogue's language, not the requested one, so a fallback to German
    // texts also uses German plurals. The count only selects the form; a text that prints the
    // number needs it in data as well.
    if (m.hasOne && isOne(cat_->lang, i, v)) text = &m.one;
  }
  std::string out;
  if (!fill(*text, data, out)) return std::string(key);
  return out;
}

std::string Localizer::T(std::string_view key) const { return lookup(key, nullptr, nullptr); }
std::string Localizer::Tf(std::string_view key, const Data& data) const { return lookup(key, &data, nullptr); }
std::string Localizer::Tf(std::string_view key, const Data& data, const Value& count) const {
  return lookup(key, &data, &count);
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the ampersands of the entities just written are not escaped again.
  // UTF-8 bytes pass through unchanged.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Localizer::PasskeyI18nSpan() const {
  // T returns raw text, so each value is escaped before it enters an attribute. Arguments fill the
  // braces by position; two swapped ones would still compile and put messages under the wrong
  // attribute.
  return fmt::format(
      R"~(<span id="webauthn-i18n" hidden data-err-register-start="{}" data-err-save="{}" data-err-none-profile="{}" data-err-login="{}" data-err-none-email="{}" data-localhost-link="{}"></span>)~",
      escapeHTML(T("auth.passkey.err_register_start")), escapeHTML(T("auth.passkey.err_save")),
      escapeHTML(T("auth.passkey.err_none_profile")), escapeHTML(T("auth.passkey.err_login")),
      escapeHTML(T("auth.passkey.err_none_email")), escapeHTML(T("settings.security.passkeys_localhost_link")));
}

std::string Localizer::UIDialogHTML() const {
  // The first three arguments fill the data attributes and the last two the visible buttons, which
  // is why cancel and ok are passed twice.
  return fmt::format(
      R"~(<dialog id="ui-dialog" class="form-modal confirm-dialog" data-cancel-label="{}" data-ok-label="{}" data-delete-label="{}">)~"
      R"~(<div class="form-modal-content confirm-dialog__content">)~"
      R"~(<span class="confirm-dialog__icon" aria-hidden="true"><svg id="ui-dialog-icon" class="icon"><use href=""></use></svg></span>)~"
      R"~(<p id="ui-dialog-msg"></p>)~"
      R"~(<input id="ui-dialog-input" class="form-input" type="text" hidden>)~"
      R"~(<div id="ui-dialog-choices" hidden></div>)~"
      R"~(<div class="form-modal-actions">)~"
      R"~(<button type="button" id="ui-dialog-cancel" class="btn btn-secondary">{}</button>)~"
      R"~(<button type="button" id="ui-dialog-ok" class="btn btn-primary">{}</button>)~"
      R"~(</div></div></dialog>)~",
      escapeHTML(T("common.cancel")), escapeHTML(T("common.ok")), escapeHTML(T("common.delete")),
      escapeHTML(T("common.cancel")), escapeHTML(T("common.ok")));
}

Localizer FromCtx(const http::Request& req) {
  // Returned as a copy, so the caller may keep it beyond the request.
  if (auto* l = req.value(kLocalizerKey)) return *l;
  return Localizer();
}

void WithLocalizer(http::Request& req, Localizer loc) { req.setValue(kLocalizerKey, std::move(loc)); }

std::string T(const http::Request& req, std::string_view key) { return FromCtx(req).T(key); }

std::string Tf(const http::Request& req, std::string_view key, const Data& data, const std::optional<Value>& count) {
  auto loc = FromCtx(req);
  // No count and a count of 0 differ: without one the general text is used, while 0 goes through
  // the plural rule and is singular in French.
  return count ? loc.Tf(key, data, *count) : loc.Tf(key, data);
}

}  // namespace movantra::i18n
