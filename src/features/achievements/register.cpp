/*
 * Connects the badge service and the trophy page to the shared services of the program. The
 * service gets its data through two callbacks, one for a profile's fleet and one for a single
 * vehicle. An achievement event in a rendered batch makes the service show its unseen awards on
 * that stream, so the toasts follow the page update.
 */
#include "features/achievements/register.hpp"

#include "features/ledger/queries.hpp"
#include "live/live.hpp"

namespace movantra::features::achievements {

// The callbacks copy the handles they need out of s and so don't depend on the lifetime of the
// reference.
std::shared_ptr<AchievementService> NewAchievementService(const ledger::Services& s) {
  return std::make_shared<AchievementService>(AchievementDeps{
      .db = s.writer,
      .bus = s.bus,
      // Every write sends the open pages and this service to the fleet at
      // once: they share one read of it.
      .listCars = [fleet = s.fleet](std::string_view profileID) -> Result<CarList> { return fleet->get(profileID); },
      .getCar = [reader = s.reader](
                    std::string_view carID) { return ledger::NewQueries(*reader).GetCarWithAnalysis(carID); }});
}

void RegisterAchievements(ledger::Registry& r, const ledger::Services& s,
                          const std::shared_ptr<AchievementService>& service) {
  r.onBatchRendered([service](live::Stream& st, const std::vector<model::Event>& batch) {
    for (const auto& ev : batch)
      if (ev.Type.starts_with("achievement.")) {
        service->surfaceAchievements(st);
        // One call collects all unseen rows, so further achievement events in the batch need none.
        break;
      }
  });
  r.page("GET", "/auszeichnungen",
         AchievementsHandler({.db = s.writer,
                              .listCars = [fleet = s.fleet](std::string_view profileID) -> Result<CarList> {
                                return fleet->get(profileID);
                              },
                              .profileOf = s.profileOf,
                              .frame = s.frame,
                              .version = s.version,
                              .demoMode = s.demoMode,
                              .signupURL = s.signupURL}));
}

}  // namespace movantra::features::achievements
