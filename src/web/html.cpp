/*
 * Builds markup by appending to one string, in the order of the calls. An opening tag passes its
 * attributes through writeAttrs to writeAttr, which checks each name and escapes each value for
 * its kind. No stack of open elements is kept, so callers must close them in the right order. A
 * bad name throws and leaves what was already written in the buffer.
 */
#include "web/html.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "web/escape.hpp"

namespace movantra::web {
namespace {

// Attribute names may also hold capitals and _ : . so data-on-click__stop__prevent passes as an
// attribute but not as a tag.
bool plainName(std::string_view n, bool attribute) {
  if (n.empty()) return false;
  for (char c : n) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              (attribute && ((c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

void checkTag(std::string_view tag) {
  if (!plainName(tag, false)) throw std::invalid_argument("html: bad tag name \"" + std::string(tag) + "\"");
}

// Raw U+2028/U+2029 can only stand inside JSON strings, where \u escapes
// mean the same; older script engines end a line at them.
std::string escapeLineSeparators(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Json Json::Of(std::string_view jsonText) {
  // The last argument turns parse exceptions off, so bad input shows as a discarded value;
  // ordered_json keeps object members in their written order.
  auto j = nlohmann::ordered_json::parse(jsonText, nullptr, false);
  if (j.is_discarded()) throw std::invalid_argument("json: not valid JSON");
  return Json(escapeLineSeparators(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

Json Json::String(std::string_view s) { return Json(jsonString(s)); }

void Html::writeAttr(std::string_view name, std::string_view value, AttrKind kind) {
  if (!plainName(name, true)) throw std::invalid_argument("html: bad attribute name \"" + std::string(name) + "\"");
  out_ += ' ';
  out_ += name;
  if (kind == AttrKind::Flag) return;
  out_ += "=\"";
  // sanitizeURL leaves & as it is, so HTML escaping has to follow it: ?a=1&b=2 still needs its &
  // turned into a reference.
  if (kind == AttrKind::Url) {
    appendEscapedHTML(out_, sanitizeURL(value));
  } else {
    appendEscapedHTML(out_, value);
  }
  out_ += '"';
}

void Html::writeAttrs(AttrList attrs) {
  for (const AttrArg& a : attrs) {
    // Only the Attrs constructor sets list_; an empty list, as when() gives for a false condition,
    // writes nothing.
    if (a.list_) {
      for (const Attr& x : *a.list_) writeAttr(x.name, x.value, x.kind);
    } else {
      writeAttr(a.name_, a.value_, a.kind_);
    }
  }
}

Html& Html::open(std::string_view tag, AttrList attrs) {
  checkTag(tag);
  out_ += '<';
  out_ += tag;
  // checkTag has refused capitals, so this comparison catches each script tag.
  if (tag == "script" && !nonce_.empty()) writeAttr("nonce", nonce_, AttrKind::Text);
  writeAttrs(attrs);
  out_ += '>';
  return *this;
}

Html& Html::voidEl(std::string_view tag, AttrList attrs) { return open(tag, attrs); }

Html& Html::close(std::string_view tag) {
  checkTag(tag);
  out_ += "</";
  out_ += tag;
  out_ += '>';
  return *this;
}

Html& Html::text(std::string_view s) {
  appendEscapedHTML(out_, s);
  return *this;
}

Html& Html::raw(const TrustedHtml& markup) {
  out_ += markup.str();
  return *this;
}

TrustedHtml Html::take() {
  // A moved-from string has no specified content, hence the clear(); nonce_ stays for further
  // markup.
  TrustedHtml t(std::move(out_));
  out_.clear();
  return t;
}

}  // namespace movantra::web
