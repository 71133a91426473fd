/*
 * Keeps scan jobs as rows of scan_jobs, one per batch id, and converts their results to and from
 * the JSON in result_json. A job is started as 'running', advanced file by file and ends as 'done'
 * or 'error'; starting the same batch again resets its row. Each change of state also sets
 * updated_at, by which the newest job is found and old ones are swept. The encoders write the keys
 * in a fixed spelling, while the decoders ignore case and unknown keys but refuse values of the
 * wrong type. A field added to a result therefore needs its entry on both sides.
 */
#include "features/intake/scanjobs.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

#include "core/gojson.hpp"
#include "db/db.hpp"
#include "log/log.hpp"
#include "mcp/args.hpp"

namespace movantra::features::intake {
namespace {

// The time as SQLite's CURRENT_TIMESTAMP writes it, in UTC.
std::string utcText(std::chrono::system_clock::time_point t) {
  // Cut to whole seconds, with each part padded, so that comparing two such texts as strings also
  // compares the times.
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(t));
}
std::string nowText() { return utcText(std::chrono::system_clock::now()); }

// The order has to match the variables scanned in scanScanJobRow, which reads by position.
constexpr std::string_view kColumns =
    "batch_id, profile_id, car_id, tab_id, kind, status, current, total, result_json, err_key";

// Keeps a missing row apart from a failed query: the first is a success with an empty optional,
// the second an error.
Result<std::optional<ScanJob>> scanScanJobRow(Result<db::Rows> rows) {
  if (!rows) {
    if (rows.error().is(db::kNoRows)) return std::optional<ScanJob>();
    return wrapErr(rows.error(), "scan scan_job");
  }
  ScanJob j;
  if (auto r = rows->scan(j.BatchID, j.ProfileID, j.CarID, j.TabID, j.Kind, j.Status, j.Current, j.Total,
                          j.ResultJSON, j.ErrKey);
      !r)
    return wrapErr(r.error(), "scan scan_job");
  return std::optional<ScanJob>(std::move(j));
}

}  // namespace

// Status, Current, ResultJSON and ErrKey of the job passed in are ignored: a started job is always
// 'running' at 0, with no result and no failure.
Result<void> startScanJob(db::Conn& db, const ScanJob& job) {
  const std::string now = nowText();
  // On a known batch the row is reset in place, so a second scan leaves nothing of the first
  // result behind. created_at is not in the update list and keeps the first start. The final WHERE
  // lets the update through only for the profile that owns the row.
  auto r = db.exec(
      "INSERT INTO scan_jobs (batch_id, profile_id, car_id, tab_id, kind, status, current, total, result_json, "
      "err_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'running', 0, ?, '', '', ?, ?) "
      "ON CONFLICT(batch_id) DO UPDATE SET car_id = excluded.car_id, tab_id = excluded.tab_id, "
      "kind = excluded.kind, total = excluded.total, status = 'running', current = 0, result_json = '', "
      "err_key = '', updated_at = excluded.updated_at WHERE scan_jobs.profile_id = excluded.profile_id",
      job.BatchID, job.ProfileID, job.CarID, job.TabID, job.Kind, job.Total, now, now);
  if (!r) return wrapErr(r.error(), "start scan job");
  // Zero rows means that the WHERE above held the update back: the batch exists under another
  // profile, whose row is untouched.
  if (r->rowsAffected == 0) return fail("start scan job: batch {} belongs to another profile", job.BatchID);
  return ok();
}

// Writes the progress without touching the status. A batch without a row changes nothing and is
// still a success, as in finishScanJob and failScanJob. The new updated_at also keeps a running
// job from the sweep.
Result<void> advanceScanJob(db::Conn& db, std::string_view batchID, int64_t current) {
  if (auto r = db.exec("UPDATE scan_jobs SET current = ?, updated_at = ? WHERE batch_id = ?", current, nowText(),
                       batchID);
      !r)
    return wrapErr(r.error(), "advance scan job");
  return ok();
}

