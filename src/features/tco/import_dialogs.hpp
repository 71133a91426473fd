#pragma once
// The CSV cost import dialog in a tab's live stream ("ui.import.show").
#include "live/live.hpp"

namespace movantra::features::tco {

void RegisterImportDialogs(live::UICatalogue& catalogue);

}  // namespace movantra::features::tco
