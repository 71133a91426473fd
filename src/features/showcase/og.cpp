#include "features/showcase/og.hpp"

#include "features/showcase/review.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::showcase {

std::string requestBaseURL(const http::Request& req) {
  const bool https = req.tls || http::equalsIgnoreCase(req.headers.get("X-Forwarded-Proto"), "https");
  return std::string(https ? "https" : "http") + "://" + req.host;
}

OGMeta buildOG(const http::Request& req, const PublicGarage& g) {
  const std::string base = requestBaseURL(req);
  std::string_view path = req.path;
  if (path.ends_with('/')) path.remove_suffix(1);
  return OGMeta{.Title = g.Title,
                .Description = g.Bio.empty() ? i18n::T(req, "showcase.og_description") : g.Bio,
                .URL = base + req.path,
                .Image = base + std::string(path) + "/og.png"};
}

OGMeta buildCarOG(const http::Request& req, const PublicCarDetail& d) {
  const std::string base = requestBaseURL(req);
  std::string description = reviewExcerpt(d.ReviewHTML);
  if (description.empty()) description = i18n::T(req, "showcase.og_description");
  std::string image;
  if (!d.PhotoIDs.empty()) image = base + scPhotoURL(d.PhotoBase, d.Car.ID, d.PhotoIDs.front(), "full");
  return OGMeta{.Title = d.Car.Title(), .Description = description, .URL = base + req.path, .Image = image};
}

}  // namespace movantra::features::showcase