// Status and result change in one statement, so a reader that sees 'done' finds the result with
// it.
Result<void> finishScanJob(db::Conn& db, std::string_view batchID, std::string_view resultJSON) {
  if (auto r = db.exec(
          "UPDATE scan_jobs SET status = 'done', result_json = ?, err_key = '', updated_at = ? WHERE batch_id = ?",
          resultJSON, nowText(), batchID);
      !r)
    return wrapErr(r.error(), "finish scan job");
  return ok();
}

// Stores the text as given; the scan workers pass a translated message, not a key. result_json is
// left alone, having been emptied when the job started.
Result<void> failScanJob(db::Conn& db, std::string_view batchID, std::string_view failure) {
  if (auto r = db.exec("UPDATE scan_jobs SET status = 'error', err_key = ?, updated_at = ? WHERE batch_id = ?",
                       failure, nowText(), batchID);
      !r)
    return wrapErr(r.error(), "fail scan job");
  return ok();
}

// Asks for batch and profile together, so another profile's job reads the same as none.
Result<std::optional<ScanJob>> getScanJob(db::Conn& db, std::string_view profileID, std::string_view batchID) {
  return scanScanJobRow(db.queryRow(
      fmt::format("SELECT {} FROM scan_jobs WHERE batch_id = ? AND profile_id = ?", kColumns), batchID, profileID));
}

// Newest by last update, not by start. Times are whole seconds, so between two jobs updated in the
// same second the order is open.
Result<std::optional<ScanJob>> latestScanJobForTab(db::Conn& db, std::string_view profileID, std::string_view tabID) {
  return scanScanJobRow(db.queryRow(
      fmt::format("SELECT {} FROM scan_jobs WHERE tab_id = ? AND profile_id = ? ORDER BY updated_at DESC LIMIT 1",
                  kColumns),
      tabID, profileID));
}

// Covers the car's jobs of all profiles. since is compared as text and must have the form utcText
// writes; a job updated exactly at since is left out.
Result<std::optional<ScanJob>> latestScanJobForCar(db::Conn& db, std::string_view carID, std::string_view kind,
                                                   std::string_view since) {
  return scanScanJobRow(db.queryRow(
      fmt::format("SELECT {} FROM scan_jobs WHERE car_id = ? AND kind = ? AND updated_at > ? ORDER BY updated_at "
                  "DESC LIMIT 1",
                  kColumns),
      carID, kind, since));
}

// Deleting a batch that has no row is a success too.
Result<void> deleteScanJob(db::Conn& db, std::string_view batchID) {
  if (auto r = db.exec("DELETE FROM scan_jobs WHERE batch_id = ?", batchID); !r)
    return wrapErr(r.error(), "delete scan job");
  return ok();
}

// The inner optional is empty for a missing row, while a job started without a tab yields an empty
// string. A caller that needs a usable tab has to test both.
Result<std::optional<std::string>> scanJobTab(db::Conn& db, std::string_view batchID) {
  auto rows = db.queryRow("SELECT tab_id FROM scan_jobs WHERE batch_id = ?", batchID);
  if (!rows) {
    if (rows.error().is(db::kNoRows)) return std::optional<std::string>();
    return wrapErr(rows.error(), "scan job tab");
  }
  std::string tab;
  if (auto r = rows->scan(tab); !r) return wrapErr(r.error(), "scan job tab");
  return std::optional<std::string>(std::move(tab));
}

// Moves the profile's jobs from one tab to another and returns how many it moved. updated_at stays
// as it was, so neither their order nor their time to the sweep changes.
Result<int64_t> takeOverScanJobs(db::Conn& db, std::string_view profileID, std::string_view fromTab,
                                 std::string_view toTab) {
  // An empty fromTab would match the jobs that have no tab, and an empty toTab would leave jobs
  // without one; both count as nothing to move.
  if (fromTab.empty() || toTab.empty() || fromTab == toTab) return int64_t(0);
  auto r = db.exec("UPDATE scan_jobs SET tab_id = ? WHERE tab_id = ? AND profile_id = ?", toTab, fromTab, profileID);
  if (!r) return wrapErr(r.error(), "take over scan jobs");
  return int64_t(r->rowsAffected);
}

