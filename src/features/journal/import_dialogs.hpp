#pragma once
// The import dialogs in a tab's live stream: the CSV cost import
// ("ui.import.show") and the fuel-log import ("ui.tankbuch.show").
#include "live/live.hpp"

namespace movantra::features::journal {

void RegisterImportDialogs(live::UICatalogue& catalogue);

}  // namespace movantra::features::journal
