/*
 * Checks how statements are timed, counted, logged and shortened, and how pool statistics are
 * exported. Most tests feed recordStatement made-up durations; one runs real SQL through a pool.
 * The metrics registry belongs to the whole process and keeps its values between tests, so the
 * counter and histogram checks compare with a reading taken beforehand. The slow-query threshold
 * is shared in the same way, which is why tests change it only through the Threshold guard.
 */
#include "db/querymetrics.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/db.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "metrics/metrics.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

auto& registry() { return metrics::Registry::process(); }
double slowCount(const char* op) {
  return registry().counter("rur_odo_db_slow_queries_total", "", {"op"})->value({op});
}
uint64_t observed(const char* op) {
  return registry().histogram("rur_odo_db_query_duration_seconds", "", {"op"})->count({op});
}

// Puts the process threshold back after a test changed it.
struct Threshold {
  // Initialised before the constructor body runs, so it holds the old value and not the one being
  // set.
  Duration saved = slowQueryThreshold();
  explicit Threshold(Duration d) { setSlowQueryThreshold(d); }
  ~Threshold() { setSlowQueryThreshold(saved); }
};

TEST(QueryMetrics, ThresholdFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    Duration want;
  };
  // The whole text must be one integer, with an optional sign; anything else gives the default of
  // 100ms. So "5ms" is not read as 5, and the twenty-digit number, too large for 64 bits, falls
  // back as well. Zero and negative values are passed on.
  for (const auto& c : std::vector<Case>{{std::nullopt, 100ms},
                                         {"", 100ms},
                                         {"250", 250ms},
                                         {"+5", 5ms},
                                         {"0", 0ms},
                                         {"-3", -3ms},
                                         {"abc", 100ms},
                                         {"1.5", 100ms},
                                         {" 5", 100ms},
                                         {"5ms", 100ms},
                                         {"99999999999999999999", 100ms}}) {
    // Answers for one variable only, so looking up another name would give the default and fail
    // the "250" row.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "MOVANTRA_SLOW_QUERY_MS") return c.value;
      return std::nullopt;
    };
    EXPECT_EQ(slowQueryThresholdFrom(env), c.want) << (c.value ? *c.value : "<unset>");
  }
}

TEST(QueryMetrics, SlowAtOrAboveTheThresholdIsCountedAndLogged) {
  Threshold t(100ms);
  LogCapture logs;
  const double before = slowCount("query");
  const uint64_t seen = observed("query");
  recordStatement(Op::Query, "SELECT 1", 150ms);
  recordStatement(Op::Query, "SELECT 2", 99ms);
  recordStatement(Op::Query, "SELECT\n    3\n\tFROM   t  ", 100ms);
  // 150ms and exactly 100ms count as slow, 99ms does not, yet all three enter the histogram.
  EXPECT_EQ(slowCount("query") - before, 2);
  EXPECT_EQ(observed("query") - seen, 3u);
  auto slow = logs.withMessage("slow db query");
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].level, log::Level::Warn);
  EXPECT_EQ(LogCapture::attr(slow[0], "op"), "query");
  EXPECT_EQ(LogCapture::attr(slow[0], "duration_ms"), "150");
  EXPECT_EQ(LogCapture::attr(slow[0], "query"), "SELECT 1");
  EXPECT_EQ(LogCapture::attr(slow[1], "query"), "SELECT 3 FROM t");
  // 102.5ms is logged as 102.
  recordStatement(Op::Exec, "UPDATE t", 2500us + 100ms);
  EXPECT_EQ(LogCapture::attr(logs.withMessage("slow db query").back(), "duration_ms"), "102") << "rounded down";
}

