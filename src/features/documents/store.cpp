/*
 * Reads and writes the documents table with its links to cars. The list readers select
 * kUserDocColumns and decode each row with readDoc. GetUserDocuments returns a profile's own
 * papers and ListCarDocuments the scans and photos tied to cars; their kind filters exclude each
 * other, so documentsUserDocs can append one to the other without repeating a document across
 * them. viewDocuments adds the profile of the request. insertUserDocument reports the rows it
 * replaced, and documentBlobKeys names the blobs that belong to such a row.
 */
#include "features/documents/store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "auth/local_auth.hpp"
#include "db/db.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/history.hpp"
#include "features/ledger/views.hpp"
#include "log/log.hpp"

namespace movantra::features::documents {

namespace {

// Optional columns store NULL instead of an empty string, which lets dateOf read an unset date
// back as no date.
std::optional<std::string> orNull(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<model::Time> dateOf(const std::optional<std::string>& s) {
  // Only the first ten characters count, so "2031-05-04T10:00" is read as "2031-05-04". Text that
  // is shorter or does not parse becomes no date, not an error.
  if (!s || s->size() < 10) return std::nullopt;
  auto d = ledger::parseISODate(std::string_view(*s).substr(0, 10));
  if (!d) return std::nullopt;
  return *d;
}

// readDoc reads these twelve columns by position, 0 to 11, so a change of order here needs the
// same change there. Queries that append a car id find it at 12. The aliases d and a must exist in
// the query; a is left joined, hence the COALESCE for a document without an asset row.
constexpr std::string_view kUserDocColumns =
    "d.id, d.profile_id, d.kind, d.title, d.asset_key, COALESCE(a.content_type, ''), d.doc_date, d.valid_from, "
    "d.valid_to, d.created_at, COALESCE(d.entry_id, ''), d.sort_order";

// CarIDs stays empty here, as the links are not among the columns; each caller fills it in its own
// way.
model::UserDocument readDoc(const db::Rows& rs) {
  model::UserDocument d;
  d.ID = rs.get<std::string>(0);
  d.ProfileID = rs.get<std::string>(1);
  d.Kind = rs.get<std::string>(2);
  d.Title = rs.get<std::string>(3);
  d.AssetKey = rs.get<std::string>(4);
  d.ContentType = rs.get<std::string>(5);
  d.DocDate = dateOf(rs.get<std::optional<std::string>>(6));
  d.ValidFrom = dateOf(rs.get<std::optional<std::string>>(7));
  d.ValidTo = dateOf(rs.get<std::optional<std::string>>(8));
  d.CreatedAt = ledger::parseEventTime(rs.get<std::string>(9));
  d.EntryID = rs.get<std::string>(10);
  d.SortOrder = rs.get<std::optional<int64_t>>(11);
  return d;
}

// For 3 this gives "?, ?, ?". Only the number of ids shapes the SQL text, while the ids themselves
// are bound as values. Callers return early on an empty list, so n is at least 1.
std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace

// Invoices, booklet pages and photos are stored as documents too, but are no upload kinds here.
bool isUploadDocumentKind(std::string_view k) {
  return k == "insurance" || k == "licence" || k == "contract" || k == "warranty" || k == "vignette" ||
         k == "ausweis" || k == "other";
}

bool isEditableDocumentKind(std::string_view k) { return k != "ausweis" && isUploadDocumentKind(k); }

// Holds the same seven kinds as isUploadDocumentKind, in the order of the options; a new kind has
// to be added to both.
const std::vector<std::string>& documentKindOptions() {
  static const std::vector<std::string> kinds = {"ausweis",  "insurance", "licence", "contract",
                                                 "warranty", "vignette",  "other"};
  return kinds;
}

std::vector<std::string> documentBlobKeys(const RemovedDocument& d) {
  std::vector<std::string> keys;
  if (!d.AssetKey.empty()) keys.push_back(d.AssetKey);
  if (!d.ThumbKey.empty()) keys.push_back(d.ThumbKey);
  // A photo has a third blob that no column records; its key is derived from the id, so id "a1"
  // gives "document/a1-medium.jpg".
  if (d.Kind == "photo") keys.push_back(fmt::format("document/{}-medium.jpg", d.ID));
  return keys;
}

// The document, its links and the removal of older registration documents form one transaction. An
// error return before the commit leaves none of it committed.
Result<std::vector<RemovedDocument>> insertUserDocument(db::Conn& writer, const NewDocument& d) {
  auto tx = writer.begin();
  if (!tx) return wrapErr(tx.error(), "insert document: begin");
  if (auto r = tx->exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, entry_id, "
                        "doc_date, valid_from, valid_to) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        d.ID, d.ProfileID, d.Kind, d.Title, d.AssetKey, orNull(d.ThumbKey), orNull(d.EntryID),
                        orNull(d.DocDate), orNull(d.ValidFrom), orNull(d.ValidTo));
      !r)
    return wrapErr(r.error(), "insert document");
  for (const auto& car : d.CarIDs)
    if (auto r = tx->exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", d.ID, car); !r)
      return wrapErr(r.error(), "insert document_cars");
  std::vector<RemovedDocument> removed;
  // Replacing applies only to a document linked to exactly one car; with none or several, older
  // registration documents stay.
  if (d.PruneSupersededAusweis && d.CarIDs.size() == 1) {
    // Inside the insert's transaction, so two uploads for one vehicle can
    // never remove each other's new document.
    auto rows = tx->query("SELECT d.id, d.asset_key, COALESCE(d.thumb_asset_key, '') FROM documents d JOIN "
                          "document_cars dc ON dc.document_id = d.id WHERE dc.car_id = ? AND d.kind = 'ausweis' "
                          "AND d.id <> ?",
                          d.CarIDs[0], d.ID);
    if (!rows) return wrapErr(rows.error(), "insert document: query superseded ausweis");
    // next() has three outcomes: an error, false after the last row, or true with a row to read.
    // The loops further down follow the same pattern.
    while (true) {
      auto more = rows->next();
      if (!more) return wrapErr(more.error(), "insert document: scan superseded ausweis");
      if (!*more) break;
      removed.push_back({rows->get<std::string>(0), "ausweis", rows->get<std::string>(1), rows->get<std::string>(2)});
    }
    // The rows are gathered and the cursor closed first, so that the deletes do not run while the
    // same table is still being read.
    rows->close();
    for (const auto& old : removed) {
      if (auto r = tx->exec("DELETE FROM documents WHERE id = ?", old.ID); !r)
        return wrapErr(r.error(), "insert document: delete superseded ausweis");
      log::Info("§101: superseded Fahrzeugausweis replaced",
                {{"carID", d.CarIDs[0]}, {"removed", old.ID}, {"kept", d.ID}});
    }
  }
  MOVANTRA_TRY(tx->commit());
  // Handed out only after the commit, so that the caller learns of removed blobs once their rows
  // are really gone.
  return removed;
}

Result<std::vector<model::UserDocument>> GetUserDocuments(db::Conn& db, std::string_view profileID) {
  std::vector<model::UserDocument> out;
  auto rows = db.query(fmt::format("SELECT {} FROM documents d LEFT JOIN car_assets a ON a.key = d.asset_key "
                                   "WHERE d.profile_id = ? AND d.kind NOT IN ('ausweis', 'invoice', 'booklet', "
                                   "'photo') ORDER BY d.created_at DESC, d.rowid DESC",
                                   kUserDocColumns),
                       profileID);
  if (!rows) return wrapErr(rows.error(), "query documents");
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "scan document");
    if (!*more) break;
    out.push_back(readDoc(*rows));
  }
  rows->close();  // the links' query may run on the same single connection
  if (out.empty()) return out;
  // Fetches the links of the whole profile in one query, including those of kinds left out above;
  // these match no id in the loop and are dropped. Ordering by rowid keeps each document's cars in
  // the order they were linked.
  auto links = db.query("SELECT dc.document_id, dc.car_id FROM document_cars dc JOIN documents d ON d.id = "
                        "dc.document_id WHERE d.profile_id = ? ORDER BY dc.rowid",
                        profileID);
  if (!links) return wrapErr(links.error(), "query document_cars");
  while (true) {
    auto more = links->next();
    if (!more) return wrapErr(more.error(), "scan document_cars");
    if (!*more) break;
    std::string doc = links->get<std::string>(0);
    for (auto& d : out)
      if (d.ID == doc) d.CarIDs.push_back(links->get<std::string>(1));
  }
  return out;
}

// Returns one item per pair of document and car, each with a single car in CarIDs: an invoice
// linked to two of the requested cars appears twice.
Result<std::vector<model::UserDocument>> ListCarDocuments(db::Conn& db, const std::vector<std::string>& carIDs) {
  std::vector<model::UserDocument> out;
  if (carIDs.empty()) return out;
  std::string in = placeholders(carIDs.size());
  // A document reaches a car by an explicit link or, failing that, through its entry. The NOT
  // EXISTS makes links win: once a document has one, the car of its entry no longer counts. The
  // comparison with '' skips NULL as well as empty entry ids.
  std::string sql = fmt::format(
      "SELECT {0}, x.car_id FROM ("
      "  SELECT dc.document_id AS doc_id, dc.car_id AS car_id FROM document_cars dc WHERE dc.car_id IN ({1})"
      // Documents first: a car has far more entries than entries have
      // documents, and the planner would otherwise walk every entry.
      "  UNION SELECT d2.id, e.car_id FROM documents d2 CROSS JOIN entries e ON e.id = d2.entry_id"
      "  WHERE d2.entry_id > '' AND e.car_id IN ({1}) AND NOT EXISTS (SELECT 1 FROM document_cars l WHERE l.document_id = d2.id)"
      ") x JOIN documents d ON d.id = x.doc_id LEFT JOIN car_assets a ON a.key = d.asset_key "
      "WHERE d.kind IN ('ausweis', 'photo', 'invoice', 'booklet') ORDER BY d.created_at DESC, d.rowid DESC",
      kUserDocColumns, in);
  std::vector<db::Value> args;
  // The id list stands in the SQL twice, so cars A and B are bound as A, B, A, B.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : carIDs) args.emplace_back(c);
  auto rows = db.queryValues(sql, args);
  if (!rows) return wrapErr(rows.error(), "query car documents");
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "scan car document");
    if (!*more) break;
    auto d = readDoc(*rows);
    // Validity is dropped whatever the row holds, so in the merged list only the profile's own
    // papers carry it.
    d.ValidFrom.reset();
    d.ValidTo.reset();
    d.CarIDs = {rows->get<std::string>(12)};
    out.push_back(std::move(d));
  }
  return out;
}

