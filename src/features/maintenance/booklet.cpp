// Saving the reviewed records of a scanned service booklet as workshop
// entries without cost, and seeding the service intervals from them.
#include "features/maintenance/booklet.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "core/jsonfield.hpp"
#include "core/jsonread.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/maintenance/commands.hpp"
#include "features/journal/entries.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/catalog.hpp"
#include "model/event.hpp"
#include "model/service.hpp"

namespace movantra::features::maintenance {

namespace {

using nlohmann::json;

// One reviewed record as the review dialog posts it.
struct BookletRecord {
  // Stays text as posted; the save loop parses it, so a malformed date costs one record and not
  // the whole request.
  std::string date;
  // Zero stands for no reading: the entry is still saved, but the record then gives no done point
  // to the service intervals.
  int64_t performedKm = 0;
  int64_t scheduledKm = 0;
  int64_t nextServiceKm = 0;
  std::string nextServiceDate;
  std::string serviceType;
  std::string catalogItems;
  std::string vendor;
  std::string oilSpec;
  bool included = false;
  // Passed on with the new entry's id when the sources are kept, so a stored source can be matched
  // to its entry.
  int64_t sourceSlot = 0;
};

// Defaults matter here: a body without records yields an empty list, which the command rejects
// itself with its own message.
struct BookletRequest {
  std::string tabId;
  std::vector<BookletRecord> records;
  std::string batchID;
  bool storeSource = false;
};

// The tab id even of a body that does not decode otherwise.
std::string tabOf(std::string_view body) {
  json j = readJSON(body);
  if (j.is_object())
    if (auto it = j.find("tabId"); it != j.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Strict about types: one field that readField rejects fails the whole body, so no partly read
// list reaches the database.
Result<BookletRequest> parseBookletRequest(std::string_view body) {
  json j = readJSON(body);
  if (j.is_discarded() || !j.is_object()) return fail("booklet: not a JSON object");
  BookletRequest r;
  if (!readField(j, "tabId", r.tabId) || !readField(j, "batch_id", r.batchID) ||
      !readField(j, "store_source", r.storeSource))
    return fail("booklet: wrong type");
  auto list = j.find("records");
  // An absent or null list is a valid request without records, while any other value that is not
  // an array is an error.
  if (list == j.end() || list->is_null()) return r;
  if (!list->is_array()) return fail("booklet: records is not a list");
  for (const auto& o : *list) {
    BookletRecord b;
    if (o.is_null()) {
      // A null element becomes a default record, whose included flag is false, so the save loop
      // passes over it. Pushing it keeps the later records at their posted positions, which the
      // log lines report.
      r.records.push_back(b);
      continue;
    }
    if (!o.is_object()) return fail("booklet: record is not an object");
    if (!readField(o, "date", b.date) || !readField(o, "performed_km", b.performedKm) ||
        !readField(o, "scheduled_km", b.scheduledKm) || !readField(o, "next_service_km", b.nextServiceKm) ||
        !readField(o, "next_service_date", b.nextServiceDate) || !readField(o, "service_type", b.serviceType) ||
        !readField(o, "catalog_items", b.catalogItems) || !readField(o, "vendor", b.vendor) ||
        !readField(o, "oil_spec", b.oilSpec) || !readField(o, "included", b.included) ||
        !readField(o, "source_slot", b.sourceSlot))
      return fail("booklet: record field of the wrong type");
    r.records.push_back(std::move(b));
  }
  return r;
}

// Built from the catalogue on the first call and shared afterwards; the keys are copied into
// strings, so lookups do not scan the catalogue again.
const std::set<std::string, std::less<>>& catalogKeys() {
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& item : model::Catalog()) s.emplace(item.Key);
    return s;
  }();
  return keys;
}

// The booklet facts of a record; empty members are left out.
std::string bookletFacet(const BookletRecord& b) {
  model::BookletFacet f;
  f.ServiceType = b.serviceType;
  // Zero and negative distances count as not given and leave the facet member unset. The performed
  // reading is not part of the facet, because it goes into the entry's own km column.
  if (b.scheduledKm >= 1) f.ScheduledKm = b.scheduledKm;
  if (b.nextServiceKm >= 1) f.NextServiceKm = b.nextServiceKm;
  f.NextServiceDate = std::string(trimSpace(b.nextServiceDate));
  f.OilSpec = b.oilSpec;
  f.Source = "booklet_ocr";
  return model::EncodeBookletFacet(f);
}

}  // namespace

// With the keys oil and brake_fluid in the catalogue, "Oil, brake_fluid,,oil" gives {"oil",
// "brake_fluid"}: the first field is lower-cased, the empty field vanishes with the separators,
// and the second oil is a duplicate.
std::vector<std::string> parseCatalogItemsCSV(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto sep = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !sep(text[i])) ++i;
    // Reached only when trailing separators ran to the end of the text; the outer loop then stops.
    if (start == i) continue;
    std::string field(trimSpace(text.substr(start, i - start)));
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    std::transform(field.begin(), field.end(), field.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (field.empty() || !catalogKeys().contains(field)) continue;
    // A linear search over the result keeps the order of first appearance, which a set would lose.
    if (std::find(out.begin(), out.end(), field) != out.end()) continue;
    out.push_back(std::move(field));
  }
  return out;
}

