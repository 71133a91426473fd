#include "features/regscan/register.hpp"

#include "features/regscan/scan.hpp"

namespace movantra::features::regscan {

void Register(tco::Registry& r, std::shared_ptr<const intake::OCRHandler> intake) {
  addTo(r, std::make_shared<const RegistrationScanHandler>(RegistrationScanHandler{.ocr = std::move(intake)}));
}

}  // namespace movantra::features::regscan
