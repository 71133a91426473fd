// The manual-backup panel's view and the byte sizes it shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "features/settingspage/pages/pages.hpp"

namespace movantra::features::settingspage {
namespace {

using namespace std::chrono;

// Stamps are stored with an offset but shown in local time, so the zone is fixed to Zurich; tzset
// makes the C library take up the changed variable.
TEST(ManualBackupView, ReminderStampsAndIntegrity) {
  ::setenv("TZ", "Europe/Zurich", 1);
  ::tzset();
  // Noon UTC, which is 13:00 in Zurich, as summer time has not begun by 20 March.
  const auto now = sys_days(year(2026) / 3 / 20) + hours(12);
  // Formats the moment d before now as a UTC stamp. For 14 * 24 - 1 = 335 hours it gives
  // 2026-03-06T13:00:00Z, shown as 14:00 local time.
  auto ago = [&](auto d) {
    std::time_t t = system_clock::to_time_t(system_clock::time_point(now - d));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
  };
  // Days are whole and cut toward zero: 335 hours give 13, and the stamp 119 hours ahead gives -4.
  // With no reminder setting or "abc" the nudge starts at 14 days; 0 and -3 give none, although 13
  // days exceed both. A missing or empty stamp nudges with -1 days, while an unreadable one gives
  // 0 days and no nudge.
  struct Case {
    const char* name;
    Settings values;
    bool nudge;
    int64_t days;
    bool hasLast;
    std::string lastAt;
  } cases[] = {
      {"never", {}, true, -1, false, ""},
      {"empty stamp", {{"backup_last_download_at", ""}}, true, -1, false, ""},
      {"13 d 23 h", {{"backup_last_download_at", ago(hours(14 * 24 - 1))}}, false, 13, true, "2026-03-06 14:00"},
      {"14 d", {{"backup_last_download_at", ago(hours(14 * 24))}}, true, 14, true, "2026-03-06 13:00"},
      {"reminder 0",
       {{"backup_reminder_days", "0"}, {"backup_last_download_at", ago(hours(24 * 13))}},
       false,
       13,
       true,
       "2026-03-07 13:00"},
      {"reminder -3",
       {{"backup_reminder_days", "-3"}, {"backup_last_download_at", ago(hours(24 * 13))}},
       false,
       13,
       true,
       "2026-03-07 13:00"},
      {"reminder abc",
       {{"backup_reminder_days", "abc"}, {"backup_last_download_at", ago(hours(24 * 14))}},
       true,
       14,
       true,
       "2026-03-06 13:00"},
      {"reminder 3",
       {{"backup_reminder_days", "3"}, {"backup_last_download_at", ago(hours(24 * 3))}},
       true,
       3,
       true,
       "2026-03-17 13:00"},
      {"future stamp", {{"backup_last_download_at", "2026-03-25T12:00:00+01:00"}}, false, -4, true, "2026-03-25 12:00"},
      {"unreadable", {{"backup_last_download_at", "yesterday"}}, false, 0, false, ""},
  };
  for (const auto& c : cases) {
    auto v = buildManualBackupView(c.values, 3, 40, 2048, system_clock::time_point(now));
    EXPECT_EQ(v.Nudge, c.nudge) << c.name;
    EXPECT_EQ(v.NudgeDays, c.days) << c.name;
    EXPECT_EQ(v.HasLastDownload, c.hasLast) << c.name;
    EXPECT_EQ(v.LastDownloadAt, c.lastAt) << c.name;
    EXPECT_EQ(v.Cars, 3);
    EXPECT_EQ(v.Entries, 40);
    EXPECT_EQ(v.DBSize, "2.0 KB");
  }

  // Only the exact text "true" counts as passed. A stamp without "T" and zone is not read, and
  // then the result is dropped too, even if it says "true". The July row shows the summer offset:
  // 08:30 UTC becomes 10:30.
  struct Integrity {
    const char* at;
    const char* ok;
    bool has, passed;
    std::string shown;
  } checks[] = {
      {"2026-03-19T08:30:00Z", "true", true, true, "2026-03-19 09:30"},
      {"2026-03-19T08:30:00Z", "TRUE", true, false, "2026-03-19 09:30"},
      {"2026-03-19T08:30:00Z", "1", true, false, "2026-03-19 09:30"},
      {"2026-07-19T08:30:00.25Z", "true", true, true, "2026-07-19 10:30"},
      {"", "true", false, false, ""},
      {"2026-03-19 08:30:00", "true", false, false, ""},
  };
  for (const auto& c : checks) {
    // A size of -1 leaves DBSize empty, whereas HumanizeBytes itself writes negative numbers out
    // in bytes.
    auto v = buildManualBackupView({{"backup_last_integrity_at", c.at}, {"backup_last_integrity_ok", c.ok}}, 0, 0, -1,
                                   system_clock::time_point(now));
    EXPECT_EQ(v.HasIntegrity, c.has) << c.at << " " << c.ok;
    EXPECT_EQ(v.IntegrityOK, c.passed) << c.at << " " << c.ok;
    EXPECT_EQ(v.IntegrityAt, c.shown) << c.at;
    EXPECT_EQ(v.DBSize, "");
  }
}

TEST(HumanizeBytes, UnitOfTheIntegerQuotient) {
  // The unit is chosen before rounding: 1048575 / 1024 is 1023 in integers, so it stays in KB,
  // though 1023.999 is then printed as 1024.0. INT64_MAX likewise lies just under 8 EB and rounds
  // up to it.
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},   {1024, "1.0 KB"},     {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {-5000, "-5000 B"}, {INT64_MAX, "8.0 EB"}};
  for (const auto& c : cases) EXPECT_EQ(HumanizeBytes(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace movantra::features::settingspage
