#pragma once
// The write-side handler group of the cost-tracking feature: it holds the
// writer handle and the event bus. Every write on a vehicle starts with
// requireCarAccess; validation failures go back to the open dialog through
// formError.
//
//   auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, tco::kAccessEdit);
//   if (!allowed) return;  // answered already
//   if (auto d = tco::parseISODate(form.date); !d) return cmds.formError(w, tabID, d.error().message);
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/bus.hpp"
#include "core/error.hpp"
#include "features/tco/audit.hpp"
#include "features/tco/csvimport.hpp"
#include "features/tco/entries.hpp"
#include "features/tco/history.hpp"
#include "http/http.hpp"
#include "model/civil.hpp"

namespace movantra::db {
class Conn;
class Pool;
}

namespace movantra::features::tco {

// Access modes of requireCarAccess.
inline constexpr int kAccessEdit = 0;   // owner or editor
inline constexpr int kAccessOwner = 1;  // owner only

// Keeps the scanned sources of saved invoices with their entries; failures
// are logged inside and never reach the command.
using RetainInvoiceSources =
    std::function<void(const http::Request&, std::string_view profileID, std::string_view carID,
                       std::string_view batchID, const std::vector<retainTarget>& targets)>;

struct Commands {
  std::shared_ptr<db::Pool> writer;
  std::shared_ptr<bus::EventBus> bus;
  // The acting profile's id from the request; empty or unset acts as "default".
  ProfileOfRequest profileOf;
  // Empty: scanned sources are not kept.
  RetainInvoiceSources retainInvoiceSources;
  // Stands in for the language model's column mapping of a pasted cost
  // table (tests); empty: the model is asked when apiKeyForRequest gives a
  // key. No mapping returned: header words and positions decide.
  std::function<std::optional<ColumnMappingData>(const http::Request&, const Records&)> modelColumnMapping;
  // Keeps the scanned booklet pages of saved service records (the same
  // call as for invoices); empty: the pages are not kept.
  RetainInvoiceSources retainBookletSources;

  // (profile id, true) when the acting profile's role allows the mode;
  // otherwise the request has been answered, 404 "Not found" without any
  // role (or without such a car) and 403 "Forbidden" for too low a role.
  std::pair<std::string, bool> requireCarAccess(http::ResponseWriter& w, const http::Request& req,
                                                std::string_view carID, int mode) const;

  // Sends message to the dialog open in the tab ("ui.form.error") and
  // answers 204.
  void formError(http::ResponseWriter& w, std::string_view tabID, std::string_view message) const;

  // The audit row of a committed change; a failure is logged only.
  void logEvent(const eventRow& row) const;

  // Cost entries (entries.cpp): POST /cars/{id}/entries, POST
  // /cars/{id}/entries/batch, PUT and DELETE /entries/{id}.
  void AddEntry(http::Request& req, http::ResponseWriter& w) const;
  void AddEntries(http::Request& req, http::ResponseWriter& w) const;
  void UpdateEntry(http::Request& req, http::ResponseWriter& w) const;
  void DeleteEntry(http::Request& req, http::ResponseWriter& w) const;

  // Service intervals and completed upkeep (maintenance.cpp): POST
  // /cars/{id}/intervals, POST /cars/{id}/intervals/seed, PUT and DELETE
  // /intervals/{id}; POST /cars/{id}/service/{item}/done, /mfk/done,
  // /abgas/done and /swap.
  void AddServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void UpdateServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void DeleteServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void SeedServiceIntervals(http::Request& req, http::ResponseWriter& w) const;
  void CompleteService(http::Request& req, http::ResponseWriter& w) const;
  void CompleteMFK(http::Request& req, http::ResponseWriter& w) const;
  void CompleteAbgas(http::Request& req, http::ResponseWriter& w) const;
  void AddSwap(http::Request& req, http::ResponseWriter& w) const;
  // Service-booklet records (booklet.cpp): POST /cars/{id}/booklet.
  void AddServiceRecords(http::Request& req, http::ResponseWriter& w) const;
  // Battery readings (battery.cpp): POST /cars/{id}/battery, DELETE /battery/{id}.
  void AddBatteryReading(http::Request& req, http::ResponseWriter& w) const;
  void DeleteBatteryReading(http::Request& req, http::ResponseWriter& w) const;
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

// Whether a role allows an access mode.
bool roleAllows(std::string_view role, int mode);

// "YYYY-MM-DD" exactly, a real calendar date, year 1000 to 9999; midnight UTC.
Result<model::Time> parseISODate(std::string_view s);
// "year must be four digits (got %d)" outside 1000 to 9999.
Result<void> validateDateYear(model::Time t);

}  // namespace movantra::features::tco
