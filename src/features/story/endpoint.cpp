/*
 * Turns a request for one card into a PNG, a 304, a 404 or a 500. The caller's role on the car is
 * settled first, then the template id picks one of three branches: chronik, compare or a
 * single-car card. The last two hash the inputs of the drawing into a tag and compare it with the
 * request before they load a photo, so an unchanged card costs neither decoding nor rendering.
 * What a card draws and what the digest text lists must therefore change together, or a browser
 * keeps showing an outdated picture.
 */
#include "features/story/endpoint.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "db/db.hpp"
#include "features/insight/store.hpp"
#include "features/refdata/lookup.hpp"
#include "features/vehicles/gallery.hpp"
#include "i18n/i18n.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"

namespace movantra::features::story {

namespace {

// Each byte yields two hex digits, high half first, so 0x3a becomes "3a" and the 32 bytes of
// SHA-256 give 64 digits. The quotation marks are part of the result because an HTTP entity tag
// includes them. A failing digest throws, so no partial tag gets out.
std::string quotedSha256(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 failed");
  std::string out = "\"";
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out + "\"";
}

int64_t unixNanos(model::Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The year is taken from the time point's own day count, without a time zone being applied.
int yearOf(model::Time t) {
  return int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year());
}

std::string optText(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// The single-car and compare branches set the card's tag before they draw. It has to go again
// here, or the error text would carry the tag of a valid card.
void renderFailed(http::ResponseWriter& w) {
  w.header().remove("ETag");
  w.header().set("Cache-Control", "no-store");
  http::plainText(w, 500, "render failed\n");
}

void writePNG(http::ResponseWriter& w, const std::string& png) {
  w.header().set("Content-Type", "image/png");
  w.writeHeader(200);
  w.write(png);
}

}  // namespace

// The whole text has to parse: "2" gives 2, while "", "2x" and a number too large for int give 0,
// the first page. "-1" does parse and is passed on as -1, which chronikData answers with no tiles.
int chronikPage(std::string_view raw) {
  int v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return 0;
  return v;
}

std::string shareCardDigestInput(std::string_view fp, std::string_view templateID, bool hide,
                                 std::string_view locale, const model::CarAnalysis& a, int64_t nowNanos) {
  const model::Car& c = a.Car;
  // The photo enters by its change time only, so a replaced photo changes the tag without its
  // bytes being read.
  std::string photo = c.PhotoUpdatedAt ? std::to_string(unixNanos(*c.PhotoUpdatedAt)) : "none";
  std::string s = fmt::format("sc7|{}|{}|{}|{}|{}|val:{}", fp, templateID, photo, hide ? "true" : "false", locale,
                              a.Valuations.size());
  std::string firstReg = c.FirstRegistration ? fmt::format("{:04d}", yearOf(*c.FirstRegistration)) : "";
  // Numbers are rounded before hashing, so a power of 110.04 and one of 110.0 both enter as
  // "110.0" and keep the same tag. Missing optional texts enter as empty strings.
  s += fmt::format("|name:{}|spec:{:.1f}:{}:{}:{}:{}:{}:{:.1f}:{:.1f}:{:.0f}:{}|rar:{}|hist:{}|col:{}|kt:{}|tg:{}|vin:{}",
                   c.DisplayName(), c.PowerKw, c.DisplacementCcm, c.EmissionClass, c.Seats, c.KerbWeightKg,
                   c.GrossWeightKg, c.FuelConsumptionL100km, c.ConsumptionKwh100km, c.ElectricRangeKm, firstReg,
                   a.Rarity, c.IsHistorical ? "true" : "false", optText(c.Color), optText(c.MFKCanton),
                   optText(c.TypeApproval), optText(c.VIN));
  // Valuations are listed in the order they have in the analysis, so a reordering changes the tag
  // as well as an edited value or date.
  for (const auto& v : a.Valuations) s += fmt::format("|{}:{:.2f}:{}", v.ID, v.Value, model::formatDate(v.Date));
  // Without a fingerprint a change in costs or settings would go unnoticed. The current time makes
  // the tag differ from one request to the next, so the card is drawn afresh instead of being
  // answered 304.
  if (fp.empty()) s += fmt::format("|nofp:{}", nowNanos);
  return s;
}

std::string ShareCards::acting(const http::Request& req) const { return ledger::actingProfile(profileOf, req); }

std::string ShareCards::shareCardETag(const http::Request& req, std::string_view templateID, bool hide,
                                      const model::CarAnalysis& a) const {
  const std::string locale = i18n::FromCtx(req).locale();
  // The card shows the costs as the owner's settings compute them, so the
  // fingerprint reads the owner's settings, whoever looks at the card.
  const std::string owner = a.Car.OwnerProfileID.empty() ? "default" : a.Car.OwnerProfileID;
  settings::Store store(*reader, owner);
  auto cur = store.Get("default_currency");
  const std::string currency = cur ? *cur : "CHF";
  // The class is looked up at request time and goes into the fingerprint.
  const std::string today = classToday ? classToday(a.Car) : refdata::currentScaleClass(a.Car.TypeApproval);
  auto fp = insight::buildFingerprint(
      *reader, [&](std::string_view k, std::string_view d) { return store.GetWithDefault(k, d); }, locale, currency,
      a.Car, today);
  const std::string hash = fp ? fp->hash() : std::string();
  return quotedSha256(shareCardDigestInput(hash, templateID, hide, locale, a, unixNanos(model::now())));
}

// Both cars go in with their full single-card tags, so a change to either one changes the result.
// Their order counts too: A against B and B against A have different tags. The hide flag is fixed
// to true, as the comparison route reads no amounts parameter.
std::string ShareCards::compareCardETag(const http::Request& req, const model::CarAnalysis& base,
                                        const model::CarAnalysis& other) const {
  return quotedSha256("sc7|" + shareCardETag(req, "compare", true, base) + "|" +
                      shareCardETag(req, "compare", true, other) + "|vs:" + other.Car.ID);
}

// The photo is found in two steps, first the key of the car's full-size picture, then the bytes
// stored under it. A failure at any step gives no photo, and the callers then pass the renderer a
// null pointer instead of failing the request.
std::optional<imgcard::Photo> ShareCards::loadCarPhoto(std::string_view carID) const {
  std::string key = vehicles::GetCarPhotoKey(*reader, carID, "full");
  if (key.empty()) return std::nullopt;
  auto data = reader->queryValue<std::string>("SELECT data FROM car_assets WHERE key = ?", key);
  if (!data || data->empty()) return std::nullopt;
  auto img = image::decodeImageBytes(*data);
  if (!img) return std::nullopt;
  auto photo = imgcard::Photo::FromImage(*img);
  if (!photo) return std::nullopt;
  return std::move(*photo);
}

ShareCards::Chronik ShareCards::chronikData(std::string_view ownerProfileID, int page) const {
  Chronik out;
  auto cars = ledger::NewQueries(*reader).ListCarsWithAnalysis(ownerProfileID);
  if (!cars) return out;
  // These pointers refer into the loaded list, which must stay alive and unchanged until the tiles
  // are built.
  std::vector<const model::CarAnalysis*> past;
  for (const auto& a : *cars)
    if (a.HasLeftGarage() && a.ViewerRole == "owner") past.push_back(&a);
  // The total is set before the page is checked, so a page past the end still reports how many
  // past cars there are.
  out.total = int(past.size());
  // A car that left without a sale entry gets the earliest possible time and so sorts behind the
  // sold ones. The stable sort keeps such cars in list order.
  auto soldAt = [](const model::CarAnalysis* a) { return a->SellEntry ? a->SellEntry->Date : model::Time::min(); };
  std::stable_sort(past.begin(), past.end(),
                   [&](const model::CarAnalysis* x, const model::CarAnalysis* y) { return soldAt(x) > soldAt(y); });
  // The product is formed in 64 bits, so a huge page number from the request cannot overflow. With
  // 8 past cars, page 1 runs from 6 to 8 and has two tiles.
  const int64_t start = int64_t(page) * 6;
  if (start < 0 || start >= out.total) return out;
  const int64_t end = std::min<int64_t>(out.total, start + 6);
  // The span covers this page's cars only, from the earliest purchase year to the latest sale
  // year. Cars bought in 2009 and 2014 and sold in 2016 and 2020 give 2009–2020. It stays empty
  // unless both a purchase and a sale are found.
  std::optional<int> first, last;
  for (int64_t i = start; i < end; ++i) {
    const auto& a = *past[size_t(i)];
    if (a.BuyEntry) first = first ? std::min(*first, yearOf(a.BuyEntry->Date)) : yearOf(a.BuyEntry->Date);
    if (a.SellEntry) last = last ? std::max(*last, yearOf(a.SellEntry->Date)) : yearOf(a.SellEntry->Date);
    out.tiles.push_back({a.Car.DisplayName(), model::FormatOwnershipYears(a.OwnershipPeriods), loadCarPhoto(a.Car.ID)});
  }
  if (first && last) out.span = fmt::format("{}\u2013{}", *first, *last);
  return out;
}

void ShareCards::ShareCardImage(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id"), templateID = req.param("template");
  const std::string profile = acting(req);
  const std::string role = ledger::carRole(*reader, profile, carID);
  // A car the caller has no role on and a car that cannot be loaded both end in the same 404, so
  // the answer does not tell them apart.
  if (carID.empty() || role.empty()) return http::notFound(req, w);
  auto q = ledger::NewQueries(*reader);
  auto car = q.GetCarWithAnalysis(carID);
  if (!car) return http::notFound(req, w);
  const std::string owner = car->Car.OwnerProfileID.empty() ? "default" : car->Car.OwnerProfileID;
  const auto loc = i18n::FromCtx(req);

  if (templateID == "chronik") {
    // The chronicle shows the owner's other cars: only the owner sees it.
    if (role != "owner") return http::notFound(req, w);
    auto data = chronikData(owner, chronikPage(web::queryParam(req.rawQuery, "page")));
    auto png = sharecards::renderChronikPNG(loc, data.tiles, data.total, data.span, publicBaseURL);
    if (!png) {
      log::Error("failed to render chronik card", {{"error", png.error()}});
      return renderFailed(w);
    }
    w.header().set("Cache-Control", "no-store");
    return writePNG(w, *png);
  }

  if (templateID == "compare") {
    const std::string vs = web::queryParam(req.rawQuery, "vs");
    // The other car must be the same owner's and visible to the caller.
    if (vs.empty() || ledger::carRole(*reader, profile, vs).empty()) return http::notFound(req, w);
    auto other = q.GetCarWithAnalysis(vs);
    if (!other) return http::notFound(req, w);
    // An empty owner id counts as "default" on both sides, so two cars without an owner id pass as
    // the same owner's.
    const std::string otherOwner = other->Car.OwnerProfileID.empty() ? "default" : other->Car.OwnerProfileID;
    if (otherOwner != owner) return http::notFound(req, w);
    const std::string tag = compareCardETag(req, *car, *other);
    w.header().set("ETag", tag);
    w.header().set("Cache-Control", "no-store");
    // The header has to equal the tag exactly; any other value leads to a full drawing. The tag is
    // already set, so the 304 carries it too.
    if (req.headers.get("If-None-Match") == tag) return w.writeHeader(304);
    auto mine = loadCarPhoto(carID);
    auto theirs = loadCarPhoto(vs);
    auto png = sharecards::renderComparePNG(loc, mine ? &*mine : nullptr, theirs ? &*theirs : nullptr, *car, *other,
                                            publicBaseURL);
    if (!png) {
      log::Error("failed to render compare card", {{"error", png.error()}, {"carID", carID}, {"vs", vs}});
      return renderFailed(w);
    }
    return writePNG(w, *png);
  }

  // Amounts are hidden unless the request says amounts=1; a missing or different value hides them.
  // The flag is part of the tag, so the two variants are never mistaken for each other.
  const bool hide = web::queryParam(req.rawQuery, "amounts") != "1";
  const std::string tag = shareCardETag(req, templateID, hide, *car);
  w.header().set("ETag", tag);
  w.header().set("Cache-Control", "no-store");
  if (req.headers.get("If-None-Match") == tag) return w.writeHeader(304);
  auto photo = loadCarPhoto(carID);
  auto png = sharecards::renderShareCardPNG(loc, templateID, hide, photo ? &*photo : nullptr, *car, publicBaseURL);
  if (!png) {
    log::Error("failed to render share card", {{"error", png.error()}, {"carID", carID}, {"template", templateID}});
    return renderFailed(w);
  }
  writePNG(w, *png);
}

}  // namespace movantra::features::story
