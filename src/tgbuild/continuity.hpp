#pragma once
// The continuity check of a census series in a freshly built rarity.db: a
// census read incompletely, a vehicle-kind filter that stopped matching, or
// a scope difference between the older and the newer family of census
// files shows up as a sudden gain or loss of cars, which would otherwise be
// read as attrition.
//
//   if (auto r = CheckCensusContinuity(path, expectedDates); !r) ...  // one error listing every issue
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgbuild {

// One census_snapshot row.
struct CensusSnapshotRow {
  std::string Snapshot, Source;
  int64_t Rows = 0, Cars = 0, Mapped = 0;
  int64_t Gens = 0;
};

struct ContinuityIssue {
  std::string Kind;  // completeness, scope, step, boundary
  std::string Snapshot;
  std::string Detail;
  // "[kind] snapshot: detail".
  std::string String() const;
};

// The issues of snapshot rows in date order against the dates a run
// expected: missing dates, then scope, then steps, then the boundary
// between the two file families.
std::vector<ContinuityIssue> censusIssues(const std::vector<CensusSnapshotRow>& rows,
                                          const std::vector<std::string>& expected);

// The step from..to goes from an "ARCHIV" file to a newer one.
bool isFamilyBoundary(const std::vector<CensusSnapshotRow>& rows, const std::string& from, const std::string& to);

// Calendar months between two YYYYMMDD dates, days ignored; 0 when either
// does not parse.
int censusMonths(const std::string& from, const std::string& to);

// The census_snapshot rows of a rarity.db, ordered by date.
Result<std::vector<CensusSnapshotRow>> readCensusSnapshots(const std::string& path);

Result<void> CheckCensusContinuity(const std::string& path, const std::vector<std::string>& expected);

}  // namespace movantra::tgbuild