// Goes by the last update, whatever the status. At 12:30:00 the cut is 12:20:00: a row updated at
// 12:19:59 is deleted, one at 12:20:00 stays. Failure is logged only, as the next sweep covers the
// same rows.
void sweepScanJobs(db::Conn& db) {
  const std::string cut = utcText(std::chrono::system_clock::now() - std::chrono::minutes(10));
  if (auto r = db.exec("DELETE FROM scan_jobs WHERE updated_at < ?", cut); !r)
    log::Warn("scan_jobs: sweep failed", {{"error", r.error()}});
}

// ---- encoding

namespace {

// Keeps the difference between no list and an empty one: unset becomes null, empty becomes [], and
// stringList reads both back that way.
void strings(gojson::Writer& w, const std::optional<std::vector<std::string>>& v) {
  if (!v) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : *v) w.string(s);
  w.endArray();
}

// Makes the same difference between null and [] as strings().
void lines(gojson::Writer& w, const std::optional<std::vector<OCRLineItem>>& v) {
  if (!v) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& l : *v) {
    w.beginObject().key("description").string(l.Description).key("amount").number(l.Amount);
    // Left out when empty, as are catalog_items and reason; lineOf then leaves the field at its
    // default.
    if (!l.Kind.empty()) w.key("kind").string(l.Kind);
    if (!l.CatalogItems.empty()) {
      w.key("catalog_items").beginArray();
      for (const auto& c : l.CatalogItems) w.string(c);
      w.endArray();
    }
    if (!l.Reason.empty()) w.key("reason").string(l.Reason);
    w.endObject();
  }
  w.endArray();
}

// Writes one complete object as the value of a key the caller has just written. Its keys,
// lower-cased, are the ones decodeInvoiceScanResult looks for.
void single(gojson::Writer& w, const OCRPreviewData& d) {
  w.beginObject()
      .key("CarID").string(d.CarID)
      .key("Date").string(d.Date)
      .key("Amount").number(d.Amount)
      .key("Mileage").integer(d.Mileage)
      .key("Description").string(d.Description)
      .key("Type").string(d.Type)
      .key("Vendor").string(d.Vendor)
      .key("Confidence").number(d.Confidence)
      .key("LineItems");
  // The chain is interrupted because lines() writes the value itself; the key "LineItems" has to
  // be the last thing written before it.
  lines(w, d.LineItems);
  w.key("UsageCount").integer(d.UsageCount)
      .key("MonthlyCap").integer(d.MonthlyCap)
      .key("ImageB64").string(d.ImageB64)
      .key("BatchID").string(d.BatchID)
      .key("SourceSlot").integer(d.SourceSlot)
      .key("StoreDefault").boolean(d.StoreDefault)
      .endObject();
}

// Also writes one complete value. Each invoice carries its own line items and thumbnail, so the
// stored text grows with the images.
void batch(gojson::Writer& w, const OCRBatchPreviewData& d) {
  w.beginObject().key("CarID").string(d.CarID).key("Invoices");
  if (!d.Invoices) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& i : *d.Invoices) {
      w.beginObject()
          .key("Index").integer(i.Index)
          .key("Number").integer(i.Number)
          .key("Total").integer(i.Total)
          .key("PagesLabel").string(i.PagesLabel)
          .key("Date").string(i.Date)
          .key("Amount").number(i.Amount)
          .key("Mileage").integer(i.Mileage)
          .key("Description").string(i.Description)
          .key("Type").string(i.Type)
          .key("Vendor").string(i.Vendor)
          .key("Confidence").number(i.Confidence)
          .key("LineItems");
      lines(w, i.LineItems);
      // Closes the invoice's object, so the next turn of the loop starts a new element.
      w.key("ThumbB64").string(i.ThumbB64).key("SourceSlot").integer(i.SourceSlot).endObject();
    }
    w.endArray();
  }
  w.key("UsageCount").integer(d.UsageCount)
      .key("MonthlyCap").integer(d.MonthlyCap)
      .key("BatchID").string(d.BatchID)
      .key("StoreDefault").boolean(d.StoreDefault)
      .endObject();
}

}  // namespace