// Works in two steps: fill an empty interval table for the vehicle, then mark the done items. It
// uses the writer directly and returns no error, so the caller runs it after its commit, when a
// failure here can no longer undo saved records.
void seedIntervalsFromBooklet(const ledger::Commands& c, std::string_view carID, const BookletDonePoints& points) {
  if (points.empty()) return;
  std::string car(carID);
  auto n = c.writer->queryValue<int64_t>("SELECT COUNT(*) FROM service_intervals WHERE car_id = ?", car);
  if (!n) {
    log::Warn("booklet seed: count intervals failed", {{"error", n.error()}, {"carID", car}});
    return;
  }
  // Defaults go in only when the vehicle has no interval at all. One existing row is enough to
  // keep its list as it is, and a done item without a row of its own then matches nothing below.
  if (*n == 0) {
    std::string drivetrain, vehicleClass;
    // If the vehicle cannot be read, both texts stay empty and the defaults are chosen without
    // them.
    if (auto v = ledger::Queries(*c.writer).GetCar(car)) {
      drivetrain = v->Drivetrain;
      vehicleClass = v->VehicleClass();
    }
    for (const auto& d : model::DefaultServiceIntervals(drivetrain, vehicleClass)) {
      auto ins = c.writer->exec(
          "INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES (?, ?, ?, ?, ?)",
          newULID(), car, d.Item, d.EveryKm, d.EveryMonths);
      if (!ins)
        log::Warn("booklet seed: interval insert failed", {{"error", ins.error()}, {"carID", car}, {"item", d.Item}});
    }
  }
  int64_t items = 0;
  for (const auto& [item, p] : points) {
    // The day is stored as the interval dialog stores it, YYYY-MM-DD.
    auto up = c.writer->exec(
        "UPDATE service_intervals SET last_km = ?, last_date = ? WHERE car_id = ? AND item = ? AND last_date IS NULL",
        p.km, model::formatDate(p.date), car, item);
    if (!up) {
      log::Warn("booklet seed: interval update failed", {{"error", up.error()}, {"carID", car}, {"item", item}});
      continue;
    }
    // An interval that already has a last day is excluded by the WHERE clause, giving zero
    // affected rows, so it is neither overwritten nor counted.
    if (up->rowsAffected > 0) ++items;
  }
  if (items == 0) return;
  log::Info("booklet seeded service-interval last-done", {{"carID", car}, {"items", items}});
  c.publish("interval.updated", car);
}

