/*
 * Turns one car into a sale archive in two steps: an HTTP call checks the caller and starts a job,
 * and build, reached later through the builder closure, writes the entries. The analysis and the
 * audit events are loaded before the first entry, so a failure there ends the build with nothing
 * added. The report, the texts and the JSON share one clock reading. A report that cannot be
 * rendered, a failed row query or a stored file that cannot be read at its first check is logged
 * and passed over, while a failed archive write ends the build.
 */
#include "features/reports/sale_dossier.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/original_tg.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "web/signals.hpp"

namespace movantra::features::reports {
namespace {

// The parentheses matter: with braces the two arguments would be taken as a list of characters and
// give the two-character text "<=".
const std::string kSaleRule(60, '=');

void saleText(http::ResponseWriter& w, int status, const std::string& text) { http::plainText(w, status, text + "\n"); }

// "2025-03-01T09:30:00Z": UTC, whole seconds.
std::string saleUTC(model::Time t) {
  // floor drops the fraction towards the past, so 09:30:00.9 prints as 09:30:00 and a time before
  // 1970 does not move forward.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// "2025-03-01 10:30" in the server's local time zone.
std::string saleLocalMinute(model::Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  // The _r form fills the local tm, so jobs and requests on other threads do not share a static
  // buffer.
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so "ü" with its two bytes
  // counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Left-aligned in width code points; a longer text stays whole.
std::string padRight(std::string s, size_t width) {
  for (size_t n = codePoints(s); n < width; ++n) s += ' ';
  return s;
}

std::string dashIfEmpty(const std::string& s) { return s.empty() ? "\u2013" : s; }

// Makes a verb usable as the last part of a text key: "a.b" is looked up as "history.verb.a_b".
std::string replaceDots(std::string s) {
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

privacy::Cell textCell(std::string s) {
  privacy::Cell c;
  c.kind = privacy::Cell::Kind::Text;
  c.text = std::move(s);
  return c;
}

// An amount in its shortest general form, exponent form from one million
// ("1.5e+06"); a number, which the CSV writes without the apostrophe of a
// text that begins with a minus.
privacy::Cell amountCell(double v) {
  privacy::Cell c;
  c.kind = privacy::Cell::Kind::Real;
  c.d = v;
  return c;
}

// The rows of a query for data.json: null when it fails or finds nothing.
privacy::Dump saleRows(db::Conn& db, std::string_view sql, std::span<const db::Value> args) {
  auto d = privacy::dumpQuery(db, sql, args);
  // A failed query costs only its own value in data.json; the log line is the one sign that tells
  // it from a query without rows.
  if (!d) {
    log::Warn("sale dossier: query", {{"error", d.error()}, {"query", std::string(sql)}});
    return privacy::Dump{};
  }
  return std::move(*d);
}

// A document belongs to the car by a direct link or through one of its entries. The fragment has
// two placeholders, both for the car ID, and needs parentheses if it is ever joined with AND.
constexpr std::string_view kSaleDocumentsWhere =
    "id IN (SELECT document_id FROM document_cars WHERE car_id = ?) "
    "OR entry_id IN (SELECT id FROM entries WHERE car_id = ?)";

}  // namespace

std::string saleProvenanceText(const i18n::Localizer& loc, const model::Car& car,
                               const std::vector<ledger::CarEvent>& events, bool chainIntact, model::Time now) {
  std::string out;
  out += loc.T("saledossier.provenance.title") + "\n" + kSaleRule + "\n\n";
  out += car.DisplayName() + "\n";
  out += loc.T("saledossier.generated") + " " + saleUTC(now) + "\n\n";
  // The count is the length of the list passed in, not a total from the log; it fills the
  // placeholder and also selects the plural form.
  const int64_t count = int64_t(events.size());
  out += loc.Tf(chainIntact ? "saledossier.provenance.intact" : "saledossier.provenance.broken", {{"Count", count}},
                count) +
         "\n\n";
  for (const auto& ev : events) {
    // Trimmed before the test, so a name of blanks alone is shown as the system's too.
    std::string actor(trimSpace(ev.ActorName));
    if (actor.empty()) actor = loc.T("history.system");
    std::string line = saleLocalMinute(ev.At) + "  " + padRight(actor, 16) + "  " + loc.T("history.entity." + ev.Entity) +
                       " " + loc.T("history.verb." + replaceDots(ev.Verb));
    if (!ev.Target.empty()) line += " \u2192 " + ev.Target;
    if (ev.Count > 0) line += fmt::format(" ({})", ev.Count);
    out += line + "\n";
    for (const auto& d : ev.Diff)
      out += "        " + d.Field + ": " + dashIfEmpty(d.From) + " \u2192 " + dashIfEmpty(d.To) + "\n";
  }
  return out;
}

privacy::Dump saleServiceHistoryCSV(const std::vector<model::ServiceVisit>& visits) {
  privacy::Dump d;
  d.columns = {"date", "km", "service_type", "title", "vendor", "amount", "provenance", "items", "has_scan", "has_invoice"};
  // Marks the table as present, so a car without visits differs from the empty Dump that stands
  // for a failed query.
  d.absent = false;
  for (const auto& v : visits) {
    std::string items;
    for (const auto& it : v.Items) items += (items.empty() ? "" : " ") + it;
    // The cells follow the order of the columns above. An unknown mileage or amount becomes an
    // empty cell, which keeps it apart from a real 0.
    d.rows.push_back({textCell(model::formatDate(v.Date)), textCell(v.HasKm ? std::to_string(v.Km) : ""),
                      textCell(v.ServiceType), textCell(v.Title), textCell(v.Vendor),
                      v.HasAmount ? amountCell(v.Amount) : textCell(""), textCell(v.Provenance), textCell(items),
                      textCell(v.HasScan ? "true" : "false"), textCell(v.HasInvoice ? "true" : "false")});
  }
  return d;
}

std::string saleReadme(const i18n::Localizer& loc, const model::Car& car, model::Time now) {
  std::string out;
  out += loc.T("saledossier.readme.title") + "\n" + kSaleRule + "\n\n";
  out += car.DisplayName() + "\n";
  out += loc.T("saledossier.generated") + " " + saleUTC(now) + "\n\n";
  out += loc.T("saledossier.readme.lead") + "\n\n";
  out += loc.T("saledossier.readme.contents") + "\n";
  // A fixed list, not read from the archive: an entry added in build or renamed there has to be
  // changed here as well. "dossier.pdf" has 11 characters and gets 5 spaces.
  for (auto [name, key] : {std::pair{"dossier.pdf", "saledossier.readme.pdf"},
                           std::pair{"provenance.txt", "saledossier.readme.provenance"},
                           std::pair{"data.json", "saledossier.readme.data"}, std::pair{"csv/", "saledossier.readme.csv"},
                           std::pair{"files/", "saledossier.readme.files"}})
    out += "  " + padRight(name, 16) + loc.T(key) + "\n";
  return out;
}

Result<void> SaleDossier::build(privacy::ZipWriter& zw, std::string_view carID, std::string_view locale) const {
  const i18n::Localizer loc(locale.empty() ? std::string_view("de") : locale);
  const model::Time now = reports.clock ? reports.clock() : model::now();
  zw.setTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
  db::Pool& db = *reports.db;
  ledger::Queries q = ledger::NewQueries(db);
  std::optional<model::CarAnalysis> analysis;
  // One read transaction lets the queries behind the analysis see the same state of the database.
  // The result leaves through the outer optional, because the callback returns only success or an
  // error.
  auto read = q.readTx([&](ledger::Queries& tx) -> Result<void> {
    auto a = MOVANTRA_TRY(tx.GetCarWithAnalysis(carID));
    analysis = std::move(a);
    return {};
  });
  if (!read) return fail("sale dossier: load car {}: {}", carID, read.error().message);
  if (!analysis) return fail("sale dossier: load car {}: not found", carID);
  // An owned copy, since carID is a view of the caller's text and the closures below keep the ID
  // by value.
  const std::string id(carID);

  // The audit history must be readable: an archive that claims an intact,
  // empty history of a car whose log could not be read would mislead.
  auto events = ledger::readCarEvents(db, carID, kSaleProvenanceEvents);
  if (!events) return fail("sale dossier: audit events of {}: {}", carID, events.error().message);
  auto chain = ledger::verifyEventChain(db);
  // A check that itself fails counts as not intact, so the text never claims an unbroken chain
  // without proof. The check gets no car ID: its verdict is not limited to this car's events.
  const bool intact = chain && chain->intact;

  // The report, in the page's language, with the type-approval pages and the cover photo.
  {
    ReportModel m = buildAppraisalDossier(loc, *analysis, now);
    // The job has no incoming request, but originalityPages expects one; this empty one only
    // carries the localizer, from which the default source below takes the language.
    http::Request req;
    i18n::WithLocalizer(req, loc);
    // A copy, so that the default source can be filled in without changing the shared dossier,
    // which is const here.
    ReportHandlers sources = reports;
    if (!sources.originalPDF)
      sources.originalPDF = [](const http::Request& r, const model::CarAnalysis& a) {
        return refdata::originalTGPDFForCar(a.Car, i18n::FromCtx(r).locale() == "fr");
      };
    if (auto [pages, any] = sources.originalityPages(req, *analysis); any) {
      m.TGPages = std::move(pages);
      m.TGLabel = loc.T("report.originality");
    }
    m.Photo = reports.carPhotoImage(carID);
    auto pdf = renderReportPDF(m, reports.loadFonts);
    // A render error leaves out dossier.pdf and the archive goes on; an error in writing the
    // finished bytes ends the build.
    if (!pdf) log::Error("sale dossier: report render", {{"error", pdf.error()}, {"carID", id}});
    else if (auto r = privacy::writeFile(zw, "dossier.pdf", std::move(*pdf)); !r) return r;
  }
  if (auto r = privacy::writeFile(zw, "provenance.txt", saleProvenanceText(loc, analysis->Car, *events, intact, now)); !r)
    return r;

  // The closures hold their own share of the pool, so they do not depend on when the writer calls
  // them.
  auto pool = reports.db;
  if (auto r = privacy::writeJSON(
          zw, "data.json",
          [pool, id, now](gojson::Writer& j) -> Result<void> {
            const db::Value one[] = {id};
            const db::Value two[] = {id, id};
            auto table = [&](std::string_view t) {
              // A table name cannot be bound as a parameter, so it is formatted into the
              // statement; the callers below pass literals, and the ID stays bound.
              return saleRows(*pool, fmt::format("SELECT * FROM {} WHERE car_id = ?", t), one);
            };
            // The keys are written in alphabetical order; a new one belongs in its place, not at
            // the end.
            j.beginObject();
            j.key("battery_readings");
            privacy::writeDumpJSON(j, table("battery_readings"));
            // The car is a single object, not a list of rows. Its key is written inside the
            // condition, because a key without a value would break the JSON.
            if (auto car = saleRows(*pool, "SELECT * FROM cars WHERE id = ?", one); !car.rows.empty()) {
              j.key("car");
              privacy::writeRowJSON(j, car, car.rows.front());
            }
            j.key("car_id").string(id);
            j.key("documents");
            privacy::writeDumpJSON(j, saleRows(*pool, "SELECT * FROM documents WHERE " + std::string(kSaleDocumentsWhere), two));
            j.key("entries");
            privacy::writeDumpJSON(j, table("entries"));
            j.key("export_format").integer(1);
            j.key("exported_at").string(saleUTC(now));
            j.key("recurring_charges");
            privacy::writeDumpJSON(j, table("recurring_charges"));
            j.key("service_intervals");
            privacy::writeDumpJSON(j, table("service_intervals"));
            j.key("valuations");
            privacy::writeDumpJSON(j, table("valuations"));
            j.key("value_impairments");
            privacy::writeDumpJSON(j, table("value_impairments"));
            j.endObject();
            return {};
          });
      !r)
    return r;
  if (auto r = privacy::writeCSV(zw, "csv/journal.csv",
                                 [pool, id]() -> Result<privacy::Dump> {
                                   const db::Value one[] = {id};
                                   auto d = privacy::dumpQuery(*pool, "SELECT * FROM entries WHERE car_id = ? ORDER BY date ASC", one);
                                   if (!d) {
                                     log::Warn("sale dossier: journal", {{"error", d.error()}, {"carID", id}});
                                     // An empty Dump instead of the error keeps a failed journal
                                     // query from ending the whole archive.
                                     return privacy::Dump{};
                                   }
                                   return d;
                                 });
      !r)
    return r;
  auto visits = analysis->ServiceVisits;
  if (auto r = privacy::writeCSV(zw, "csv/service-history.csv",
                                 [visits]() -> Result<privacy::Dump> { return saleServiceHistoryCSV(visits); });
      !r)
    return r;

  // The stored files of the car's documents, each key once.
  std::set<std::string> keys;
  const db::Value two[] = {id, id};
  for (std::string_view column : {"asset_key", "thumb_asset_key"})
    if (auto r = privacy::collectKeys(db, keys,
                                      fmt::format("SELECT {} FROM documents WHERE {}", column, kSaleDocumentsWhere), two);
        !r)
      return r;
  std::set<std::string> names;
  auto store = reports.store;
  for (const auto& key : keys) {
    const std::string path = privacy::safeAssetPath(key);
    // A trial read: it finds unreadable files before an entry is opened for them. Its bytes are
    // not passed on.
    auto bytes = store ? store->Get(key) : Result<std::string>(fail("no asset store"));
    if (path.empty() || !bytes) {
      log::Warn("sale dossier: asset unreadable, skipped",
                {{"key", key}, {"error", bytes ? std::string("key has no file name") : bytes.error().message}});
      continue;
    }
    // Two different keys can lead to the same path; the first one wins. The name is taken only
    // after the trial read, so an unreadable file does not block a readable one.
    if (!names.insert(path).second) continue;
    if (auto r = zw.add("files/" + path,
                        [store, key]() -> Result<std::string> {
                          // Read again when the entry is written. A file that has vanished since
                          // the trial read ends the build here instead of being skipped.
                          auto b = store->Get(key);
                          if (!b) return std::unexpected(wrap(b.error(), "read asset " + key));
                          return b;
                        });
        !r)
      return r;
  }
  return privacy::writeFile(zw, "README.txt", saleReadme(loc, analysis->Car, now));
}

void SaleDossier::StartSaleDossier(http::Request& req, http::ResponseWriter& w) const {
  const auto loc = i18n::FromCtx(req);
  if (demoMode) return saleText(w, 403, loc.T("backup.unavailable"));
  const std::string carID = req.param("id");
  const std::string profileID = ledger::actingProfile(reports.profileOf, req);
  // An unknown car and a car held in a lesser role get the same answer, so the reply does not tell
  // them apart.
  if (ledger::NewQueries(*reports.db).CarRole(profileID, carID) != "owner") return saleText(w, 404, "not found");
  std::string tabID;
  // The tab ID is optional: without readable signals it stays empty and the job starts all the
  // same, just without the toast.
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &tabID}});
  if (tabID.size() > 64) tabID.clear();
  // A weak reference, because the registry keeps the builder and the builder keeps this dossier; a
  // shared one would close the circle and neither would be freed.
  auto registry = exports.lock();
  if (!registry) return saleText(w, 500, loc.T("export.failed"));
  auto bus = this->bus;
  const std::string building = loc.T("saledossier.building");
  // The callback refers to local variables, so it may run only during startJob and must not be
  // kept for later.
  auto token = registry->startJob(profileID, tabID, "sale", carID, std::string(loc.locale()), [&] {
    if (tabID.empty() || !bus) return;
    model::Event ev;
    ev.Type = "ui.toast";
    ev.Message = building;
    ev.SourceTabID = tabID;
    bus->Publish(ev);
  });
  if (!token) {
    log::Error("sale dossier: token", {{"error", token.error()}});
    return saleText(w, 500, loc.T("export.failed"));
  }
  w.writeHeader(204);
}

http::Handler saleDossierHandler(std::shared_ptr<const SaleDossier> d) {
  return [d](http::Request& req, http::ResponseWriter& w) { d->StartSaleDossier(req, w); };
}

privacy::SaleDossierBuilder saleDossierBuilder(std::shared_ptr<const SaleDossier> d) {
  // The unnamed argument is not used. build checks no rights itself; it relies on the owner check
  // made when the job was started.
  return [d](privacy::ZipWriter& zw, std::string_view carID, std::string_view, std::string_view locale) {
    return d->build(zw, carID, locale);
  };
}

}  // namespace movantra::features::reports
