#include "features/assistant/register.hpp"

#include "features/assistant/upload_page.hpp"

namespace movantra::features::assistant {

void RegisterAssistant(ledger::Registry& r, std::shared_ptr<const intake::OCRHandler> intake) {
  MCPUploadHandler{.ocr = std::move(intake)}.addTo(r);
}

}  // namespace movantra::features::assistant
