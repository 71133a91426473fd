#include "features/showcase/handlers.hpp"

#include "db/db.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/og.hpp"
#include "features/showcase/pages.hpp"
#include "i18n/i18n.hpp"
#include "settings/settings.hpp"

namespace movantra::features::showcase {
namespace {

void internalError(http::ResponseWriter& w) { http::plainText(w, 500, "internal error\n"); }

void writePage(http::ResponseWriter& w, const web::Html& h) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  w.write(h.str());  // a connection that goes away only cuts the page short
}

}  // namespace

Handlers::Handlers(std::shared_ptr<db::Pool> db, http::Handler notFound)
    : db_(db), store_(std::make_shared<db::assets::BlobStore>(db)), notFound_(std::move(notFound)) {}

void Handlers::renderNotFound(http::Request& req, http::ResponseWriter& w) const {
  if (notFound_) notFound_(req, w);
  else http::notFound(req, w);
}

void Handlers::Garage(http::Request& req, http::ResponseWriter& w) const {
  auto g = LoadGarage(*db_, req.param("slug"));
  if (!g) return internalError(w);
  if (!*g) return renderNotFound(req, w);
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  ShowcasePage(h, loc, **g, buildOG(req, **g));
  writePage(w, h);
}

void Handlers::OG(http::Request& req, http::ResponseWriter& w) const { renderOG(w, req, *db_, req.param("slug")); }

void Handlers::CarDetail(http::Request& req, http::ResponseWriter& w) const {
  const std::string slug = req.param("slug");
  auto d = LoadPublicCar(*db_, slug, req.param("carID"));
  if (!d) return internalError(w);
  if (!*d) return renderNotFound(req, w);
  const auto loc = i18n::FromCtx(req);
  web::Html h;
  CarDetailPage(h, loc, buildCarOG(req, **d), **d, "/g/" + slug);
  writePage(w, h);
}

void Handlers::Photo(http::Request& req, http::ResponseWriter& w) const { servePhoto(req, w, false); }
void Handlers::PhotoDoc(http::Request& req, http::ResponseWriter& w) const { servePhoto(req, w, true); }

void Handlers::servePhoto(http::Request& req, http::ResponseWriter& w, bool byDoc) const {
  const std::string variant = req.param("variant");
  if (variant != "thumb" && variant != "medium" && variant != "full") return http::notFound(req, w);
  // The photo addresses carry the profile id, never the slug.
  const std::string profileID = req.param("slug");
  const std::string carID = req.param("carID");
  if (settings::Store(*db_, profileID).GetWithDefault("showcase_enabled", "") != "true") return http::notFound(req, w);
  auto keyOf = [&](std::string_view v) {
    return byDoc ? publicPhotoKeyByDoc(*db_, profileID, carID, req.param("docID"), v)
                 : publicPhotoKey(*db_, profileID, carID, v);
  };
  const std::string key = keyOf(variant);
  if (key.empty()) return http::notFound(req, w);
  auto bytes = store_->Get(key);
  if ((!bytes || bytes->empty()) && variant == "medium") {
    // Photos stored before the medium size existed: the full one stands in.
    if (auto full = keyOf("full"); !full.empty()) bytes = store_->Get(full);
  }
  if (!bytes || bytes->empty()) return http::notFound(req, w);
  w.header().set("Content-Type", "image/jpeg");
  w.header().set("Cache-Control", byDoc ? "max-age=31536000, immutable" : "max-age=3600, must-revalidate");
  w.writeHeader(200);
  w.write(*bytes);
}

void SetupRoutes(std::unordered_map<std::string, http::Handler>& set, std::shared_ptr<db::Pool> db,
                 http::Handler notFound) {
  auto h = std::make_shared<const Handlers>(std::move(db), std::move(notFound));
  set["Garage"] = [h](http::Request& req, http::ResponseWriter& w) { h->Garage(req, w); };
  set["OG"] = [h](http::Request& req, http::ResponseWriter& w) { h->OG(req, w); };
  set["CarDetail"] = [h](http::Request& req, http::ResponseWriter& w) { h->CarDetail(req, w); };
  set["Photo"] = [h](http::Request& req, http::ResponseWriter& w) { h->Photo(req, w); };
  set["PhotoDoc"] = [h](http::Request& req, http::ResponseWriter& w) { h->PhotoDoc(req, w); };
}

}  // namespace movantra::features::showcase
