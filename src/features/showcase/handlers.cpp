/*
 * Answers visitors' requests for garage pages, car pages, sale listings and their photos. The page
 * methods share one path: load a view from the database by a path parameter, answer 500 when
 * loading fails and the not-found page when nothing matches, then build the whole document in
 * memory and send it through writePage. The photo methods instead turn a variant name into a
 * storage key and read the bytes from the blob store, with a 404 for a missing key or picture.
 * Headers have to be set before the status is written, so methods with extra headers set them
 * ahead of writePage.
 */
#include "features/showcase/handlers.hpp"

#include "db/db.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/listing_page.hpp"
#include "features/showcase/listing_view.hpp"
#include "features/showcase/og.hpp"
#include "features/showcase/pages.hpp"
#include "http/middleware.hpp"
#include "i18n/i18n.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"

namespace movantra::features::showcase {
namespace {

// The body is a fixed text, so the message of a failed load does not reach the visitor.
void internalError(http::ResponseWriter& w) { http::plainText(w, 500, "internal error\n"); }

void writePage(http::ResponseWriter& w, const web::Html& h) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  w.write(h.str());  // a connection that goes away only cuts the page short
}

}  // namespace

// The pool is kept here and also handed to the blob store, so page data and photo bytes come from
// the same database. An empty notFound is allowed, because renderNotFound tests it before the
// call.
Handlers::Handlers(const std::shared_ptr<db::Pool>& db, http::Handler notFound, ListingDataFn listingData,
                   std::string publicBaseURL)
    : db_(db),
      store_(std::make_shared<db::assets::BlobStore>(db)),
      notFound_(std::move(notFound)),
      listingData_(std::move(listingData)),
      publicBaseURL_(std::move(publicBaseURL)) {}

void Handlers::renderNotFound(http::Request& req, http::ResponseWriter& w) const {
  if (notFound_) notFound_(req, w);
  else http::notFound(req, w);
}

void Handlers::Garage(http::Request& req, http::ResponseWriter& w) const {
  auto g = LoadGarage(*db_, req.param("slug"));
  // The result has two levels: the outer one is empty when loading failed, the inner one when no
  // garage matches the slug. The outer test has to come first, since reading *g needs a value.
  if (!g) return internalError(w);
  const auto& garage = *g;
  if (!garage) return renderNotFound(req, w);
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  h.setScriptNonce(http::scriptNonce(req));
  ShowcasePage(h, loc, *garage, buildOG(req, *garage, publicBaseURL_));
  writePage(w, h);
}

void Handlers::OG(http::Request& req, http::ResponseWriter& w) const { renderOG(w, req, *db_, req.param("slug")); }

void Handlers::CarDetail(http::Request& req, http::ResponseWriter& w) const {
  const std::string slug = req.param("slug");
  auto d = LoadPublicCar(*db_, slug, req.param("carID"));
  if (!d) return internalError(w);
  const auto& car = *d;
  if (!car) return renderNotFound(req, w);
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  h.setScriptNonce(http::scriptNonce(req));
  CarDetailPage(h, loc, buildCarOG(req, *car, publicBaseURL_), *car, "/g/" + slug);
  writePage(w, h);
}

void Handlers::Photo(http::Request& req, http::ResponseWriter& w) const { servePhoto(req, w, false); }
void Handlers::PhotoDoc(http::Request& req, http::ResponseWriter& w) const { servePhoto(req, w, true); }

// Serves both photo routes. byDoc picks the key lookup, by document or by car, and with it how
// long browsers may keep the picture.
void Handlers::servePhoto(http::Request& req, http::ResponseWriter& w, bool byDoc) const {
  const std::string variant = req.param("variant");
  // An unknown variant ends here, before the database is asked for anything.
  if (variant != "thumb" && variant != "medium" && variant != "full") return http::notFound(req, w);
  // The photo addresses carry the profile id, never the slug.
  const std::string profileID = req.param("slug");
  const std::string carID = req.param("carID");
  // A profile without this setting reads as "" and so counts as switched off; only the exact text
  // "true" opens its photos.
  if (settings::Store(*db_, profileID).GetWithDefault("showcase_enabled", "") != "true") return http::notFound(req, w);
  // The lookup is a lambda because the medium fallback below runs it a second time with "full".
  auto keyOf = [&](std::string_view v) {
    return byDoc ? publicPhotoKeyByDoc(*db_, profileID, carID, req.param("docID"), v)
                 : publicPhotoKey(*db_, profileID, carID, v);
  };
  const std::string key = keyOf(variant);
  if (key.empty()) return http::notFound(req, w);
  auto bytes = store_->Get(key);
  // A missing blob and an empty one are treated alike. Only "medium" has a substitute; a missing
  // "thumb" or "full" goes on to the 404.
  if ((!bytes || bytes->empty()) && variant == "medium") {
    // Photos stored before the medium size existed: the full one stands in.
    if (auto full = keyOf("full"); !full.empty()) bytes = store_->Get(full);
  }
  if (!bytes || bytes->empty()) return http::notFound(req, w);
  w.header().set("Content-Type", "image/jpeg");
  // A document's address keeps naming the same photo, so it may be cached for 365 x 86400 =
  // 31536000 seconds. The car's first photo can become another one under the same address, so
  // browsers check again after an hour.
  w.header().set("Cache-Control", byDoc ? "max-age=31536000, immutable" : "max-age=3600, must-revalidate");
  w.writeHeader(200);
  w.write(*bytes);
}

