#pragma once
// The link-preview meta of the public garage pages. Every absolute address
// is built from the request itself, so previews are right under whatever
// host the program is reached.
#include <string>

#include "features/showcase/components.hpp"
#include "features/showcase/garage.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::features::showcase {

// "https://host" when the request came over TLS or says
// "X-Forwarded-Proto: https" (any case), else "http://host".
std::string requestBaseURL(const http::Request& req);
// The garage's title, its bio (or the general description), the page
// address and its picture "<page>/og.png".
OGMeta buildOG(const http::Request& req, const PublicGarage& g);
// The car's title, the review excerpt (or the general description), the
// page address and the full first photo (none without photos).
OGMeta buildCarOG(const http::Request& req, const PublicCarDetail& d);

}  // namespace movantra::features::showcase
