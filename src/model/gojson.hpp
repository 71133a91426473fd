#pragma once
// A compact JSON writer whose bytes match the encoder that wrote the stored
// JSON columns: members in the order written, no blanks, numbers in their
// shortest round-trip form (integers of floats without a fraction, exponent
// only below 1e-6 or from 1e21 on), and strings with <, >, &, U+2028 and
// U+2029 escaped and invalid UTF-8 replaced by U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movantra::model {

class GoJsonWriter {
 public:
  GoJsonWriter& beginObject();
  GoJsonWriter& endObject();
  GoJsonWriter& beginArray();
  GoJsonWriter& endArray();
  GoJsonWriter& key(std::string_view k);
  GoJsonWriter& string(std::string_view s);
  GoJsonWriter& number(double v);
  GoJsonWriter& integer(int64_t v);
  GoJsonWriter& boolean(bool v);
  GoJsonWriter& null();
  // A value that is already encoded JSON text, written as it stands.
  GoJsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// The number and string forms on their own.
void appendGoFloat(std::string& out, double v);
void appendGoString(std::string& out, std::string_view s);

}  // namespace movantra::model
