#pragma once
// The writer of the stored JSON columns: the shared byte-exact JSON writer
// (members in the order written, no blanks, shortest round-trip numbers,
// <, >, &, U+2028 and U+2029 escaped), with a number that is not finite
// written as 0 so a column always holds valid JSON.
#include <string>
#include <string_view>

#include "core/gojson.hpp"

namespace movantra::model {

class GoJsonWriter : public gojson::Writer {
 public:
  GoJsonWriter() : gojson::Writer(gojson::NonFinite::Zero) {}
};

// The number and string forms on their own.
void appendGoFloat(std::string& out, double v);
inline void appendGoString(std::string& out, std::string_view s) { gojson::appendString(out, s); }

}  // namespace movantra::model
