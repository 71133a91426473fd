#pragma once
// Swiss number and date formatting: an apostrophe between thousands, a point
// before the decimals, dates as day.month.year. English uses the comma between
// thousands and ISO dates. Callers add "CHF", units and signs themselves.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"

namespace movantra::i18n {

class Formatter {
 public:
  Formatter() : loc_(kDefaultLocale) {}
  explicit Formatter(std::string_view locale) : loc_(locale) {}
  const Locale& locale() const { return loc_; }

  // The amount grouped, rounded half away from zero to decimals places; "–"
  // for NaN and infinity.
  std::string CHF(double amount, int decimals) const;
  // Grouped integer.
  std::string Int(int64_t n) const;
  // Plain decimal text with exactly decimals places (ties to even), never
  // grouped; "–" for NaN and infinity.
  std::string Float(double x, int decimals) const;
  // Dates and times as the value carries them; nothing is converted.
  std::string Date(std::chrono::year_month_day d) const;
  std::string Date(std::chrono::local_seconds t) const;
  std::string DateTime(std::chrono::local_seconds t) const;
  std::string MonthYear(std::chrono::year_month_day d) const;
  std::string MonthYear(std::chrono::local_seconds t) const;

 private:
  bool english() const { return loc_ == "en"; }
  Locale loc_;
};

// The Formatter for the language of the request's Localizer (German when none).
Formatter FormatterFromCtx(const http::Request& req);

// The digits of n with sep between groups of three: 1234567 -> 1'234'567.
std::string groupDigits(int64_t n, char sep);

}  // namespace movantra::i18n
