#include "app/pages.hpp"

#include "ai/ai.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "views/sorting.hpp"

namespace movantra::app {

live::PageDeps FramePages(const features::tco::Services& s) {
  live::PageDeps d;
  d.garageURL = s.frame.garageURL;
  d.listProfiles = s.frame.listProfiles;
  d.updateAvailable = s.frame.updateAvailable;
  d.aiState = [reader = s.reader](std::string_view profileID) {
    auto st = ai::StateFor(*reader, profileID);
    return std::pair{st.Enabled, st.KeyPresent};
  };
  // The pages and their live re-renders read the whole analysis, kept until
  // the next write; the frame lists the vehicles without rows; the car page
  // reads its one vehicle.
  d.sharedCars = [analyses = s.fleet](std::string_view profileID,
                                      const ui::ViewOpts* listOrder) -> Result<live::SharedCars> {
    if (!listOrder) return analyses->get(profileID);
    // The list order depends on the list sort alone.
    std::string order = listOrder->ListSortField + (listOrder->ListSortDesc ? " desc" : " asc");
    return analyses->get(profileID, order, [opts = *listOrder](const std::vector<model::CarAnalysis>& cars) {
      std::vector<size_t> at;
      for (const auto& ref : ui::sortForView(cars, opts).List) at.push_back(size_t(ref.Analysis - cars.data()));
      return at;
    });
  };
  // The trip clients the capture sheet's trip recording offers.
  d.tripClients = [reader = s.reader](std::string_view profileID) {
    auto clients = features::tco::NewQueries(*reader).getTripClients(profileID);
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
