/*
 * Answers look-ups in the type-approval data as JSON, and streams the original PDF of an approval.
 * A handler takes the current reader, cleans its parameters, asks the reader or one of three
 * caches, fills an answer record and hands it to the shared JSON writer, which finds the matching
 * writeJSON overload. The caches are process-wide statics with a mutex each; they store copies of
 * the rows together with the identity of the reader they came from, so rows of a replaced database
 * are not served for a new one. Routes are bound at the end, where the tax board also gets its
 * default.
 */
#include "features/publicapi/reference.hpp"

#include <charconv>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/text.hpp"
#include "features/publicapi/energy.hpp"
#include "features/publicapi/estimate.hpp"
#include "features/publicapi/survivors.hpp"
#include "features/publicapi/taxapi.hpp"
#include "features/refdata/original_tg.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::publicapi {
namespace {

// Only A to Z change, so the bytes of a multi-byte UTF-8 letter pass through untouched. That is
// enough for the fixed words compared here, such as "tax" or "car".
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A list that is always written: null when it holds nothing.
template <class T, class F>
void listOrNull(gojson::Writer& j, std::string_view key, const std::vector<T>& items, F each) {
  j.key(key);
  if (items.empty()) {
    j.null();
    return;
  }
  j.beginArray();
  for (const auto& it : items) each(it);
  j.endArray();
}

// Zero stands for unknown in these records, so the key is left out instead of being written as 0.
void nonZero(gojson::Writer& j, std::string_view k, int64_t v) {
  if (v != 0) j.key(k).integer(v);
}

// One slot of a whole-file cache: the reader it was read from and its rows.
template <class T>
struct Slot {
  // Guards all fields below. It is taken once to look and once more to store, and released in
  // between.
  std::mutex mu;
  // Owning the identity, not just noting its address, keeps that address from being given to a
  // newer reader while the slot still compares against it.
  std::shared_ptr<const void> db;
  // Used by the curated models alone; the catalogue leaves it at 0.
  int limit = 0;
  std::vector<T> rows;
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive together.
Slot<tgdata::CatalogEntry>& catalogSlot() {
  static Slot<tgdata::CatalogEntry> s;
  return s;
}
Slot<tgdata::ModelRank>& modelsSlot() {
  static Slot<tgdata::ModelRank> s;
  return s;
}

// Boards by reader, dimension, group, decade and limit. Each entry keeps its
// reader alive, so an address in the key is never reused while it is stored.
struct BoardTable {
  using Key = std::tuple<const void*, std::string, std::string, int64_t, int>;
  // The rows with the owner of the address that stands first in the key.
  struct Entry {
    std::shared_ptr<const void> db;
    std::vector<tgdata::TopEntry> rows;
  };
  std::mutex mu;
  std::map<Key, Entry> boards;
};
BoardTable& boardTable() {
  static BoardTable t;
  return t;
}

// ---- answer records of the look-ups that are not the envelope ----

struct PubCatalogResponse {
  std::vector<tgdata::CatalogEntry> Entries;
  PubProvenance Provenance;
};
// The entries are an array even when nothing matched, so a client reads [] here, where the boards
// and the model list give null.
void writeJSON(gojson::Writer& j, const PubCatalogResponse& r) {
  j.beginObject().key("api_version").integer(1).key("count").integer(int64_t(r.Entries.size()));
  j.key("entries").beginArray();
  for (const auto& e : r.Entries) {
    j.beginObject().key("make").string(e.Make).key("model").string(e.Model);
    nonZero(j, "year_from", e.YearFrom);
    nonZero(j, "year_to", e.YearTo);
    j.key("n_codes").integer(e.NCodes).key("sample_tg").string(e.SampleTG).endObject();
  }
  j.endArray();
  writeJSON(j.key("provenance"), r.Provenance);
  j.endObject();
}

struct PubTopResponse {
  std::string Dimension, Group;
  int64_t Decade = 0;
  std::vector<tgdata::TopEntry> Entries;
  PubProvenance Provenance;
};
void writeJSON(gojson::Writer& j, const PubTopResponse& r) {
  j.beginObject().key("api_version").integer(1).key("dimension").string(r.Dimension);
  if (!r.Group.empty()) j.key("group").string(r.Group);
  nonZero(j, "decade", r.Decade);
  j.key("count").integer(int64_t(r.Entries.size()));
  listOrNull(j, "entries", r.Entries, [&](const tgdata::TopEntry& e) {
    j.beginObject().key("make").string(e.Make).key("model").string(e.Model).key("sample_tg").string(e.SampleTG);
    nonZero(j, "first_year", e.FirstYear);
    j.key("value").number(e.Value).endObject();
  });
  writeJSON(j.key("provenance"), r.Provenance);
  j.endObject();
}

struct PubModelsResponse {
  std::vector<tgdata::ModelRank> Models;
  PubProvenance Provenance;
};
void writeJSON(gojson::Writer& j, const PubModelsResponse& r) {
  j.beginObject().key("api_version").integer(1).key("count").integer(int64_t(r.Models.size()));
  listOrNull(j, "models", r.Models, [&](const tgdata::ModelRank& m) {
    j.beginObject().key("make").string(m.Make).key("model").string(m.Model);
    nonZero(j, "registered_ch", m.RegisteredCH);
    nonZero(j, "year_from", m.YearFrom);
    nonZero(j, "year_to", m.YearTo);
    j.key("n_codes").integer(m.NCodes).key("source").string(m.Source).endObject();
  });
  writeJSON(j.key("provenance"), r.Provenance);
  j.endObject();
}

// Make and Model repeat what was asked, also when Found stays false; the remaining fields are
// filled from the aggregate.
struct PubModelResponse {
  bool Found = false;
  std::string Make, Model;
  int64_t RegisteredCH = 0, YearFrom = 0, YearTo = 0, NCodes = 0;
  std::optional<PubVehicle> Vehicle;
  std::optional<refdata::PubPDF> PDF;
  std::vector<tgdata::ModelVariant> Variants;
  PubProvenance Provenance;
};
void writeJSON(gojson::Writer& j, const PubModelResponse& r) {
  j.beginObject().key("api_version").integer(1).key("found").boolean(r.Found);
  j.key("make").string(r.Make).key("model").string(r.Model);
  nonZero(j, "registered_ch", r.RegisteredCH);
  nonZero(j, "year_from", r.YearFrom);
  nonZero(j, "year_to", r.YearTo);
  j.key("n_codes").integer(r.NCodes);
  // Vehicle and PDF are independent of each other: an approval without a PDF block still writes
  // its vehicle.
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  if (r.PDF) publicapi::writeJSON(j.key("pdf"), *r.PDF);
  if (!r.Variants.empty()) {
    j.key("variants").beginArray();
    for (const auto& v : r.Variants) {
      j.beginObject().key("tg_code").string(v.TGCode);
      nonZero(j, "first_year", v.FirstYear);
      if (v.PowerKw != 0) j.key("power_kw").number(v.PowerKw);
      if (!v.Fuel.empty()) j.key("fuel").string(v.Fuel);
      nonZero(j, "registered_ch", v.RegisteredCH);
      j.endObject();
    }
    j.endArray();
  }
  writeJSON(j.key("provenance"), r.Provenance);
  j.endObject();
}

// The year of the UTC date. In the first hour of a Swiss new year it is still the old one.
int currentYear() {
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return int(std::chrono::year_month_day(today).year());
}

}  // namespace

// Works on UTF-8 bytes, and the length never changes. "é" is C3 A9; A9 less 20 gives 89, and C3 89
// is "É". Both sides of a comparison must go through it, as the catalogue filter does.
std::string publicUpper(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = char(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // à..þ (U+00E0..U+00FE) without ÷ are their capitals less 0x20.
      auto d = static_cast<unsigned char>(out[i + 1]);
      // BF (ÿ) stays as it is because its capital lies outside this block, and B7 is the division
      // sign.
      if (d >= 0xA0 && d <= 0xBE && d != 0xB7) out[i + 1] = char(d - 0x20);
      // Steps over the second byte of the pair, changed or not, so it is not looked at as a
      // character of its own.
      ++i;
    }
  }
  return out;
}

