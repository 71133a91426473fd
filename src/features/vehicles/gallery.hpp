#pragma once
// The photo gallery of a vehicle: upload with three stored sizes, gallery
// order and cover, delete, and the routes that serve the stored JPEGs.
//
// Storage. A photo is one `documents` row of kind "photo" (its id a ULID),
// one `document_cars` row linking it to the vehicle, and three blobs in
// car_assets:
//   "document/<id>-full.jpg"    longest side at most 2000 px, quality 88  (documents.asset_key)
//   "document/<id>-medium.jpg"  1200 px, quality 85                       (derived from the id, not stored)
//   "document/<id>-thumb.jpg"   400 px, quality 82                        (documents.thumb_asset_key)
// Photos from before the documents table carry "car-photo/<car id>-full.jpg"
// and "car-photo/<car id>-thumb.jpg" and have no medium blob. To remove a
// photo's blobs, delete carPhotoBlobKeys(id, asset_key, thumb_asset_key);
// deleting missing keys is harmless.
//
// Gallery order: sort_order ascending, rows without one last, then creation
// time (then insertion order); the first photo is the cover. Every command
// leaves the orders 0, 1, 2, ... without gaps.
//
//   r.api("POST", "/cars/{id}/photo/{docID}/cover", [cmds](auto& req, auto& w) { SetCarPhotoCover(cmds, req, w); });
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/photos.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::features::vehicles {

// The upload body may be at most this large (413 beyond it); decoded images
// at most image::kMaxUploadPixels.
inline constexpr std::size_t kMaxPhotoUploadBytes = std::size_t(25) << 20;

struct PhotoVariant {
  std::string_view name;  // "full", "medium", "thumb"
  int maxSide;
  int quality;
};
// In the order they are produced: full, medium, thumb.
inline constexpr PhotoVariant kPhotoVariants[] = {{"full", 2000, 88}, {"medium", 1200, 85}, {"thumb", 400, 82}};


// "document/<docID>-<variant>.jpg".
std::string photoBlobKey(std::string_view docID, std::string_view variant);
// The key a variant is served from: "thumb" the thumb key (empty when none),
// "medium" the key built from the id, anything else the full key.
std::string photoVariantKey(std::string_view docID, std::string_view fullKey, std::string_view thumbKey,
                            std::string_view variant);
// Every blob key a photo document may own: full, thumb (when set), medium.
std::vector<std::string> carPhotoBlobKeys(std::string_view docID, std::string_view fullKey, std::string_view thumbKey);

// The cover's key in the variant; empty when there is no photo or the lookup fails.
std::string GetCarPhotoKey(db::Conn& db, std::string_view carID, std::string_view variant);
// The key of that photo document of the vehicle in the variant; empty when
// the document is no photo of the vehicle.
std::string carPhotoKeyByDoc(db::Conn& db, std::string_view carID, std::string_view docID, std::string_view variant);
// The stem of a downloaded photo's file name: the nickname when not blank,
// else make and model, else "Fahrzeugfoto".
std::string carPhotoLabel(db::Conn& db, std::string_view carID);

// Writes the photo's document row (kind "photo", next sort order of the
// vehicle's photos) and its link. On a connection inside a transaction it
// writes there; otherwise in a transaction of its own. Returns the sort
// order given. Errors: "begin: ...", "max sort_order: ...", "insert photo
// document: ...", "insert document_cars: ...", "commit: ...".
Result<int64_t> insertCarPhotoOrdered(db::Conn& db, std::string_view docID, std::string_view ownerProfileID,
                                      std::string_view title, std::string_view fullKey, std::string_view thumbKey,
                                      std::string_view carID);

// Sets sort_order 0, 1, ... in the order of ids, on photos of the vehicle
// only. Inside a transaction it writes there, otherwise in its own.
Result<void> renumberCarPhotos(db::Conn& db, std::string_view carID, const std::vector<std::string>& ids);

// The handlers. Commands need the owner or editor role (404 "Not found"
// without a role, 403 "Forbidden" for a viewer); the serving routes need
// any role on the vehicle (404 otherwise) and read through reader.
void UploadCarPhoto(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w);
void SetCarPhotoCover(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w);
void ReorderCarPhotos(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w);
void DeleteCarPhotoOne(const ledger::Commands& c, http::Request& req, http::ResponseWriter& w);
void GetCarPhoto(const ledger::Commands& c, db::Pool& reader, http::Request& req, http::ResponseWriter& w);
void GetCarPhotoDoc(const ledger::Commands& c, db::Pool& reader, http::Request& req, http::ResponseWriter& w);

}  // namespace movantra::features::vehicles
