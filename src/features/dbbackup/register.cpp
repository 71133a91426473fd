/*
 * Completes the caller's deps with the shared services, creates the handlers from them and adds
 * those to the registry.
 */
#include "features/dbbackup/register.hpp"

namespace movantra::features::dbbackup {

std::shared_ptr<Handlers> RegisterDBBackup(ledger::Registry& r, const ledger::Services& s, Deps process) {
  process.cmds = {s.writer, s.bus, s.profileOf};
  process.demoMode = s.demoMode;
  auto h = Handlers::Create(std::move(process));
  h->addTo(r);
  return h;
}

}  // namespace movantra::features::dbbackup