// A minus sign is read, a plus sign is not. "12" gives 12; "12x" stops before the end and " 12"
// fails at once, so both give none, as does a number too large for 64 bits.
std::optional<int64_t> publicInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Hands out a copy, so a caller may change or move from the rows without touching the cache. Two
// requests that miss together both read the file, and the later one overwrites the slot with its
// own rows.
std::vector<tgdata::CatalogEntry> loadCatalog(const tgdata::DB& db) {
  auto& slot = catalogSlot();
  auto id = db.identity();
  {
    std::lock_guard lock(slot.mu);
    // A reader without an identity never counts as a hit, since two null identities would compare
    // equal.
    if (id && slot.db == id && !slot.rows.empty()) return slot.rows;
  }
  auto rows = db.Catalog();
  if (rows.empty()) return rows;
  std::lock_guard lock(slot.mu);
  slot.db = id;
  slot.rows = rows;
  return rows;
}

// There is one slot for all limits, so a request with another limit replaces the stored list.
// Callers that alternate between 100 and 200 read the database each time.
std::vector<tgdata::ModelRank> loadCuratedModels(const tgdata::DB& db, int limit) {
  auto& slot = modelsSlot();
  auto id = db.identity();
  {
    std::lock_guard lock(slot.mu);
    if (id && slot.db == id && slot.limit == limit && !slot.rows.empty()) return slot.rows;
  }
  auto rows = db.CuratedModels(limit);
  if (rows.empty()) return rows;
  std::lock_guard lock(slot.mu);
  slot.db = id;
  slot.limit = limit;
  slot.rows = rows;
  return rows;
}

