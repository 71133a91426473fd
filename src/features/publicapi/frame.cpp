/*
 * Surrounds the handlers of the public API with rate limits, common headers and conditional
 * answers, and gives them their JSON and locale helpers. A request passes one of two limiters; for
 * a GET, publicAnswerHeaders then hands the handler a HeldAnswer, which collects the status and
 * body that writePublicJSONBody sends. Once the handler returns, the complete body is hashed into
 * an ETag, and either a bare 304 or the held answer goes to the real writer. Headers are not held,
 * so they can change until that last step.
 */
#include "features/publicapi/frame.hpp"

#include <cctype>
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

// The parameter must match exactly: "DE" or "de-CH" is passed over and Accept-Language decides.
std::string answerLocale(const http::Request& req) {
  std::string lang = publicParam(req, "lang");
  if (isPublicLang(lang)) return lang;
  return i18n::ParseAcceptLanguage(req.headers.get("Accept-Language"));
}

// "2026-03-01T11:00:00Z": whole seconds, UTC.
std::string rfc3339UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, where a plain cast would round towards zero;
  // the time of day below therefore stays non-negative.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss hms(secs - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

bool isFirstParty(const http::Request& req, std::string_view key) {
  // Without this, an empty header value would equal an unset key and gain first-party access.
  if (key.empty()) return false;
  std::string sent = req.headers.get(kFirstPartyHeader);
  // Only strings of equal length go on to the byte comparison.
  if (sent.size() != key.size()) return false;
  return auth::constantTimeEqual(sent, key);
}

http::Middleware publicReadLimiter(std::string firstPartyKey) {
  using std::chrono::minutes;
  // The constant key puts all first-party requests into one shared budget, whatever address they
  // come from.
  http::Middleware firstPartyLimiter = http::LimitBy(3000, minutes(1), http::KeyConstant("first-party"));
  http::Middleware publicLimiter = http::LimitBy(240, minutes(1), http::KeyByRemoteIP);
  return [firstPartyLimiter, publicLimiter, key = std::move(firstPartyKey)](http::Handler next) -> http::Handler {
    // next is copied here and moved on the following line; in the other order this limiter would
    // wrap an emptied handler. Both chains are built once, so budgets last across requests.
    http::Handler firstParty = firstPartyLimiter(next);
    http::Handler perAddress = publicLimiter(std::move(next));
    return [firstParty = std::move(firstParty), perAddress = std::move(perAddress), key](http::Request& req,
                                                                                         http::ResponseWriter& w) {
      (isFirstParty(req, key) ? firstParty : perAddress)(req, w);
    };
  };
}

namespace {

// The answer of a handler, held until it is complete; headers go to the
// real writer at once.
class HeldAnswer final : public http::ResponseWriter {
 public:
  // Keeps only a reference, so the real writer must outlive this object.
  explicit HeldAnswer(http::ResponseWriter& inner) : inner_(inner) {}
  http::Headers& header() override { return inner_.header(); }
  void writeHeader(int s) override {
    // The first status wins; later calls are ignored.
    if (code == 0) code = s;
  }
  std::size_t write(std::string_view data) override {
    // A body written without a status implies 200.
    if (code == 0) code = 200;
    body.append(data);
    return data.size();
  }
  // Does nothing, because sending early would fix the status and headers before the ETag is known.
  void flush() override {}
  int status() const override { return code; }

  // 0 until the handler sets a status or writes.
  int code = 0;
  std::string body;

