#pragma once
// The dialogs of recurring charges ("ui.charge.new", "ui.charge.edit",
// "ui.charge.confirm") and of energy fills ("ui.energy.new", and a stored
// fill opened from "ui.entry.detail" or "ui.entry.edit") in a tab's live
// stream, read for the tab's profile.
#include <memory>

#include "live/live.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::journal {

void RegisterChargeDialogs(live::UICatalogue& catalogue, std::shared_ptr<db::Pool> reader);
void RegisterEnergyDialogs(live::UICatalogue& catalogue, std::shared_ptr<db::Pool> reader);
// The fill dialog of the entry in the event, for the entry dialogs.
live::DialogRender EnergyFillDialog(std::shared_ptr<db::Pool> reader);

}  // namespace movantra::features::journal