// Unlike the single slots, this table keeps boards of several questions and readers side by side.
// The lock is dropped for the query, so the same board may be computed twice at once; the second
// store then replaces the first.
std::vector<tgdata::TopEntry> cachedTopBy(const tgdata::DB& db, const std::string& dimension,
                                          const std::string& group, int64_t decade, int limit) {
  auto& t = boardTable();
  auto id = db.identity();
  BoardTable::Key key{id.get(), dimension, group, decade, limit};
  {
    std::lock_guard lock(t.mu);
    if (auto it = t.boards.find(key); it != t.boards.end()) return it->second.rows;
  }
  auto rows = db.TopBy(dimension, group, decade, limit);
  if (rows.empty()) return rows;
  std::lock_guard lock(t.mu);
  // The test comes before the store, so the table peaks at 257 boards: with 256 held one more is
  // added, and the next miss clears it and starts again with one.
  if (t.boards.size() > 256) t.boards.clear();
  // The identity goes in beside the rows; the raw pointer in the key would not keep the reader
  // alive by itself.
  t.boards[key] = {id, rows};
  return rows;
}

void publicTG(http::Request& req, http::ResponseWriter& w) {
  // One reader serves the whole request, so the provenance and the rows describe the same
  // database.
  auto db = tgdata::Reader();
  PubResponse r{.Query = {"tg", std::string(trimSpace(req.param("code")))}, .Provenance = provenanceOf(db)};
  auto approval = db.Lookup(r.Query.Value);
  // An unknown code still gets the JSON envelope with the query and the provenance, under status
  // 404.
  if (!approval) return writePublicJSON(w, 404, r);
  r.Found = true;
  r.Vehicle = pubVehicleFrom(db, *approval);
  r.PDF = refdata::pdfBlockFor(&*approval);
  writePublicJSON(w, 200, r);
}

// Every check that can fail runs before the first header is set, so each can still end in a
// plain-text 404. From the 200 on, only the body follows.
void publicTGPDF(http::Request& req, http::ResponseWriter& w) {
  auto approval = tgdata::Reader().Lookup(req.param("code"));
  if (!approval || !refdata::hasOriginalEpoch(approval->SourceEpoch))
    return http::plainText(w, 404, "no original TG document");
  auto mirror = refdata::installedTGPDFMirror();
  if (!mirror) return http::plainText(w, 404, "TG-PDF mirror not configured");
  std::string key = tgpdf::ResolveKey(mirror.get(), approval->TGCode, publicPrefersFR(req));
  // An empty key becomes a failed result, so the next line handles a missing key, a failed open
  // and an object without a body alike.
  auto opened = key.empty() ? Result<tgpdf::Object>(fail("no key")) : mirror->Open(key);
  if (!opened || !opened->body) return http::plainText(w, 404, "original TG document not found");
  // The file name holds only the code's letters and digits.
  std::string name = tgpdf::normalize(approval->TGCode);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", "inline; filename=\"" + name + ".pdf\"");
  h.set("Cache-Control", "public, max-age=86400");
  // The language preference of the request goes into the choice of the key, so one address can
  // yield different documents; shared caches must keep them apart.
  h.set("Vary", "Accept-Language");
  h.set("X-Source-Note", std::string(kPublicSourceNote));
  h.set("X-Content-Type-Options", "nosniff");
  // Sent only for a size above zero.
  if (opened->size > 0) h.set("Content-Length", std::to_string(opened->size));
  // The headers have to be complete here, because they go out with the status.
  w.writeHeader(200);
  // The document passes through a fixed 64 KiB buffer, so its size does not drive the memory used.
  std::string buf(64 * 1024, '\0');
  while (true) {
    auto n = opened->body->read(buf.data(), buf.size());
    // A read error ends the loop just as the end of the data does; the status is already written,
    // so no error answer could follow.
    if (!n || *n == 0) break;
    if (w.write(std::string_view(buf.data(), *n)) < *n) break;
  }
  // The stream closes when the object goes out of scope.
}

