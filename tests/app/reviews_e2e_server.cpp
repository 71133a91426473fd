// A server for the browser test of the scan review dialogs: the assembled
// program on a fresh database in a temporary folder with one car (C1) of the
// default profile. It binds 127.0.0.1 on a free port, prints
// "listening <port>" and serves until it is killed.
//
// Beside the program it serves:
//  - GET "/test/review/open?kind=single|batch|booklet|error&lang=de&n=3": an
//    event stream that inserts the dialog as the tab's live stream does
//    (the old copy removed, the new one prepended to the body), for review
//    records made here (n invoices or booklet entries);
//  - the three save routes of the dialogs, whose bodies it records before
//    the program handles them, and GET "/test/review/last", the last body
//    recorded (404 before the first).

#include <cstdlib>
#include <mutex>

#include "ai/ai.hpp"
#include "features/intake/ocr_review.hpp"
#include "i18n/i18n.hpp"
#include "web/sse.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;
namespace c = movantra::features::intake;

namespace {

std::string queryParam(std::string_view query, std::string_view name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view kv = query.substr(pos, end - pos);
    if (kv.starts_with(name) && kv.size() > name.size() && kv[name.size()] == '=')
      return std::string(kv.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

c::OCRLineItem line(std::string desc, double amount, std::string kind) {
  c::OCRLineItem l;
  l.Description = std::move(desc);
  l.Amount = amount;
  l.Kind = std::move(kind);
  return l;
}

c::OCRPreviewData single() {
  c::OCRPreviewData d;
  d.CarID = "C1";
  d.Date = "2025-03-04";
  d.Mileage = 81234;
  d.Description = "Service";
  d.Type = "werkstatt";
  d.Vendor = "Garage Muster";
  d.Confidence = 0.9;
  d.LineItems = std::vector<c::OCRLineItem>{line("Motoröl", 45.5, "werkstatt"), line("Wischer", 12, "other")};
  d.UsageCount = 1;
  d.MonthlyCap = 10;
  d.BatchID = "batch-single";
  d.SourceSlot = 0;
  return d;
}

c::OCRBatchPreviewData batch(int n) {
  c::OCRBatchPreviewData d;
  d.CarID = "C1";
  d.UsageCount = 3;
  d.MonthlyCap = 10;
  d.BatchID = "batch-" + std::to_string(n);
  d.StoreDefault = false;
  d.Invoices = std::vector<c::OCRBatchInvoice>();
  for (int i = 0; i < n; ++i) {
    c::OCRBatchInvoice inv;
    inv.Index = i;
    inv.Number = i + 1;
    inv.Total = n;
    inv.Date = "2025-01-1" + std::to_string(i);
    inv.Amount = 100 + i;
    inv.Description = "Rechnung " + std::to_string(i + 1);
    inv.Type = "werkstatt";
    inv.Confidence = 0.9;
    inv.SourceSlot = i;
    if (i == 0) inv.LineItems = std::vector<c::OCRLineItem>{line("Arbeit", 60, "werkstatt"), line("Teile", 40, "tires")};
    d.Invoices->push_back(std::move(inv));
  }
  return d;
}

c::BookletPreviewData booklet(int n) {
  c::BookletPreviewData d;
  d.CarID = "C1";
  d.UsageCount = 2;
  d.MonthlyCap = 10;
  d.BatchID = "batch-booklet";
  d.Records = std::vector<c::BookletRecordView>();
  for (int i = 0; i < n; ++i) {
    c::BookletRecordView r;
    r.Index = i;
    r.Number = i + 1;
    r.Total = n;
    r.Date = "2020-0" + std::to_string(i + 1) + "-01";
    r.PerformedKm = 10000 * (i + 1);
    r.ServiceType = "Inspektion";
    r.CatalogItems = std::vector<std::string>{"oil"};
    r.Confidence = 0.8;
    r.PhotoSlot = i;
    r.HasPhoto = true;
    d.Records->push_back(std::move(r));
  }
  return d;
}

}  // namespace

int reviewsServer(int, char**) {
  std::mutex mu;
  std::string last;
  return e2e::runAssembled(
      {.name = "reviews",
       .seed = [](db::Pool& w) {
         return e2e::execAll(w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', "
                                 "'Test car', 'Make', 'Model', 'default')"});
       },
       .wrap = [&mu, &last](const app::App&, http::Handler inner) -> http::Handler {
         return [inner, &mu, &last](http::Request& req, http::ResponseWriter& w) {
           if (req.method == "POST" && (req.path == "/api/cars/C1/entries" ||
                                        req.path == "/api/cars/C1/entries/batch" ||
                                        req.path == "/api/cars/C1/booklet")) {
             std::lock_guard lock(mu);
             last = req.body;
           }
           if (req.method != "GET" || !req.path.starts_with("/test/review/")) return inner(req, w);
           if (req.path == "/test/review/last") {
             std::lock_guard lock(mu);
             if (last.empty()) return http::plainText(w, 404, "nothing recorded");
             w.header().set("Content-Type", "application/json");
             w.write(last);
             return;
           }
           if (req.path != "/test/review/open") return http::plainText(w, 404, "no such test route");
           std::string query =
               req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
           std::string kind = queryParam(query, "kind");
           std::string lang = queryParam(query, "lang");
           int n = std::atoi(queryParam(query, "n").c_str());
           if (n <= 0) n = 3;
           auto loc = i18n::NewLocalizer(lang.empty() ? "de" : lang);
           ai::Provider p = ai::Resolve("mistral");
           std::string id;
           web::TrustedHtml html;
           if (kind == "single") {
             id = "ocr-preview-modal";
             html = web::render([&](web::Html& h) { c::OCRPreviewModal(h, loc, p, single()); });
           } else if (kind == "batch") {
             id = "ocr-batch-modal";
             html = web::render([&](web::Html& h) { c::OCRBatchPreviewModal(h, loc, p, batch(n)); });
           } else if (kind == "booklet") {
             id = "booklet-modal";
             html = web::render([&](web::Html& h) { c::BookletPreviewModal(h, loc, p, booklet(n)); });
           } else if (kind == "error") {
             id = "ocr-error-modal";
             html = web::render([&](web::Html& h) { c::OCRErrorModal(h, loc, "Keine Rechnung erkannt <b>"); });
           } else {
             return http::plainText(w, 404, "no such kind");
           }
           web::SSE sse(w);
           (void)sse.remove_elements("#" + id);
           (void)sse.patch_elements(html, {.selector = "body", .mode = web::Mode::Prepend});
         };
       }});
}
