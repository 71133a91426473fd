#include "features/trips/register.hpp"

#include <algorithm>

#include "features/trips/dialogs.hpp"
#include "features/trips/modals.hpp"
#include "features/trips/trips.hpp"
#include "live/live.hpp"

namespace movantra::features::trips {

void RegisterTrips(ledger::Registry& r, const ledger::Services& s) {
  RegisterTripDialogs(s.live->catalogue(), {.reader = s.reader});
  // The commands and their openers, which check the caller first.
  TripCommands(s.commands(), TripOptions{.profileName = s.profileName}).addTo(r);
  r.opener("/clients/new", "ui.client.new");
  r.opener("/statement/new", "ui.statement.new");
  r.carTab(TripsTab());
}

ledger::CarTab TripsTab() {
  return {
      .id = std::string(kTripsTab),
      .position = 40,
      .icon = "route",
      .labelKey = "cardetail.tab.fahrten",
          // The finished trips.
      .count =
          [](const ledger::CarTabContext& c) {
            return int64_t(std::count_if(c.analysis.Trips.begin(), c.analysis.Trips.end(),
                                         [](const model::Trip& t) { return t.EndedAt.has_value(); }));
          },
      .panel = [](web::Html& h, const ledger::CarDetailInput& in) { trips::carTripsPanel(h, in.loc, *in.analysis); }};
}

}  // namespace movantra::features::trips
