#pragma once
// The trip log's dialogs in a tab's live stream: the trip form ("ui.trip.new",
// "ui.trip.edit", "ui.trip.stop"), the place dialog ("ui.place.new"), the
// trip map ("ui.trip.map"), the drive view with its figures and summary
// ("ui.drive.show", "ui.drive.tick", "ui.drive.summary"), and the client and
// statement dialogs ("ui.client.new", "ui.client.edit", "ui.statement.new").
// A dialog of a trip renders only when the tab's profile has a role on the
// trip's car; clients are the tab profile's own.
#include <memory>

#include "live/live.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::trips {

struct TripDialogDeps {
  std::shared_ptr<db::Pool> reader;
};
void RegisterTripDialogs(live::UICatalogue& catalogue, TripDialogDeps deps);

}  // namespace movantra::features::trips
