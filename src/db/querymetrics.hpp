#pragma once
// Timing of every statement run on the main database: a histogram by op, a
// counter of slow statements and a warning "slow db query" for each of them,
// plus the connection-pool gauges of the writer and the read-only pool.
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/env.hpp"

namespace movantra::db {

class Pool;

// "query" for statements that return rows, "exec" for writes, schema
// statements and pragmas.
enum class Op { Query, Exec };

// The threshold that MOVANTRA_SLOW_QUERY_MS gives: unset, empty or not a
// decimal integer is 100 ms; n is n ms. Zero or less switches the slow
// check off.
Duration slowQueryThresholdFrom(const EnvLookup& env);

// The threshold in force: read from the process environment on first use.
Duration slowQueryThreshold();
// Replaces it (tests, and a process that wants another value).
void setSlowQueryThreshold(Duration d);

// Records one statement that took d, whatever its outcome.
void recordStatement(Op op, std::string_view sql, Duration d);

// Statement text for the log: white space runs folded to single blanks,
// trimmed, and cut to 300 bytes followed by "…".
std::string normalizeQuery(std::string_view sql);

// Registers the pool's statistics as gauges labelled db_name=name. A name
// registers once per process; later calls with it do nothing.
void RegisterStats(const Pool& pool, const std::string& name);

}  // namespace movantra::db
