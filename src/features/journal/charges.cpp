// The recurring charge commands and the car's tax-charge flag they keep.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/journal/charges.hpp"
#include "features/journal/commands.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "model/kinds.hpp"
#include "web/signals.hpp"

namespace movantra::features::journal {

namespace {

// Used when a request could not be parsed in full, so that the form error can still be addressed
// to its tab. An unparsable body gives an empty id.
std::string tabOf(std::string_view body) {
  auto sig = web::Signals::Parse(body);
  if (!sig) return {};
  std::string tab;
  (void)sig->read({{"tabId", &tab}});
  return tab;
}

// Turns an empty form field into an absent value, so the column does not receive an empty text
// where a date is expected.
std::optional<std::string> dateColumn(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

constexpr std::string_view kPeriods[] = {"week", "month", "quarter", "year"};

template <size_t N>
bool oneOf(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

}  // namespace

std::span<const std::string_view> ChargeCategories() {
  // The returned span points into this vector; being static, it is built on the first call and
  // stays valid for the callers.
  static const std::vector<std::string_view> categories = model::KindsOffered(model::kOfferCharge);
  return categories;
}
std::span<const std::string_view> ChargePeriods() { return kPeriods; }

Result<ChargeRequest> parseChargeRequest(std::string_view body) {
  // A body that does not parse returns its error from here; a field that cannot be read returns
  // one further down. Both callers answer "Invalid request" to either.
  auto sig = MOVANTRA_TRY(web::Signals::Parse(body));
  ChargeRequest r;
  auto read = sig.read({{"category", &r.Category},
                        {"amount", &r.Amount},
                        {"period", &r.Period},
                        {"start_date", &r.StartDate},
                        {"end_date", &r.EndDate},
                        {"tabId", &r.TabID}});
  if (!read) return std::unexpected(read.error());
  return r;
}

std::optional<std::string> validateCharge(ChargeRequest& r) {
  // Changes the request itself, so the period stored later is the default too. It has to come
  // before the period check, which would refuse the empty text.
  if (r.Period.empty()) r.Period = "year";
  if (!model::KindOffered(r.Category, model::kOfferCharge)) return "Invalid charge category";
  if (!oneOf(kPeriods, r.Period)) return "Invalid period";
  if (r.Amount < 0) return "Amount must not be negative";
  // The analysis reads these columns as dates: a text that is not one would
  // make the car unreadable.
  for (const std::string* d : {&r.StartDate, &r.EndDate})
    if (!d->empty() && !ledger::parseISODate(*d)) return "Invalid date format (use YYYY-MM-DD)";
  return std::nullopt;
}

// Must run after the delete, because it counts what is left: with two tax charges, deleting the
// first leaves 1 and the flag alone, deleting the second leaves 0 and sets it. A failed count
// returns without writing, since it tells nothing about the remaining rows. Errors are only
// logged, as the delete has already happened.
void suppressTaxCharge(db::Conn& db, std::string_view carID) {
  auto n = db.queryValue<int64_t>("SELECT COUNT(*) FROM recurring_charges WHERE car_id = ? AND category = 'tax'",
                                  carID);
  if (!n) {
    log::Error("§106: counting remaining tax charges failed", {{"error", n.error()}, {"carID", carID}});
    return;
  }
  if (*n > 0) return;
  if (auto r = db.exec("UPDATE cars SET tax_charge_suppressed = 1 WHERE id = ?", carID); !r)
    log::Error("§106: suppressing tax charge failed", {{"error", r.error()}, {"carID", carID}});
}

// The counterpart of suppressTaxCharge, called once a tax charge has been inserted. It writes 0
// whatever the flag was before, and a failure is logged without undoing the new charge.
void clearTaxChargeSuppression(db::Conn& db, std::string_view carID) {
  if (auto r = db.exec("UPDATE cars SET tax_charge_suppressed = 0 WHERE id = ?", carID); !r)
    log::Error("§106: clearing tax-charge suppression failed", {{"error", r.error()}, {"carID", carID}});
}

void JournalCommands::AddCharge(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // The car id comes from the path, so access is settled before the body is looked at. On refusal
  // this method writes nothing further.
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto r = parseChargeRequest(req.body);
  if (!r) return cmds.formError(w, tabOf(req.body), "Invalid request");
  if (auto msg = validateCharge(*r)) return cmds.formError(w, r->TabID, *msg);
  std::string id = newULID();
  auto ins = cmds.writer->exec(
      "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, end_date) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, carID, r->Category, r->Amount, r->Period, dateColumn(r->StartDate), dateColumn(r->EndDate));
  if (!ins) {
    log::Error("failed to add recurring charge", {{"error", ins.error()}, {"carID", carID}});
    return cmds.writeFailed(w, req, r->TabID, ins.error());
  }
  // A new charge has no earlier state, hence the empty last argument where an update passes its
  // snapshot.
  cmds.logEvent(ledger::Mutation(*cmds.writer, profileID, carID, "charge", id, "create", ""));
  // Runs only after the insert succeeded, so a refused or failed charge leaves the flag as it was.
  if (r->Category == "tax") clearTaxChargeSuppression(*cmds.writer, carID);
  cmds.finish(w, r->TabID, {.events = {{.Type = "charge.added", .CarID = carID, .ChargeID = id}}});
}

void JournalCommands::UpdateCharge(http::Request& req, http::ResponseWriter& w) const {
  std::string chargeID = req.param("id");
  auto r = parseChargeRequest(req.body);
  if (!r) return cmds.formError(w, tabOf(req.body), "Invalid request");
  if (auto msg = validateCharge(*r)) return cmds.formError(w, r->TabID, *msg);
  // The path names the charge and not its car, so the car has to be looked up before access to it
  // can be checked.
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM recurring_charges WHERE id = ?", chargeID);
  if (!carID) {
    log::Error("failed to find recurring charge", {{"error", carID.error()}, {"chargeID", chargeID}});
    return cmds.formError(w, r->TabID, "Charge not found");
  }
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  // Taken before the UPDATE, which overwrites the values the audit entry needs as its earlier
  // state.
  std::string before = ledger::entitySnapshot(*cmds.writer, "charge", chargeID);
  // Every editable column is written, so a date left empty in the form clears the stored one. The
  // edit also drops the estimated mark, since the values now come from a user.
  auto up = cmds.writer->exec(
      "UPDATE recurring_charges SET category = ?, amount = ?, period = ?, start_date = ?, end_date = ?, "
      "is_estimated = 0 WHERE id = ?",
      r->Category, r->Amount, r->Period, dateColumn(r->StartDate), dateColumn(r->EndDate), chargeID);
  if (!up) {
    log::Error("failed to update recurring charge", {{"error", up.error()}, {"chargeID", chargeID}});
    return cmds.writeFailed(w, req, r->TabID, up.error());
  }
  // Removed between the lookup and the write: nothing changed.
  if (up->rowsAffected == 0) return cmds.formError(w, r->TabID, "Charge not found");
  // The audit entry and the event are built after the row count is known, so an update that hit no
  // row leaves neither.
  cmds.finish(w, r->TabID,
              {.audit = ledger::Mutation(*cmds.writer, profileID, *carID, "charge", chargeID, "update", before),
               .events = {{.Type = "charge.updated", .CarID = *carID, .ChargeID = chargeID}}});
}

void JournalCommands::DeleteCharge(http::Request& req, http::ResponseWriter& w) const {
  std::string chargeID = req.param("id");
  // The category is read along with the car because it decides about the tax flag after the row is
  // gone.
  std::string carID, category;
  // Collects the outcome of both steps, the query and the scan into the two strings, so that
  // either failure takes the same 404 path.
  Result<void> found = ok();
  if (auto row = cmds.writer->queryRow("SELECT car_id, category FROM recurring_charges WHERE id = ?", chargeID); !row)
    found = std::unexpected(row.error());
  else found = row->scan(carID, category);
  if (!found) {
    log::Error("failed to find recurring charge", {{"error", found.error()}, {"chargeID", chargeID}});
    return http::plainText(w, 404, "Charge not found");
  }
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  // The last chance to record the content of the charge; after the DELETE there is no row to read
  // it from.
  std::string before = ledger::entitySnapshot(*cmds.writer, "charge", chargeID);
  auto del = cmds.writer->exec("DELETE FROM recurring_charges WHERE id = ?", chargeID);
  if (!del) {
    log::Error("failed to delete recurring charge", {{"error", del.error()}, {"chargeID", chargeID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, del.error()) + "\n");
  }
  // Another request may have deleted the row since the lookup. Stopping here avoids a second audit
  // entry and a second event for one deletion.
  if (del->rowsAffected == 0) return http::plainText(w, 404, "Charge not found");
  cmds.logEvent({.Kind = "mutation",
                 .Actor = profileID,
                 .CarID = carID,
                 .Entity = "charge",
                 .EntityID = chargeID,
                 .Verb = "delete",
                 .Before = before});
  // Depends on the category read before the delete. Charges of other categories cannot change the
  // number of tax rows, so the count is skipped for them.
  if (category == "tax") suppressTaxCharge(*cmds.writer, carID);
  cmds.publish({.Type = "charge.deleted", .CarID = carID, .ChargeID = chargeID});
  // Success has no body; the change is announced through the event published just before.
  w.writeHeader(204);
}

// Stores the date on which the charge was last confirmed and leaves its amount, period and other
// dates alone. Other tabs learn of it through the same "charge.updated" event that an edit sends.
void JournalCommands::ConfirmChargePaid(http::Request& req, http::ResponseWriter& w) const {
  std::string chargeID = req.param("id");
  auto carID = cmds.writer->queryValue<std::string>("SELECT car_id FROM recurring_charges WHERE id = ?", chargeID);
  if (!carID) {
    log::Error("failed to find recurring charge", {{"error", carID.error()}, {"chargeID", chargeID}});
    return http::plainText(w, 404, "Charge not found");
  }
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, *carID, model::Access::Edit);
  if (!allowed) return;
  auto sig = web::Signals::Parse(req.body);
  std::string tab, date;
  // The tab id is still empty at this point, since nothing could be read from the body.
  if (!sig) return cmds.formError(w, tab, "Invalid request");
  if (auto rd = sig->read({{"tabId", &tab}, {"date", &date}}); !rd)
    return cmds.formError(w, tabOf(req.body), "Invalid request");
  auto d = ledger::parseISODate(date);
  if (!d) return cmds.formError(w, tab, "Invalid date format (use YYYY-MM-DD)");
  std::string before = ledger::entitySnapshot(*cmds.writer, "charge", chargeID);
  // The parsed date is formatted again rather than storing the text from the request, so the
  // column gets the form formatDate writes.
  auto up = cmds.writer->exec("UPDATE recurring_charges SET last_confirmed_date = ? WHERE id = ?",
                              model::formatDate(*d), chargeID);
  if (!up) {
    log::Error("failed to confirm charge paid", {{"error", up.error()}, {"chargeID", chargeID}});
    return cmds.writeFailed(w, req, tab, up.error());
  }
  // The charge was there at the lookup but gone at the write, so it is answered like an unknown
  // id, with no audit entry or event.
  if (up->rowsAffected == 0) return http::plainText(w, 404, "Charge not found");
  cmds.finish(w, tab,
              {.audit = ledger::Mutation(*cmds.writer, profileID, *carID, "charge", chargeID, "update", before),
               .events = {{.Type = "charge.updated", .CarID = *carID, .ChargeID = chargeID}}});
}

}  // namespace movantra::features::journal
