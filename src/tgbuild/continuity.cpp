/*
 * Checks a series of census snapshots for gaps and jumps that point to a data problem rather than
 * to real change in the vehicle stock. CheckCensusContinuity reads the per-snapshot totals in date
 * order, and censusIssues tests them for missing dates, a low share of passenger cars, large moves
 * between neighbours and a break where the source family changes. The findings are gathered into
 * one error, so a single run shows them all.
 */
#include "tgbuild/continuity.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "tgbuild/bulkdb.hpp"

namespace movantra::tgbuild {

namespace {

// The floor is a fraction of all rows, while the boundary limit is in percentage points.
constexpr double kScopeFloor = 0.3;
constexpr double kBoundaryMaxPP = 3;

struct CensusStep {
  std::string from, to;
  double pct = 0;
  int months = 0;
};

// Accepts YYYYMMDD with a real calendar day: 20240229 passes, 20230229 does not. The digit test
// comes first, so the conversions below cannot fail. On false, year and month may already have
// been changed.
bool parseDate(const std::string& d, int& year, int& month) {
  if (d.size() != 8 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int day = 0;
  std::from_chars(d.data(), d.data() + 4, year);
  std::from_chars(d.data() + 4, d.data() + 6, month);
  std::from_chars(d.data() + 6, d.data() + 8, day);
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

const CensusSnapshotRow* rowOf(const std::vector<CensusSnapshotRow>& rows, const std::string& date) {
  for (const auto& r : rows)
    if (r.Snapshot == date) return &r;
  return nullptr;
}

}  // namespace

std::string ContinuityIssue::String() const { return fmt::format("[{}] {}: {}", Kind, Snapshot, Detail); }

int censusMonths(const std::string& from, const std::string& to) {
  int y1 = 0, m1 = 0, y2 = 0, m2 = 0;
  if (!parseDate(from, y1, m1) || !parseDate(to, y2, m2)) return 0;
  // Days are ignored: 20231231 to 20240331 gives 12 + 3 - 12 = 3. A result of 0 means the same
  // month or an invalid date, and reversed dates give a negative number.
  return (y2 - y1) * 12 + m2 - m1;
}

bool isFamilyBoundary(const std::vector<CensusSnapshotRow>& rows, const std::string& from, const std::string& to) {
  const auto* a = rowOf(rows, from);
  const auto* b = rowOf(rows, to);
  if (!a || !b) return false;
  // Only the change from an archive source to a non-archive one counts, not the reverse. An empty
  // source is unknown and never forms a boundary.
  return a->Source.find("ARCHIV") != std::string::npos && !b->Source.empty() &&
         b->Source.find("ARCHIV") == std::string::npos;
}

std::vector<ContinuityIssue> censusIssues(const std::vector<CensusSnapshotRow>& rows,
                                          const std::vector<std::string>& expected) {
  std::vector<ContinuityIssue> issues;
  std::set<std::string> have;
  for (const auto& r : rows) have.insert(r.Snapshot);
  for (const auto& d : expected)
    if (!have.contains(d))
      issues.push_back({"completeness", d, "expected in this run but not ingested (a skipped fetch is not a missing census)"});

  for (const auto& r : rows) {
    if (r.Rows <= 0) {
      issues.push_back({"scope", r.Snapshot, "no rows read at all"});
      // Skips the share below, which would divide by zero.
      continue;
    }
    double share = double(r.Cars) / double(r.Rows);
    if (share < kScopeFloor)
      issues.push_back({"scope", r.Snapshot,
                        fmt::format("passenger cars are {:.1f} % of {} rows (floor {:.0f} %): the kind filter is not "
                                    "matching",
                                    share * 100, r.Rows, kScopeFloor * 100)});
  }

  std::vector<CensusStep> steps;
  // Compares neighbours as they stand, so rows must arrive sorted by date.
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& a = rows[i - 1];
    const auto& b = rows[i];
    // A percentage needs a positive base; without one the pair yields no step at all.
    if (a.Cars <= 0) continue;
    CensusStep s{a.Snapshot, b.Snapshot, 100.0 * double(b.Cars - a.Cars) / double(a.Cars),
                 censusMonths(a.Snapshot, b.Snapshot)};
    // Steps outside 1 to 24 months, including the 0 of an invalid date, are not judged here but
    // still join the list below.
    if (s.months >= 1 && s.months <= 24) {
      // Longer gaps get a wider band. A rise from 100 to 109 cars is +9 %: over 3 months it
      // exceeds 8 and is reported, over 12 months it stays under 12.
      double lo = s.months <= 7 ? -6 : -8;
      double hi = s.months <= 7 ? 8 : 12;
      if (s.pct < lo || s.pct > hi)
        issues.push_back({"step", s.to,
                          fmt::format("passenger cars moved {:+.2f} % over {} month(s) from {} (band {:.0f} … {:+.0f} "
                                      "%); seasonality is ±4 % at most, so this is a scope or parse change",
                                      s.pct, s.months, s.from, lo, hi)});
    }
    steps.push_back(std::move(s));
  }

  // Runs after all steps are known, because a changeover is compared with later steps as well as
  // earlier ones.
  for (const auto& s : steps) {
    if (!isFamilyBoundary(rows, s.from, s.to)) continue;
    std::vector<double> comparable;
    for (const auto& o : steps) {
      // Comparable means another step of the same length in months and, by the next test, the same
      // direction, with zero counted as a rise.
      if (o.to == s.to || o.months != s.months) continue;
      if ((o.pct >= 0) != (s.pct >= 0)) continue;
      comparable.push_back(o.pct);
    }
    // Fewer than three comparable steps are too few for a median, so the changeover goes unjudged.
    if (comparable.size() < 3) continue;
    std::sort(comparable.begin(), comparable.end());
    // With an even count this takes the upper of the two middle values. For 0.9, 1.1, 1.4 and 1.6
    // it is 1.4, so a changeover of +5.2 % lies 3.8 points apart and is reported, although the
    // step band for 3 months would let it pass.
    double median = comparable[comparable.size() / 2];
    double apart = s.pct - median;
    if (apart > kBoundaryMaxPP || apart < -kBoundaryMaxPP)
      issues.push_back({"boundary", s.to,
                        fmt::format("the BEST_ARCHIV→BEST changeover moved {:+.2f} % where comparable steps median "
                                    "{:+.2f} % ({:.1f} pp apart, max {:.0f}): the two families' passenger scope "
                                    "disagrees, and that difference would be read as attrition",
                                    s.pct, median, apart, kBoundaryMaxPP)});
  }
  return issues;
}

Result<std::vector<CensusSnapshotRow>> readCensusSnapshots(const std::string& path) {
  auto db = MOVANTRA_TRY(BulkDB::openReadOnly(path));
  // Dates written as YYYYMMDD sort as text in calendar order, which the step check relies on. A
  // NULL source comes back as "" and so counts as unknown.
  auto st = MOVANTRA_TRY(db.prepare(
      "SELECT snapshot, source, rows_total, cars, cars_mapped, gens FROM census_snapshot ORDER BY snapshot"));
  std::vector<CensusSnapshotRow> rows;
  while (true) {
    auto more = MOVANTRA_TRY(db.next(st));
    if (!more) break;
    CensusSnapshotRow r;
    r.Snapshot = BulkDB::text(st, 0);
    r.Source = BulkDB::text(st, 1);
    r.Rows = sqlite3_column_int64(st, 2);
    r.Cars = sqlite3_column_int64(st, 3);
    r.Mapped = sqlite3_column_int64(st, 4);
    r.Gens = sqlite3_column_int64(st, 5);
    rows.push_back(std::move(r));
  }
  return rows;
}

Result<void> CheckCensusContinuity(const std::string& path, const std::vector<std::string>& expected) {
  auto rows = MOVANTRA_TRY(readCensusSnapshots(path));
  auto issues = censusIssues(rows, expected);
  if (issues.empty()) return ok();
  std::string msg = fmt::format("census continuity: {} issue(s) across {} snapshot(s)", issues.size(), rows.size());
  for (const auto& i : issues) msg += "\n  " + i.String();
  return fail("{}", msg);
}

}  // namespace movantra::tgbuild
