#pragma once
// The page on which a person hands in a document an assistant asked for:
// GET and POST "/fahrzeug/{id}/upload". An invoice is staged and read in the
// background by the invoice scanner (check_invoice_scan reads the result);
// any other kind is filed at once as a document of the car, and a new
// registration document replaces the car's older ones.
//
//   auto upload = std::make_shared<const MCPUploadHandler>(MCPUploadHandler{.ocr = intakeHandler});
//   r.page("GET", "/fahrzeug/{id}/upload", [upload](auto& req, auto& w) { upload->MCPUploadPage(req, w); });
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "features/intake/intake.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::assistant {

// The largest file the page takes.
inline constexpr std::size_t kMCPUploadMaxBytes = 20'971'520;

// invoice (the default, read by the scanner), or one of the kinds filed as
// they are: ausweis, contract, insurance, licence, other, vignette, warranty.
// Blanks and case are ignored; anything else is an error naming the eight.
Result<std::string> ParseMCPDocumentKind(std::string_view text);

// Whether a part's content type (parameters after ";" ignored) is a JPEG,
// PNG, HEIC/HEIF image or a PDF.
bool mcpUploadAccepts(std::string_view contentType);

// An upload to be filed.
struct RetainInput {
  std::string Kind, Title, ContentType, Bytes;
};

// Files one document of the car: its blob under "vehicle-doc/<id>.jpg" (or
// ".pdf"), its row linked to the car, titled as given or by its kind in the
// localizer's language. An ausweis removes the car's older ones in the same
// write and then their blobs (failures logged). The messages are English.
Result<void> RetainDocument(db::Pool& db, db::assets::Store& store, std::string_view profileID,
                            std::string_view carID, const RetainInput& in, const i18n::Localizer& loc);

struct MCPUploadHandler {
  // The intake handler: writer, bus, blob store, profile of a request, the
  // application's context and the scan workers.
  std::shared_ptr<const intake::OCRHandler> ocr;

  void MCPUploadPage(http::Request& req, http::ResponseWriter& w) const;
  void MCPUploadSubmit(http::Request& req, http::ResponseWriter& w) const;

  // Starts the invoice scan of a staged batch; the error's text is already
  // in the request's language.
  Result<void> startMCPScan(http::Request& req, std::string_view profileID, std::string_view carID,
                            std::string_view batchID) const;
  // The page with a notice (done state) and the hint under it, or an error
  // above the form.
  void renderMCPUpload(http::ResponseWriter& w, const http::Request& req, std::string_view carID,
                       std::string_view notice, std::string_view error, std::string_view doneHint = {}) const;
};

}  // namespace movantra::features::assistant
