#pragma once
// A turn in a pool's queue: work that must run between two uses of the
// pool's connections (on the writer, between two of the process's writes)
// without using them itself.
#include <functional>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "db/db.hpp"

namespace movantra::db {

// Runs step while a connection of pool is held for it, taken ahead of the
// requests already waiting: on the writer, step runs between two of the
// process's writes, however closely they follow each other, and may take
// the database's write lock on a connection of its own. The kBusy error when
// no connection came free within wait; step does not run then. A thread that
// holds a connection of the pool may not ask (MisuseError).
Result<void> RunInTurn(Pool& pool, const std::function<Result<void>()>& step, Duration wait);

}  // namespace movantra::db
