#pragma once
// The share-card route: GET /api/cars/{id}/share-card/{template} answers one
// portrait card of a vehicle as PNG, never stored by the browser (no-store).
// Cards and comparison cards carry a strong entity tag over everything they
// draw, and a request that names it is answered 304 without a drawing; the
// chronicle of past cars is drawn on every request.
//
//   auto cards = std::make_shared<story::ShareCards>(story::ShareCards{.reader = reader, .services = rs,
//                                                                     .profileOf = auth::ProfileIDFromCtx});
//   r.api("GET", "/cars/{id}/share-card/{template}", ledger::bindHandler(cards, &story::ShareCards::ShareCardImage));
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "features/ledger/history.hpp"
#include "features/ledger/queries.hpp"
#include "features/sharecards/sharecards.hpp"
#include "http/http.hpp"
#include "imgcard/canvas.hpp"
#include "model/analysis.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::story {

struct ShareCards {
  std::shared_ptr<db::Pool> reader;
  ledger::ProfileOfRequest profileOf;
  // The vehicle's class on today's label scale; unset: from the reference
  // data by its type-approval code.
  std::function<std::string(const model::Car&)> classToday;
  // The public site's address whose host the cards' foot names; empty: the
  // product site's.
  std::string publicBaseURL;

  void ShareCardImage(http::Request& req, http::ResponseWriter& w) const;

  // "\"<64 hex>\"" over the fingerprint of the car's costs and its owner's
  // settings, the template, the photo's change time, the hide flag, the
  // locale, the specification fields, the rarity and the valuations.
  std::string shareCardETag(const http::Request& req, std::string_view templateID, bool hide,
                            const model::CarAnalysis& a) const;
  std::string compareCardETag(const http::Request& req, const model::CarAnalysis& base,
                              const model::CarAnalysis& other) const;
  // The cover photo decoded; none when the car has none or it cannot be read.
  std::optional<imgcard::Photo> loadCarPhoto(std::string_view carID) const;

  struct Chronik {
    std::vector<sharecards::ChronikTile> tiles;
    int total = 0;
    std::string span;
  };
  // Page (six cars) of the owner's past cars, latest sale first.
  Chronik chronikData(std::string_view ownerProfileID, int page) const;

 private:
  std::string acting(const http::Request& req) const;
};

// The digest's text before hashing (what shareCardETag hashes), for tests:
// fp empty means the fingerprint failed and "|nofp:<now>" ends the text.
std::string shareCardDigestInput(std::string_view fp, std::string_view templateID, bool hide,
                                 std::string_view locale, const model::CarAnalysis& a, int64_t nowNanos);
// A page parameter as a whole number; anything else is 0.
int chronikPage(std::string_view raw);

}  // namespace movantra::features::story
