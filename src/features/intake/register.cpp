#include "features/intake/register.hpp"

#include "db/assets.hpp"
#include "features/intake/tabview.hpp"
#include "live/live.hpp"

namespace movantra::features::intake {

std::shared_ptr<const OCRHandler> RegisterIntake(ledger::Registry& r, const ledger::Services& s,
                                                 const vehicles::VehicleParts& vehicles) {
  // The intake dialog and the scan jobs' states in the tab that started them.
  RegisterIntakeLive(s.live->catalogue(),
                     {.reader = s.reader, .writer = s.writer, .dialogs = scanDialogs(vehicles.slots)});
  auto intake = std::make_shared<const OCRHandler>(OCRHandler{.cmds = {s.writer, s.bus, s.profileOf},
                                                              .store = s.blobs,
                                                              .appCtx = s.ctx,
                                                              .thumbBudget = s.pdfThumbBudget});
  intake->addTo(r);
  // A reloaded or reconnected tab follows its scan jobs again.
  r.onStreamOpened(resumeScansOnOpen(s.reader, s.writer, s.bus));
  return intake;
}

}  // namespace movantra::features::intake
