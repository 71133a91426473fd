/*
 * Collects the history of a vehicle that may pass to a new owner, encodes it as JSON, and shows
 * the dialog that explains the hand-over. BuildTransferPayload loads the data,
 * curateTransferPayload strips what belongs to the present owner, and Marshal writes the result.
 * The dialog takes a separate path: the handler checks access and publishes an event, and the
 * registered renderer turns that event into HTML on a live stream. The event type is the only tie
 * between those two, so its text must match in both places.
 */
#include "features/vehicles/transfer.hpp"

#include "db/db.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "model/gojson.hpp"
#include "web/ds.hpp"
#include "web/signals.hpp"
#include "web/widgets.hpp"

namespace movantra::features::vehicles {
namespace {

using model::GoJsonWriter;

void trTime(GoJsonWriter& w, const char* k, model::Time t) { w.key(k).string(model::formatRFC3339(t)); }
// Keeps the key and writes null for an absent time. Writers whose format drops absent fields test
// the optional themselves and call trTime instead.
void trOptTime(GoJsonWriter& w, const char* k, const std::optional<model::Time>& t) {
  w.key(k);
  t ? w.string(model::formatRFC3339(*t)) : w.null();
}
void trOptInt(GoJsonWriter& w, const char* k, const std::optional<int64_t>& v) {
  w.key(k);
  v ? w.integer(*v) : w.null();
}

// The keys are spelled like the members and absent values appear as null, unlike the lower-case
// records further down. The spelling and the order are part of the output format, so renaming a
// member must not change the text here.
void writeRecord(GoJsonWriter& w, const model::ServiceRecord& r) {
  w.beginObject();
  w.key("ID").string(r.ID);
  w.key("CarID").string(r.CarID);
  trTime(w, "Date", r.Date);
  trOptInt(w, "PerformedKm", r.PerformedKm);
  trOptInt(w, "ScheduledKm", r.ScheduledKm);
  trOptInt(w, "NextServiceKm", r.NextServiceKm);
  trOptTime(w, "NextServiceDate", r.NextServiceDate);
  w.key("ServiceType").string(r.ServiceType);
  w.key("CatalogItems");
  // An empty list is written as null, not as [], so a reader has to accept null for this key.
  if (r.CatalogItems.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& item : r.CatalogItems) w.string(item);
    w.endArray();
  }
  w.key("Vendor").string(r.Vendor);
  w.key("OilSpec").string(r.OilSpec);
  w.key("Source").string(r.Source);
  trTime(w, "CreatedAt", r.CreatedAt);
  w.key("HasScan").boolean(r.HasScan);
  w.endObject();
}

// Here absent values are left out entirely: an interval without LastKm has no last_km key at all,
// where writeRecord would write null.
void writeInterval(GoJsonWriter& w, const model::ServiceInterval& s) {
  w.beginObject();
  w.key("id").string(s.ID);
  w.key("car_id").string(s.CarID);
  w.key("item").string(s.Item);
  w.key("every_km").integer(s.EveryKm);
  w.key("every_months").integer(s.EveryMonths);
  if (s.LastKm) w.key("last_km").integer(*s.LastKm);
  if (s.LastDate) trTime(w, "last_date", *s.LastDate);
  if (s.NextDueKm) w.key("next_due_km").integer(*s.NextDueKm);
  if (s.NextDueDate) trTime(w, "next_due_date", *s.NextDueDate);
  trTime(w, "created_at", s.CreatedAt);
  w.endObject();
}

void writeBattery(GoJsonWriter& w, const model::BatteryReading& b) {
  w.beginObject();
  w.key("id").string(b.ID);
  w.key("car_id").string(b.CarID);
  trTime(w, "date", b.Date);
  if (b.Km) w.key("km").integer(*b.Km);
  w.key("soh_pct").number(b.SohPct);
  w.key("source").string(b.Source);
  if (!b.Note.empty()) w.key("note").string(b.Note);
  trTime(w, "created_at", b.CreatedAt);
  w.endObject();
}

// Follows writeRecord's convention: capitalised keys, with null for a missing odometer, percentage
// or entry. An ImpactPct of 0 is a value and is written as 0, so it stays distinct from one that
// was not given.
void writeImpairment(GoJsonWriter& w, const model::ValueImpairment& v) {
  w.beginObject();
  w.key("ID").string(v.ID);
  w.key("CarID").string(v.CarID);
  trTime(w, "OccurredOn", v.OccurredOn);
  trOptInt(w, "OdometerKm", v.OdometerKm);
  w.key("Kind").string(v.Kind);
  w.key("Severity").string(v.Severity);
  w.key("Repaired").boolean(v.Repaired);
  w.key("ImpactPct");
  v.ImpactPct ? w.number(*v.ImpactPct) : w.null();
  w.key("EntryID");
  v.EntryID ? w.string(*v.EntryID) : w.null();
  w.key("Note").string(v.Note);
  trTime(w, "CreatedAt", v.CreatedAt);
  w.endObject();
}

// Absent references are held as empty text in TransferDoc, so emptiness decides whether the key is
// written. Only the asset key goes out, not the file contents.
void writeDoc(GoJsonWriter& w, const TransferDoc& d) {
  w.beginObject();
  w.key("id").string(d.ID);
  w.key("kind").string(d.Kind);
  w.key("title").string(d.Title);
  w.key("asset_key").string(d.AssetKey);
  if (!d.ThumbAssetKey.empty()) w.key("thumb_asset_key").string(d.ThumbAssetKey);
  if (d.DocDate) trTime(w, "doc_date", *d.DocDate);
  if (!d.EntryID.empty()) w.key("entry_id").string(d.EntryID);
  if (!d.ServiceRecordID.empty()) w.key("service_record_id").string(d.ServiceRecordID);
  w.endObject();
}

// An array of the items, or null when there are none.
template <class T, class F>
void arrayOrNull(GoJsonWriter& w, const char* key, const std::vector<T>& items, F write) {
  // The key is written before the test, so it is present in either case and only its value
  // changes. write gets the writer and one item and must produce exactly one JSON value.
  w.key(key);
  if (items.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& it : items) write(w, it);
  w.endArray();
}

// The entry arrives as finished JSON and is inserted unchanged; passing it through string() would
// quote it as text.
void writeEntry(GoJsonWriter& w, const model::Entry& e) { w.raw(model::EncodeEntryJSON(e)); }

}  // namespace

