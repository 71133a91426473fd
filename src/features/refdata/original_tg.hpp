#pragma once
// The scanned type-approval documents ("Typenschein") of old Swiss types:
// the process-wide mirror and download offload installed at start-up, the
// availability checks and GET /api/cars/{id}/tg-pdf.
//
//   refdata::SetTGPDFMirror(*tgpdf::OpenDir(dir));
//   refdata::SetTGPDFOffload(baseURL, secret, std::chrono::minutes(5));
//   r.api("GET", "/cars/{id}/tg-pdf", refdata::ViewOriginalTypenscheinHandler(reader, profileOf));
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/duration.hpp"
#include "features/ledger/history.hpp"
#include "http/http.hpp"
#include "model/car.hpp"

namespace movantra::db {
class Pool;
}
namespace movantra::tgpdf {
class Mirror;
}
namespace movantra::tgdata {
struct Approval;
struct SpecSheet;
}  // namespace movantra::tgdata

namespace movantra::features::refdata {

// The credit line shown with the documents.
inline constexpr std::string_view kOriginalTGSourceNote = "Quelle: ASTRA / opendata.swiss";

// Null removes the mirror.
void SetTGPDFMirror(std::shared_ptr<const tgpdf::Mirror> m);
// The installed mirror; null when none.
std::shared_ptr<const tgpdf::Mirror> installedTGPDFMirror();
// Base URL and secret are trimmed; when either is then empty the offload is off.
void SetTGPDFOffload(const std::string& baseURL, const std::string& secret, Duration ttl);
// The start-up slot: opens the directory as the mirror (a failure is logged
// and installs nothing) and installs the offload.
void InstallTGPDFMirror(const std::string& dir, const std::string& dlBaseURL, const std::string& dlSecret,
                        Duration ttl);

// Only the source epochs "bis1985" and "1985-1995" have scanned documents.
bool hasOriginalEpoch(std::string_view epoch);

// The public answer's block of a record's document.
struct PubPDF {
  bool Available = false;
  std::string URL;  // "/public/tg/<code>/pdf" when available
};
PubPDF pdfBlockFor(const tgdata::Approval* approval);

// The sheet's type has a document in the mirror (the default language).
bool originalTGPDFAvailable(const tgdata::SpecSheet* sheet);
// The bytes of the car's document, French preferred when asked; none on any
// failure or an empty file.
std::optional<std::string> originalTGPDFForCar(const model::Car& car, bool preferFrench);

// GET /api/cars/{id}/tg-pdf: the car's document inline, or a redirect to a
// signed offload link; plain-text 404s otherwise.
http::Handler ViewOriginalTypenscheinHandler(std::shared_ptr<db::Pool> reader, ledger::ProfileOfRequest profileOf);

}  // namespace movantra::features::refdata
