#pragma once
// A JSON writer whose bytes match the common standard encoder exactly, for
// texts that are hashed or signed (audit chain, signed links): no white
// space; strings with backslash escapes, "<", ">" and "&" as \u003c, \u003e,
// \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD; numbers
// in the shortest form that reads back, in plain notation between 1e-6 and
// 1e21 and exponent notation ("1e-7", "1e+21") outside.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movantra::gojson {

void appendString(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// NaN and infinities have no JSON form; they are written as null.
void appendFloat(std::string& out, double v);

// How a number that is not finite is written: null, or 0 where a column must
// always hold a number.
enum class NonFinite { Null, Zero };

class Writer {
 public:
  explicit Writer(NonFinite nonFinite = NonFinite::Null) : nonFinite_(nonFinite) {}
  // The indented form of the same encoder: every member and element on a
  // line of its own, indented by unit per level, ": " after a key, empty
  // containers as {} and [], no newline after the last closing bracket.
  static Writer indented(std::string unit, NonFinite nonFinite = NonFinite::Null) {
    Writer w(nonFinite);
    w.indent_ = std::move(unit);
    return w;
  }
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& number(double v);
  Writer& integer(int64_t v);
  Writer& boolean(bool b);
  Writer& null();
  // Already encoded JSON, inserted as one value.
  Writer& rawValue(std::string_view json);
  Writer& raw(std::string_view json) { return rawValue(json); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline(size_t depth);
  void close(char bracket);
  NonFinite nonFinite_;
  std::string indent_;  // empty: no white space at all
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// An array of strings, as hashed by the audit chain.
std::string stringArray(const std::vector<std::string>& items);

}  // namespace movantra::gojson
