#include "app/pages.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ai/ai.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "views/sorting.hpp"

namespace movantra::app {

live::PageDeps FramePages(const features::ledger::Services& s) {
  live::PageDeps d;
  d.garageURL = s.frame.garageURL;
  d.listProfiles = s.frame.listProfiles;
  d.updateAvailable = s.frame.updateAvailable;
  // A write re-renders every open stream, each asking for its profile's AI
  // state: it is read once per profile and write, not once per stream.
  struct AiStates {
    std::mutex mu;
    std::map<std::string, std::pair<uint64_t, std::pair<bool, bool>>, std::less<>> byProfile;
  };
  d.aiState = [reader = s.reader, kept = std::make_shared<AiStates>()](std::string_view profileID) {
    // Read before the settings are: a commit after this point moves it on.
    const uint64_t generation = db::writeGeneration();
    {
      std::lock_guard lock(kept->mu);
      if (auto it = kept->byProfile.find(profileID); it != kept->byProfile.end() && it->second.first == generation)
        return it->second.second;
    }
    auto st = ai::StateFor(*reader, profileID);
    const std::pair state{st.Enabled, st.KeyPresent};
    std::lock_guard lock(kept->mu);
    // The profiles are few; what an earlier write left is replaced in place.
    if (kept->byProfile.size() > 256) kept->byProfile.clear();
    auto& slot = kept->byProfile[std::string(profileID)];
    if (slot.first <= generation) slot = {generation, state};
    return state;
  };
  // The pages and their live re-renders read the whole analysis, kept until
  // the next write; the frame lists the vehicles without rows; the car page
  // reads its one vehicle.
  d.sharedCars = [analyses = s.fleet](std::string_view profileID,
                                      const views::ViewOpts* listOrder) -> Result<live::SharedCars> {
    if (!listOrder) return analyses->get(profileID);
    // The list order depends on the list sort alone.
    std::string order = listOrder->ListSortField + (listOrder->ListSortDesc ? " desc" : " asc");
    return analyses->get(profileID, order, [opts = *listOrder](const std::vector<model::CarAnalysis>& cars) {
      std::vector<size_t> at;
      for (const auto& ref : views::sortForView(cars, opts).List) at.push_back(size_t(ref.Analysis - cars.data()));
      return at;
    });
  };
  // The trip clients the capture sheet's trip recording offers.
  d.tripClients = [reader = s.reader](std::string_view profileID) {
    auto clients = features::ledger::NewQueries(*reader).getTripClients(profileID);
    if (clients) return std::move(*clients);
    log::Warn("pages: trip clients of the capture sheet", {{"error", clients.error()}});
    return std::vector<model::TripClient>{};
  };
  d.sharedVehicles = [vehicleLists = s.vehicles](std::string_view profileID) { return vehicleLists->get(profileID); };
  d.sharedCar = [carAnalyses = s.cars](std::string_view profileID, std::string_view carID) {
    return carAnalyses->getList(profileID, carID);
  };
  d.version = s.version;
  d.demoMode = s.demoMode;
  d.signupURL = s.signupURL;
  return d;
}

}  // namespace movantra::app