// The key that is present tells the reader which form the result has. With neither set the text is
// "{}", which decodes without error to an empty result.
std::string encodeInvoiceScanResult(const InvoiceScanResult& r) {
  gojson::Writer w;
  w.beginObject();
  if (r.single) {
    w.key("single");
    single(w, *r.single);
  }
  if (r.batch) {
    w.key("batch");
    batch(w, *r.batch);
  }
  w.endObject();
  return w.take();
}

// The preview is the outermost object here, without the key around it that invoice results have,
// since a booklet has just one form.
std::string encodeBookletPreviewData(const BookletPreviewData& d) {
  gojson::Writer w;
  w.beginObject().key("CarID").string(d.CarID).key("Records");
  if (!d.Records) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& r : *d.Records) {
      w.beginObject()
          .key("Index").integer(r.Index)
          .key("Number").integer(r.Number)
          .key("Total").integer(r.Total)
          .key("Date").string(r.Date)
          .key("PerformedKm").integer(r.PerformedKm)
          .key("ScheduledKm").integer(r.ScheduledKm)
          .key("NextServiceKm").integer(r.NextServiceKm)
          .key("NextServiceDate").string(r.NextServiceDate)
          .key("ServiceType").string(r.ServiceType)
          .key("CatalogItems");
      // Writes the value for the key "CatalogItems" that ends the chain above; the warnings below
      // are done the same way.
      strings(w, r.CatalogItems);
      w.key("Vendor").string(r.Vendor).key("OilSpec").string(r.OilSpec).key("Confidence").number(r.Confidence)
          .key("Warnings");
      strings(w, r.Warnings);
      w.key("PhotoSlot").integer(r.PhotoSlot).key("HasPhoto").boolean(r.HasPhoto).endObject();
    }
    w.endArray();
  }
  w.key("UsageCount").integer(d.UsageCount)
      .key("MonthlyCap").integer(d.MonthlyCap)
      .key("BatchID").string(d.BatchID)
      .key("StoreDefault").boolean(d.StoreDefault)
      .endObject();
  return w.take();
}

// Mixes two spellings: car_id and scan in lower case outside, capitalised keys inside. The decoder
// has to name car_id with its underscore, since lower-casing does not remove it.
std::string encodeRegistrationScanResult(const RegistrationScanResult& r) {
  gojson::Writer w;
  w.beginObject().key("car_id").string(r.CarID).key("scan").beginObject().key("Notices");
  if (!r.Scan.Notices) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& n : *r.Scan.Notices)
      w.beginObject().key("Field").string(n.Field).key("Message").string(n.Message).endObject();
    w.endArray();
  }
  w.key("Filled");
  strings(w, r.Scan.Filled);
  // The first endObject closes "scan", the second the outer object.
  w.key("ImageB64").string(r.Scan.ImageB64).endObject().endObject();
  return w.take();
}

// ---- decoding

