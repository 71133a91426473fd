/*
 * Decides whether a profile may act on a car and gives ledger commands their common ways to
 * answer. An access refusal goes out as plain text with its status, whereas form errors and
 * finished commands reply with an empty 204 and carry their outcome in bus events tagged with the
 * tab ID. Date text is checked in stages: its shape, then the calendar date, then the year.
 */
#include <fmt/format.h>

#include "db/db.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "i18n/i18n.hpp"
#include "web/signals.hpp"

namespace movantra::features::ledger {

// On refusal the response is already written, so the caller must stop when the second value is
// false. An empty role, which a missing writer also leads to, gives 404; a role that is too low
// gives 403.
std::pair<std::string, bool> Commands::requireCarAccess(http::ResponseWriter& w, const http::Request& req,
                                                        std::string_view carID, model::Access mode) const {
  std::string profile = actingProfile(profileOf, req);
  std::string role = writer ? carRole(*writer, profile, carID) : std::string();
  if (model::roleAllows(role, mode)) return {profile, true};
  if (role.empty()) {
    http::plainText(w, 404, "Not found");
  } else {
    http::plainText(w, 403, "Forbidden");
  }
  return {profile, false};
}

void Commands::formError(http::ResponseWriter& w, std::string_view tabID, std::string_view message) const {
  publish({.Type = "ui.form.error", .Message = std::string(message), .SourceTabID = std::string(tabID)});
  w.writeHeader(204);
}

std::string writeFailureText(const http::Request& req, const Error& err) {
  // Tested first, so an error that matches both tests gets the more specific text.
  if (err.is(db::kStorageFull)) return i18n::T(req, "storage.full");
  if (db::isStorageFailure(err)) return i18n::T(req, "storage.unwritable");
  return i18n::T(req, "storage.save_failed");
}

void Commands::writeFailed(http::ResponseWriter& w, const http::Request& req, std::string_view tabID,
                           const Error& err) const {
  formError(w, tabID, writeFailureText(req, err));
}

void Commands::logEvent(const EventRow& row) const {
  if (writer) ledger::logEvent(*writer, row);
}

void Commands::publish(model::Event ev) const {
  if (bus) bus->Publish(ev);
}

void Commands::publish(std::string type, std::string_view carID, std::string_view tabID) const {
  publish({.Type = std::move(type), .CarID = std::string(carID), .SourceTabID = std::string(tabID)});
}

void Commands::closeDialog(std::string_view tabID) const { publish("ui.modal.close", {}, tabID); }

// The audit row is written before anything is published, and the events in afterClose go out only
// behind the close event.
void Commands::finish(http::ResponseWriter& w, std::string_view tabID, Finish done) const {
  if (done.audit) logEvent(*done.audit);
  for (auto& ev : done.events) publish(std::move(ev));
  closeDialog(tabID);
  for (auto& ev : done.afterClose) publish(std::move(ev));
  w.writeHeader(204);
}

void Commands::openDialog(const http::Request& req, model::Event ev) const {
  std::string tabID;
  // Signals that cannot be read leave the ID empty; the event is published all the same.
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &tabID}});
  ev.SourceTabID = std::move(tabID);
  publish(std::move(ev));
}

Result<model::Time> parseISODate(std::string_view s) {
  auto bad = [&] { return fail("parsing time \"{}\" as \"2006-01-02\": cannot parse", s); };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad();
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return bad();
  auto t = model::parseDate(s);
  if (!t) return fail("parsing time \"{}\": day out of range", s);
  MOVANTRA_TRY(validateDateYear(*t));
  return *t;
}

// Four digits in the text are not enough: "0999-05-01" passes the shape test, but year 999 is
// refused here.
Result<void> validateDateYear(model::Time t) {
  int y = model::yearOf(t);
  if (y < 1000 || y > 9999) return fail("year must be four digits (got {})", y);
  return ok();
}

}  // namespace movantra::features::ledger
