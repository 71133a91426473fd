#pragma once
// The history of a vehicle that crosses to its next owner: the master data
// with the owner's own marks cleared, the stamped service record, intervals,
// battery readings, damage records, the maintenance journal, optionally the
// energy log without amounts, and the documents that belong with the car
// (invoices optional). Purchase and sale, recurring charges, valuations and
// trips stay behind. The hand-over dialog shows what crosses and the two
// choices; a hand-over route does not exist yet.
//
//   auto p = vehicles::BuildTransferPayload(q, carID, {.IncludeInvoices = true});
//   std::string json = vehicles::Marshal(*p);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "features/ledger/queries.hpp"
#include "http/http.hpp"
#include "live/live.hpp"
#include "model/car.hpp"
#include "model/service.hpp"
#include "model/value.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::features::vehicles {

struct TransferOptions {
  bool IncludeInvoices = false;
  bool IncludeEnergy = false;
};

struct TransferDoc {
  std::string ID;
  std::string Kind;  // booklet, photo, warranty or invoice
  std::string Title;
  std::string AssetKey;
  std::string ThumbAssetKey;
  std::optional<model::Time> DocDate;
  std::string EntryID;
  std::string ServiceRecordID;  // never filled here
};

struct TransferPayload {
  int SchemaVersion = 1;
  std::string LineageID;
  model::Car Car;
  std::vector<model::ServiceRecord> ServiceRecords;
  std::vector<model::ServiceInterval> ServiceIntervals;
  std::vector<model::BatteryReading> BatteryReadings;
  std::vector<model::ValueImpairment> Impairments;
  std::vector<model::Entry> MaintenanceEntries;
  std::vector<model::Entry> EnergyEntries;
  std::vector<TransferDoc> Documents;
  bool IncludedInvoices = false;
  bool IncludedEnergy = false;
};

struct TransferInput {
  model::Car car;
  std::vector<model::ValueImpairment> impairments;
  std::vector<model::Entry> entries;
  TransferOptions options;
};

// The payload from the read records: the car with its owner's marks cleared
// (lineage id = its id when empty), the records as they are, and the entries
// sorted into maintenance and (stripped) energy; stamped service entries
// cross as service records only, capital entries never.
TransferPayload curateTransferPayload(std::vector<model::ServiceRecord> records,
                                      std::vector<model::ServiceInterval> intervals,
                                      std::vector<model::BatteryReading> battery, TransferInput in);
// The booklet pages, photos, warranties (and invoices when asked) linked to
// the car or attached to one of its entries, oldest first.
Result<std::vector<TransferDoc>> getCrossingDocuments(const ledger::Queries& q, std::string_view carID,
                                                      bool includeInvoices);
// Every read on its own; any error ends it ("transfer payload ...: ").
Result<TransferPayload> BuildTransferPayload(const ledger::Queries& q, std::string_view carID, TransferOptions opts);
// Compact JSON: keys in payload order, empty arrays as null except
// service_records, RFC 3339 times with their fraction.
std::string Marshal(const TransferPayload& p);

// The hand-over dialog "transfer-modal": what crosses, the two choices.
void TransferModal(web::Html& h, const web::Text& t, std::string_view carID);

// POST /api/cars/{id}/transfer/show for the owner only (403 for another
// role, 404 without one), and the dialog's live kind "ui.transfer.show".
http::Handler ShowTransferHandler(ledger::Commands cmds);
void RegisterTransferDialog(live::UICatalogue& catalogue);

}  // namespace movantra::features::vehicles
