#include "features/trips/register.hpp"

#include "features/trips/dialogs.hpp"
#include "features/trips/trips.hpp"
#include "live/live.hpp"

namespace movantra::features::tco {

void RegisterTrips(Registry& r, const Services& s) {
  RegisterTripDialogs(s.live->catalogue(), {.reader = s.reader});
  // The commands and their openers, which check the caller first.
  TripCommands(s.commands(), TripOptions{.profileName = s.profileName}).addTo(r);
  r.opener("/clients/new", "ui.client.new");
  r.opener("/statement/new", "ui.statement.new");
}

}  // namespace movantra::features::tco