namespace {

using json = nlohmann::json;

// Goes through unsigned char because tolower is undefined for negative values, which bytes outside
// ASCII can have where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Field setters by lower-case key; a value of the wrong type is an error,
// null leaves the field as it is.
using Fields = std::map<std::string, std::function<void(const json&)>>;

// Applies the setters for the keys it knows and skips the others, so text with extra keys still
// decodes. Keys that differ only in case hit the same setter, and the last one counts: the library
// goes through them sorted, so of "Date" and "date" the latter stays.
void decodeObject(const json& j, const Fields& fields) {
  // Null counts as an object without fields, which leaves the target at its defaults.
  if (j.is_null()) return;
  // Thrown as the library's own exception type, so that the one catch in each public decoder
  // covers it along with failed conversions.
  if (!j.is_object()) throw json::type_error::create(302, "object expected", &j);
  for (const auto& [k, v] : j.items()) {
    auto it = fields.find(lower(k));
    if (it != fields.end() && !v.is_null()) it->second(v);
  }
}

template <class T>
std::function<void(const json&)> into(T& field) {
  // Holds a reference to the field, so a setter must not outlive it. The maps here are built for
  // one decodeObject call and gone after it.
  return [&field](const json& v) {
    if constexpr (std::is_same_v<T, int64_t>) {
      // The library's own conversion would silently cut 1.5 to 1 for an integer field. Here a
      // number that asInt64 does not accept fails the decoding.
      auto whole = mcp::asInt64(v);
      if (!whole) throw json::type_error::create(302, "integer expected", &v);
      field = *whole;
    } else {
      // Throws by itself on a mismatch, such as a number where text is expected.
      field = v.get<T>();
    }
  };
}

// Makes a setter for a list from a function that fills one item; each is copied into the setter,
// while field is held by reference.
template <class T, class F>
std::function<void(const json&)> list(std::optional<std::vector<T>>& field, F each) {
  return [&field, each](const json& v) {
    if (!v.is_array()) throw json::type_error::create(302, "array expected", &v);
    // Done before the loop, so that [] gives an empty list and not an unset one; decodeObject
    // drops null before it gets here. It also clears what an earlier key of the same name put in.
    field.emplace();
    for (const auto& e : v) {
      T item{};
      // A null element stays in the list as a default item, so positions are kept: [null, "a"]
      // gives "" and "a".
      if (!e.is_null()) each(e, item);
      field->push_back(std::move(item));
    }
  };
}

// Reads one line item, with the keys as lines() writes them.
void lineOf(const json& j, OCRLineItem& l) {
  // CatalogItems is a plain vector while list() fills an optional one, hence the detour. With the
  // key missing or null, the item keeps what it had.
  std::optional<std::vector<std::string>> items;
  decodeObject(j, {{"description", into(l.Description)},
                   {"amount", into(l.Amount)},
                   {"kind", into(l.Kind)},
                   {"catalog_items", list(items, [](const json& e, std::string& s) { s = e.get<std::string>(); })},
                   {"reason", into(l.Reason)}});
  if (items) l.CatalogItems = std::move(*items);
}

auto lineList(std::optional<std::vector<OCRLineItem>>& f) { return list(f, lineOf); }
// Elements must be strings, apart from null, which becomes an empty one.
auto stringList(std::optional<std::vector<std::string>>& f) {
  return list(f, [](const json& e, std::string& s) { s = e.get<std::string>(); });
}

}  // namespace

// Reads what encodeInvoiceScanResult wrote. A missing key leaves its field at the default; broken
// text or a wrong type comes back as an error, with no partly filled result.
Result<InvoiceScanResult> decodeInvoiceScanResult(std::string_view text) {
  // With exceptions switched off, broken text gives a discarded value instead of a throw, which
  // the next line has to test.
  auto j = json::parse(text, nullptr, false);
  // Null has to be refused here, as decodeObject would take it for an object without fields.
  if (j.is_discarded() || !j.is_object()) return fail("decode scan result: not a JSON object");
  InvoiceScanResult r;
  try {
    // The setter runs only for a value that is present and not null, so {"single": null} leaves
    // r.single unset.
    decodeObject(j, {{"single", [&](const json& v) {
                        OCRPreviewData d;
                        decodeObject(v, {{"carid", into(d.CarID)},
                                         {"date", into(d.Date)},
                                         {"amount", into(d.Amount)},
                                         {"mileage", into(d.Mileage)},
                                         {"description", into(d.Description)},
                                         {"type", into(d.Type)},
                                         {"vendor", into(d.Vendor)},
                                         {"confidence", into(d.Confidence)},
                                         {"lineitems", lineList(d.LineItems)},
                                         {"usagecount", into(d.UsageCount)},
                                         {"monthlycap", into(d.MonthlyCap)},
                                         {"imageb64", into(d.ImageB64)},
                                         {"batchid", into(d.BatchID)},
                                         {"sourceslot", into(d.SourceSlot)},
                                         {"storedefault", into(d.StoreDefault)}});
                        // Set after the whole object has decoded, so single is never present half
                        // filled.
                        r.single = std::move(d);
                      }},
                     {"batch", [&](const json& v) {
                        // Built apart and moved in at the end, like the single preview.
                        OCRBatchPreviewData d;
                        decodeObject(
                            v, {{"carid", into(d.CarID)},
                                {"invoices", list(d.Invoices,
                                                  [](const json& e, OCRBatchInvoice& i) {
                                                    // Runs once per array element on a fresh invoice.
                                                    // The setters refer to that invoice, which is moved
                                                    // into the list right after.
                                                    decodeObject(e, {{"index", into(i.Index)},
                                                                     {"number", into(i.Number)},
                                                                     {"total", into(i.Total)},
                                                                     {"pageslabel", into(i.PagesLabel)},
                                                                     {"date", into(i.Date)},
                                                                     {"amount", into(i.Amount)},
                                                                     {"mileage", into(i.Mileage)},
                                                                     {"description", into(i.Description)},
                                                                     {"type", into(i.Type)},
                                                                     {"vendor", into(i.Vendor)},
                                                                     {"confidence", into(i.Confidence)},
                                                                     {"lineitems", lineList(i.LineItems)},
                                                                     {"thumbb64", into(i.ThumbB64)},
                                                                     {"sourceslot", into(i.SourceSlot)}});
                                                  })},
                                {"usagecount", into(d.UsageCount)},
                                {"monthlycap", into(d.MonthlyCap)},
                                {"batchid", into(d.BatchID)},
                                {"storedefault", into(d.StoreDefault)}});
                        r.batch = std::move(d);
                      }}});
  } catch (const json::exception& e) {
    // The library's message goes into the error, so the caller learns which type did not fit.
    return fail("decode scan result: {}", e.what());
  }
  return r;
}