void publicEU(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  PubResponse r{.Query = {"eu", std::string(trimSpace(publicParam(req, "no")))}, .Provenance = provenanceOf(db)};
  // Without a number the database is not asked, and the answer is a 200 with found false.
  if (!r.Query.Value.empty())
    for (const auto& s : db.LookupEU(r.Query.Value)) r.Candidates.push_back(pubVehicleFrom(db, s));
  r.Found = !r.Candidates.empty();
  writePublicJSON(w, 200, r);
}

void publicVIN(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  std::string vin = publicUpper(std::string(trimSpace(req.param("vin"))));
  PubResponse r{.Query = {"vin", vin}, .Provenance = provenanceOf(db)};
  // Shorter input leaves the WMI unset; the candidates are looked up regardless, and finding none
  // is a normal 200.
  if (vin.size() >= 3) r.WMI = vin.substr(0, 3);
  for (const auto& s : db.CandidatesByVIN(vin)) r.Candidates.push_back(pubVehicleFrom(db, s));
  r.Found = !r.Candidates.empty();
  writePublicJSON(w, 200, r);
}

void publicCatalog(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  std::string make = publicUpper(std::string(trimSpace(publicParam(req, "make"))));
  std::string q = publicUpper(std::string(trimSpace(publicParam(req, "q"))));
  PubCatalogResponse r{.Provenance = provenanceOf(db)};
  // The loop runs over the returned copy, which is why entries may be moved out of it below
  // without emptying the cache.
  for (auto& e : loadCatalog(db)) {
    // The make must match as a whole, while q may sit anywhere in make and model joined by a
    // space: "vw go" finds "VW" with "GOLF".
    if (!make.empty() && publicUpper(e.Make) != make) continue;
    if (!q.empty() && publicUpper(e.Make + " " + e.Model).find(q) == std::string::npos) continue;
    r.Entries.push_back(std::move(e));
  }
  writePublicJSON(w, 200, r);
}

void publicTop(http::Request& req, http::ResponseWriter& w, const TaxBoardSource& taxBoard) {
  auto db = tgdata::Reader();
  PubTopResponse r{.Dimension = lowerASCII(std::string(trimSpace(publicParam(req, "by")))),
                   .Provenance = provenanceOf(db)};
  auto limit = publicInt(publicParam(req, "limit"));
  // A missing, unreadable, zero or negative limit all become 25.
  if (!limit || *limit <= 0) limit = 25;
  r.Decade = publicInt(publicParam(req, "decade")).value_or(0);
  std::string group = lowerASCII(std::string(trimSpace(publicParam(req, "group"))));
  // An unknown group is dropped without an error: the board then covers all groups and the answer
  // has no "group" key.
  if (group == "car" || group == "moto" || group == "rv" || group == "trailer" || group == "truck") r.Group = group;

  // The tax board's rows carry no group, so "tax" with a known group takes the other branch and is
  // asked like any dimension.
  if (r.Dimension == "tax" && r.Group.empty()) {
    // The tax board knows no limit of its own.
    if (taxBoard) {
      for (const auto& row : taxBoard(db, currentYear())) {
        if (int64_t(r.Entries.size()) >= *limit) break;
        // The mean tax is rounded to whole francs, halves away from zero: 412.5 becomes 413.
        r.Entries.push_back({.Make = row.Make,
                             .Model = row.Model,
                             .SampleTG = row.SampleTG,
                             .FirstYear = row.FirstYear,
                             .Value = std::round(row.MeanTax)});
      }
    }
  } else {
    // Capped before the cast, since a limit such as 3000000000 would not fit a 32-bit int. The
    // capped value is also the one in the cache key.
    int asked = *limit > 1'000'000 ? 1'000'000 : int(*limit);
    r.Entries = cachedTopBy(db, r.Dimension, r.Group, r.Decade, asked);
  }
  writePublicJSON(w, 200, r);
}

