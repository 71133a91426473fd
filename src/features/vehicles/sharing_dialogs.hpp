#pragma once
// The share dialog ("ui.share.show", owner only) and the plate-group dialog
// ("ui.plategroup.show", owner or editor) in a tab's live stream.
#include <functional>
#include <memory>
#include <vector>

#include "features/ledger/frame_inputs.hpp"
#include "live/live.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::vehicles {

struct SharingDialogDeps {
  std::shared_ptr<db::Pool> reader;
  // Every local profile, the default one first (profiles()).
  ledger::FrameInputs frame;
};

void RegisterSharingDialogs(live::UICatalogue& catalogue, SharingDialogDeps deps);

}  // namespace movantra::features::vehicles
