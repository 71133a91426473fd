#pragma once
// Factory reset: every row of user data goes; the schema, the migration
// ledger and SQLite's own tables stay, and the default profile is created
// again.
#include "core/error.hpp"

namespace movantra::db {

class Pool;

// Runs on one connection of the writer for its whole course, so every other
// write waits until it is over. Errors begin with "factory reset: ".
Result<void> FactoryReset(Pool& writer);

}  // namespace movantra::db
