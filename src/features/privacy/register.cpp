#include "features/privacy/register.hpp"

#include "db/assets.hpp"
#include "live/live.hpp"

namespace movantra::features::privacy {

std::shared_ptr<Handlers> Register(tco::Registry& r, const tco::Services& s, SaleDossierBuilder saleDossier) {
  auto privacy = Handlers::Create({.db = s.writer,
                                   .blobs = s.blobs,
                                   .bus = s.bus,
                                   .profileOf = s.profileOf,
                                   .listProfiles = s.frame.listProfiles,
                                   .updateAvailable = s.frame.updateAvailable,
                                   .garageURL = s.frame.garageURL,
                                   .version = s.version,
                                   .demoMode = s.demoMode,
                                   .signupURL = s.signupURL,
                                   .saleDossier = std::move(saleDossier)});
  privacy->addTo(r);
  privacy->registerLive(*s.live);
  return privacy;
}

}  // namespace movantra::features::privacy