void Handlers::Listing(http::Request& req, http::ResponseWriter& w) const { ServeListing(w, req, req.param("token")); }

void Handlers::GrantPreview(http::Request& req, http::ResponseWriter& w) const {
  ServeGrantPreview(w, req, req.param("token"));
}

void Handlers::ListingPhoto(http::Request& req, http::ResponseWriter& w) const {
  ServeListingPhoto(w, req, req.param("token"), req.param("carID"), req.param("docID"), req.param("variant"));
}

// A listing that is found but no longer active or reserved still gets a 200 page: its view has
// Live unset, and ListingPage then writes the closed note in place of the article.
void Handlers::ServeListing(http::ResponseWriter& w, http::Request& req, std::string_view token) const {
  auto v = loadListingView(*db_, token, false, listingData_);
  if (!v) return internalError(w);
  auto& found = *v;
  if (!found) return renderNotFound(req, w);
  ListingView& lv = *found;
  // "sent" wins over the other two flags: "?sent=1&busy=1" shows only the confirmation, while
  // "?busy=1&failed=1" sets both remaining flags.
  lv.InquirySent = web::queryParam(req.rawQuery, "sent") == "1";
  lv.InquiryBusy = !lv.InquirySent && web::queryParam(req.rawQuery, "busy") == "1";
  lv.InquiryFailed = !lv.InquirySent && web::queryParam(req.rawQuery, "failed") == "1";
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  h.setScriptNonce(http::scriptNonce(req));
  ListingPage(h, loc, lv, buildListingOG(req, loc, lv, publicBaseURL_));
  // Caches may store the page but must ask again on each use, so a changed price or a closed
  // listing shows at once.
  w.header().set("Cache-Control", "public, max-age=0, must-revalidate");
  writePage(w, h);
}

// Unknown, revoked and expired grants all arrive as an empty result and look the same to the
// visitor.
void Handlers::ServeGrantPreview(http::ResponseWriter& w, http::Request& req, std::string_view grantID) const {
  auto v = LoadGrantPreview(*db_, grantID, listingData_);
  if (!v) return internalError(w);
  auto& found = *v;
  if (!found) return renderNotFound(req, w);
  const ListingView& lv = *found;
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  h.setScriptNonce(http::scriptNonce(req));
  // A buyer's private preview names no address of its own.
  OGMeta og = buildListingOG(req, loc, lv, publicBaseURL_);
  og.URL.clear();
  og.Image.clear();
  ListingPage(h, loc, lv, og);
  // The grant id in the address is what opens the page, so search engines are told not to index it
  // and caches not to keep it.
  w.header().set("X-Robots-Tag", "noindex, nofollow");
  w.header().set("Cache-Control", "private, no-store");
  writePage(w, h);
}

void Handlers::ServeListingPhoto(http::ResponseWriter& w, http::Request& req, std::string_view token,
                                 std::string_view carID, std::string_view docID, std::string_view variant) const {
  if (variant != "thumb" && variant != "medium" && variant != "full") return http::notFound(req, w);
  // Loaded without listingData, because the checks below need only Live, CarID and Photos. That
  // spares the cost analysis on each picture request.
  auto v = loadListingView(*db_, token, false);
  // The token opens the photos of its own listing's car only: another carID in the path gives a
  // 404, as do a closed listing and one that does not disclose photos. A failed load ends here as
  // a 404 too.
  if (!v || !*v || !(*v)->Live || (*v)->CarID != carID || !(*v)->Photos) return http::notFound(req, w);
  const std::string owner = listingOwnerProfile(*db_, carID);
  if (owner.empty()) return http::notFound(req, w);
  // The lookup checks again in SQL that the document is a photo linked to this car, so a docID
  // from another car yields an empty key.
  const std::string key = listingPhotoKeyByDoc(*db_, owner, carID, docID, variant);
  if (key.empty()) return http::notFound(req, w);
  auto bytes = store_->Get(key);
  if ((!bytes || bytes->empty()) && variant == "medium") {
    if (auto full = listingPhotoKeyByDoc(*db_, owner, carID, docID, "full"); !full.empty()) bytes = store_->Get(full);
  }
  if (!bytes || bytes->empty()) return http::notFound(req, w);
  w.header().set("Content-Type", "image/jpeg");
  w.header().set("Cache-Control", "max-age=31536000, immutable");
  w.writeHeader(200);
  w.write(*bytes);
}

}  // namespace movantra::features::showcase
