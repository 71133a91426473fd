/*
 * Stores, orders and deletes the photos of a car, each photo being a documents row with one JPEG
 * blob per size. Each handler checks edit access first, makes its changes in one transaction, and
 * after the commit stamps the car and publishes car.updated through photoGalleryChanged; an upload
 * that belongs to a batch reports with card events instead. The position is documents.sort_order,
 * counted from 0. Cover and reorder build the full id list and hand it to renumberOrAnswer, while
 * deletion renumbers inside its own transaction.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "features/vehicles/gallery.hpp"
#include "features/ledger/queries.hpp"
#include "http/multipart.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "web/signals.hpp"

namespace movantra::features::vehicles {
namespace {

// A failed write: 500 with what the user is told about it.
void internalError(http::ResponseWriter& w, const http::Request& req, const Error& e) {
  http::plainText(w, 500, ledger::writeFailureText(req, e) + "\n");
}

// Go's Atoi: optional sign and decimal digits; anything else gives 0.
int64_t atoiOrZero(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. "+12" gives 12;
  // "12x" gives 0 because the end is not reached, and so does a number too large for int64_t.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// What an upload reports to the tab that sent it.
struct UploadReports {
  // Both references are borrowed from the running handler, so an instance must not outlive the
  // call.
  const ledger::Commands& c;
  const http::Request& req;
  std::string carID, tab, batch, name;
  int64_t slot = 0;

  // The upload's card in the tab's batch.
  model::Event cardEvent(std::string_view phaseKey, int64_t pct) const {
    // Name and slot go back as the query gave them, which lets the page find the card of this
    // file. The error cards pass -1 as the percentage.
    return {.Type = "ui.upload.card",
            .BatchID = batch,
            .Message = i18n::T(req, phaseKey),
            .Name = name,
            .Slot = slot,
            .Pct = pct,
            .SourceTabID = tab};
  }
  void card(std::string_view phaseKey, int64_t pct) const {
    if (!batch.empty()) c.publish(cardEvent(phaseKey, pct));
  }
  void progress(int pct) const {
    // An upload outside a batch has no card and reports a bare percentage to its tab.
    if (!batch.empty()) return card("upload.phase.uploading", pct);
    c.publish({.Type = "ui.photo.progress", .Pct = pct, .SourceTabID = tab});
  }
  // The error card (with a batch), then the answer.
  void failed(http::ResponseWriter& w, int status, std::string_view body, std::string_view reasonKey) const {
    if (!batch.empty()) {
      auto ev = cardEvent("upload.phase.error", -1);
      ev.Reason = i18n::T(req, reasonKey);
      c.publish(std::move(ev));
    }
    // A refusal with a reason of its own answers that reason in the page's
    // language, marked as the program's text for the page script.
    if (status < 500 && reasonKey != "cardetail.photo_failed") {
      w.header().set("X-Localized-Refusal", "1");
      return http::plainText(w, status, i18n::T(req, reasonKey));
    }
    http::plainText(w, status, fmt::format("{}\n", body));
  }
  // A failed write: the error card and the 500 both say what went wrong.
  void writeFailed(http::ResponseWriter& w, const Error& e) const {
    if (!batch.empty()) {
      auto ev = cardEvent("upload.phase.error", -1);
      ev.Reason = ledger::writeFailureText(req, e);
      c.publish(std::move(ev));
    }
    http::plainText(w, 500, ledger::writeFailureText(req, e) + "\n");
  }
};

// Stamps the car and tells every view of it to refresh.
void photoGalleryChanged(const ledger::Commands& c, std::string_view carID, std::string_view warnMessage) {
  // The photo change is already committed at this point, so a failed stamp is only a warning and
  // the event goes out regardless.
  if (auto r = c.writer->exec("UPDATE cars SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", carID); !r)
    log::Warn(warnMessage, {{"error", r.error()}, {"carID", carID}});
  c.publish("car.updated", carID);
}

// The subselect ties the update to photos of this car. An id from elsewhere matches no row and is
// no error.
Result<void> setOrder(db::Conn& tx, std::string_view carID, int64_t order, std::string_view docID) {
  MOVANTRA_TRY(
      tx.exec("UPDATE documents SET sort_order = ? WHERE id = ? AND kind = 'photo' "
              "AND id IN (SELECT document_id FROM document_cars WHERE car_id = ?)",
              order, docID, carID));
  return ok();
}

// Renumbers in one transaction; on failure the request is answered (500)
// and the previous order stays.
bool renumberOrAnswer(const ledger::Commands& c, const http::Request& req, http::ResponseWriter& w,
                      std::string_view carID, const std::vector<std::string>& ids) {
  auto tx = c.writer->begin();
  if (!tx) {
    log::Error("§86: renumber begin", {{"error", tx.error()}, {"carID", carID}});
    internalError(w, req, tx.error());
    return false;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (auto r = setOrder(*tx, carID, int64_t(i), ids[i]); !r) {
      log::Error("§86: renumber photo", {{"error", r.error()}, {"docID", ids[i]}});
      internalError(w, req, r.error());
      return false;  // the transaction rolls back when it goes
    }
  }
  if (auto r = tx->commit(); !r) {
    log::Error("§86: renumber commit", {{"error", r.error()}, {"carID", carID}});
    internalError(w, req, r.error());
    return false;
  }
  return true;
}

}  // namespace

void UploadCarPhoto(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  http::armUploadDeadlines(w);
  UploadReports rep{c,
                    req,
                    carID,
                    web::queryParam(req.rawQuery, "tab"),
                    web::queryParam(req.rawQuery, "batch"),
                    web::queryParam(req.rawQuery, "name"),
                    atoiOrZero(web::queryParam(req.rawQuery, "slot"))};
  // Installed before the body is read, because the counting happens during that read. The lambda
  // refers to rep, which lives until the handler ends. Without a tab there is nobody to report to.
  if (!rep.tab.empty()) http::uploadCounter(req, w, [&rep](int pct) { rep.progress(pct); });

  auto body = http::readBody(req, kMaxPhotoUploadBytes);
  if (!body) {
    if (body.error().is(http::kBodyTooLarge))
      return rep.failed(w, 413, "Photo too large", "photos.err.too_large");
    return rep.failed(w, 400, "Invalid form data", "cardetail.photo_failed");
  }
  auto form = http::parseMultipart(req.headers.get("Content-Type"), *body);
  if (!form) return rep.failed(w, 400, "Invalid form data", "cardetail.photo_failed");
  // A field named "photo" without a file name is an ordinary form value and does not count.
  auto part = std::find_if(form->begin(), form->end(), [](const http::FormPart& p) { return p.name == "photo" && p.filename; });
  if (part == form->end()) return rep.failed(w, 400, "No photo provided", "cardetail.photo_failed");
  // From here on only the image bytes are needed. The raw body is released before decoding
  // allocates the pixels; clear alone would keep its capacity.
  std::string bytes = std::move(part->value);
  body->clear();
  body->shrink_to_fit();

  auto decoded = image::decodeUpload(bytes, image::kPhotoMaxSide);
  if (!decoded) {
    if (decoded.error().is(image::kTooManyPixels))
      return rep.failed(w, 413, "Photo too large", "photos.err.too_large");
    // A passing shortage, not a fault of the image: the client is told to try again in five
    // seconds.
    if (decoded.error().is(image::kDecodeBusy)) {
      w.header().set("Retry-After", "5");
      return rep.failed(w, 503, "Too many images in progress", "photos.err.busy");
    }
    return rep.failed(w, 400, "Invalid or unsupported image format", "ocr.err.bad_image");
  }
  bytes.clear();
  rep.card("upload.phase.processing", 100);

  // Messages, encoded and keys are all indexed like kPhotoVariants: 0 full, 1 medium, 2 thumbnail.
  // A change to the order or number of variants has to be carried through all of them, and to the
  // fixed indexes at the insert below.
  static constexpr std::string_view kEncodeFailures[] = {"Failed to encode full image", "Failed to encode medium image",
                                                        "Failed to encode thumbnail"};
  std::string encoded[std::size(kPhotoVariants)];
  for (size_t i = 0; i < std::size(kPhotoVariants); ++i) {
    const auto& v = kPhotoVariants[i];
    // Each size is made from the decoded image and not from the previous JPEG, so compression
    // losses do not add up.
    auto jpeg = image::encodeJPEG(image::resizeImageMax(*decoded, v.maxSide), v.quality);
    if (!jpeg) return rep.failed(w, 500, kEncodeFailures[i], "cardetail.photo_failed");
    encoded[i] = std::move(*jpeg);
  }
  *decoded = image::Image();

  // The photo belongs to the owner of the car, even when someone else with edit access uploads it.
  const std::string owner = ledger::Queries(*c.writer).ownerProfileID(carID);
  // Made before the insert because the blob keys are built from it.
  const std::string docID = newULID();
  std::string keys[std::size(kPhotoVariants)];
  for (size_t i = 0; i < std::size(kPhotoVariants); ++i) keys[i] = photoBlobKey(docID, kPhotoVariants[i].name);

  // The blobs and the rows that name them commit together: a failure leaves
  // neither behind.
  auto tx = c.writer->begin();
  if (!tx) {
    log::Error("failed to insert car photo document", {{"error", wrap(tx.error(), "begin")}, {"carID", carID}});
    return rep.writeFailed(w, tx.error());
  }
  for (size_t i : {2, 1, 0}) {  // thumb, medium, full
    if (auto r = db::assets::PutIn(*tx, keys[i], encoded[i], "image/jpeg"); !r) {
      log::Error("failed to store car photo variant", {{"error", r.error()}, {"carID", carID}, {"key", keys[i]}});
      return rep.writeFailed(w, r.error());
    }
  }
  // Only the full and thumbnail keys are handed to the row; the medium one is not.
  auto inserted = insertCarPhotoOrdered(*tx, docID, owner, i18n::T(req, "documents.kind.photo"), keys[0], keys[2], carID);
  // The commit is tried only after a successful insert. Its error alone is wrapped with "commit",
  // so the log shows which of the two steps failed.
  Result<void> committed = inserted ? tx->commit() : Result<void>(std::unexpected(inserted.error()));
  if (inserted && !committed) committed = std::unexpected(wrap(committed.error(), "commit"));
  if (!committed) {
    log::Error("failed to insert car photo document", {{"error", committed.error()}, {"carID", carID}});
    return rep.writeFailed(w, committed.error());
  }

  // Ten photos in a batch send ten finished cards and no car.updated from here, and the car is not
  // stamped on this path either.
  if (!rep.batch.empty()) {
    rep.card("upload.phase.done", 100);
  } else {
    photoGalleryChanged(c, carID, "failed to bump car updated_at");
  }
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  // The id is a ULID, letters and digits only, so it needs no JSON escaping. The doubled braces
  // are fmt's way of writing a single one.
  w.write(fmt::format("{{\"docId\":\"{}\"}}\n", docID));
}

void SetCarPhotoCover(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id"), docID = req.param("docID");
  if (!c.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  auto photos = ledger::GetCarPhotos(*c.writer, carID);
  auto it = std::find_if(photos.begin(), photos.end(), [&](const ledger::CarPhoto& p) { return p.ID == docID; });
  if (it == photos.end()) return http::notFound(req, w);
  // The chosen photo moves to position 0 and the others keep their order: with A, B, C and C
  // chosen, the result is C, A, B. An id that is not a photo of this car was answered as not found
  // above.
  std::vector<std::string> order{docID};
  for (const auto& p : photos)
    if (p.ID != docID) order.push_back(p.ID);
  if (!renumberOrAnswer(c, req, w, carID, order)) return;
  photoGalleryChanged(c, carID, "§86: bump car updated_at");
  w.writeHeader(204);
}

void ReorderCarPhotos(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  // Stays empty when the signals cannot be read; the photos then keep their present order.
  std::vector<std::string> requested;
  if (auto signals = web::ReadSignals(req)) {
    if (auto o = signals->get<std::vector<std::string>>("order")) requested = std::move(*o);
  }
  auto photos = ledger::GetCarPhotos(*c.writer, carID);
  std::set<std::string, std::less<>> current, named(requested.begin(), requested.end());
  for (const auto& p : photos) current.insert(p.ID);
  // The photos the request leaves out keep their place ahead of the named ones.
  std::vector<std::string> order;
  for (const auto& p : photos)
    if (!named.contains(p.ID)) order.push_back(p.ID);
  std::set<std::string, std::less<>> taken;
  // Ids that are not photos of this car and repeated ids are dropped. With photos A, B, C, D and a
  // request of D, B, D, X the new order is A, C, D, B.
  for (const auto& id : requested)
    if (current.contains(id) && taken.insert(id).second) order.push_back(id);
  // Photos the request leaves out are in the list too, so it is empty only for a car without
  // photos. There is nothing to write or announce then.
  if (order.empty()) return w.writeHeader(204);
  if (!renumberOrAnswer(c, req, w, carID, order)) return;
  photoGalleryChanged(c, carID, "§86: bump car updated_at");
  w.writeHeader(204);
}

void DeleteCarPhotoOne(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id"), docID = req.param("docID");
  if (!c.requireCarAccess(w, req, carID, model::Access::Edit).second) return;
  // The join makes sure the photo hangs on the car whose access was checked; another car's photo
  // is answered as not found. A missing thumbnail key is read as an empty text.
  auto row = c.writer->queryRow(
      "SELECT d.asset_key, COALESCE(d.thumb_asset_key, '') FROM documents d "
      "JOIN document_cars dc ON dc.document_id = d.id WHERE d.id = ? AND dc.car_id = ? AND d.kind = 'photo'",
      docID, carID);
  std::string fullKey, thumbKey;
  if (!row || !row->scan(fullKey, thumbKey)) return http::notFound(req, w);
  // Ends the read before a transaction starts on the same writer.
  row->close();

  // Row, blobs and the new order go in one transaction: a failure keeps the photo whole.
  auto tx = c.writer->begin();
  if (!tx) {
    log::Error("§86: delete car photo document", {{"error", wrap(tx.error(), "begin")}, {"docID", docID}});
    return internalError(w, req, tx.error());
  }
  if (auto r = tx->exec("DELETE FROM documents WHERE id = ?", docID); !r) {
    log::Error("§86: delete car photo document", {{"error", r.error()}, {"docID", docID}});
    return internalError(w, req, r.error());
  }
  auto keys = carPhotoBlobKeys(docID, fullKey, thumbKey);
  static constexpr std::string_view kBlobMessages[] = {"§86: delete car photo full blob",
                                                       "§86: delete car photo thumb blob",
                                                       "§86: delete car photo medium blob"};
  for (size_t i = 0; i < keys.size(); ++i) {
    if (auto r = db::assets::DeleteIn(*tx, keys[i]); !r) {
      // The last key is taken as the medium one, however many there are. With three keys the
      // messages run full, thumb, medium; with two, the second is already reported as medium.
      std::string_view msg = i + 1 == keys.size() ? kBlobMessages[2] : kBlobMessages[i];
      log::Error(msg, {{"error", r.error()}, {"key", keys[i]}, {"docID", docID}});
      return internalError(w, req, r.error());
    }
  }
  // Read through the transaction, so the deleted photo is already gone from the list. Renumbering
  // closes the gap: after A is removed from A, B, C, B gets 0 and C gets 1.
  auto rest = ledger::GetCarPhotos(*tx, carID);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (auto r = setOrder(*tx, carID, int64_t(i), rest[i].ID); !r) {
      log::Error("§86: renumber photo", {{"error", r.error()}, {"docID", rest[i].ID}});
      return internalError(w, req, r.error());
    }
  }
  if (auto r = tx->commit(); !r) {
    log::Error("§86: delete car photo document", {{"error", wrap(r.error(), "commit")}, {"docID", docID}});
    return internalError(w, req, r.error());
  }
  photoGalleryChanged(c, carID, "§86: bump car updated_at");
  w.writeHeader(204);
}

}  // namespace movantra::features::vehicles