TEST(QueryMetrics, ZeroSwitchesTheSlowCheckOffButNotTheHistogram) {
  // Compared as plain limits, zero and -5ms would make every statement slow, so both have to be
  // treated as off.
  for (Duration off : {Duration(0), Duration(-5ms)}) {
    Threshold t(off);
    LogCapture logs;
    const double before = slowCount("exec");
    const uint64_t seen = observed("exec");
    recordStatement(Op::Exec, "DELETE FROM t", 10s);
    EXPECT_EQ(slowCount("exec"), before);
    EXPECT_EQ(observed("exec") - seen, 1u);
    EXPECT_TRUE(logs.withMessage("slow db query").empty());
  }
}

TEST(QueryMetrics, LongStatementsAreCutForTheLog) {
  std::string sql = "SELECT '" + std::string(1000, 'x') + "'";
  auto n = normalizeQuery(sql);
  // The statement has 1009 characters; the first 300 are kept and the ellipsis comes on top.
  EXPECT_EQ(n, sql.substr(0, 300) + "…");
  EXPECT_EQ(normalizeQuery("  a \r\n\t b  "), "a b");
  // Exactly 300 characters is still within the limit and gets no ellipsis.
  EXPECT_EQ(normalizeQuery(std::string(300, 'y')), std::string(300, 'y'));
}

TEST(QueryMetrics, RealStatementsAreMeasuredEvenWhenTheyFail) {
  movantra::testing::TempDir dir;
  auto db = Open(dir.file("m.db"), {}).value();
  Threshold t(1ms);
  LogCapture logs;
  // Read after Open, whose own statements would otherwise be able to change the difference.
  const uint64_t execs = observed("exec");
  EXPECT_FALSE(db->exec("INSERT INTO missing VALUES (1)"));
  EXPECT_EQ(observed("exec") - execs, 1u) << "a failing statement is recorded";

  // A statement that takes a while in SQLite itself: the first step is part
  // of the measured time of a query.
  auto rows = db->query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)\n"
      "SELECT count(*) FROM n");
  ASSERT_TRUE(rows);
  auto slow = logs.withMessage("slow db query");
  // Relies on counting 300000 recursive rows taking at least the 1ms threshold.
  ASSERT_FALSE(slow.empty());
  EXPECT_EQ(LogCapture::attr(slow.back(), "op"), "query");
  EXPECT_TRUE(LogCapture::attr(slow.back(), "query").starts_with("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"));
  EXPECT_EQ(LogCapture::attr(slow.back(), "query").find('\n'), std::string::npos);
}

TEST(QueryMetrics, PoolStatisticsRegisterOncePerName) {
  movantra::testing::TempDir dir;
  // The writer comes first because it creates the file, which OpenReader does not do.
  auto writer = Open(dir.file("s.db"), {}).value();
  auto reader = OpenReader(dir.file("s.db")).value();
  RegisterStats(*writer, "local");
  RegisterStats(*reader, "local");  // ignored: the first registration wins
  RegisterStats(*reader, "local_reader");
  auto text = registry().text();
  // The writer pool has one connection; had the second registration won, the reader's limit would
  // stand here.
  EXPECT_NE(text.find("rur_odo_db_pool_max_open_connections{db_name=\"local\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rur_odo_db_pool_open_connections{db_name=\"local\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("rur_odo_db_pool_max_open_connections{db_name=\"local_reader\"} " +
                      std::to_string(reader->maxOpen()) + "\n"),
            std::string::npos);
  for (const auto& name : registry().names()) EXPECT_TRUE(name.starts_with("rur_odo_")) << name;
  // Counts how often the series occurs in the text, as a repeated registration could export it
  // twice. Each search starts one character past the last match, or it would find the same one
  // forever.
  size_t series = 0;
  for (size_t at = 0; (at = text.find("rur_odo_db_pool_idle_connections{db_name=\"local\"}", at)) != std::string::npos;
       ++at)
    ++series;
  EXPECT_EQ(series, 1u);
  // Destroys the pool while its statistics are still registered.
  writer.reset();
  EXPECT_NE(registry().text().find("rur_odo_db_pool_open_connections{db_name=\"local\"} 0\n"), std::string::npos)
      << "a closed pool reads as empty, never as freed memory";
}

}  // namespace
}  // namespace movantra::db
