/*
 * Routes the GET and POST of the upload page to one shared MCPUploadHandler. Both lambdas hold a
 * shared_ptr to it, so it outlives this call; only the POST asks for a streamed body.
 */
#include "features/assistant/register.hpp"

#include "features/assistant/upload_page.hpp"

namespace movantra::features::assistant {

void RegisterAssistant(ledger::Registry& r, std::shared_ptr<const intake::OCRHandler> intake) {
  auto upload = std::make_shared<const MCPUploadHandler>(MCPUploadHandler{.ocr = std::move(intake)});
  r.page("GET", "/fahrzeug/{id}/upload",
         [upload](http::Request& req, http::ResponseWriter& w) { upload->MCPUploadPage(req, w); });
  r.page("POST", "/fahrzeug/{id}/upload",
         [upload](http::Request& req, http::ResponseWriter& w) { upload->MCPUploadSubmit(req, w); },
         {.streamBody = true});
}

}  // namespace movantra::features::assistant
