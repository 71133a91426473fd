#pragma once
// The frame of the public JSON API under "/public": the first-party key and
// the read limiter that lifts its holder to the shared first-party budget,
// the writer of every JSON answer with its caching header, the envelope of
// the look-ups, the provenance block and the locale of an answer's texts.
//
//   api->use(publicapi::publicReadLimiter(services.publicAPIKey));
//   publicapi::PubResponse r{.Query = {"tg", code}, .Provenance = publicapi::provenanceOf(tgdata::Reader())};
//   publicapi::writePublicJSON(w, 404, r);
//
// Each answer record has a writeJSON overload that writes its members in
// their published order; writePublicJSON finds it by argument lookup.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gojson.hpp"
#include "features/publicapi/vehicle.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::tgdata {
class DB;
}

namespace movantra::features::publicapi {

// The credit line of every answer built from the reference data.
inline constexpr std::string_view kPublicSourceNote = "Quelle: ASTRA / opendata.swiss";
// The header that carries the first-party key.
inline constexpr std::string_view kFirstPartyHeader = "X-Movantra-First-Party";

// The request carries the key, compared in constant time; an empty key
// admits no one.
bool isFirstParty(const http::Request& req, std::string_view key);
// The first-party limiter (3000 a minute, shared) for a request with the
// key, the per-address limiter (240 a minute) for any other; "" switches
// first-party access off. Each call makes a middleware with budgets of its
// own: the API's router takes one.
http::Middleware publicReadLimiter(std::string firstPartyKey);
// 60 a minute per client address, for "/mcp"; budgets of its own per call.
http::Middleware publicMCPLimiter();

// What every answer under "/public" says to browsers and shared caches:
// readable from any origin with the rate-limit headers exposed; varying by
// Accept-Language (the language of the texts); nosniff. A 200 answer gets a
// strong ETag of its body, and a GET whose If-None-Match holds it is
// answered 304 without one. A preflight (OPTIONS) is answered 204 at once
// with the methods, the headers it asked for and how long it may be kept.
http::Handler publicAnswerHeaders(http::Handler next);

struct PubQuery {
  std::string Kind;  // "tg", "eu", "vin", "raw"
  std::string Value;
};

struct PubProvenance {
  int64_t SchemaVersion = 0;
  std::string GeneratedAt;  // RFC 3339 in UTC, "" when not recorded
  std::string Source;
  std::string Note = std::string(kPublicSourceNote);
};

struct PubSource {
  std::string Attribution;
  std::string ExploreURL;
};

// The envelope of "/tg/{code}", "/eu" and "/vin/{vin}".
struct PubResponse {
  int APIVersion = 1;
  bool Found = false;
  PubQuery Query;
  std::optional<PubVehicle> Vehicle;
  std::vector<PubVehicle> Candidates;
  std::string WMI;
  std::optional<refdata::PubPDF> PDF;
  PubProvenance Provenance;
  std::optional<PubSource> Source;
};

void writeJSON(gojson::Writer& j, const PubQuery& q);
void writeJSON(gojson::Writer& j, const PubProvenance& p);
void writeJSON(gojson::Writer& j, const PubSource& s);
void writeJSON(gojson::Writer& j, const PubResponse& r);

// The provenance of the type-approval database; only the credit line for
// the absent reader.
PubProvenance provenanceOf(const tgdata::DB& db);

// Writes one encoded answer: the JSON content type, "Cache-Control: public,
// max-age=3600", the status, the body and a closing newline. A failed write
// is ignored: the status has gone out already.
void writePublicJSONBody(http::ResponseWriter& w, int status, std::string body);

template <class T>
void writePublicJSON(http::ResponseWriter& w, int status, const T& value) {
  gojson::Writer j;
  writeJSON(j, value);
  writePublicJSONBody(w, status, j.take());
}

// The locale of the answer's texts: `lang` when it is exactly de, en, fr or
// it, else the best match of Accept-Language, else German. The localizer is
// put into the request and returned.
i18n::Localizer publicLocaleCtx(http::Request& req);
// Whether the answer's locale (as above) is French.
bool publicPrefersFR(const http::Request& req);

// The first value of a query parameter, decoded.
std::string publicParam(const http::Request& req, std::string_view name);

}  // namespace movantra::features::publicapi
