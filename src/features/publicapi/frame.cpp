#include "features/publicapi/frame.hpp"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "auth/bytes.hpp"
#include "http/ratelimit.hpp"
#include "i18n/locale.hpp"
#include "tgdata/tgdata.hpp"
#include "web/signals.hpp"

namespace movantra::features::publicapi {
namespace {

bool isPublicLang(std::string_view lang) { return lang == "de" || lang == "en" || lang == "fr" || lang == "it"; }

std::string answerLocale(const http::Request& req) {
  std::string lang = publicParam(req, "lang");
  if (isPublicLang(lang)) return lang;
  return i18n::ParseAcceptLanguage(req.headers.get("Accept-Language"));
}

// "2026-03-01T11:00:00Z": whole seconds, UTC.
std::string rfc3339UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss hms(secs - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

bool isFirstParty(const http::Request& req, std::string_view key) {
  if (key.empty()) return false;
  std::string sent = req.headers.get(kFirstPartyHeader);
  if (sent.size() != key.size()) return false;
  return auth::constantTimeEqual(sent, key);
}

http::Middleware publicReadLimiter(std::string firstPartyKey) {
  using std::chrono::minutes;
  http::Middleware firstPartyLimiter = http::LimitBy(3000, minutes(1), http::KeyConstant("first-party"));
  http::Middleware publicLimiter = http::LimitBy(240, minutes(1), http::KeyByRemoteIP);
  return [firstPartyLimiter, publicLimiter, key = std::move(firstPartyKey)](http::Handler next) -> http::Handler {
    http::Handler firstParty = firstPartyLimiter(next);
    http::Handler perAddress = publicLimiter(std::move(next));
    return [firstParty = std::move(firstParty), perAddress = std::move(perAddress), key](http::Request& req,
                                                                                         http::ResponseWriter& w) {
      (isFirstParty(req, key) ? firstParty : perAddress)(req, w);
    };
  };
}

http::Middleware publicMCPLimiter() { return http::LimitBy(60, std::chrono::minutes(1), http::KeyByRemoteIP); }

void writeJSON(gojson::Writer& j, const PubQuery& q) {
  j.beginObject().key("kind").string(q.Kind).key("value").string(q.Value).endObject();
}

void writeJSON(gojson::Writer& j, const PubProvenance& p) {
  j.beginObject();
  j.key("schema_version").integer(p.SchemaVersion);
  if (!p.GeneratedAt.empty()) j.key("generated_at").string(p.GeneratedAt);
  if (!p.Source.empty()) j.key("source").string(p.Source);
  j.key("note").string(p.Note);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubSource& s) {
  j.beginObject();
  if (!s.Attribution.empty()) j.key("attribution").string(s.Attribution);
  if (!s.ExploreURL.empty()) j.key("explore_url").string(s.ExploreURL);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubResponse& r) {
  j.beginObject();
  j.key("api_version").integer(r.APIVersion);
  j.key("found").boolean(r.Found);
  writeJSON(j.key("query"), r.Query);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  if (!r.Candidates.empty()) {
    j.key("candidates").beginArray();
    for (const auto& c : r.Candidates) writeJSON(j, c);
    j.endArray();
  }
  if (!r.WMI.empty()) j.key("wmi").string(r.WMI);
  if (r.PDF) writeJSON(j.key("pdf"), *r.PDF);
  writeJSON(j.key("provenance"), r.Provenance);
  if (r.Source) writeJSON(j.key("source"), *r.Source);
  j.endObject();
}

PubProvenance provenanceOf(const tgdata::DB& db) {
  PubProvenance p;
  if (!db.Available()) return p;
  const auto& m = db.meta();
  p.SchemaVersion = m.SchemaVersion;
  p.Source = m.Source;
  if (m.GeneratedAt != std::chrono::system_clock::time_point{})
    p.GeneratedAt = rfc3339UTC(m.GeneratedAt);
  return p;
}

void writePublicJSONBody(http::ResponseWriter& w, int status, std::string body) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "public, max-age=3600");
  w.writeHeader(status);
  body += '\n';
  (void)w.write(body);
}

i18n::Localizer publicLocaleCtx(http::Request& req) {
  auto loc = i18n::NewLocalizer(answerLocale(req));
  i18n::WithLocalizer(req, loc);
  return loc;
}

bool publicPrefersFR(const http::Request& req) { return answerLocale(req) == "fr"; }

std::string publicParam(const http::Request& req, std::string_view name) {
  return web::queryParam(req.rawQuery, name);
}

}  // namespace movantra::features::publicapi