// Decides what crosses, without touching the database. It takes its inputs by value and moves them
// into the payload. Documents are not handled here, so p.Documents stays empty until
// BuildTransferPayload fills it.
TransferPayload curateTransferPayload(std::vector<model::ServiceRecord> records,
                                      std::vector<model::ServiceInterval> intervals,
                                      std::vector<model::BatteryReading> battery, TransferInput in) {
  TransferPayload p;
  p.SchemaVersion = 1;
  model::Car car = std::move(in.car);
  // From here to IsPrimary the present owner's side of the vehicle is reset: price estimate,
  // ownership, visibility, disposal and primary flag. It is a list of exclusions, so a new member
  // of model::Car crosses unless it is reset here too.
  car.EstimatedSellPrice.reset();
  car.PhotoUpdatedAt.reset();
  car.HasAusweis = false;
  car.OwnerProfileID.clear();
  car.IsPublic = false;
  car.ShowcaseReview.reset();
  car.DisposedAt.reset();
  car.DisposedReason.clear();
  car.IsPrimary = false;
  // The lineage starts with the vehicle's own id and is kept from then on. A vehicle c1 without
  // one gets c1; one that already carries c0 keeps c0. The copy into p.LineageID has to come
  // before car is moved away.
  if (car.LineageID.empty()) car.LineageID = car.ID;
  p.LineageID = car.LineageID;
  p.Car = std::move(car);
  p.ServiceRecords = std::move(records);
  p.ServiceIntervals = std::move(intervals);
  p.BatteryReadings = std::move(battery);
  p.Impairments = std::move(in.impairments);
  // Only records the choice for the reader of the payload. The invoices themselves are filtered in
  // getCrossingDocuments, which must be given the same option or the flag would misstate the
  // contents.
  p.IncludedInvoices = in.options.IncludeInvoices;
  p.IncludedEnergy = in.options.IncludeEnergy;
  for (auto& e : in.entries) {
    if (e.EvidenceLevel() == "stamped" && model::IsServiceEntry(e)) continue;  // crosses as a service record
    switch (e.Role()) {
      // Running costs other than the stamped service entries skipped above cross with their
      // amounts and texts intact.
      case model::AccountingRole::Operating:
        p.MaintenanceEntries.push_back(std::move(e));
        break;
      case model::AccountingRole::Energy:
        // Energy entries cross only on request, and then without amount, texts, vendor, line
        // items, source or invoice mark. An entry with Amount 50 arrives with 0, while members not
        // named here, such as its date, keep their values.
        if (in.options.IncludeEnergy) {
          e.Amount = 0;
          e.Description.clear();
          e.Vendor.clear();
          e.Positions.clear();
          e.ServiceItems.clear();
          e.SourceID.reset();
          e.HasInvoice = false;
          p.EnergyEntries.push_back(std::move(e));
        }
        break;
      // Entries for capital put in or taken out are dropped whatever the options say. Both roles
      // are spelled out and there is no default, so a compiler can warn when a role is added and
      // not decided on here.
      case model::AccountingRole::CapitalIn:
      case model::AccountingRole::CapitalOut:
        break;
    }
  }
  return p;
}

