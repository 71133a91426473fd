#pragma once
// Reading JSON that comes from outside the program (request bodies, protocol
// messages, stored documents a restore may have brought) with a bound on its
// nesting, and writing any value without recursion.
//
// The parser itself keeps its own stack, but copying, comparing and writing a
// parsed value recurse once per level: a text nested 100,000 deep would end
// the process on a connection thread's stack. readJSON refuses such a text
// before any value is built, whatever the request's content type says and
// with or without a leading byte-order mark.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace movantra {

// Deepest nesting of arrays and objects accepted from outside; far above
// anything a page or a client sends.
inline constexpr int kMaxJSONDepth = 64;

// True when no array or object in text nests deeper than maxDepth (brackets
// inside strings do not count). The text need not be valid JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJSONDepth);

// True when the parser would read text as an array or object: its first
// character after an optional UTF-8 byte-order mark and white space opens one.
bool startsLikeJSONContainer(std::string_view text);

// As nlohmann's parse without exceptions: an invalid text gives a discarded
// value, and so does a text nested deeper than kMaxJSONDepth (tooDeep, when
// given, tells which).
nlohmann::json readJSON(std::string_view text, bool* tooDeep = nullptr);
nlohmann::ordered_json readOrderedJSON(std::string_view text, bool* tooDeep = nullptr);

// The compact text of a value, as dump() writes it, but without recursion, so
// that a value of any depth can be written. Invalid UTF-8 in strings is
// replaced by U+FFFD.
std::string dumpJSON(const nlohmann::json& value);
std::string dumpJSON(const nlohmann::ordered_json& value);

}  // namespace movantra
