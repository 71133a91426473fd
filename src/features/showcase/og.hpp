#pragma once
// The link-preview meta of the public garage pages and the garage's preview
// picture. Every absolute address is built from the configured public
// address when there is one, else from the request itself, so previews are
// right under whatever host the program is reached.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/showcase/components.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/listing_view.hpp"
#include "imgcard/canvas.hpp"

namespace movantra::db {
class Conn;
}
namespace movantra::http {
class Request;
class ResponseWriter;
}  // namespace movantra::http

namespace movantra::features::showcase {

// The configured public address (PUBLIC_BASE_URL, Services::publicBaseURL)
// without its trailing "/"; empty when none is set.
std::string_view publicBase(std::string_view publicBaseURL);

// The configured public address without a trailing "/" when one is set.
// Otherwise "https://host" when the request came over TLS, or when a peer on
// loopback (a local reverse proxy) says "X-Forwarded-Proto: https" (any
// case); else "http://host". The Host itself is vetted by the host check.
std::string requestBaseURL(const http::Request& req, std::string_view publicBaseURL);
// The garage's title, its bio (or the general description), the page
// address and its picture "<page>/og.png".
OGMeta buildOG(const http::Request& req, const PublicGarage& g, std::string_view publicBaseURL);
// The car's title, the review excerpt (or the general description), the
// page address and the full first photo (none without photos).
OGMeta buildCarOG(const http::Request& req, const PublicCarDetail& d, std::string_view publicBaseURL);

// The sale listing's title (make, model and year, then the nickname), the
// facts it discloses (price, year, kilometres, power, place) as its
// description, its absolute address and its first shown photo.
OGMeta buildListingOG(const http::Request& req, const i18n::Localizer& loc, const ListingView& v,
                      std::string_view publicBaseURL);

// The card size of the garage picture.
inline constexpr int kOGWidth = 1200;
inline constexpr int kOGHeight = 630;

// The text unchanged when it is at most maxWidth wide in the face; else its
// longest prefix of whole characters, trailing spaces removed, with "…"
// that fits; else its first character alone.
std::string fitLine(const imgcard::Face& face, std::string_view text, double maxWidth);
// The PNG of a garage card: eyebrow (upper-cased, tracked), title and
// subtitle (each fitted to one line; no subtitle when empty) and the
// wordmark on paper under the accent band.
Result<std::string> renderGarageOG(std::string_view title, std::string_view eyebrow, std::string_view subtitle);
// GET "/g/{slug}/og.png": the card of the garage, drawn per request; an
// unknown or switched-off garage answers the plain 404.
void renderOG(http::ResponseWriter& w, http::Request& req, db::Conn& db, std::string_view slug);

}  // namespace movantra::features::showcase
