#pragma once
// The registration-document scan: POST "/api/cars/scan?tab=..." takes the
// photographed or uploaded document (multipart field "ausweis"), answers 204
// at once and runs a background job that reads it, fills a car request from
// the document and the reference data, creates the car and stores the
// result for the posting tab, which opens the prefilled car form from it.
// Progress and the outcome reach only that tab ("ui.ausweis.progress",
// "ui.intake.scan").
//
//   auto scans = std::make_shared<regscan::RegistrationScanHandler>(regscan::RegistrationScanHandler{.ocr = intake});
//   r.api("POST", "/cars/scan", [scans](auto& req, auto& w) { scans->ScanRegistration(req, w); }, {.streamBody =
//   true});
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "features/ledger/registry.hpp"
#include "features/intake/intake.hpp"
#include "features/intake/scan.hpp"
#include "features/ledger/package.hpp"

namespace movantra::metrics {
class CounterVec;
}

namespace movantra::features::regscan {

// The inputs of one job.
struct RegistrationScanParams {
  std::string profileID, batchID, tabID;
  std::string apiKey;
  std::shared_ptr<ai::UsageStore> usageSt;
  int64_t cap = 0, usage = 0;
  std::string bytes;  // the uploaded file
};

struct RegistrationScanHandler {
  // The intake's handler: the writer, the bus, the blob store, the acting
  // profile, the application's context and the scan workers that the close
  // sequence waits for.
  std::shared_ptr<const intake::OCRHandler> ocr;
  // The outcomes of the pre-1985 certificate step; none: not counted.
  std::shared_ptr<metrics::CounterVec> typenschein;

  // 204 in every handled case, 400 "Fehlende Tab-Kennung" without a tab.
  void ScanRegistration(http::Request& req, http::ResponseWriter& w) const;
  // The job, on a worker of its own.
  void runRegistrationScan(const intake::ScanCtx& sc, const RegistrationScanParams& p) const;
  // Marks the started job failed with the message and tells the tab.
  void failRegistration(std::string_view message, const RegistrationScanParams& p) const;
};

}  // namespace movantra::features::regscan
