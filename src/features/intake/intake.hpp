#pragma once
// The intake routes: a browser tab announces the files of an intake batch,
// uploads each into its own slot with live progress, turns and crops the
// images and looks at previews, or cancels the batch. The whole state of a
// batch lives in the staging table; the tab hears of changes only through
// "ui." events addressed to it, which its live stream renders.
//
//   auto ocr = std::make_shared<const intake::OCRHandler>(
//       intake::OCRHandler{.cmds = {writer, bus, auth::ProfileIDFromCtx}, .store = blobs});
//   r.api("POST", "/cars/{id}/intake", ledger::bindHandler(ocr, &intake::OCRHandler::OpenIntake));
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/ledger/registry.hpp"
#include "bus/bus.hpp"
#include "core/duration.hpp"
#include "core/context.hpp"
#include "features/intake/inflight.hpp"
#include "features/intake/staging.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/history.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"
#include "http/upload.hpp"

namespace movantra::db {
class Pool;
namespace assets {
class Store;
}
}  // namespace movantra::db

namespace movantra::features::intake {

// The largest file a slot takes, and the memory a multipart body may hold
// before it goes on to a temporary file.
inline constexpr std::size_t kMaxUploadBytes = 26'214'400;
// Slots a batch holds at most when files are added to it.
inline constexpr int64_t kMaxBatchRows = 100;
// The longest an upload waits for a PDF's page count and its first page
// as its thumbnail, together.
inline constexpr Duration kThumbBudget = std::chrono::seconds(3);

// One card of the intake dialog.
struct IntakeCardData {
  int64_t Slot = 0;
  std::string Name;
  bool PDF = false;
  bool Ready = false;
  std::string Thumb;
  double Angle = 0;
  std::string Crop;
  bool Edited = false;
  std::string Aspect;
};

// The cards in the order given, and how many are ready.
std::pair<std::vector<IntakeCardData>, int> buildIntakeCards(const std::vector<StagedCard>& slots);
// Width ÷ height of a base64 JPEG thumbnail from its header, clamped to
// 70/99…1 with four decimals; "" without a readable thumbnail.
std::string clampedThumbAspect(std::string_view thumb);

// What the upload is, by its first bytes alone: "pdf", "image" or "" for
// anything else.
std::string_view sniffKind(std::string_view bytes);
// What the upload is: sniffKind, and for a PDF its page count (at least one
// for a supported PDF), read without a time limit.
struct Sniffed {
  std::string kind;  // "pdf" or "image"
  int pages = 0;
  bool supported = false;
  bool locked = false;  // a PDF the reader cannot open without its password
};
Sniffed sniffUpload(std::string_view bytes);
// Whether a PDF reader's error says that the file needs its password.
bool needsPassword(const Error& err);
// JPEG, PNG, WebP or any ISO media file ("ftyp" at offset 4: HEIC, AVIF).
bool isSupportedImageMagic(std::string_view bytes);
// The image at most 300 px per side as base64 JPEG of quality 74.
Result<std::string> smallThumb(std::string_view bytes);

// Batch ids the browser makes: 1 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool validBatchID(std::string_view id);

struct OCRHandler {
  ledger::Commands cmds;
  std::shared_ptr<db::assets::Store> store;
  // The application's context: scan workers stop when it ends.
  Context appCtx = Context::Background();
  // The batches being scanned, and the running scan workers.
  std::shared_ptr<ScanInflightSet> scanInflight = std::make_shared<ScanInflightSet>();
  std::shared_ptr<ScanWorkers> workers = std::make_shared<ScanWorkers>();
  // The longest an upload may wait for its next piece of body once it runs.
  Duration uploadChunkDeadline = http::kUploadChunkDeadline;
  // The longest a PDF's page count and its first page, drawn as its card's
  // picture, may take together.
  Duration thumbBudget = kThumbBudget;

  // The acting profile's id and whether it may edit the vehicle; when not,
  // the request has been answered (404 without a role, 403 for a viewer).
  std::pair<std::string, bool> requireCarEdit(http::ResponseWriter& w, const http::Request& req,
                                              std::string_view carID) const;

  void OpenIntake(http::Request& req, http::ResponseWriter& w) const;
  void AddToIntake(http::Request& req, http::ResponseWriter& w) const;
  void UploadStage(http::Request& req, http::ResponseWriter& w) const;
  void SetTransform(http::Request& req, http::ResponseWriter& w) const;
  void PreviewStaged(http::Request& req, http::ResponseWriter& w) const;
  void CancelIntake(http::Request& req, http::ResponseWriter& w) const;
  // Check the gate and the page budget, start or restart the batch's scan
  // job and its worker; 204 (500 when the job cannot be recorded).
  void ScanBatch(http::Request& req, http::ResponseWriter& w) const;
  void ScanBookletBatch(http::Request& req, http::ResponseWriter& w) const;
  // Waits for the running scan workers at most limit; false on time-out.
  bool waitForScans(Duration limit) const;

  void startBatchScan(http::Request& req, http::ResponseWriter& w, std::string_view kind) const;
};

}  // namespace movantra::features::intake
