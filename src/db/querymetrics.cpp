/*
 * Feeds statement timings and pool figures into the process's metrics registry. recordStatement
 * puts each duration into the histogram and, from the threshold on, also counts and logs the
 * statement; threshold and metrics are process-wide statics built on first use, so nothing needs
 * to be set up beforehand. RegisterStats works the other way round: it stores callbacks that read
 * a pool's figures when a gauge is asked for its value.
 */
#include "db/querymetrics.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "db/db.hpp"
#include "db/pool_state.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"

namespace movantra::db {
namespace {

constexpr Duration kDefaultThreshold = std::chrono::milliseconds(100);

// The environment is read once, on the first call, and later changes to it have no effect. A
// setter that comes first also goes through this initialisation, so its value is not overwritten
// afterwards.
std::atomic<int64_t>& thresholdNs() {
  static std::atomic<int64_t> ns{slowQueryThresholdFrom(processEnv()).count()};
  return ns;
}

struct QueryMetrics {
  std::shared_ptr<metrics::HistogramVec> duration;
  std::shared_ptr<metrics::CounterVec> slow;
};

const QueryMetrics& queryMetrics() {
  static const QueryMetrics m = [] {
    auto& r = metrics::Registry::process();
    return QueryMetrics{
        r.histogram("rur_odo_db_query_duration_seconds",
                    "SQLite statement time by op: query is a read that returns rows, exec a write, "
                    "a table definition or a pragma.",
                    {"op"}),
        r.counter("rur_odo_db_slow_queries_total",
                  "Statements that took at least MOVANTRA_SLOW_QUERY_MS (default 100 ms); each one is "
                  "also logged as a warning with its SQL text.",
                  {"op"}),
    };
  }();
  return m;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

Duration slowQueryThresholdFrom(const EnvLookup& env) {
  auto v = env("MOVANTRA_SLOW_QUERY_MS");
  if (!v || v->empty()) return kDefaultThreshold;
  std::string_view s = *v;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is removed by hand.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used up: "250" passes, while "100ms", "1.5" and a lone "-" fall back to
  // the default.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return kDefaultThreshold;
  if (negative) n = -n;
  // Values past what nanoseconds can hold only mean "very large".
  constexpr int64_t kMaxMs = INT64_MAX / 1'000'000;
  // Without the clamp the conversion to nanoseconds would overflow: 10000000000000 ms becomes
  // 9223372036854 ms, about 292 years.
  if (n > kMaxMs) n = kMaxMs;
  if (n < -kMaxMs) n = -kMaxMs;
  return std::chrono::milliseconds(n);
}

Duration slowQueryThreshold() { return Duration(thresholdNs().load(std::memory_order_relaxed)); }

void setSlowQueryThreshold(Duration d) { thresholdNs().store(d.count(), std::memory_order_relaxed); }

std::string normalizeQuery(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    while (i < sql.size() && isSpace(sql[i])) ++i;
    // Stopping here, before the blank is added, keeps trailing white space out: "  SELECT   1 "
    // gives "SELECT 1".
    if (i == sql.size()) break;
    if (!out.empty()) out += ' ';
    while (i < sql.size() && !isSpace(sql[i])) out += sql[i++];
  }
  if (out.size() > 300) {
    out.resize(300);
    out += "…";
  }
  return out;
}

void recordStatement(Op op, std::string_view sql, Duration d) {
  static const metrics::LabelValues kQuery{"query"}, kExec{"exec"};
  const auto& m = queryMetrics();
  const auto& labels = op == Op::Query ? kQuery : kExec;
  const char* opName = op == Op::Query ? "query" : "exec";
  m.duration->observe(labels, std::chrono::duration<double>(d).count());
  Duration threshold = slowQueryThreshold();
  // A duration equal to the threshold is slow: at 100 ms, 100 ms is logged and 99.9 ms is not. The
  // text is normalised only past this point, so fast statements do not pay for it.
  if (threshold <= Duration::zero() || d < threshold) return;
  m.slow->inc(labels);
  log::Warn("slow db query",
            {{"op", opName},
             {"duration_ms", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count())},
             {"query", normalizeQuery(sql)}});
}

void RegisterStats(const Pool& pool, const std::string& name) {
  static std::mutex mu;
  static std::set<std::string> names;
  {
    std::lock_guard lock(mu);
    // The name stays taken after its pool is gone, so a second pool under the same name gets no
    // gauges of its own.
    if (!names.insert(name).second) return;
  }
  auto& r = metrics::Registry::process();
  // Weak, so that the registered callbacks do not keep the pool's state alive; once it is gone
  // they report 0. Each gauge takes its own snapshot, so figures read together may differ by a
  // moment.
  std::weak_ptr<detail::PoolState> weak = pool.state();
  auto add = [&](const char* metric, const char* help, double (*read)(const PoolStats&)) {
    r.gaugeFunc(std::string("rur_odo_db_pool_") + metric, help, {"db_name"}, {name}, [weak, read] {
      auto s = weak.lock();
      return s ? read(s->stats()) : 0.0;
    });
  };
  add("max_open_connections", "Maximum number of open connections to the database.",
      [](const PoolStats& s) { return double(s.maxOpen); });
  add("open_connections", "The number of established connections both in use and idle.",
      [](const PoolStats& s) { return double(s.open); });
  add("in_use_connections", "The number of connections currently in use.",
      [](const PoolStats& s) { return double(s.inUse); });
  add("idle_connections", "The number of idle connections.", [](const PoolStats& s) { return double(s.idle); });
  add("wait_count_total", "The total number of connections waited for.",
      [](const PoolStats& s) { return double(s.waitCount); });
  add("wait_duration_seconds_total", "The total time blocked waiting for a new connection.",
      [](const PoolStats& s) { return std::chrono::duration<double>(s.waitDuration).count(); });
  add("max_idle_closed_total", "The total number of connections closed due to the idle limit.",
      [](const PoolStats& s) { return double(s.maxIdleClosed); });
  add("max_idle_time_closed_total", "The total number of connections closed due to the idle time limit.",
      [](const PoolStats& s) { return double(s.maxIdleTimeClosed); });
  add("max_lifetime_closed_total", "The total number of connections closed due to the lifetime limit.",
      [](const PoolStats& s) { return double(s.maxLifetimeClosed); });
}

}  // namespace movantra::db
