/*
 * Builds one immutable scan handler when routes are registered and binds it to the upload route;
 * the route's closure shares ownership of the handler, which in turn holds the intake it runs on.
 */
#include "features/regscan/register.hpp"

#include "features/refdata/typenschein.hpp"
#include "features/regscan/scan.hpp"

namespace movantra::features::regscan {

void RegisterRegScan(ledger::Registry& r, const ledger::Services& s, std::shared_ptr<const intake::OCRHandler> intake) {
  auto scans = std::make_shared<const RegistrationScanHandler>(RegistrationScanHandler{
      .ocr = std::move(intake), .typenschein = s.metrics ? refdata::typenscheinOutcomes(*s.metrics) : nullptr});
  r.api("POST", "/cars/scan", [scans](http::Request& req, http::ResponseWriter& w) { scans->ScanRegistration(req, w); },
        {.streamBody = true});
}

}  // namespace movantra::features::regscan
