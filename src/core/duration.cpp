/*
 * Parsing adds up number-and-unit pairs as an unsigned nanosecond count and applies the sign last;
 * formatting takes the magnitude first and puts the sign back at the end. Working unsigned lets
 * both reach the most negative Duration, whose magnitude is one more than INT64_MAX.
 */
#include "core/duration.hpp"

#include <cstdlib>

namespace movantra {
namespace {

constexpr uint64_t kNs = 1, kUs = 1000 * kNs, kMs = 1000 * kUs, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;

}  // namespace

std::optional<Duration> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    // integer part
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The bound leaves room for whichever digit comes next. The loop still runs to the end of
      // the digits, and the number is refused afterwards.
      if (whole > (UINT64_MAX - 9) / 10) overflow = true;
      whole = whole * 10 + uint64_t(s[i] - '0');
      ++i;
    }
    bool haveWhole = i > 0;
    if (overflow) return std::nullopt;
    s.remove_prefix(i);
    // fraction
    uint64_t frac = 0;
    double scale = 1;
    bool haveFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        // Fraction digits that no longer fit are consumed but ignored, so a very long fraction
        // loses precision instead of failing.
        if (frac <= (UINT64_MAX - 9) / 10) {
          frac = frac * 10 + uint64_t(s[j] - '0');
          scale *= 10;
        }
        ++j;
      }
      haveFrac = j > 0;
      s.remove_prefix(j);
    }
    if (!haveWhole && !haveFrac) return std::nullopt;
    // unit
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t mult;
    if (unit == "ns") mult = kNs;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = kUs;
    else if (unit == "ms") mult = kMs;
    else if (unit == "s") mult = kS;
    else if (unit == "m") mult = kM;
    else if (unit == "h") mult = kH;
    else return std::nullopt;
    // Dividing the limit instead of multiplying first keeps whole * mult from wrapping.
    if (whole > (uint64_t(1) << 63) / mult) return std::nullopt;
    uint64_t v = whole * mult;
    // For "1.5s", frac is 5 and scale is 10, so 5 * (1e9 / 10) adds 500000000 ns to the whole
    // second.
    if (haveFrac) v += uint64_t(double(frac) * (double(mult) / scale));
    total += v;
    if (total > (uint64_t(1) << 63)) return std::nullopt;
  }
  if (!neg && total > uint64_t(INT64_MAX)) return std::nullopt;
  // A magnitude of 2^63 does not fit in int64_t, so one is taken off before negating and again
  // after. "-0s" still comes out as 0.
  int64_t signedTotal = neg ? -int64_t(total - 1) - 1 : int64_t(total);
  return Duration(signedTotal);
}

std::string formatDuration(Duration d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Adding one before negating avoids overflow on INT64_MIN, which has no positive counterpart.
  uint64_t u = neg ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
  std::string out;
  auto fracStr = [](uint64_t val, uint64_t unit) {
    std::string s = std::to_string(val / unit);
    uint64_t rest = val % unit;
    if (rest) {
      std::string f;
      // Digits are taken from the highest place down, so leading zeros survive: 1050 ns has rest
      // 50, giving "050", trimmed to "05" and printed as 1.05µs.
      for (uint64_t div = unit / 10; div >= 1; div /= 10) {
        f += char('0' + (rest / div) % 10);
        if (div == 1) break;
      }
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (u < kS) {
    if (u < kUs) out = std::to_string(u) + "ns";
    else if (u < kMs) out = fracStr(u, kUs) + "\xC2\xB5s";
    else out = fracStr(u, kMs) + "ms";
  } else {
    uint64_t h = u / kH;
    uint64_t m = (u % kH) / kM;
    uint64_t sec = u % kM;
    if (h) out += std::to_string(h) + "h";
    // Minutes appear even when zero once there are hours; sec keeps the sub-second part for
    // fracStr.
    if (h || m) out += std::to_string(m) + "m";
    out += fracStr(sec, kS) + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace movantra