void publicModels(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  auto limit = publicInt(publicParam(req, "limit"));
  if (!limit || *limit <= 0) limit = 1000;
  // Larger limits are cut, not refused: 5000 is served as 2000, and so shares the slot with a
  // plain request for 2000.
  if (*limit > 2000) limit = 2000;
  PubModelsResponse r{.Models = loadCuratedModels(db, int(*limit)), .Provenance = provenanceOf(db)};
  writePublicJSON(w, 200, r);
}

void publicModel(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  PubModelResponse r{.Make = std::string(trimSpace(publicParam(req, "make"))),
                     .Model = std::string(trimSpace(publicParam(req, "model"))),
                     .Provenance = provenanceOf(db)};
  auto agg = db.ModelAggregate(r.Make, r.Model);
  // The 404 repeats the make and model as asked, trimmed but otherwise unchanged.
  if (!agg) return writePublicJSON(w, 404, r);
  r.Found = true;
  r.RegisteredCH = agg->RegisteredCH;
  r.YearFrom = agg->YearFrom;
  r.YearTo = agg->YearTo;
  r.NCodes = agg->NCodes;
  // If the representative code has no approval, the vehicle and the PDF are left out and the
  // answer is still found.
  if (auto approval = db.Lookup(agg->RepresentativeTG)) {
    r.Vehicle = pubVehicleFrom(db, *approval);
    r.PDF = refdata::pdfBlockFor(&*approval);
  }
  r.Variants = std::move(agg->Variants);
  // Only the first 12 variants are sent; n_codes keeps the aggregate's own count and may be
  // higher.
  if (r.Variants.size() > 12) r.Variants.resize(12);
  writePublicJSON(w, 200, r);
}

void AddPublicAPIHandlers(ledger::Registry& set, PublicAPIOptions opts) {
  set.route(ledger::Place::PublicAPI, "GET", "/tg/{code}", publicTG);
  set.route(ledger::Place::PublicAPI, "GET", "/tg/{code}/pdf", publicTGPDF);
  set.route(ledger::Place::PublicAPI, "GET", "/eu", publicEU);
  set.route(ledger::Place::PublicAPI, "GET", "/vin/{vin}", publicVIN);
  set.route(ledger::Place::PublicAPI, "GET", "/catalog", publicCatalog);
  // The default has to be filled in before the next statement moves the source into the handler.
  if (!opts.taxBoard) opts.taxBoard = taxBoardRows;
  set.route(ledger::Place::PublicAPI, "GET", "/top",
            [tax = std::move(opts.taxBoard)](http::Request& req, http::ResponseWriter& w) { publicTop(req, w, tax); });
  set.route(ledger::Place::PublicAPI, "GET", "/models", publicModels);
  set.route(ledger::Place::PublicAPI, "GET", "/model", publicModel);
  set.route(ledger::Place::PublicAPI, "GET", "/datasheet", publicDatasheet);
  set.route(ledger::Place::PublicAPI, "GET", "/cantontax", publicCantonTax);
  set.route(ledger::Place::PublicAPI, "GET", "/cantons", publicCantonList);
  set.route(ledger::Place::PublicAPI, "GET", "/estimate", publicEstimate);
  set.route(ledger::Place::PublicAPI, "GET", "/survivors", publicSurvivors);
  set.route(ledger::Place::PublicAPI, "GET", "/realworld", publicRealWorld);
  set.route(ledger::Place::PublicAPI, "GET", "/energylabel", publicEnergyLabel);
  set.route(ledger::Place::PublicAPI, "GET", "/energylabel/card.png", publicEnergyCard);
  set.route(ledger::Place::PublicAPI, "GET", "/energylabel/drift", publicEnergyLabelDrift);
}

}  // namespace movantra::features::publicapi
