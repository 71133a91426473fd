#pragma once
// The database download, integrity check, staged restores, restart and
// factory reset; the default profile only.
#include <memory>

#include "features/dbbackup/dbbackup.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::dbbackup {

// process holds what the program does on its own behalf (the database's
// path, the restart, the storage restore, stopping the replication); the
// writer, the bus, the profile and the demo mode come from s.
std::shared_ptr<Handlers> RegisterDBBackup(ledger::Registry& r, const ledger::Services& s, Deps process);

}  // namespace movantra::features::dbbackup
