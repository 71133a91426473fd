/*
 * Serves stored vehicle photos as JPEG responses. Two routes share one path through servePhoto:
 * each hands over a function that turns a variant name into a blob key, plus its own cache rule.
 * The variant and the acting profile's role are checked before a key is looked up, so a refused
 * request never reads a blob.
 */
#include <functional>

#include "db/db.hpp"
#include "features/vehicles/gallery.hpp"
#include "features/ledger/queries.hpp"
#include "http/upload.hpp"

namespace movantra::features::vehicles {
namespace {

// These three names are the whole set a URL may ask for; the match is exact, so "Full" or an empty
// variant ends as 404.
bool knownVariant(std::string_view v) { return v == "thumb" || v == "medium" || v == "full"; }

// The caller treats an error and an empty blob alike, so neither is told apart here.
Result<std::string> readBlob(db::Pool& reader, const std::string& key) {
  return reader.queryValue<std::string>("SELECT data FROM car_assets WHERE key = ?", key);
}

// Answers one stored photo: 404 for an unknown variant, a vehicle without a
// role of the acting profile, or a missing key or blob; a missing medium
// falls back to the full variant.
void servePhoto(const ledger::Commands& c, db::Pool& reader, http::Request& req, http::ResponseWriter& w,
                const std::function<std::string(std::string_view variant)>& keyOf, std::string_view cacheControl) {
  const std::string carID = req.param("id"), variant = req.param("variant");
  if (!knownVariant(variant)) return http::notFound(req, w);
  // An empty role gives the same 404 as a missing photo, so the answer does not show whether the
  // vehicle exists.
  if (ledger::carRole(reader, ledger::actingProfile(c.profileOf, req), carID).empty()) return http::notFound(req, w);
  std::string key = keyOf(variant);
  if (key.empty()) return http::notFound(req, w);
  auto data = readBlob(reader, key);
  // Only a medium whose key was found but whose blob is missing or empty gets here, since an empty
  // key has already ended as 404.
  if ((!data || data->empty()) && variant == "medium") {
    if (std::string full = keyOf("full"); !full.empty()) data = readBlob(reader, full);
  }
  if (!data || data->empty()) return http::notFound(req, w);
  w.header().set("Content-Type", "image/jpeg");
  w.header().set("X-Content-Type-Options", "nosniff");
  // This tests the requested variant: a medium answered with the full blob still goes out without
  // a file name.
  if (variant == "full")
    w.header().set("Content-Disposition",
                   http::contentDispositionFor("inline", carPhotoLabel(reader, carID), "image/jpeg"));
  w.header().set("Cache-Control", std::string(cacheControl));
  w.writeHeader(200);
  w.write(*data);
}

}  // namespace

// This URL names no document, so the answer may be reused for one hour (3600 s) and must be
// checked again after that. The lambda borrows carID, which works because servePhoto calls it
// before returning.
void GetCarPhoto(const ledger::Commands& c, db::Pool& reader, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id");
  servePhoto(
      c, reader, req, w, [&](std::string_view v) { return GetCarPhotoKey(reader, carID, v); },
      "max-age=3600, must-revalidate");
}

// The document id is part of this URL, so clients may keep the image for 365 days (31536000 s)
// without asking again. New image data therefore needs a new document id.
void GetCarPhotoDoc(const ledger::Commands& c, db::Pool& reader, http::Request& req, http::ResponseWriter& w) {
  const std::string carID = req.param("id"), docID = req.param("docID");
  servePhoto(
      c, reader, req, w, [&](std::string_view v) { return carPhotoKeyByDoc(reader, carID, docID, v); },
      "max-age=31536000, immutable");
}

}  // namespace movantra::features::vehicles
