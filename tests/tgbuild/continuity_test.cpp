/*
 * Checks the rules that judge whether a series of census snapshots hangs together. censusIssues
 * compares the snapshot rows with the expected dates, the share of cars in each row count and the
 * change from one snapshot to the next, and returns a list of issues. The table test looks at
 * kinds and order, then at the wording with its numbers. Two helpers, for the file family and the
 * month distance, are tested alone, and the last test reads the rows from a SQLite file and gets
 * the issues as one error.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "support.hpp"
#include "tgbuild/continuity.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;

// Without a row count the rows are twice the cars, a share of 50 % that stays clear of the 30 %
// floor. Cases about steps therefore raise no scope issue by accident.
CensusSnapshotRow snap(std::string date, int64_t cars, std::string source = "BEST", int64_t rows = -1) {
  return {std::move(date), std::move(source), rows < 0 ? cars * 2 : rows, cars, cars, 10};
}

// "kind snapshot" of each issue, in order.
std::vector<std::string> kindsOf(const std::vector<ContinuityIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.Kind + " " + i.Snapshot);
  return out;
}

TEST(CensusContinuity, IssueTable) {
  using S = std::vector<std::string>;
  // Six-month declines of −2.5, −2 and −1 % among the older files, then the
  // changeover to the newer family.
  auto series = [](int64_t last) {
    // The three older steps have a median of -2 %. A last value of 172162 after 189189 is -9.00 %,
    // 7 points away from it, and 185405 is -2.00 %, right on it.
    return std::vector<CensusSnapshotRow>{snap("20200101", 200000, "BEST_ARCHIV-20200101.txt"),
                                          snap("20200701", 195000, "BEST_ARCHIV-20200701.txt"),
                                          snap("20210101", 191100, "BEST_ARCHIV-20210101.txt"),
                                          snap("20210701", 189189, "BEST_ARCHIV-20210701.txt"),
                                          snap("20220101", last, "BEST-20220101.txt")};
  };
  auto twoComparable = series(172162);
  // Dropping the oldest snapshot leaves two older steps, -2 and -1 %. That is too few for a median
  // to compare with, so the boundary issue disappears while the step issue remains.
  twoComparable.erase(twoComparable.begin());
  struct Case {
    const char* name;
    std::vector<CensusSnapshotRow> rows;
    S expected, issues;
  };
  // The limits themselves pass: 300 of 1,000 cars is exactly 30 %, and 10000 to 9400 is exactly -6
  // %, while 9399 is reported. Longer steps have a wider band, from -8 to +12 % at twelve months,
  // and a 30-month step is left alone even at -80 %. Zero rows count as a scope issue, not as a
  // division to skip. Where a case has several issues, completeness comes before scope and step
  // before boundary.
  const Case cases[] = {
      {"a missing expected date", {snap("20240101", 500)}, {"20240101", "20240701"}, {"completeness 20240701"}},
      {"299 cars of 1,000 rows", {snap("20240101", 299, "BEST", 1000)}, {}, {"scope 20240101"}},
      {"300 cars of 1,000 rows", {snap("20240101", 300, "BEST", 1000)}, {}, {}},
      {"no rows at all", {snap("20240101", 0, "BEST", 0)}, {}, {"scope 20240101"}},
      {"-6.00 % over six months", {snap("20240101", 10000), snap("20240701", 9400)}, {}, {}},
      {"-6.01 % over six months", {snap("20240101", 10000), snap("20240701", 9399)}, {}, {"step 20240701"}},
      {"+8 % over seven months", {snap("20240101", 10000), snap("20240801", 10800)}, {}, {}},
      {"+12 % over twelve months", {snap("20240101", 10000), snap("20250101", 11200)}, {}, {}},
      {"-8.5 % over twelve months", {snap("20240101", 10000), snap("20250101", 9150)}, {}, {"step 20250101"}},
      {"a 30-month step is not judged", {snap("20200101", 10000), snap("20220701", 2000)}, {}, {}},
      {"a step from no cars is none", {snap("20240101", 0, "BEST", 10), snap("20240701", 9000)}, {}, {"scope 20240101"}},
      {"undated steps are not judged", {snap("2024", 10000), snap("2025", 1000)}, {}, {}},
      {"boundary -9 % against -2.5, -2, -1", series(172162), {}, {"step 20220101", "boundary 20220101"}},
      {"boundary within 3 points of the median", series(185405), {}, {}},
      {"boundary against only two steps", twoComparable, {}, {"step 20220101"}},
      {"a single snapshot", {snap("20240101", 100, "BEST", 1000)}, {"20240101", "20250101"},
       {"completeness 20250101", "scope 20240101"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kindsOf(censusIssues(c.rows, c.expected)), c.issues) << c.name;

  auto issues = censusIssues(series(172162), {});
  // Stops the test here if the count is wrong, since the next checks index both elements.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].String(),
            "[step] 20220101: passenger cars moved -9.00 % over 6 month(s) from 20210701 (band -6 … +8 %); "
            "seasonality is ±4 % at most, so this is a scope or parse change");
  EXPECT_EQ(issues[1].Detail,
            "the BEST_ARCHIV→BEST changeover moved -9.00 % where comparable steps median -2.00 % (-7.0 pp apart, max "
            "3): the two families' passenger scope disagrees, and that difference would be read as attrition");
  EXPECT_EQ(censusIssues({snap("20240101", 299, "BEST", 1000)}, {})[0].Detail,
            "passenger cars are 29.9 % of 1000 rows (floor 30 %): the kind filter is not matching");
  // Twelve months select the wider band in the text as well, and a rise is printed with its plus
  // sign: 1000 to 9000 is +800.00 %.
  EXPECT_EQ(censusIssues({snap("20240101", 1000), snap("20250101", 9000)}, {})[0].Detail,
            "passenger cars moved +800.00 % over 12 month(s) from 20240101 (band -8 … +12 %); seasonality is ±4 % at "
            "most, so this is a scope or parse change");
}

// The family is the part of the source name before the dash, so BEST_ARCHIV-2.txt to BEST-3.txt is
// a changeover. An empty source or a date without a row gives false rather than an error.
TEST(CensusContinuity, FamilyBoundaryAndMonths) {
  std::vector<CensusSnapshotRow> rows = {snap("20200101", 1, "BEST_ARCHIV-1.txt"), snap("20200701", 1, "BEST_ARCHIV-2.txt"),
                                         snap("20210101", 1, "BEST-3.txt"), snap("20210701", 1, ""),
                                         snap("20220101", 1, "BEST-5.txt")};
  EXPECT_FALSE(isFamilyBoundary(rows, "20200101", "20200701")) << "same family";
  EXPECT_TRUE(isFamilyBoundary(rows, "20200701", "20210101"));
  EXPECT_FALSE(isFamilyBoundary(rows, "20210101", "20220101"));
  EXPECT_FALSE(isFamilyBoundary(rows, "20200701", "20210701")) << "a later row without a source";
  EXPECT_FALSE(isFamilyBoundary(rows, "20200701", "20300101")) << "no such row";
  // Only year and month count, so a single day across the month end is already 1.
  EXPECT_EQ(censusMonths("20240131", "20240201"), 1);
  // Twelve months for the year change from 2023 back to 2022 and one more for December to January
  // make 13.
  EXPECT_EQ(censusMonths("20221201", "20240101"), 13);
  EXPECT_EQ(censusMonths("20240101", "20240230"), 0);
  // A date with dashes is not in the eight-digit form and gives 0, although the two months lie six
  // apart.
  EXPECT_EQ(censusMonths("2024-01-01", "20240701"), 0);
}

TEST(CensusContinuity, ReadsTheFileAndListsEveryIssue) {
  TempDir dir;
  const auto path = dir.file("rarity.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE census_snapshot (snapshot TEXT PRIMARY KEY, source TEXT, rows_total INTEGER, "
                         "cars INTEGER, cars_mapped INTEGER, gens INTEGER, status_json TEXT, unmapped_json TEXT);"
                         "INSERT INTO census_snapshot VALUES ('20240101', 'BEST-20240101.txt', 1000, 600, 500, 3, '{}', "
                         "'{}')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The connection is closed before the check opens the file by path. The row has 600 cars in
  // 1000, so its share raises no issue and only the expected dates decide.
  sqlite3_close(db);
  EXPECT_TRUE(CheckCensusContinuity(path, {"20240101"}));
  auto r = CheckCensusContinuity(path, {"20240101", "20240701"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "census continuity: 1 issue(s) across 1 snapshot(s)\n  [completeness] 20240701: expected in this run but not "
            "ingested (a skipped fetch is not a missing census)");
  // A file that is not there is an error even with no dates expected.
  EXPECT_FALSE(CheckCensusContinuity(dir.file("absent.db"), {}));
}

}  // namespace
}  // namespace movantra::tgbuild
