#pragma once
// The badges: the awarding service (a listener on the bus and an hourly
// sweeper) and the achievements page.
#include <memory>

#include "features/achievements/service.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::achievements {

// The awarding service over the read side, unstarted: the program starts
// its listener once every feature is registered and stops it before the
// databases close.
std::shared_ptr<AchievementService> NewAchievementService(const ledger::Services& s);

// The achievements page; the badges the service newly stored are shown in
// a tab after a batch that brought an "achievement." event.
void RegisterAchievements(ledger::Registry& r, const ledger::Services& s,
                          const std::shared_ptr<AchievementService>& service);

}  // namespace movantra::features::achievements
