/*
 * Wires the intake feature into the server at start-up. The live catalogue gets the intake dialog
 * and scan states first, then one handler object is built and its methods are bound to the routes
 * under /cars/{id}, and last a stream-open hook picks up running scans.
 */
#include "features/intake/register.hpp"

#include "db/assets.hpp"
#include "features/intake/tabview.hpp"
#include "live/live.hpp"

namespace movantra::features::intake {

// Dereferences s.live straight away, so the live service must exist before this call.
std::shared_ptr<const OCRHandler> RegisterIntake(ledger::Registry& r, const ledger::Services& s,
                                                 const vehicles::VehicleParts& vehicles) {
  // The intake dialog and the scan jobs' states in the tab that started them.
  RegisterIntakeLive(s.live->catalogue(),
                     {.reader = s.reader, .writer = s.writer, .dialogs = scanDialogs(vehicles.slots)});
  // One const instance serves all eight routes below, so its methods must not rely on changing
  // plain members between requests.
  auto intake = std::make_shared<const OCRHandler>(OCRHandler{.cmds = {s.writer, s.bus, s.profileOf},
                                                              .store = s.blobs,
                                                              .appCtx = s.ctx,
                                                              .thumbBudget = s.pdfThumbBudget});
  r.api("POST", "/cars/{id}/intake", ledger::bindHandler(intake, &OCRHandler::OpenIntake));
  r.api("POST", "/cars/{id}/intake/add", ledger::bindHandler(intake, &OCRHandler::AddToIntake));
  // The only route here with streamBody set; the others keep the default options.
  r.api("POST", "/cars/{id}/uploads", ledger::bindHandler(intake, &OCRHandler::UploadStage), {.streamBody = true});
  r.api("POST", "/cars/{id}/uploads/transform", ledger::bindHandler(intake, &OCRHandler::SetTransform));
  r.api("GET", "/cars/{id}/uploads/preview", ledger::bindHandler(intake, &OCRHandler::PreviewStaged));
  r.api("DELETE", "/cars/{id}/uploads", ledger::bindHandler(intake, &OCRHandler::CancelIntake));
  r.api("POST", "/cars/{id}/entries/scan/batch", ledger::bindHandler(intake, &OCRHandler::ScanBatch));
  r.api("POST", "/cars/{id}/booklet/scan/batch", ledger::bindHandler(intake, &OCRHandler::ScanBookletBatch));
  // A reloaded or reconnected tab follows its scan jobs again.
  r.onStreamOpened(resumeScansOnOpen(s.reader, s.writer, s.bus));
  // The caller shares ownership of the same instance the routes were bound with, not a second
  // handler.
  return intake;
}

}  // namespace movantra::features::intake
