/*
 * Writes amounts, numbers and dates as text in one of two styles, chosen by whether the
 * formatter's locale is English. Amounts and integers go through groupText for their separators.
 * Dates are first split into plain fields, and the local_seconds overloads of Date and MonthYear
 * cut the time off and hand over to the calendar-date ones.
 */
#include "i18n/format.hpp"

#include <cmath>

#include <fmt/format.h>

namespace movantra::i18n {

namespace {
constexpr std::string_view kDash = "\xE2\x80\x93";  // en dash

struct Fields {
  int year;
  unsigned month, day, hour, minute;
};

Fields split(std::chrono::local_seconds t) {
  // floor, not truncation, keeps the time of day from going negative before 1970: one second
  // before the epoch is 1969-12-31 23:59.
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{t - days};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
          unsigned(hms.minutes().count())};
}

Fields split(std::chrono::year_month_day d) { return {int(d.year()), unsigned(d.month()), unsigned(d.day()), 0, 0}; }


// Groups a run of decimal digits, with an optional leading "-".
std::string groupText(std::string_view d, char sep) {
  std::string out;
  if (!d.empty() && d[0] == '-') {
    out += '-';
    d.remove_prefix(1);
  }
  for (size_t i = 0; i < d.size(); ++i) {
    // A separator goes before a digit when the digits left, itself included, are a multiple of
    // three: in 1234567 that is before the 2 and the 5. The sign was taken off first, so -123 gets
    // none.
    if (i > 0 && (d.size() - i) % 3 == 0) out += sep;
    out += d[i];
  }
  return out;
}

// The whole number x (already integral) grouped; no "-0".
std::string groupWhole(double x, char sep) {
  if (x == 0) x = 0;  // drops the sign of -0
  return groupText(fmt::format("{:.0f}", x), sep);
}

}  // namespace

std::string groupDigits(int64_t n, char sep) { return groupText(std::to_string(n), sep); }

std::string Formatter::CHF(double amount, int decimals) const {
  if (!std::isfinite(amount)) return std::string(kDash);
  char sep = english() ? ',' : '\'';
  if (decimals <= 0) return groupWhole(std::round(amount), sep);
  double p = std::pow(10.0, decimals);
  // Rounding comes before the split so that a carry reaches the whole part: 1.999 with 2 decimals
  // becomes 2, then "2.00".
  double r = std::round(amount * p) / p;
  double i = std::trunc(r);
  std::string out;
  // groupWhole drops the sign of a zero whole part, so -0.5 gets its minus here. An amount that
  // rounds to zero, such as -0.001, stays "0.00".
  if (r < 0 && i == 0) out += '-';
  out += groupWhole(i, sep);
  // Formatting to the same number of decimals hides the small error of the subtraction; the text
  // from the point on is kept.
  auto frac = fmt::format("{:.{}f}", std::fabs(r - i), decimals);  // "0.50"
  out += frac.substr(frac.find('.'));
  return out;
}

std::string Formatter::Int(int64_t n) const { return groupDigits(n, english() ? ',' : '\''); }

std::string Formatter::Float(double x, int decimals) const {
  if (!std::isfinite(x)) return std::string(kDash);
  // The exact tie 0.125 gives "0.12" here but "0.13" in CHF.
  return fmt::format("{:.{}f}", x, decimals < 0 ? 0 : decimals);
}

std::string Formatter::Date(std::chrono::year_month_day d) const {
  auto f = split(d);
  return english() ? fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day)
                   : fmt::format("{:02}.{:02}.{:04}", f.day, f.month, f.year);
}

std::string Formatter::Date(std::chrono::local_seconds t) const {
  return Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

std::string Formatter::DateTime(std::chrono::local_seconds t) const {
  auto f = split(t);
  return english() ? fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute)
                   : fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", f.day, f.month, f.year, f.hour, f.minute);
}

std::string Formatter::MonthYear(std::chrono::year_month_day d) const {
  auto f = split(d);
  return english() ? fmt::format("{:04}-{:02}", f.year, f.month) : fmt::format("{:02}.{:04}", f.month, f.year);
}

std::string Formatter::MonthYear(std::chrono::local_seconds t) const {
  return MonthYear(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

Formatter FormatterFromCtx(const http::Request& req) { return Formatter(FromCtx(req).locale()); }

}  // namespace movantra::i18n