// Rows come oldest first and each overwrites the one before under the same car. A car without a
// registration document has no key, so look it up with find.
Result<std::map<std::string, model::UserDocument>> GetAusweisDocuments(db::Conn& db,
                                                                        const std::vector<std::string>& carIDs) {
  std::map<std::string, model::UserDocument> out;
  if (carIDs.empty()) return out;
  std::string sql = fmt::format(
      "SELECT {}, dc.car_id FROM documents d JOIN document_cars dc ON dc.document_id = d.id LEFT JOIN car_assets a "
      "ON a.key = d.asset_key WHERE d.kind = 'ausweis' AND dc.car_id IN ({}) ORDER BY d.created_at ASC, d.rowid ASC",
      kUserDocColumns, placeholders(carIDs.size()));
  std::vector<db::Value> args(carIDs.begin(), carIDs.end());
  auto rows = db.queryValues(sql, args);
  if (!rows) return wrapErr(rows.error(), "query ausweis documents");
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "scan ausweis document");
    if (!*more) break;
    auto d = readDoc(*rows);
    std::string car = rows->get<std::string>(12);
    d.Kind = "ausweis";
    d.CarIDs = {car};
    out[car] = std::move(d);  // the newest comes last
  }
  return out;
}

Result<std::optional<std::pair<std::string, std::string>>> EntryDocument(db::Conn& db, std::string_view id) {
  // The entry of that id wins over an entry that carries a service record
  // of the same id.
  auto row = db.queryRow(
      "SELECT d.id, e.car_id FROM documents d JOIN entries e ON e.id = d.entry_id "
      "WHERE e.id = ? OR e.service_record_id = ? ORDER BY (e.id = ?) DESC, d.created_at DESC, d.rowid DESC LIMIT 1",
      id, id, id);
  // No matching row is a normal answer and becomes an empty optional; other errors are passed on.
  // In the ordering, e.id = ? is 1 for a direct match and 0 otherwise, so the direct match leads
  // even if the other document is newer.
  if (!row) {
    if (row.error().is(db::kNoRows)) return std::optional<std::pair<std::string, std::string>>{};
    return wrapErr(row.error(), "query entry document");
  }
  return std::optional{std::pair{row->get<std::string>(0), row->get<std::string>(1)}};
}

