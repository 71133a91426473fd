#pragma once
// The batch scans of the intake: the gate a scan passes (AI on, a key, the
// monthly page cap), the background workers that read the staged files one
// by one with the language model and book their pages, and the records their
// finished jobs carry.
//
//   auto gate = scanGateValues(req, cmds, "ai_ocr");
//   if (!gate.failure.empty()) return refuse(gate.failure);
//   runInvoiceScan(detachedScanCtx(appCtx, req), cmds, params);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/extract.hpp"
#include "ai/gate.hpp"
#include "bus/bus.hpp"
#include "core/context.hpp"
#include "features/ledger/commands.hpp"
#include "features/intake/scanjobs.hpp"
#include "features/intake/staging.hpp"
#include "i18n/i18n.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::intake {

struct ScanParams {
  std::string profileID, carID;
  std::string batchID;        // the job's key
  std::string sourceBatchID;  // the staging batch of the files
  std::string tabID;
  std::string apiKey;
  std::shared_ptr<ai::UsageStore> usageSt;
  int64_t usage = 0, cap = 0;
  // The ready files in slot order, without their bytes: the worker loads
  // each when it takes it up.
  std::vector<StagedUpload> staged;
};

// The key, the usage store, usage and cap, or the translated failure.
struct ScanGate {
  std::string apiKey;
  std::shared_ptr<ai::UsageStore> usageSt;
  int64_t usage = 0, cap = 0;
  std::string failure;
};
// Reads the settings and the usage through the command set's writer; a cap
// reached is published on its bus ("internal.ocr.cap_hit").
ScanGate scanGateValues(const http::Request& req, const ledger::Commands& cmds, std::string_view featureKey);

// What a worker runs under: the application's context (not the request's)
// and a localizer of the request's locale.
struct ScanCtx {
  Context ctx;
  i18n::Localizer loc;
};
ScanCtx detachedScanCtx(const Context& app, const http::Request& req);

// The workers write through the command set's writer and tell the tab that
// follows the job on its bus ("ui.intake.scan").
void runInvoiceScan(const ScanCtx& ctx, const ledger::Commands& cmds, const ScanParams& p);
void runBookletScan(const ScanCtx& ctx, const ledger::Commands& cmds, const ScanParams& p);

struct InvoiceRead {
  std::vector<ai::OCRExtraction> invoices;
  std::string image;  // base64 JPEG; empty when none could be made
  int64_t pages = 1;
};
Result<InvoiceRead> ocrInvoiceBytes(std::string_view apiKey, std::string_view bytes);
struct BookletRead {
  std::vector<ai::ServiceRecord> records;
  int64_t pages = 1;
};
Result<BookletRead> ocrBookletBytes(std::string_view apiKey, std::string_view bytes);

// Whether the profile ("" for "default") keeps scanned sources by default:
// exactly "true" in ocr_store_source.
bool ocrStoreSourceEnabled(db::Conn& db, std::string_view profileID);

// "" for no pages, else the single-page or page-range label.
std::string ocrPagesLabel(const i18n::Localizer& loc, const std::vector<int64_t>& pages);

OCRPreviewData buildOCRPreviewData(std::string_view carID, std::string_view image, int64_t usage, int64_t cap,
                                   std::string_view batchID, const ai::OCRExtraction& inv, bool storeDefault);
OCRBatchPreviewData buildBatchDataFromImages(const i18n::Localizer& loc, std::string_view carID,
                                             const std::vector<ai::OCRExtraction>& invoices,
                                             const std::vector<std::string>& images, int64_t usage, int64_t cap,
                                             std::string_view batchID, bool storeDefault);
BookletPreviewData buildBookletPreviewData(std::string_view carID, const std::vector<ai::ServiceRecord>& records,
                                           std::string_view batchID, int64_t usage, int64_t cap, bool storeDefault);

}  // namespace movantra::features::intake