// Here the outermost object is the preview itself. Text without "Records", or with null there,
// succeeds and leaves the list unset.
Result<BookletPreviewData> decodeBookletPreviewData(std::string_view text) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("decode booklet result: not a JSON object");
  BookletPreviewData d;
  try {
    decodeObject(j, {{"carid", into(d.CarID)},
                     {"records", list(d.Records,
                                      [](const json& e, BookletRecordView& r) {
                                        // The keys are the lower-cased names that
                                        // encodeBookletPreviewData writes. Setters are found by
                                        // the lower-cased key, so an entry with a capital in this
                                        // map would never match.
                                        decodeObject(e, {{"index", into(r.Index)},
                                                         {"number", into(r.Number)},
                                                         {"total", into(r.Total)},
                                                         {"date", into(r.Date)},
                                                         {"performedkm", into(r.PerformedKm)},
                                                         {"scheduledkm", into(r.ScheduledKm)},
                                                         {"nextservicekm", into(r.NextServiceKm)},
                                                         {"nextservicedate", into(r.NextServiceDate)},
                                                         {"servicetype", into(r.ServiceType)},
                                                         {"catalogitems", stringList(r.CatalogItems)},
                                                         {"vendor", into(r.Vendor)},
                                                         {"oilspec", into(r.OilSpec)},
                                                         {"confidence", into(r.Confidence)},
                                                         {"warnings", stringList(r.Warnings)},
                                                         {"photoslot", into(r.PhotoSlot)},
                                                         {"hasphoto", into(r.HasPhoto)}});
                                      })},
                     {"usagecount", into(d.UsageCount)},
                     {"monthlycap", into(d.MonthlyCap)},
                     {"batchid", into(d.BatchID)},
                     {"storedefault", into(d.StoreDefault)}});
  } catch (const json::exception& e) {
    return fail("decode booklet result: {}", e.what());
  }
  return d;
}

// Reads back what encodeRegistrationScanResult wrote, under the same rules for missing, null and
// mistyped values.
Result<RegistrationScanResult> decodeRegistrationScanResult(std::string_view text) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("decode registration result: not a JSON object");
  RegistrationScanResult r;
  try {
    decodeObject(j, {{"car_id", into(r.CarID)},
                     {"scan", [&](const json& v) {
                        // Decodes straight into r.Scan, which is a plain member and not optional.
                        // If a later field fails, r is given up as a whole, so a half-filled scan
                        // does not get out.
                        decodeObject(v, {{"notices", list(r.Scan.Notices,
                                                          [](const json& e, ScanNotice& n) {
                                                            decodeObject(e, {{"field", into(n.Field)},
                                                                             {"message", into(n.Message)}});
                                                          })},
                                         {"filled", stringList(r.Scan.Filled)},
                                         {"imageb64", into(r.Scan.ImageB64)}});
                      }}});
  } catch (const json::exception& e) {
    return fail("decode registration result: {}", e.what());
  }
  return r;
}

}  // namespace movantra::features::intake
