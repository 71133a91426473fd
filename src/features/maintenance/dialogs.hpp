#pragma once
// The maintenance dialogs in a tab's live stream: "ui.interval.new",
// "ui.interval.edit", "ui.service.done", "ui.mfk.done", "ui.abgas.done",
// "ui.odometer.new", "ui.swap.new" and "ui.battery.new". Each renders only for a profile that
// may edit the vehicle; the rows are read for the tab's profile.
#include <memory>

#include "live/live.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::maintenance {

struct MaintenanceDialogDeps {
  std::shared_ptr<db::Pool> reader;
};
void RegisterMaintenanceDialogs(live::UICatalogue& catalogue, MaintenanceDialogDeps deps);

}  // namespace movantra::features::maintenance
