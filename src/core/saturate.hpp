#pragma once
// Kilometre counts and sums of them in whole numbers that cannot overflow:
// a result past the range of int64_t stops at its end. Odometer readings are
// taken as typed, so a sum or difference over several of them may leave the
// range of the type.
#include <cmath>
#include <cstdint>
#include <limits>

namespace movantra {

inline std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

inline std::int64_t subSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// A whole number of a double, held to the range of int64_t (NaN gives 0).
inline std::int64_t toInt64Saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace movantra
