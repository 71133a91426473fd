#pragma once
// The document commands and file routes under "/api": upload, edit, delete,
// delete through a vehicle, unlink, the file itself, the stored sources of
// entries and the vehicle's registration document; and the keeping of the
// scanned sources of saved invoices and booklet pages.
//
//   auto docs = std::make_shared<const documents::DocumentCommands>(
//       documents::DocumentCommands{.cmds = {writer, bus, profileOf}, .store = blobs});
//   r.api("PUT", "/documents/{id}", ledger::bindHandler(docs, &documents::DocumentCommands::UpdateDocument));
//   cmds.retainInvoiceSources = docs->invoiceRetainer();
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/registry.hpp"
#include "bus/bus.hpp"
#include "db/assets.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::documents {

// The largest file an upload takes; more answers 413.
inline constexpr std::size_t kMaxDocumentBytes = 25u << 20;

struct DocumentCommands {
  ledger::Commands cmds;
  std::shared_ptr<db::assets::Store> store;

  // POST /documents, GET /documents/{id}/file, PUT and DELETE /documents/{id},
  // DELETE /cars/{id}/documents/{docID}, DELETE /documents/{id}/cars/{carID}.
  void CreateDocument(http::Request& req, http::ResponseWriter& w) const;
  void GetDocumentFile(http::Request& req, http::ResponseWriter& w) const;
  void UpdateDocument(http::Request& req, http::ResponseWriter& w) const;
  void DeleteDocument(http::Request& req, http::ResponseWriter& w) const;
  void DeleteCarDocument(http::Request& req, http::ResponseWriter& w) const;
  void UnlinkDocumentCar(http::Request& req, http::ResponseWriter& w) const;
  // GET /entries/{id}/invoice, /service-records/{id}/scan, /cars/{id}/ausweis.
  void GetInvoiceAsset(http::Request& req, http::ResponseWriter& w) const;
  void GetServiceRecordScan(http::Request& req, http::ResponseWriter& w) const;
  void GetCarScan(http::Request& req, http::ResponseWriter& w) const;

  // Keeps the staged source of each saved entry as a document of the entry
  // (kind invoice or booklet); failures are logged only.
  int retainInvoiceSources(std::string_view profileID, std::string_view carID, std::string_view batchID,
                           const std::vector<ledger::RetainTarget>& targets) const;
  int retainBookletSources(std::string_view profileID, std::string_view carID, std::string_view batchID,
                           const std::vector<ledger::RetainTarget>& targets) const;
  // The staged slot under key: an image turned and cut as staged (untouched
  // bytes as they are), a PDF as it is; true when something was stored.
  bool retainScanSource(std::string_view profileID, std::string_view carID, std::string_view batchID,
                        std::string_view key, int64_t slot) const;
  // The text layer of a staged PDF under key with ".md" for ".jpg".
  void retainScanText(std::string_view profileID, std::string_view carID, std::string_view batchID,
                      std::string_view key, int64_t slot) const;
  ledger::RetainInvoiceSources invoiceRetainer() const;
  // The same for the scanned booklet pages of saved service records.
  ledger::RetainInvoiceSources bookletRetainer() const;

 private:
  std::string actingProfile(const http::Request& req) const;
  void serveAsset(http::Request& req, http::ResponseWriter& w, std::string_view carID, std::string_view title,
                  std::string_view key) const;
  void deleteBlobs(const std::vector<std::string>& keys) const;
  int retain(std::string_view prefix, std::string_view kind, std::string_view failure, std::string_view profileID,
             std::string_view carID, std::string_view batchID, const std::vector<ledger::RetainTarget>& targets) const;
};

}  // namespace movantra::features::documents
