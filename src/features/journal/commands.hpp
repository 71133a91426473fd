#pragma once
// The write commands of the cost journal: cost entries, the CSV and fuel-log
// imports and recurring charges, on the shared command handle.
//
//   journal::JournalCommands journal{.cmds = {writer, bus, profileOf}};
//   r.api("POST", "/cars/{id}/entries", bindHandler(journal, &JournalCommands::AddEntry));
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "features/journal/csvimport.hpp"
#include "features/journal/entries.hpp"
#include "features/ledger/commands.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::journal {

struct JournalCommands {
  ledger::Commands cmds;
  // Empty: scanned sources are not kept.
  ledger::RetainInvoiceSources retainInvoiceSources;
  // Stands in for the language model's column mapping of a pasted cost
  // table (tests); empty: the model is asked when apiKeyForRequest gives a
  // key. No mapping returned: header words and positions decide.
  std::function<std::optional<ColumnMappingData>(const http::Request&, const Records&)> modelColumnMapping;

  // Cost entries (entries.cpp): POST /cars/{id}/entries, POST
  // /cars/{id}/entries/batch, PUT and DELETE /entries/{id}.
  void AddEntry(http::Request& req, http::ResponseWriter& w) const;
  void AddEntries(http::Request& req, http::ResponseWriter& w) const;
  void UpdateEntry(http::Request& req, http::ResponseWriter& w) const;
  void DeleteEntry(http::Request& req, http::ResponseWriter& w) const;
  // CSV cost import (import_commands.cpp): QUERY /cars/{id}/entries/preview
  // answers the preview fragment on its own request; POST
  // /cars/{id}/entries/import writes every row or none.
  void PreviewImport(http::Request& req, http::ResponseWriter& w) const;
  void ImportEntries(http::Request& req, http::ResponseWriter& w) const;
  // The mapping of a request that brings none: the model step when there is
  // one and it answers, else header words, else positions (n: the number of
  // cells of the first record). Never fails.
  ColumnMappingData detectGenericMapping(const http::Request& req, const Records& records, size_t n) const;
  // The API key for a model call of the imports: the acting profile's
  // ocr_api_key when AI is on for "ai_tankbuch", else "".
  std::string apiKeyForRequest(const http::Request& req) const;
  // Fuel-log import (tankbuch.cpp): POST /cars/{id}/entries/import/tankbuch
  // answers the preview fragment on its own request; .../confirm writes the
  // valid rows in one transaction.
  void PreviewTankbuch(http::Request& req, http::ResponseWriter& w) const;
  void ImportTankbuch(http::Request& req, http::ResponseWriter& w) const;
  // Recurring charges (charges.cpp): POST /cars/{id}/charges, PUT and DELETE
  // /charges/{id}, POST /charges/{id}/confirm.
  void AddCharge(http::Request& req, http::ResponseWriter& w) const;
  void UpdateCharge(http::Request& req, http::ResponseWriter& w) const;
  void DeleteCharge(http::Request& req, http::ResponseWriter& w) const;
  void ConfirmChargePaid(http::Request& req, http::ResponseWriter& w) const;
};

// The car's tax-charge flag, kept by the charge commands: suppress sets it
// when no "tax" charge of the car is left, clear resets it. Failures are
// logged only.
void suppressTaxCharge(db::Conn& db, std::string_view carID);
void clearTaxChargeSuppression(db::Conn& db, std::string_view carID);

}  // namespace movantra::features::journal
