#pragma once
// The HTML writer that components write into. Components are plain
// functions taking an Html&:
//
//   void Badge(web::Html& h, std::string_view label, std::string_view href) {
//     h.el("a", {{"class", "badge"}, {"href", web::url(href)}}, label);
//   }
//
// Text and attribute values are escaped by default; URLs go through
// url(), JSON through Json; markup is taken as it stands only through
// raw(TrustedHtml), the one call to look for when auditing a page.
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movantra::web {

// Markup that is known to be well-formed and safe: the output of another
// Html writer, or a fixed fragment written by the program itself. Never
// construct it from outside text.
class TrustedHtml {
 public:
  TrustedHtml() = default;
  explicit TrustedHtml(std::string html) : html_(std::move(html)) {}
  const std::string& str() const { return html_; }
  bool empty() const { return html_.empty(); }

 private:
  std::string html_;
};

// A URL value for href/src/action attributes (see sanitizeURL).
struct Url {
  std::string_view value;
};
inline Url url(std::string_view u) { return Url{u}; }

// JSON text produced by an encoder. Of() checks and normalises the text
// (one line, U+2028/U+2029 escaped); invalid JSON is a programmer fault and
// throws std::invalid_argument.
class Json {
 public:
  static Json Of(std::string_view jsonText);
  // A JSON string value.
  static Json String(std::string_view s);
  const std::string& text() const { return text_; }

 private:
  explicit Json(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

enum class AttrKind : unsigned char { Text, Url, Flag };

// An attribute that owns its name and value; lists of them (Attrs) are how
// shared attribute sets such as the busy-guard attributes travel.
struct Attr {
  std::string name;
  std::string value;
  AttrKind kind = AttrKind::Text;
};
using Attrs = std::vector<Attr>;

// A boolean attribute that is present without a value: flag("disabled").
inline Attr flag(std::string_view name) { return Attr{std::string(name), {}, AttrKind::Flag}; }

// An attribute only when cond holds: when(selected, flag("selected")).
inline Attrs when(bool cond, Attr a) { return cond ? Attrs{std::move(a)} : Attrs{}; }

// One entry of an attribute list as a component writes it:
//   {"class", "btn"}, {"href", url(u)}, {"data-signals", json}, flag("open"),
//   ActionAttrs(...)   (a whole Attrs list spliced in)
// It only refers to its arguments, so use it within the call it is written in.
class AttrArg {
 public:
  AttrArg(std::string_view name, std::string_view value) : name_(name), value_(value) {}
  AttrArg(std::string_view name, const char* value) : name_(name), value_(value) {}
  AttrArg(std::string_view name, const std::string& value) : name_(name), value_(value) {}
  AttrArg(std::string_view name, Url u) : name_(name), value_(u.value), kind_(AttrKind::Url) {}
  AttrArg(std::string_view name, const Json& j) : name_(name), value_(j.text()) {}
  AttrArg(const Attr& a) : name_(a.name), value_(a.value), kind_(a.kind) {}  // NOLINT: implicit on purpose
  AttrArg(const Attrs& list) : list_(&list) {}                                 // NOLINT: implicit on purpose

 private:
  friend class Html;
  std::string_view name_;
  std::string_view value_;
  AttrKind kind_ = AttrKind::Text;
  const Attrs* list_ = nullptr;
};
using AttrList = std::initializer_list<AttrArg>;

class Html {
 public:
  Html() = default;

  // <tag attrs...>; tag and attribute names must be plain names written by
  // the program (a-z, 0-9, '-', and for attributes also _ : .), anything
  // else throws std::invalid_argument.
  Html& open(std::string_view tag, AttrList attrs = {});
  Html& close(std::string_view tag);
  // A void element such as <input ...> or <img ...>.
  Html& voidEl(std::string_view tag, AttrList attrs = {});

  // <tag attrs></tag>
  Html& el(std::string_view tag, AttrList attrs = {}) { return open(tag, attrs).close(tag); }
  // <tag attrs>escaped text</tag>
  Html& el(std::string_view tag, AttrList attrs, std::string_view text) {
    return open(tag, attrs).text(text).close(tag);
  }
  Html& el(std::string_view tag, AttrList attrs, const char* text) { return el(tag, attrs, std::string_view(text)); }
  Html& el(std::string_view tag, AttrList attrs, const std::string& text) {
    return el(tag, attrs, std::string_view(text));
  }
  // <tag attrs> body() </tag>
  template <class F>
    requires std::invocable<F&>
  Html& el(std::string_view tag, AttrList attrs, F&& body) {
    open(tag, attrs);
    body();
    return close(tag);
  }

  Html& text(std::string_view s);
  // Trusted markup as it stands.
  Html& raw(const TrustedHtml& markup);

  const std::string& str() const { return out_; }
  // The markup written so far, as trusted markup for another writer or an
  // element patch; the writer is empty afterwards.
  TrustedHtml take();

  // From now on every <script> this writer opens carries nonce, the one the
  // response's policy names (http::scriptNonce); empty: none.
  void setScriptNonce(std::string nonce) { nonce_ = std::move(nonce); }

 private:
  void writeAttrs(AttrList attrs);
  void writeAttr(std::string_view name, std::string_view value, AttrKind kind);
  std::string out_;
  std::string nonce_;
};

// Renders a component into trusted markup: render([&](Html& h) { Toast(h, o, t); }).
template <class F>
  requires std::invocable<F&, Html&>
TrustedHtml render(F&& component) {
  Html h;
  component(h);
  return h.take();
}

}  // namespace movantra::web
