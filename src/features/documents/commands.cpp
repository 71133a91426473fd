/*
 * Serves the uploading, viewing, editing, deleting and unlinking of documents, and keeps the
 * scanned sources of saved entries. A document is a database row plus a blob in the store, tied
 * together by the asset key, and optional links to cars. Handlers take the acting profile from the
 * request, check ownership or car rights, and only then change anything. A blob is written before
 * the row that names it and deleted after that row is gone, so a failure in between leaves at
 * worst an unused blob. The retain methods run without an HTTP answer and report how many sources
 * were lost.
 */
#include "features/documents/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/documents/store.hpp"
#include "features/intake/intake.hpp"
#include "features/intake/staging.hpp"
#include "features/intake/transform.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "http/download.hpp"
#include "http/multipart.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "pdf/pdf.hpp"
#include "web/signals.hpp"

namespace movantra::features::documents {

namespace {

// Limits given to the form readers: 20 MiB for an upload, 1 MiB for an edit, which carries text
// fields only.
constexpr std::size_t kFormMemory = 20u << 20;
constexpr std::size_t kEditFormMemory = 1u << 20;
// What a multipart body may hold besides the file: the fields and the framing.
constexpr std::int64_t kFormOverhead = 1 << 20;

void notFound(http::ResponseWriter& w) { http::plainText(w, 404, "404 page not found"); }
void notFoundPlain(http::ResponseWriter& w) { http::plainText(w, 404, "Not found"); }
// A failed write: 500 with what the user is told about it.
void internalError(http::ResponseWriter& w, const http::Request& req, const Error& e) {
  http::plainText(w, 500, ledger::writeFailureText(req, e));
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character. urlDecode relies
// on the -1 to tell a real escape from a stray percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding in one pass: "a%2Bb+c" becomes "a+b c". A percent sign without two hex
// digits after it, as in "50%" or "%zz", is kept as it stands, so malformed input never fails.
std::string urlDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. The index then skips the two digits, and
      // the loop's own step passes the percent sign.
      out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Splits the body at "&" and "=" first and decodes the pieces afterwards, so an encoded "%26" or
// "%3D" inside a value does not cut it. "a=1&&b" gives a with "1" and b with an empty value. Order
// and repeated names are kept, which fieldAll needs for car_ids.
Fields urlEncodedFields(std::string_view body) {
  Fields out;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // The pair is cut off the body before the test for an empty one; otherwise "&&" would keep the
    // loop on the same spot forever.
    body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out.emplace_back(urlDecode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : urlDecode(pair.substr(eq + 1)));
  }
  return out;
}

// The first value under the name. A missing field and an empty one look the same to the callers,
// which is why both lead to the same defaults.
std::string field(const Fields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return v;
  return {};
}

// Every distinct, non-empty value in the order sent: "x", "", "y", "x" gives "x", "y". Callers
// count on the missing duplicates, both for the one-car rule of an ausweis and for inserting one
// link per car.
std::vector<std::string> fieldAll(const Fields& f, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : f)
    if (k == name && !v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  return out;
}

// The three dates as sent: YYYY-MM-DD or empty; false for anything else.
bool datesValid(const Fields& f) {
  for (auto name : {"doc_date", "valid_from", "valid_to"}) {
    std::string v(trimSpace(field(f, name)));
    if (!v.empty() && !ledger::parseISODate(v)) return false;
  }
  return true;
}

// A blank title falls back to the translated name of the kind. The kind goes into the translation
// key, so callers replace an unknown kind with "other" first.
std::string titleFor(const i18n::Localizer& loc, std::string_view title, std::string_view kind) {
  std::string t(trimSpace(title));
  return t.empty() ? loc.T("documents.kind." + std::string(kind)) : t;
}

// The stored type of an upload from its first bytes: a PDF, or an image
// the intake reads (JPEG, PNG, WebP, HEIC); empty for anything else.
std::string sniffedDocumentType(std::string_view bytes) {
  const std::string_view kind = intake::sniffKind(bytes);
  if (kind == "pdf") return "application/pdf";
  if (kind != "image") return {};
  // Reached only for bytes that the intake calls an image; the exact media type then comes from
  // the HTTP sniffer, and the brand check below is its fallback.
  const std::string sniffed = http::mediaTypeOf(http::sniffContentType(bytes));
  if (sniffed.starts_with("image/")) return sniffed;
  // The HEIF brands of image sequences, which the sniffer names as video; any
  // other ISO media file (a film) is no document.
  const std::string_view brand = bytes.size() >= 12 ? bytes.substr(8, 4) : std::string_view();
  for (std::string_view heif : {"heis", "hevc", "hevx", "msf1"})
    if (brand == heif) return "image/heic";
  return {};
}

}  // namespace

// The profile whose documents the request may touch. It is "default" both when no profileOf
// callback is set and when the callback returns an empty string, so the ownership checks never
// compare with an empty name.
std::string DocumentCommands::actingProfile(const http::Request& req) const {
  std::string p = cmds.profileOf ? cmds.profileOf(req) : std::string();
  return p.empty() ? "default" : p;
}

// Goes on after a failed delete and only logs it, because callers come here once the row is gone
// or was not written. There is nothing left to undo, and the user's command must not fail over a
// leftover blob.
void DocumentCommands::deleteBlobs(const std::vector<std::string>& keys) const {
  for (const auto& k : keys)
    if (auto r = store->Delete(k); !r) log::Warn("§41: delete document blob failed", {{"error", r.error()}, {"key", k}});
}

// Runs every check before the first write: size, form, car rights, the ausweis rule, dates, then
// file type. Only then are the blob and the row written, in that order, so a refused upload leaves
// nothing behind.
void DocumentCommands::CreateDocument(http::Request& req, http::ResponseWriter& w) const {
  const std::string profileID = actingProfile(req);
  const auto loc = i18n::FromCtx(req);
  http::armUploadDeadlines(w);
  // Turns down an oversized body by its declared length before any of it is read. The bound is 25
  // MiB for the file plus 1 MiB for the rest, 27,262,976 bytes; the file itself is measured again
  // after parsing, since the sum could hide a file slightly over its own limit.
  if (http::declaredLength(req) > std::int64_t(kMaxDocumentBytes) + kFormOverhead)
    return http::plainText(w, 413, loc.T("documents.upload.err.too_large"));
  auto parts = http::readMultipartForm(req, kFormMemory);
  if (!parts) {
    if (parts.error().is(http::kBodyTooLarge)) return http::plainText(w, 413, loc.T("documents.upload.err.too_large"));
    return http::plainText(w, 400, "Invalid form data");
  }
  Fields f;
  const http::FormPart* file = nullptr;
  // Parts with a filename are files, the others are fields. The first file part named "file"
  // counts and further file parts are ignored. The pointer refers into the parsed parts, so they
  // must stay alive and unchanged until the blob is stored.
  for (const auto& p : *parts) {
    if (p.filename) {
      if (p.name == "file" && !file) file = &p;
    } else {
      f.emplace_back(p.name, p.value);
    }
  }
  if (!file) return http::plainText(w, 400, loc.T("documents.upload.err.no_file"));
  if (file->value.size() > kMaxDocumentBytes) return http::plainText(w, 413, loc.T("documents.upload.err.too_large"));
  // An unknown or missing kind becomes "other" instead of an error, and this has to happen before
  // the title is derived from it.
  std::string kind = field(f, "kind");
  if (!isUploadDocumentKind(kind)) kind = "other";
  const std::string title = titleFor(loc, field(f, "title"), kind);
  const auto cars = fieldAll(f, "car_ids");
  // One car without edit rights refuses the whole upload; the document is not stored with only the
  // permitted cars linked.
  for (const auto& car : cars)
    if (!model::roleAllows(ledger::carRole(*cmds.writer, profileID, car), model::Access::Edit))
      return http::plainText(w, 403, loc.T("documents.upload.err.forbidden_car"));
  // An ausweis belongs to exactly one car. Since fieldAll has dropped duplicates, the same car
  // sent twice still counts as one, while no car or two different ones answer 400.
  if (kind == "ausweis" && cars.size() != 1)
    return http::plainText(w, 400, loc.T("documents.upload.err.ausweis_one_car"));
  if (!datesValid(f)) return http::plainText(w, 400, loc.T("documents.upload.err.bad_date"));

  // The type comes from the first bytes, never from the name or the
  // browser's word for it: only a PDF or an image the program reads is kept.
  const std::string type = sniffedDocumentType(file->value);
  if (type.empty()) return http::plainText(w, 415, loc.T("documents.upload.err.type"));
  const std::string id = newULID();
  // The key ends in ".jpg" for PDFs too, so the suffix says nothing about the content. The real
  // type is passed to the store beside the bytes.
  const std::string key = fmt::format("document/{}.jpg", id);
  if (auto r = store->Put(key, file->value, type); !r) {
    log::Error("§41: document store put failed", {{"error", r.error()}, {"id", id}});
    return internalError(w, req, r.error());
  }
  // Inserts the row and returns the documents that it replaced. Pruning is asked for only with an
  // ausweis, where a new one supersedes older ones.
  auto removed = insertUserDocument(*cmds.writer, {.ID = id,
                                                   .ProfileID = profileID,
                                                   .Kind = kind,
                                                   .Title = title,
                                                   .AssetKey = key,
                                                   .CarIDs = cars,
                                                   .DocDate = std::string(trimSpace(field(f, "doc_date"))),
                                                   .ValidFrom = std::string(trimSpace(field(f, "valid_from"))),
                                                   .ValidTo = std::string(trimSpace(field(f, "valid_to"))),
                                                   .PruneSupersededAusweis = kind == "ausweis"});
  if (!removed) {
    log::Error("§41: insert document failed", {{"error", removed.error()}});
    // Nothing points to the blob stored just before.
    deleteBlobs({key});
    return internalError(w, req, removed.error());
  }
  // The blobs of replaced documents go only after the insert succeeded, so a failed upload leaves
  // the previous document with its file.
  for (const auto& old : *removed) deleteBlobs(documentBlobKeys(old));
  cmds.finish(w, web::queryParam(req.rawQuery, "tab"), {.events = {{.Type = "document.created", .DocumentID = id}}});
}

// Looks up the row, checks the owner and streams the blob with its stored type and title. The LEFT
// JOIN keeps a document without a car_assets row readable; it is then served as
// application/octet-stream.
void DocumentCommands::GetDocumentFile(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  auto row = cmds.writer->queryRow(
      "SELECT d.profile_id, d.asset_key, d.title, COALESCE(a.content_type, 'application/octet-stream') FROM "
      "documents d LEFT JOIN car_assets a ON a.key = d.asset_key WHERE d.id = ?",
      id);
  if (!row) return notFound(w);
  // Another profile's document is not told apart from a missing one.
  if (row->get<std::string>(0) != actingProfile(req)) return notFoundPlain(w);
  std::string key = row->get<std::string>(1), title = row->get<std::string>(2), type = row->get<std::string>(3);
  row->close();
  auto data = store->Get(key);
  // An empty blob is treated like a missing one, so the user gets a 404 and not a file of zero
  // bytes.
  if (!data || data->empty()) return notFound(w);
  http::serveStoredFile(w, *data, type, title);
}

// Replaces all editable data of a document in one go; it is not a partial update. A field left out
// counts as empty: a missing date clears the stored one, a missing title falls back to the kind's
// name, and no car_ids removes all links. The stored file is not touched.
void DocumentCommands::UpdateDocument(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  const std::string profileID = actingProfile(req);
  const auto loc = i18n::FromCtx(req);
  auto row = cmds.writer->queryRow("SELECT profile_id, kind FROM documents WHERE id = ?", id);
  if (!row) return notFoundPlain(w);
  std::string owner = row->get<std::string>(0), stored = row->get<std::string>(1);
  row->close();
  if (owner != profileID) return notFoundPlain(w);
  // The stored kind decides whether the document may be edited at all; the kind sent with the form
  // is checked separately further down.
  if (!isEditableDocumentKind(stored)) return notFound(w);
  Fields f;
  // Accepts both ways a form can be sent. A boundary in the Content-Type means multipart, anything
  // else is read as URL-encoded, and both end up in the same field list. File parts are dropped,
  // because an edit cannot exchange the file.
  if (http::multipartBoundary(req.headers.get("Content-Type"))) {
    auto parts = http::readMultipartForm(req, kEditFormMemory);
    if (!parts) return http::plainText(w, 400, "Invalid form data");
    for (const auto& p : *parts)
      if (!p.filename) f.emplace_back(p.name, p.value);
  } else {
    auto body = http::readBody(req, kEditFormMemory);
    if (!body) return http::plainText(w, 400, "Invalid form data");
    f = urlEncodedFields(*body);
  }
  std::string kind = field(f, "kind");
  // Checked against the editable kinds and not the upload kinds, so an edit cannot move a document
  // to a kind that could not be edited afterwards.
  if (!isEditableDocumentKind(kind)) kind = "other";
  const std::string title = titleFor(loc, field(f, "title"), kind);
  const auto cars = fieldAll(f, "car_ids");
  for (const auto& car : cars)
    if (!model::roleAllows(ledger::carRole(*cmds.writer, profileID, car), model::Access::Edit))
      return http::plainText(w, 403, loc.T("documents.upload.err.forbidden_car"));
  if (!datesValid(f)) return http::plainText(w, 400, loc.T("documents.upload.err.bad_date"));
  auto fail = [&](const Error& e, const char* msg) {
    log::Error(msg, {{"error", e}, {"id", id}});
    internalError(w, req, e);
  };
  // The row and its links change in one transaction. Without it, a failure between clearing and
  // reinserting the links would leave the document tied to no car or to only some of them. Every
  // failure returns before the commit.
  auto tx = cmds.writer->begin();
  if (!tx) return fail(tx.error(), "§101: update document begin failed");
  // Stores a blank date as NULL and not as an empty string, so "no date" has a single form in the
  // table.
  auto orNull = [](std::string s) -> std::optional<std::string> {
    s = std::string(trimSpace(s));
    if (s.empty()) return std::nullopt;
    return s;
  };
  if (auto r = tx->exec("UPDATE documents SET kind = ?, title = ?, doc_date = ?, valid_from = ?, valid_to = ? "
                        "WHERE id = ?",
                        kind, title, orNull(field(f, "doc_date")), orNull(field(f, "valid_from")),
                        orNull(field(f, "valid_to")), id);
      !r)
    return fail(r.error(), "§101: update document failed");
  // Links are rebuilt rather than compared: from cars A and B, a form with B and C ends at B and
  // C. The insert can be plain because the old rows are gone and fieldAll leaves no duplicates.
  if (auto r = tx->exec("DELETE FROM document_cars WHERE document_id = ?", id); !r)
    return fail(r.error(), "§101: clear document links failed");
  for (const auto& car : cars)
    if (auto r = tx->exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", id, car); !r)
      return fail(r.error(), "§101: relink document failed");
  if (auto r = tx->commit(); !r) return fail(r.error(), "§101: update document commit failed");
  cmds.finish(w, web::queryParam(req.rawQuery, "tab"), {.events = {{.Type = "document.updated", .DocumentID = id}}});
}

// Deletes a document of the acting profile. The kind and asset keys are read beforehand, because
// they vanish with the row and are needed to find the blobs.
void DocumentCommands::DeleteDocument(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  auto row = cmds.writer->queryRow(
      "SELECT profile_id, kind, asset_key, COALESCE(thumb_asset_key, '') FROM documents WHERE id = ?", id);
  if (!row) return notFoundPlain(w);
  RemovedDocument doc{id, row->get<std::string>(1), row->get<std::string>(2), row->get<std::string>(3)};
  std::string owner = row->get<std::string>(0);
  row->close();
  if (owner != actingProfile(req)) return notFoundPlain(w);
  if (auto r = cmds.writer->exec("DELETE FROM documents WHERE id = ?", id); !r) {
    log::Error("§41: delete document failed", {{"error", r.error()}, {"id", id}});
    return internalError(w, req, r.error());
  }
  // Only after the row is gone: a failed database delete returns above and leaves a document whose
  // file can still be opened.
  deleteBlobs(documentBlobKeys(doc));
  model::Event ev;
  ev.Type = "document.deleted";
  ev.DocumentID = id;
  cmds.publish(std::move(ev));
  w.writeHeader(204);
}

// Deletes through a vehicle, so the right to edit the car decides and not the profile that owns
// the document. When access is refused the handler returns without writing an answer of its own.
void DocumentCommands::DeleteCarDocument(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id"), id = req.param("docID");
  if (!cmds.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  // Ties the document to the car of the path, either by a direct link or through its entry;
  // retained sources are inserted with an entry and no car links, so they are found the second
  // way. Without this condition, edit rights on one car would reach the documents of another. The
  // car ID is bound twice, once for each subquery.
  auto row = cmds.writer->queryRow(
      "SELECT d.kind, d.asset_key, COALESCE(d.thumb_asset_key, '') FROM documents d WHERE d.id = ? AND d.kind IN "
      "('ausweis', 'invoice', 'booklet') AND (EXISTS (SELECT 1 FROM document_cars dc WHERE dc.document_id = d.id AND "
      "dc.car_id = ?) OR EXISTS (SELECT 1 FROM entries e WHERE e.id = d.entry_id AND e.car_id = ?))",
      id, carID, carID);
  if (!row) return notFound(w);
  RemovedDocument doc{id, row->get<std::string>(0), row->get<std::string>(1), row->get<std::string>(2)};
  row->close();
  if (auto r = cmds.writer->exec("DELETE FROM documents WHERE id = ?", id); !r) {
    log::Error("§101: delete car document failed", {{"error", r.error()}, {"id", id}});
    return internalError(w, req, r.error());
  }
  deleteBlobs(documentBlobKeys(doc));
  model::Event ev;
  ev.Type = "document.deleted";
  ev.DocumentID = id;
  // Unlike the delete by document, the event names the car as well, since it is known from the
  // path.
  ev.CarID = carID;
  cmds.publish(std::move(ev));
  w.writeHeader(204);
}

// Removes only the link between document and car; the row, its blobs and its other links stay. The
// event is therefore "document.updated" and not a deletion.
void DocumentCommands::UnlinkDocumentCar(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id"), carID = req.param("carID");
  auto owner = cmds.writer->queryValue<std::string>("SELECT profile_id FROM documents WHERE id = ?", id);
  if (!owner || *owner != actingProfile(req)) return notFoundPlain(w);
  auto r = cmds.writer->exec("DELETE FROM document_cars WHERE document_id = ? AND car_id = ?", id, carID);
  if (!r) {
    log::Error("§101: unlink document from car failed", {{"error", r.error()}, {"id", id}, {"carID", carID}});
    return internalError(w, req, r.error());
  }
  // No row removed means that the car was not linked, so a second identical request answers 404
  // and publishes nothing.
  if (r->rowsAffected == 0) return notFound(w);
  model::Event ev;
  ev.Type = "document.updated";
  ev.DocumentID = id;
  ev.CarID = carID;
  cmds.publish(std::move(ev));
  w.writeHeader(204);
}

// ---- the stored sources of entries and vehicles

void DocumentCommands::serveAsset(http::Request& req, http::ResponseWriter& w, std::string_view carID,
                                  std::string_view title, std::string_view key) const {
  // An empty key is how the callers report that there is no document, so it ends here as a 404.
  // Otherwise edit rights on the car are required before the store is read.
  if (key.empty()) return notFound(w);
  if (!cmds.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  auto data = store->Get(key);
  if (!data || data->empty()) return notFound(w);
  auto type = cmds.writer->queryValue<std::string>("SELECT content_type FROM car_assets WHERE key = ?", key);
  // A missing or empty stored type is served as JPEG.
  std::string stored = type && !type->empty() ? *type : "image/jpeg";
  http::serveStoredFile(w, *data, stored, title);
}

namespace {

// The newest document of the entry: (key, title), empty without one.
std::pair<std::string, std::string> entryDocument(db::Conn& db, std::string_view entryID) {
  // Equal creation times are settled by the higher rowid, the row inserted later, so the choice
  // does not vary between requests.
  auto row = db.queryRow(
      "SELECT asset_key, title FROM documents WHERE entry_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 1",
      entryID);
  if (!row) return {};
  return {row->get<std::string>(0), row->get<std::string>(1)};
}

}  // namespace

void DocumentCommands::GetInvoiceAsset(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  auto car = cmds.writer->queryValue<std::string>("SELECT car_id FROM entries WHERE id = ?", id);
  if (!car) return notFound(w);
  auto [key, title] = entryDocument(*cmds.writer, id);
  serveAsset(req, w, *car, title, key);
}

void DocumentCommands::GetServiceRecordScan(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  // The ID may be that of an entry or of a service record. The comparison in ORDER BY yields 1 or
  // 0, so an entry with exactly this ID comes before entries that merely belong to such a record;
  // among those the lowest ID wins. The same value is bound three times.
  auto row = cmds.writer->queryRow(
      "SELECT id, car_id FROM entries WHERE id = ? OR service_record_id = ? ORDER BY (id = ?) DESC, id LIMIT 1", id, id,
      id);
  if (!row) return notFound(w);
  std::string entry = row->get<std::string>(0), car = row->get<std::string>(1);
  row->close();
  auto [key, title] = entryDocument(*cmds.writer, entry);
  serveAsset(req, w, car, title, key);
}

void DocumentCommands::GetCarScan(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  std::string key, title;
  // Prefers the ausweis document and otherwise falls back to the scan key on the car row, also
  // when the document lookup fails. An unknown car answers 404 here; a car with a NULL key passes
  // on an empty key, which serveAsset turns into a 404.
  if (auto docs = GetAusweisDocuments(*cmds.writer, {carID}); docs && docs->count(carID)) {
    key = docs->at(carID).AssetKey;
    title = docs->at(carID).Title;
  } else {
    auto legacy = cmds.writer->queryValue<std::optional<std::string>>("SELECT scan_asset_key FROM cars WHERE id = ?", carID);
    if (!legacy) return notFound(w);
    key = legacy->value_or("");
    title = "Fahrzeugausweis";
  }
  serveAsset(req, w, carID, title, key);
}

// ---- retained scan sources

bool DocumentCommands::retainScanSource(std::string_view profileID, std::string_view carID, std::string_view batchID,
                                        std::string_view key, int64_t slot) const {
  if (batchID.empty()) return false;
  // The slot is looked up by profile, car and batch together. An unknown slot or one without bytes
  // returns false, and retain counts it as lost.
  auto staged = intake::getStagedSlot(*cmds.writer, profileID, carID, batchID, slot);
  if (!staged.found || staged.bytes.empty()) return false;
  std::string bytes = std::move(staged.bytes);
  std::string type = "image/jpeg";
  if (bytes.starts_with("%PDF")) {
    // The PDF itself is the document; its text layer goes beside it.
    type = "application/pdf";
  } else if (auto t = intake::applyTransform(bytes, staged.crop, staged.angle); t) {
    bytes = std::move(*t);
  } else {
    log::Warn("§21 retain: transform failed, storing original", {{"error", t.error()}, {"car", carID}, {"slot", slot}});
  }
  if (auto r = store->Put(key, bytes, type); !r) {
    log::Warn("§21 retain: store put failed", {{"error", r.error()}, {"key", key}});
    return false;
  }
  return true;
}

// Reads the staged slot again, because retainScanSource keeps its bytes to itself. Images and PDFs
// without usable text end here silently; the text is an extra, so no result is returned.
void DocumentCommands::retainScanText(std::string_view profileID, std::string_view carID, std::string_view batchID,
                                      std::string_view key, int64_t slot) const {
  if (batchID.empty()) return;
  auto staged = intake::getStagedSlot(*cmds.writer, profileID, carID, batchID, slot);
  if (!staged.found || !staged.bytes.starts_with("%PDF")) return;
  auto text = pdf::extractPDFText(staged.bytes);
  if (!text || !text->usable) return;
  std::string mdKey(key);
  // "invoice/7.jpg" becomes "invoice/7.md". The key has to end in ".jpg", as those built by retain
  // do, since the changed suffix is what keeps the text apart from the scan itself.
  if (mdKey.ends_with(".jpg")) mdKey = mdKey.substr(0, mdKey.size() - 4) + ".md";
  if (auto r = store->Put(mdKey, text->text, "text/markdown"); !r)
    log::Warn("§21 retain: text store put failed", {{"error", r.error()}, {"key", mdKey}});
}

// Stores the source of each target and then adds a document row for its entry. One failure does
// not stop the others; the result counts the targets that ended without a document, so three
// targets with one slot missing give 1. The text layer is not part of that count.
int DocumentCommands::retain(std::string_view prefix, std::string_view kind, std::string_view failure,
                             std::string_view profileID, std::string_view carID, std::string_view batchID,
                             const std::vector<ledger::RetainTarget>& targets) const {
  int lost = 0;
  for (const auto& t : targets) {
    const std::string key = fmt::format("{}/{}.jpg", prefix, t.entryID);
    if (!retainScanSource(profileID, carID, batchID, key, t.slot)) {
      ++lost;
    } else {
      // No cars are passed: the document hangs on the entry, and through it on the car. The date
      // keeps its first ten characters, "2024-05-01" from "2024-05-01T08:30:00Z"; a shorter or
      // empty date passes unchanged.
      auto r = insertUserDocument(*cmds.writer, {.ID = newULID(),
                                            .ProfileID = std::string(profileID),
                                            .Kind = std::string(kind),
                                            .Title = t.title,
                                            .AssetKey = key,
                                            .EntryID = t.entryID,
                                            .DocDate = t.date.substr(0, 10)});
      if (!r) {
        log::Warn(std::string(failure), {{"error", r.error()}, {"entry", t.entryID}});
        // Without a row nothing refers to the stored scan, so it is taken back out.
        deleteBlobs({key});
        ++lost;
      }
    }
    retainScanText(profileID, carID, batchID, key, t.slot);
  }
  return lost;
}

int DocumentCommands::retainInvoiceSources(std::string_view profileID, std::string_view carID, std::string_view batchID,
                                           const std::vector<ledger::RetainTarget>& targets) const {
  return retain("invoice", "invoice", "§21 retain: entry document insert failed", profileID, carID, batchID, targets);
}

int DocumentCommands::retainBookletSources(std::string_view profileID, std::string_view carID, std::string_view batchID,
                                           const std::vector<ledger::RetainTarget>& targets) const {
  // Key prefix and kind differ here: blobs lie under "service-record/", while the rows carry
  // "booklet", the kind that DeleteCarDocument looks for.
  return retain("service-record", "booklet", "§21 retain: booklet document insert failed", profileID, carID, batchID,
         targets);
}

ledger::RetainInvoiceSources DocumentCommands::invoiceRetainer() const {
  // Captures a copy of the whole struct and not the this pointer, so the callback may outlive the
  // object that made it; the store stays alive through the shared pointer. The request is part of
  // the callback's signature and is not used.
  return [self = *this](const http::Request&, std::string_view profileID, std::string_view carID,
                        std::string_view batchID, const std::vector<ledger::RetainTarget>& targets) {
    return self.retainInvoiceSources(profileID, carID, batchID, targets);
  };
}

ledger::RetainInvoiceSources DocumentCommands::bookletRetainer() const {
  return [self = *this](const http::Request&, std::string_view profileID, std::string_view carID,
                        std::string_view batchID, const std::vector<ledger::RetainTarget>& targets) {
    return self.retainBookletSources(profileID, carID, batchID, targets);
  };
}

}  // namespace movantra::features::documents