 private:
  http::ResponseWriter& inner_;
};

// A list of header names (token characters, commas and blanks): what a
// preflight may be answered with as it stands.
bool headerNameList(std::string_view s) {
  if (s.size() > 1024) return false;
  // unsigned char keeps std::isalnum defined for bytes above 127. One foreign character, such as a
  // colon or line break, turns down the whole list.
  for (unsigned char c : s)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~, \t").find(char(c)) == std::string_view::npos)
      return false;
  return true;
}

// If-None-Match against a strong tag: a list of tags, or "*".
bool noneMatch(std::string_view header, std::string_view etag) {
  size_t start = 0;
  // The bound includes the end itself: after a trailing comma, start equals the size and substr
  // yields an empty tag that matches nothing.
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    std::string_view tag = header.substr(start,
                                         comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    // The weak mark is dropped before comparing, so W/"ab" matches "ab". This is the weak
    // comparison HTTP prescribes for If-None-Match.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

http::Handler publicAnswerHeaders(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) {
    http::Headers& h = w.header();
    // Set before the handler runs, so they stand on error answers as well and a handler can still
    // replace them.
    h.set("Access-Control-Allow-Origin", "*");
    h.set("Access-Control-Expose-Headers", "X-RateLimit-Limit, X-RateLimit-Remaining, X-RateLimit-Reset");
    h.set("Vary", "Accept-Language");
    h.set("X-Content-Type-Options", "nosniff");
    if (req.method == "OPTIONS") {
      h.set("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
      const std::string asked = req.headers.get("Access-Control-Request-Headers");
      if (!asked.empty() && headerNameList(asked)) h.set("Access-Control-Allow-Headers", asked);
      h.set("Access-Control-Max-Age", "86400");
      w.writeHeader(204);
      return;
    }
    // Other methods write straight through and get no ETag.
    if (req.method != "GET") return next(req, w);
    HeldAnswer held(w);
    next(req, held);
    // A handler that wrote nothing counts as an empty 200.
    const int status = held.code == 0 ? 200 : held.code;
    if (status == 200) {
      std::string tag = "\"";
      // The first 16 bytes of the hash become 32 hex digits; the zero padding writes byte 10 as
      // "0a", so the tag's length is fixed.
      for (unsigned char c : auth::sha256(held.body).substr(0, 16)) tag += fmt::format("{:02x}", c);
      tag += '"';
      h.set("ETag", tag);
      if (req.headers.has("If-None-Match") && noneMatch(req.headers.get("If-None-Match"), tag)) {
        // A length set by the handler would describe the body that is not sent.
        h.remove("Content-Length");
        w.writeHeader(304);
        return;
      }
    }
    // The headers are final from here on, which is why the ETag had to be set above.
    w.writeHeader(status);
    if (!held.body.empty()) (void)w.write(held.body);
  };
}

http::Middleware publicMCPLimiter() { return http::LimitBy(60, std::chrono::minutes(1), http::KeyByRemoteIP); }

void writeJSON(gojson::Writer& j, const PubQuery& q) {
  j.beginObject().key("kind").string(q.Kind).key("value").string(q.Value).endObject();
}

void writeJSON(gojson::Writer& j, const PubProvenance& p) {
  j.beginObject();
  j.key("schema_version").integer(p.SchemaVersion);
  // Empty fields are left out, while the note is written even for an absent database.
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
  // The clock's epoch stands for "not recorded"; without this check it would show as a date in
  // 1970.
  if (m.GeneratedAt != std::chrono::system_clock::time_point{})
    p.GeneratedAt = rfc3339UTC(m.GeneratedAt);
  return p;
}

// Headers must be set before writeHeader. The hour of caching applies to whatever status is
// passed, 404 included.
void writePublicJSONBody(http::ResponseWriter& w, int status, std::string body) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "public, max-age=3600");
  w.writeHeader(status);
  // Added before the write, so the newline is part of the body the ETag is computed from.
  body += '\n';
  (void)w.write(body);
}

i18n::Localizer publicLocaleCtx(http::Request& req) {
  auto loc = i18n::NewLocalizer(answerLocale(req));
  i18n::WithLocalizer(req, loc);
  return loc;
}

// Works the locale out again without storing a localizer in the request, unlike publicLocaleCtx.
bool publicPrefersFR(const http::Request& req) { return answerLocale(req) == "fr"; }

std::string publicParam(const http::Request& req, std::string_view name) {
  return web::queryParam(req.rawQuery, name);
}

}  // namespace movantra::features::publicapi
