/*
 * Builds the manual-backup view from stored settings, counts and a given time, and holds the date
 * and size helpers it needs. Setting values arrive as text: valueOf fetches them, then wholeNumber
 * or parseRFC3339 reads them strictly and returns nothing for malformed input. Times are compared
 * as UTC instants and shown in local time. No state is shared, so the result depends on the
 * arguments and the local time zone.
 */
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "features/settingspage/pages/pages.hpp"

namespace movantra::features::settingspage {
namespace {

// Reads exactly n digits and no sign. The length is checked before any character is read; use out
// only after true, since a failure may leave it unset or partial.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string localMinute(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The whole text must be a number: "14d", " 14" and a lone sign are refused. The limit is tested
// before multiplying, so v * 10 + 9 cannot overflow; the few values just below INT64_MAX are
// refused too.
std::optional<int64_t> wholeNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  const bool neg = s[0] == '-';
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9' || v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

std::string valueOf(const Settings& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

// The shortest valid form, "2024-01-01T00:00:00Z", has 20 characters, and that length is checked
// before single positions are indexed.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t i = 19;
  int64_t micros = 0;
  // Digits fill microseconds from the left: ".25" gives 200000 + 50000. From the seventh digit
  // scale is 0, so further digits are accepted but add nothing.
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    int64_t scale = 100000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      micros += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // Catches what the range check lets through, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00.
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + microseconds(micros) - minutes(offset);
  return time_point_cast<system_clock::duration>(t);
}

// 1536 gives "1.5 KB". Even the largest int64_t takes five steps, so the index stays within the
// six letters.
std::string HumanizeBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  int steps = 0;
  for (int64_t q = n / 1024; q >= 1024; q /= 1024) ++steps;
  double divisor = 1024.0;
  for (int i = 0; i < steps; ++i) divisor *= 1024.0;
  return fmt::format("{:.1f} {}B", double(n) / divisor, "KMGTPE"[steps]);
}

ManualBackupView buildManualBackupView(const Settings& values, int64_t cars, int64_t entries, int64_t dbBytes,
                                       std::chrono::system_clock::time_point now) {
  ManualBackupView v;
  v.Cars = cars;
  v.Entries = entries;
  if (dbBytes >= 0) v.DBSize = HumanizeBytes(dbBytes);
  int64_t threshold = 14;
  // A missing, unreadable or smaller value than 1 keeps the 14 days.
  if (auto n = wholeNumber(valueOf(values, "backup_reminder_days")); n && *n >= 1) threshold = *n;

  const std::string last = valueOf(values, "backup_last_download_at");
  if (last.empty()) {
    v.Nudge = true;
    // -1 marks that no download was ever recorded.
    v.NudgeDays = -1;
  } else if (auto t = parseRFC3339(last)) {
    v.HasLastDownload = true;
    v.LastDownloadAt = localMinute(*t);
    // Only full days count: 335 hours give 13, 336 give 14 and reach the default threshold.
    v.NudgeDays = std::chrono::duration_cast<std::chrono::hours>(now - *t).count() / 24;
    v.Nudge = v.NudgeDays >= threshold;
  }
  const std::string checked = valueOf(values, "backup_last_integrity_at");
  if (auto t = checked.empty() ? std::nullopt : parseRFC3339(checked)) {
    v.HasIntegrity = true;
    v.IntegrityAt = localMinute(*t);
    v.IntegrityOK = valueOf(values, "backup_last_integrity_ok") == "true";
  }
  return v;
}

}  // namespace movantra::features::settingspage
