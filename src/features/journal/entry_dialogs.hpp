#pragma once
// The entry dialogs in a tab's live stream ("ui.entry.new", "ui.entry.detail",
// "ui.entry.edit"), read for the tab's profile, with "ui.entry.view", which
// only closes the tab's row open for editing; and the journal panel on the
// car page until the page frame takes the panel table over.
#include <memory>
#include <string>
#include <utility>

#include "live/live.hpp"
#include "features/ledger/sections.hpp"
#include "model/analysis.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::journal {

struct EntryDialogDeps {
  std::shared_ptr<db::Pool> reader;
  // The dialog of a fuel or charging fill; empty: such an entry opens nothing.
  live::DialogRender energyFill;
};
void RegisterEntryDialogs(live::UICatalogue& catalogue, EntryDialogDeps deps);

// (drivetrain, vehicle group) as the entry dialogs offer the catalogue for
// them: an empty drivetrain counts as "elektro" when only electricity was
// bought; the group is rv, moto, truck or trailer, moto for a motorcycle
// body without a group, else car.
std::pair<std::string, std::string> carVehicleInfo(const model::CarAnalysis& a);

// The car page's section while it has only the journal tab: the journal
// panel for "journal", nothing for every other tab.
ledger::SectionComponent JournalOnlyCarDetail();

}  // namespace movantra::features::journal