void MaintenanceCommands::AddServiceRecords(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  auto r = parseBookletRequest(req.body);
  // The failed result holds no tab id, so the body is read a second time just for that, letting
  // the error reach the right tab.
  if (!r) return cmds.formError(w, tabOf(req.body), "Invalid request body");
  if (r->records.empty()) return cmds.formError(w, r->tabId, "No records provided");
  // All inserts share one transaction that is committed once after the loop; a record that fails
  // is skipped and the others go on.
  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) {
    log::Error("failed to begin transaction", {{"error", tx.error()}});
    return cmds.writeFailed(w, req, r->tabId, tx.error());
  }
  const std::string fallbackTitle = i18n::T(req, "cardetail.tab.serviceheft");
  std::vector<ledger::RetainTarget> targets;
  BookletDonePoints points;
  int64_t saved = 0;
  for (size_t j = 0; j < r->records.size(); ++j) {
    const BookletRecord& b = r->records[j];
    const auto pos = static_cast<int64_t>(j);
    // Records left out in the dialog, or without a date, are dropped silently; a date that does
    // not parse is logged.
    if (!b.included || b.date.empty()) continue;
    auto day = ledger::parseISODate(b.date);
    if (!day) {
      log::Warn("booklet record skipped: invalid date", {{"carID", carID}, {"record", pos}, {"date", b.date}});
      continue;
    }
    auto keys = parseCatalogItemsCSV(b.catalogItems);
    journal::DoneMap done;
    // Only catalogue keys get this far, so an unknown word in the posted text cannot end up in the
    // stored service items.
    for (const auto& k : keys) done[k] = true;
    auto tags = journal::buildServiceTags(done, "", "", "", "", 0);
    std::string recordID = newULID();
    std::string entryID = newULID();
    std::string description(trimSpace(b.serviceType));
    // An entry needs a readable title even when the service type is blank, so the tab's localized
    // name stands in.
    if (description.empty()) description = fallbackTitle;
    std::string date = model::formatDate(*day);
    auto ins = tx->exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json, vendor, "
        "has_cost, provenance, service_record_id, booklet_json) "
        "VALUES (?, ?, ?, ?, 0, ?, 'werkstatt', ?, ?, 0, 'stamped', ?, ?)",
        entryID, carID, date, description, b.performedKm, tags, b.vendor, recordID, bookletFacet(b));
    if (!ins) {
      log::Warn("booklet record skipped: event insert failed", {{"error", ins.error()}, {"carID", carID}, {"record", pos}});
      continue;
    }
    // Added after a successful insert, so skipped records never become targets for a kept source.
    targets.push_back({.entryID = entryID, .slot = b.sourceSlot, .title = b.serviceType, .date = date});
    if (b.performedKm > 0)
      for (const auto& k : keys) {
        auto it = points.find(k);
        // The newest day wins whatever the order of the records: oil at 40000 km in 2021 and at
        // 70000 km in 2023 leaves 70000. On equal days the first record stays.
        if (it == points.end() || *day > it->second.date) points[k] = {*day, b.performedKm};
      }
    ++saved;
  }
  // Checked before the commit, so a request in which each record was skipped reports an error and
  // commits nothing.
  if (saved == 0) return cmds.formError(w, r->tabId, "No valid records to save");
  if (auto cm = tx->commit(); !cm) {
    log::Error("failed to commit service records", {{"error", cm.error()}});
    return cmds.writeFailed(w, req, r->tabId, cm.error());
  }
  int lost = 0;
  // Runs after the commit, when the entries named in targets exist. A source that could not be
  // kept does not fail the request; the count only leads to a notice.
  if (r->storeSource && retainBookletSources) lost = retainBookletSources(req, profileID, carID, r->batchID, targets);
  seedIntervalsFromBooklet(cmds, carID, points);
  cmds.logEvent({.Kind = "action",
                 .Actor = profileID,
                 .CarID = carID,
                 .Entity = "service_record",
                 .Verb = "booklet.scan",
                 .Detail = ledger::actionCount(saved)});
  log::Info("added service records from booklet", {{"carID", carID}, {"count", saved}});
  std::vector<model::Event> afterClose;
  // The notice is addressed to the posting tab, so without a tab id it is left out.
  if (lost > 0 && !r->tabId.empty())
    afterClose.push_back({.Type = "ui.toast", .Message = i18n::T(req, "ocr.source_not_kept"), .SourceTabID = r->tabId});
  cmds.finish(w, r->tabId,
              {.events = {{.Type = "service_records.added", .CarID = carID}}, .afterClose = std::move(afterClose)});
}

}  // namespace movantra::features::maintenance
