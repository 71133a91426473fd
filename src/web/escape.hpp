#pragma once
// The escapers of the HTML writer, one per context a value can land in.
// Each returns text that is safe to place in that context as it stands.
#include <string>
#include <string_view>

namespace movantra::web {

// Text content and quoted attribute values: & < > " ' become character
// references; NUL becomes U+FFFD.
std::string escapeHTML(std::string_view s);
void appendEscapedHTML(std::string& out, std::string_view s);

// A URL for an href/src attribute: a scheme other than http, https, mailto
// or tel (javascript:, data:, ...) is replaced by a harmless address, and
// bytes that may not stand in a URL are percent-encoded (existing %XX is
// kept). The result still needs HTML escaping for the attribute, which the
// writer does.
std::string sanitizeURL(std::string_view url);
inline constexpr std::string_view kBlockedURL = "about:invalid#blocked";

// The content of a single-quoted JavaScript string literal (without the
// quotes): a backslash before each single quote; backslashes, double
// quotes, < > &, $ and @ (which the front-end library rewrites inside
// expressions), control characters and U+2028/U+2029 as \x or \u escapes.
std::string jsStringBody(std::string_view s);
// The whole literal: '...'.
std::string jsString(std::string_view s);

// A JSON string literal, "..." with < > & U+2028 U+2029 escaped as \u
// sequences, so the literal is also safe inside a script or an attribute.
std::string jsonString(std::string_view s);

}  // namespace movantra::web
