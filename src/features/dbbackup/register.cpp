#include "features/dbbackup/register.hpp"

namespace movantra::features::dbbackup {

std::shared_ptr<Handlers> Register(tco::Registry& r, const tco::Services& s, Deps process) {
  process.db = s.writer;
  process.bus = s.bus;
  process.profileOf = s.profileOf;
  process.demoMode = s.demoMode;
  auto h = Handlers::Create(std::move(process));
  h->addTo(r);
  return h;
}

}  // namespace movantra::features::dbbackup
