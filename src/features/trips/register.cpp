/*
 * Binds the trip log's HTTP routes to one command object and describes the tab that lists trips on
 * a car page. RegisterTrips adds the dialogs to the live catalogue, builds the commands from the
 * given services, binds the routes and the two openers, and ends by adding the tab that TripsTab
 * returns. The tab's callbacks hold no state: they work on the context handed to them at each
 * call.
 */
#include "features/trips/register.hpp"

#include <algorithm>

#include "features/trips/dialogs.hpp"
#include "features/trips/modals.hpp"
#include "features/trips/trips.hpp"
#include "live/live.hpp"

namespace movantra::features::trips {

void RegisterTrips(ledger::Registry& r, const ledger::Services& s) {
  // The services must carry a live object by now, since it is dereferenced here without a check.
  RegisterTripDialogs(s.live->catalogue(), {.reader = s.reader});
  // The commands and their openers, which check the caller first.
  auto cmds = std::make_shared<const TripCommands>(s.commands(), TripOptions{.profileName = s.profileName});
  // The object is held as const, so a method bound here has to be const too, and what belongs to
  // one request cannot be stored in its plain members.
  r.api("POST", "/cars/{id}/trips/start", ledger::bindHandler(cmds, &TripCommands::StartTrip));
  r.api("POST", "/trips/{id}/waypoint", ledger::bindHandler(cmds, &TripCommands::WaypointTrip));
  r.api("POST", "/trips/{id}/points", ledger::bindHandler(cmds, &TripCommands::StreamPoints));
  r.api("POST", "/trips/{id}/stop", ledger::bindHandler(cmds, &TripCommands::StopTrip));
  r.api("POST", "/cars/{id}/trips", ledger::bindHandler(cmds, &TripCommands::AddTrip));
  r.api("PUT", "/trips/{id}", ledger::bindHandler(cmds, &TripCommands::UpdateTrip));
  r.api("DELETE", "/trips/{id}", ledger::bindHandler(cmds, &TripCommands::DeleteTrip));
  r.api("POST", "/places", ledger::bindHandler(cmds, &TripCommands::AddNamedLocation));
  r.api("DELETE", "/places/{id}", ledger::bindHandler(cmds, &TripCommands::DeleteNamedLocation));
  r.api("POST", "/clients", ledger::bindHandler(cmds, &TripCommands::AddTripClient));
  r.api("PUT", "/clients/{id}", ledger::bindHandler(cmds, &TripCommands::UpdateTripClient));
  r.api("DELETE", "/clients/{id}", ledger::bindHandler(cmds, &TripCommands::DeleteTripClient));
  r.api("POST", "/cars/{id}/trips/new", ledger::bindHandler(cmds, &TripCommands::ShowTripFormNew));
  r.api("POST", "/trips/{id}/stop/new", ledger::bindHandler(cmds, &TripCommands::ShowTripStop));
  r.api("POST", "/trips/{id}/drive", ledger::bindHandler(cmds, &TripCommands::ShowDriveView));
  r.api("POST", "/trips/{id}/edit", ledger::bindHandler(cmds, &TripCommands::ShowTripFormEdit));
  r.api("POST", "/places/new", ledger::bindHandler(cmds, &TripCommands::ShowPlaceNew));
  r.api("POST", "/trips/{id}/map", ledger::bindHandler(cmds, &TripCommands::ShowTripMap));
  r.api("POST", "/clients/{id}/edit", ledger::bindHandler(cmds, &TripCommands::ShowClientEdit));
  r.api("POST", "/statement", ledger::bindHandler(cmds, &TripCommands::IssueStatement));
  // An opener is just a path and a dialog name. Editing a client needs a handler instead, because
  // the id from the path has to travel with the dialog.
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
            // A trip still under way has no EndedAt and is left out: of three trips with one
            // running, the tab shows 2.
            return int64_t(std::count_if(c.analysis.Trips.begin(), c.analysis.Trips.end(),
                                         [](const model::Trip& t) { return t.EndedAt.has_value(); }));
          },
      .panel = [](web::Html& h, const ledger::CarDetailInput& in) { trips::carTripsPanel(h, in.loc, *in.analysis); }};
}

}  // namespace movantra::features::trips