// Lists the documents allowed to cross, oldest first, whether linked to the vehicle or attached to
// one of its entries. Kinds outside the list are left out, even when linked.
Result<std::vector<TransferDoc>> getCrossingDocuments(const ledger::Queries& q, std::string_view carID,
                                                      bool includeInvoices) {
  // One of two fixed literals, which is why it can be joined into the SQL text. The vehicle id is
  // bound as a parameter, once for each subquery.
  const std::string kinds = includeInvoices ? "'booklet','photo','warranty','invoice'" : "'booklet','photo','warranty'";
  // The two subqueries test membership rather than join, so a document that is both linked and
  // attached to an entry comes back once. rowid settles the order of documents with the same
  // created_at, which keeps the output stable.
  auto rows = MOVANTRA_TRY(q.handle().query(
      "SELECT id, kind, title, asset_key, thumb_asset_key, doc_date, entry_id FROM documents "
      "WHERE kind IN (" +
          kinds +
          ") AND (id IN (SELECT document_id FROM document_cars WHERE car_id = ?) "
          "OR entry_id IN (SELECT id FROM entries WHERE car_id = ?)) ORDER BY created_at ASC, rowid ASC",
      carID, carID));
  std::vector<TransferDoc> out;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    TransferDoc d;
    std::optional<std::string> thumb, date, entry;
    // The targets must stand in the order of the selected columns. The three that may be NULL go
    // through optionals first, since TransferDoc holds empty text for a missing thumbnail or
    // entry.
    MOVANTRA_TRY(rows.scan(d.ID, d.Kind, d.Title, d.AssetKey, thumb, date, entry));
    d.ThumbAssetKey = thumb.value_or("");
    d.EntryID = entry.value_or("");
    if (date) d.DocDate = model::parseDateOrTime(*date);
    out.push_back(std::move(d));
  }
  return out;
}

// Gathers everything for one vehicle and hands it to curateTransferPayload. The first failed read
// ends it with a message naming the part, so a payload with a section silently missing is not
// returned.
Result<TransferPayload> BuildTransferPayload(const ledger::Queries& q, std::string_view carID, TransferOptions opts) {
  const std::vector<std::string> ids{std::string(carID)};
  auto car = q.GetCar(carID);
  if (!car) return fail("transfer payload: {}", car.error().message);
  auto entries = q.getEntriesByCar(ids);
  if (!entries) return fail("transfer payload entries: {}", entries.error().message);
  // Derives the service records from the journal entries. curateTransferPayload leaves out the
  // stamped service entries in turn, so the two steps must agree on what counts as one, or work
  // would show up twice or not at all.
  auto records = model::StampedRecords((*entries)[std::string(carID)]);
  auto intervals = q.getServiceIntervalsByCar(ids);
  if (!intervals) return fail("transfer payload intervals: {}", intervals.error().message);
  auto battery = q.getBatteryReadingsByCar(ids);
  if (!battery) return fail("transfer payload battery: {}", battery.error().message);
  auto impairments = q.getValueImpairmentsByCar(ids);
  if (!impairments) return fail("transfer payload impairments: {}", impairments.error().message);
  // This second result is the one moved into the payload; the first serves only to derive the
  // records above.
  auto again = q.getEntriesByCar(ids);
  if (!again) return fail("transfer payload entries: {}", again.error().message);
  auto docs = getCrossingDocuments(q, carID, opts.IncludeInvoices);
  if (!docs) return fail("transfer payload documents: {}", docs.error().message);
  const std::string id(carID);
  TransferPayload p = curateTransferPayload(std::move(records), std::move((*intervals)[id]), std::move((*battery)[id]),
                                            TransferInput{.car = std::move(*car),
                                                          .impairments = std::move((*impairments)[id]),
                                                          .entries = std::move((*again)[id]),
                                                          .options = opts});
  p.Documents = std::move(*docs);
  return p;
}

