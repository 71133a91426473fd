#pragma once
// The web entry of the public garage: GET "/g/{slug}", its preview picture
// "/g/{slug}/og.png", "/g/{slug}/c/{carID}" and the photos of public cars. Visitors need no sign-in; whose garage is
// shown follows from the path alone, never from the active profile.
//
//   auto h = std::make_shared<const showcase::Handlers>(writer, notFoundPage, ListingDataFn{}, publicBaseURL);
//   r.route(Place::PublicPage, "GET", "/g/{slug}", [h](auto& req, auto& w) { h->Garage(req, w); });
//   // the sale listing's pages ("/verkauf/{token}", ...) with its listingData, registered by the listing
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "features/ledger/registry.hpp"
#include "features/showcase/listing_view.hpp"
#include "db/assets.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::showcase {

class Handlers {
 public:
  // listingData fills the listing pages' sections from the cost analysis;
  // the garage pages' previews name publicBaseURL (empty: the request's
  // own address).
  Handlers(const std::shared_ptr<db::Pool>& db, http::Handler notFound, ListingDataFn listingData = {},
           std::string publicBaseURL = {});

  void Garage(http::Request& req, http::ResponseWriter& w) const;
  // The garage's link-preview picture (1200 x 630 PNG).
  void OG(http::Request& req, http::ResponseWriter& w) const;
  void CarDetail(http::Request& req, http::ResponseWriter& w) const;
  // The car's first photo ("max-age=3600, must-revalidate").
  void Photo(http::Request& req, http::ResponseWriter& w) const;
  // One photo document ("max-age=31536000, immutable").
  void PhotoDoc(http::Request& req, http::ResponseWriter& w) const;

  // The public sale listing, the buyer preview of a grant and the
  // listing's photos.
  void Listing(http::Request& req, http::ResponseWriter& w) const;
  void GrantPreview(http::Request& req, http::ResponseWriter& w) const;
  void ListingPhoto(http::Request& req, http::ResponseWriter& w) const;
  void ServeListing(http::ResponseWriter& w, http::Request& req, std::string_view token) const;
  void ServeGrantPreview(http::ResponseWriter& w, http::Request& req, std::string_view grantID) const;
  void ServeListingPhoto(http::ResponseWriter& w, http::Request& req, std::string_view token, std::string_view carID,
                         std::string_view docID, std::string_view variant) const;

  // The branded not-found page, or a plain 404 without one.
  void renderNotFound(http::Request& req, http::ResponseWriter& w) const;

 private:
  void servePhoto(http::Request& req, http::ResponseWriter& w, bool byDoc) const;
  std::shared_ptr<db::Pool> db_;
  std::shared_ptr<db::assets::Store> store_;
  http::Handler notFound_;
  ListingDataFn listingData_;
  std::string publicBaseURL_;
};

}  // namespace movantra::features::showcase