std::vector<model::UserDocument> documentsUserDocs(db::Conn& db, std::string_view view, std::string_view profileID,
                                                   const std::vector<std::string>& carIDs) {
  // Views that show no documents get an empty list without touching the database.
  if (view != kAppointmentsView && view != kDocumentsView && view != ledger::kOverviewView && view != ledger::kCarView)
    return {};
  auto user = GetUserDocuments(db, profileID);
  // Failures are logged and shrink the list instead of reaching the caller: if the profile's
  // papers fail, nothing is returned; if only the cars' documents fail, the papers still are.
  if (!user) {
    log::Error("§41: failed to list user documents", {{"error", user.error()}});
    return {};
  }
  auto cars = ListCarDocuments(db, carIDs);
  if (!cars) {
    log::Error("§101: failed to list car documents", {{"error", cars.error()}});
    return std::move(*user);
  }
  // Car documents follow the profile's papers. Each part is newest first, but the joined list is
  // not sorted as a whole.
  user->insert(user->end(), cars->begin(), cars->end());
  return std::move(*user);
}

std::vector<model::UserDocument> viewDocuments(const std::shared_ptr<db::Pool>& reader, std::string_view view,
                                               const http::Request& req, const std::vector<std::string>& carIDs) {
  if (!reader) return {};
  std::string profileID = auth::ProfileIDFromCtx(req);
  // A request without a profile id reads the documents of "default".
  return documentsUserDocs(*reader, view, profileID.empty() ? "default" : profileID, carIDs);
}

std::vector<model::UserDocument> viewDocuments(const std::shared_ptr<db::Pool>& reader, std::string_view view,
                                               const http::Request& req, const std::vector<model::CarAnalysis>& cars) {
  std::vector<std::string> carIDs;
  carIDs.reserve(cars.size());
  for (const auto& a : cars) carIDs.push_back(a.Car.ID);
  return viewDocuments(reader, view, req, carIDs);
}

}  // namespace movantra::features::documents