// Writes the payload in a fixed key order, with nested values produced by the helpers above. It
// does no filtering of its own, so anything private must already be gone from p.
std::string Marshal(const TransferPayload& p) {
  GoJsonWriter w;
  w.beginObject();
  w.key("schema_version").integer(p.SchemaVersion);
  w.key("lineage_id").string(p.LineageID);
  w.key("car").raw(model::EncodeCarJSON(p.Car));
  // Written without arrayOrNull, so a vehicle with no service records gives [] here, while the
  // other lists give null when empty.
  w.key("service_records").beginArray();
  for (const auto& r : p.ServiceRecords) writeRecord(w, r);
  w.endArray();
  arrayOrNull(w, "service_intervals", p.ServiceIntervals, writeInterval);
  arrayOrNull(w, "battery_readings", p.BatteryReadings, writeBattery);
  arrayOrNull(w, "impairments", p.Impairments, writeImpairment);
  arrayOrNull(w, "maintenance_entries", p.MaintenanceEntries, writeEntry);
  arrayOrNull(w, "energy_entries", p.EnergyEntries, writeEntry);
  arrayOrNull(w, "documents", p.Documents, writeDoc);
  w.key("included_invoices").boolean(p.IncludedInvoices);
  w.key("included_energy").boolean(p.IncludedEnergy);
  w.endObject();
  return w.take();
}

void TransferModal(web::Html& h, const web::Text& t, std::string_view /*carID*/) {
  namespace ds = web::ds;
  web::Attrs root = web::ModalAttrs("transfer-modal", "form-modal transfer-modal");
  // Sets the starting state of the two checkboxes: invoices on, energy off. The names must equal
  // the ones bound in the loop below, or the boxes would not pick up these values.
  root.push_back({std::string(ds::kSignals), R"({"_transferInvoices":true,"_transferEnergy":false})"});
  h.el("dialog", {root}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, t.T("cardetail.transfer.title"));
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", t.T("common.close")},
              {std::string(ds::kOnClick), std::string(ds::kCloseDialog)}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      h.el("div", {{"class", "form-body"}}, [&] {
        h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0"}}, t.T("cardetail.transfer.intro"));
        h.el("ul", {{"class", "transfer-crosses"}}, [&] {
          h.el("li", {}, t.T("cardetail.transfer.includes"));
          h.el("li", {{"class", "transfer-crosses__excl"}}, t.T("cardetail.transfer.excludes"));
        });
        for (auto [signal, key] : {std::pair{"_transferInvoices", "cardetail.transfer.toggle_invoices"},
                                   std::pair{"_transferEnergy", "cardetail.transfer.toggle_energy"}}) {
          h.el("label", {{"class", "transfer-check"}}, [&] {
            h.voidEl("input", {{"type", "checkbox"}, {std::string(ds::kBind), signal}});
            h.el("span", {}, t.T(key));
          });
        }
        h.el("p", {{"class", "transfer-note"}}, t.T("cardetail.transfer.sold_note"));
        h.el("div", {{"id", "transfer-result"}}, [] {});
        web::FormError(h);
        // No hand-over exists yet, so there is nothing to generate: the
        // dialog shows what would cross and closes.
        h.el("div", {{"class", "form-actions"}}, [&] {
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--secondary"},
                {std::string(ds::kOnClick), std::string(ds::kCloseDialog)}},
               t.T("common.cancel"));
        });
      });
    });
  });
}

// Answers with an empty 204 and leaves the dialog to the live stream, which receives it through
// the published event. cmds is moved into the returned handler because that outlives this call.
http::Handler ShowTransferHandler(ledger::Commands cmds) {
  return [cmds = std::move(cmds)](http::Request& req, http::ResponseWriter& w) {
    const std::string carID = req.param("id");
    auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Owner);
    if (!allowed) return;
    model::Event ev;
    ev.Type = "ui.transfer.show";
    ev.CarID = carID;
    // A failed read is tolerated on purpose: the event then goes out with an empty SourceTabID
    // instead of the request being refused.
    if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &ev.SourceTabID}});
    cmds.publish(std::move(ev));
    w.writeHeader(204);
  };
}

// Ties the event to TransferModal. Rendering happens per stream with that stream's texts, so the
// dialog appears in the viewer's language. Owner access is named here as well as in the handler,
// and a change to one should be matched in the other.
void RegisterTransferDialog(live::UICatalogue& catalogue) {
  catalogue.addDialog("ui.transfer.show", "failed to render transfer modal", model::Access::Owner,
                      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        return web::render([&](web::Html& h) { TransferModal(h, s.text(), ev.CarID); });
                      });
}

}  // namespace movantra::features::vehicles
