/*
 * Checks how amounts, whole numbers, plain decimals and dates are written for each language.
 * English has its own separators and date order, while the other languages, unknown ones included,
 * share the Swiss form. A formatter is built from a language code or taken from the localizer a
 * request carries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "http/http.hpp"
#include "i18n/format.hpp"

using namespace movantra;
using namespace movantra::i18n;
using namespace std::chrono;

TEST(Formatter, CHF) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* loc;
    double amount;
    // A negative count is treated as zero decimals: 999 with -1 gives "999".
    int decimals;
    const char* want;
  } cases[] = {
      {"de", 1234.5, 2, "1'234.50"},
      {"de", 1234.5, 0, "1'235"},
      {"en", -1234.567, 2, "-1,234.57"},
      {"fr", 1000000, 0, "1'000'000"},
      {"de", -0.5, 2, "-0.50"},
      {"de", -0.004, 2, "0.00"},
      {"de", -0.005, 2, "-0.01"},
      {"de", 12.345, 1, "12.3"},
      {"de", 0.5, 0, "1"},
      {"de", -999.5, 0, "-1'000"},
      {"de", 2.5, 0, "3"},
      {"de", -2.5, 0, "-3"},
      {"de", 1.005, 2, "1.00"},
      {"de", 999.995, 2, "1'000.00"},
      {"it", 999, -1, "999"},
      {"de", nan, 2, "–"},
      {"en", inf, 0, "–"},
      {"de", -inf, 3, "–"},
      {"de", 1e20, 0, "100'000'000'000'000'000'000"},
  };
  // Ties round away from zero, so 2.5 gives 3 and -2.5 gives -3. What counts is the stored double:
  // 1.005 lies just below the tie and gives "1.00". A result of zero loses its minus sign, and
  // values that are not finite print a dash.
  for (const auto& c : cases)
    EXPECT_EQ(Formatter(c.loc).CHF(c.amount, c.decimals), c.want) << c.loc << " " << c.amount << "/" << c.decimals;
}

TEST(Formatter, IntAndFloat) {
  EXPECT_EQ(Formatter("de").Int(25000), "25'000");
  EXPECT_EQ(Formatter("en").Int(25000), "25,000");
  EXPECT_EQ(Formatter("de").Int(999), "999");
  EXPECT_EQ(Formatter("de").Int(0), "0");
  EXPECT_EQ(Formatter("de").Int(-1234), "-1'234");
  // The smallest int64_t has no positive counterpart in its type, so simply negating it before
  // grouping would overflow.
  EXPECT_EQ(Formatter("de").Int(std::numeric_limits<int64_t>::min()), "-9'223'372'036'854'775'808");
  EXPECT_EQ(groupDigits(1234567, '\''), "1'234'567");

  for (auto loc : {"de", "fr", "it", "en"}) {
    Formatter f(loc);
    EXPECT_EQ(f.Float(1234.5678, 2), "1234.57");
    EXPECT_EQ(f.Float(1234567.891, 1), "1234567.9");
    // Float differs from CHF: exact ties go to the even digit, so 2.5 gives 2, a rounded zero
    // keeps its minus sign, and no language groups the digits.
    EXPECT_EQ(f.Float(2.5, 0), "2");
    EXPECT_EQ(f.Float(0.125, 2), "0.12");
    EXPECT_EQ(f.Float(-0.001, 2), "-0.00");
    EXPECT_EQ(f.Float(std::nan(""), 2), "–");
  }
}

TEST(Formatter, Dates) {
  year_month_day d = 2026y / March / 7;
  // A local time carries no zone, so the hour is printed as given, without conversion.
  local_seconds t = local_days{d} + 9h + 5min;
  EXPECT_EQ(Formatter("de").Date(d), "07.03.2026");
  EXPECT_EQ(Formatter("en").Date(d), "2026-03-07");
  EXPECT_EQ(Formatter("de").Date(t), "07.03.2026");
  EXPECT_EQ(Formatter("de").DateTime(t), "07.03.2026 09:05");
  EXPECT_EQ(Formatter("en").DateTime(t), "2026-03-07 09:05");
  // Seconds are cut, not rounded; rounding would move this time into the next day.
  EXPECT_EQ(Formatter("de").DateTime(local_days{d} + 23h + 59min + 59s), "07.03.2026 23:59");
  EXPECT_EQ(Formatter("it").MonthYear(d), "03.2026");
  EXPECT_EQ(Formatter("en").MonthYear(t), "2026-03");
}

TEST(Formatter, SwissLanguagesAgreeAndContextDefaultsToGerman) {
  for (auto loc : {"fr", "it", "xx"}) {
    Formatter f(loc), de("de");
    EXPECT_EQ(f.CHF(-98765.432, 2), de.CHF(-98765.432, 2));
    EXPECT_EQ(f.Int(1234567), de.Int(1234567));
    EXPECT_EQ(f.Date(2026y / December / 31), de.Date(2026y / December / 31));
  }
  // A request without a localizer formats as German until one is attached.
  http::Request req;
  EXPECT_EQ(FormatterFromCtx(req).CHF(1234.5, 2), "1'234.50");
  WithLocalizer(req, NewLocalizer("en"));
  EXPECT_EQ(FormatterFromCtx(req).CHF(1234.5, 2), "1,234.50");
}
