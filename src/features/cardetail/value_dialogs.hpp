#pragma once
// The value dialogs in a tab's live stream: "ui.valuation.new" and
// "ui.impairment.new" (the latter filled in from the repair entry the event
// names, when the tab's profile may read it and it belongs to the vehicle).
// Each renders only for a profile that may edit the vehicle.
#include <memory>

#include "live/live.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::cardetail {

struct ValueDialogDeps {
  std::shared_ptr<db::Pool> reader;
};
void RegisterValueDialogs(live::UICatalogue& catalogue, ValueDialogDeps deps);

}  // namespace movantra::features::cardetail
