#pragma once
// The intake and the scan jobs in the browser tab: the live stream's kinds
// "ui.intake.open" (the intake dialog), "ui.intake.card" (its rail and
// footer again) and "ui.intake.scan" (the state of one scan job), and the
// hook of the stream's connect that resumes a tab's newest job.
//
//   RegisterIntakeLive(live->catalogue(), deps);
//   registry.onStreamOpened(resumeScansOnOpen(reader, writer, bus));
//
// The job row is the only truth: an event only asks the tab to read it
// again. A final state (done or failed) is shown once, then the row is
// deleted, so a later event or reconnect renders nothing and the scanned
// images it carried do not stay in the database.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "features/intake/scanjobs.hpp"
#include "features/vehicles/form.hpp"
#include "live/live.hpp"
#include "model/car.hpp"
#include "web/html.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::intake {

template <class T>
using ReviewRender = std::function<std::optional<web::TrustedHtml>(live::Stream&, const T&)>;

// The dialogs a finished job opens. An empty one renders nothing and the
// job stays, to be shown once its dialog exists.
struct ScanDialogs {
  ReviewRender<OCRPreviewData> single;
  ReviewRender<OCRBatchPreviewData> batch;
  ReviewRender<BookletPreviewData> booklet;
  // The failure text as it was stored.
  ReviewRender<std::string> error;
  // The car form of a vehicle just created from a registration document.
  std::function<std::optional<web::TrustedHtml>(live::Stream&, const model::Car&, const ScanContext&)> carForm;
};

// The car form in scan mode for a vehicle a registration scan created.
decltype(ScanDialogs::carForm) scannedCarForm(vehicles::CarFormSlots slots);
// The review dialogs of invoices and booklet pages, the scan error dialog
// and that car form.
ScanDialogs scanDialogs(vehicles::CarFormSlots slots);

struct IntakeLiveDeps {
  std::shared_ptr<db::Pool> reader;
  std::shared_ptr<db::Pool> writer;  // deletes shown jobs
  ScanDialogs dialogs;
};

// Renders the current state of the job of batchID into the tab, for the
// tab's own profile only; failures are logged.
void renderScanUpdate(const IntakeLiveDeps& deps, live::Stream& s, std::string_view batchID);

void RegisterIntakeLive(live::UICatalogue& catalogue, IntakeLiveDeps deps);

// The live engine's hooks: the tab's newest job, and the jobs of the tab a
// reloaded page followed before.
std::function<std::optional<std::string>(std::string_view profileID, std::string_view tabID)> latestScanBatchFn(
    std::shared_ptr<db::Pool> reader);
std::function<void(std::string_view profileID, std::string_view fromTab, std::string_view toTab)> takeOverScansFn(
    std::shared_ptr<db::Pool> writer);
// A stream's connect: a reloaded page takes over the scan jobs of the tab it
// was before, and the tab's newest job is shown again ("ui.intake.scan" for
// the tab on bus).
live::StreamOpenedFn resumeScansOnOpen(std::shared_ptr<db::Pool> reader, std::shared_ptr<db::Pool> writer,
                                       std::shared_ptr<live::EventBus> bus);

}  // namespace movantra::features::intake
