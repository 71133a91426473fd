#pragma once
// The settings page and its saves with its menu entry, the charge sources,
// and the backup health panel of the server tab.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::settingspage {

void RegisterSettingsPage(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::settingspage
