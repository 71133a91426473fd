#pragma once
// What every write-side handler group shares: the writer handle, the event
// bus and the acting profile. Every write on a vehicle starts with
// requireCarAccess; validation failures go back to the open dialog through
// formError; a command that changed something ends with finish (its audit
// row, its events, the dialog closed, 204); a dialog is opened for the
// calling tab with openDialog. Every command set holds one (never inherits it).
//
//   auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
//   if (!allowed) return;  // answered already
//   if (auto d = ledger::parseISODate(form.date); !d) return cmds.formError(w, tabID, d.error().message);
//   ... the write ...
//   cmds.finish(w, tabID, {.audit = ledger::EventRow{...}, .events = {{.Type = "entry.added", .CarID = carID}}});
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/bus.hpp"
#include "core/error.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/history.hpp"
#include "http/http.hpp"
#include "model/access.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"

namespace movantra::db {
class Conn;
class Pool;
}

namespace movantra::features::ledger {

// A saved entry whose scanned source is kept with it.
struct RetainTarget {
  std::string entryID;
  int64_t slot = 0;
  std::string title;
  std::string date;  // YYYY-MM-DD
};

// Keeps the scanned sources of saved invoices with their entries; failures
// are logged inside and never fail the command. Gives the number of targets
// whose source could not be kept (swept from staging, or not stored), so the
// command can tell the user.
using RetainInvoiceSources = std::function<int(const http::Request&, std::string_view profileID, std::string_view carID,
                                               std::string_view batchID, const std::vector<RetainTarget>& targets)>;

// How a command that changed something ends (Commands::finish).
struct Finish {
  std::optional<EventRow> audit;       // the change's audit row; none: not logged
  std::vector<model::Event> events;    // what changed, published in order
  std::vector<model::Event> afterClose;  // published once the dialog is closed (a toast, a nudge)
};

struct Commands {
  std::shared_ptr<db::Pool> writer;
  std::shared_ptr<bus::EventBus> bus;
  // The acting profile's id from the request; empty or unset acts as "default".
  ProfileOfRequest profileOf;

  // (profile id, true) when the acting profile's role allows the mode;
  // otherwise the request has been answered, 404 "Not found" without any
  // role (or without such a car) and 403 "Forbidden" for too low a role.
  std::pair<std::string, bool> requireCarAccess(http::ResponseWriter& w, const http::Request& req,
                                                std::string_view carID, model::Access mode) const;

  // Sends message to the dialog open in the tab ("ui.form.error") and
  // answers 204.
  void formError(http::ResponseWriter& w, std::string_view tabID, std::string_view message) const;
  // A write that failed (err): formError with writeFailureText.
  void writeFailed(http::ResponseWriter& w, const http::Request& req, std::string_view tabID, const Error& err) const;

  // The audit row of a committed change; a failure is logged only.
  void logEvent(const EventRow& row) const;

  // Puts ev on the bus; nothing without a bus.
  void publish(model::Event ev) const;
  // The event type about a car, sent from the tab (either may be empty).
  void publish(std::string type, std::string_view carID, std::string_view tabID = {}) const;
  // Closes the dialog open in the tab ("ui.modal.close").
  void closeDialog(std::string_view tabID) const;
  // The end of a command that changed something: logs the audit row,
  // publishes the events, closes the dialog open in the tab, publishes what
  // comes after the close and answers 204.
  void finish(http::ResponseWriter& w, std::string_view tabID, Finish done) const;
  // Puts ev on the bus for the tab that sent the request (its signals'
  // "tabId"; none: no tab): the event of a dialog opener.
  void openDialog(const http::Request& req, model::Event ev) const;
};

// What a failed write tells the user, in the request's language: that the
// storage is full or cannot be written (db::isStorageFailure), else that
// something went wrong; in every case that nothing was saved.
std::string writeFailureText(const http::Request& req, const Error& err);

// "YYYY-MM-DD" exactly, a real calendar date, year 1000 to 9999; midnight UTC.
Result<model::Time> parseISODate(std::string_view s);
// "year must be four digits (got %d)" outside 1000 to 9999.
Result<void> validateDateYear(model::Time t);

}  // namespace movantra::features::ledger
