/*
 * Runs batch scans of staged uploads in the background. A route claims the batch, passes the gate,
 * records a running job and hands its parameters to a detached worker, then answers without
 * waiting for the result. The worker goes through the files in order, loads and transforms one,
 * sends it to the provider, books the pages read and gathers what came back. At the end it stores
 * one encoded result or a failure text in the job row. Events tell the tab that something changed
 * but carry no result, so a row is written before its event goes out.
 */
#include "features/intake/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "ai/qrbill.hpp"
#include "core/base64.hpp"
#include "db/db.hpp"
#include "features/intake/intake.hpp"
#include "features/intake/transform.hpp"
#include "log/log.hpp"
#include "model/catalog.hpp"
#include "model/kinds.hpp"
#include "pdf/pdf.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"

namespace movantra::features::intake {
namespace {

using namespace std::chrono_literals;

// runInvoiceScan uses this to replace kinds from the model that are not offered for scans.
bool scanKind(std::string_view kind) { return model::KindOffered(kind, model::kOfferScan); }

// The state of a scan job changed: the tab that follows it reads it anew.
model::Event scanChanged(std::string_view carID, std::string_view batchID, std::string_view tabID) {
  // Only ids travel in the event; progress, result and failure stay in the job row, which is why
  // callers write the row before they publish.
  return {.Type = "ui.intake.scan",
          .CarID = std::string(carID),
          .BatchID = std::string(batchID),
          .SourceTabID = std::string(tabID)};
}

// Runs the provider call on a task of its own and waits for it until the
// application ends; nothing when it ended first (the call then runs out on
// its own time-out).
template <class T>
std::optional<T> untilAppEnds(const Context& ctx, std::function<T()> call) {
  // Shared with the thread, because the thread may set the value long after this function has
  // returned. A promise on this stack would be gone by then.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  // The call has to report its failures through T: an exception that leaves a thread's function
  // ends the process. Whatever it captures must be owned by it, since it can outlive the caller.
  std::thread([call = std::move(call), done] { done->set_value(call()); }).detach();
  // Cancellation is noticed within about 100 ms. An answer that is ready is looked at first, so it
  // is returned even if the application is ending.
  while (answer.wait_for(100ms) != std::future_status::ready)
    if (ctx.cancelled()) return std::nullopt;
  return answer.get();
}

// Looks at the error code and also for the lower-case word in the message. The outcome goes into a
// log field and does not change how the scan proceeds.
bool passwordProtected(const Error& e) {
  return e.is(pdf::kPasswordRequired) || e.message.find("password") != std::string::npos;
}

// A page count of 0 or less counts as one page, so that no file passes the budget checks for free.
int64_t pagesOf(const StagedUpload& f) { return std::max<int64_t>(1, f.PageCount); }

// The file's bytes as the scan reads them: loaded now and transformed.
Result<std::string> loadForScan(db::Conn& db, StagedUpload f) {
  // f is a copy, so the bytes are dropped with it and the staged list never holds the content of
  // more than the files' descriptions.
  auto bytes = MOVANTRA_TRY(loadStagedBytes(db, f.ID));
  f.Bytes = std::move(bytes);
  return transformStaged(f);
}

// The tab that follows the job now: a reloaded page takes its jobs over.
std::string followingTab(db::Conn& db, const ScanParams& p) {
  // Asked anew for each event, as the job may have moved to another tab meanwhile. A failed query,
  // a missing row and an empty tab id alike fall back to the tab that started the scan.
  auto tab = scanJobTab(db, p.batchID);
  return tab && *tab && !(*tab)->empty() ? **tab : p.tabID;
}

// Works on the staging batch, not on the job's key. A failure is logged and the scan goes on.
void renew(db::Conn& db, const ScanParams& p) {
  if (auto r = renewStagedBatch(db, p.profileID, p.carID, p.sourceBatchID); !r)
    log::Warn("intake batch: renew staged failed", {{"error", r.error()}, {"batch", p.sourceBatchID}});
}

// The event goes out even if the row could not be updated; the reader then finds the job's former
// state.
void failJob(const ledger::Commands& cmds, const ScanParams& p, const std::string& text) {
  if (auto r = failScanJob(*cmds.writer, p.batchID, text); !r)
    log::Warn("intake batch: fail job failed", {{"error", r.error()}, {"batch", p.batchID}});
  cmds.publish(scanChanged(p.carID, p.batchID, followingTab(*cmds.writer, p)));
}

// Expects the result already encoded. Like failJob it is the last step of a scan, with the row
// written first and the event after it.
void finishJob(const ledger::Commands& cmds, const ScanParams& p, const std::string& json) {
  if (auto r = finishScanJob(*cmds.writer, p.batchID, json); !r)
    log::Warn("intake batch: finish job failed", {{"error", r.error()}, {"batch", p.batchID}});
  cmds.publish(scanChanged(p.carID, p.batchID, followingTab(*cmds.writer, p)));
}

// Takes file i up: progress, event, renewed rows.
void takeUp(const ledger::Commands& cmds, const ScanParams& p, int64_t i) {
  // i counts from 1, as the scan loops raise it before the call: the first of three files is
  // stored as current 1 with total 3.
  if (auto r = advanceScanJob(*cmds.writer, p.batchID, i); !r)
    log::Warn("intake batch: advance job failed", {{"error", r.error()}, {"batch", p.batchID}});
  cmds.publish(scanChanged(p.carID, p.batchID, followingTab(*cmds.writer, p)));
  // Done before each file, so that a long batch keeps renewing its rows while it waits for earlier
  // reads.
  renew(*cmds.writer, p);
}

// b64 must be base64 already; type "image/jpeg" with "QUJD" gives "data:image/jpeg;base64,QUJD".
std::string dataURL(std::string_view type, std::string_view b64) {
  return fmt::format("data:{};base64,{}", type, b64);
}

}  // namespace

// The checks stop at the first failure, so the usage store is opened only with AI on and a key
// present. Callers test failure first: after an early refusal the remaining fields still have
// their defaults.
ScanGate scanGateValues(const http::Request& req, const ledger::Commands& cmds, std::string_view featureKey) {
  const auto& loc = i18n::FromCtx(req);
  ScanGate g;
  db::Pool& db = *cmds.writer;
  auto st = ai::settingsForRequest(req, db);
  if (!ai::aiFeatureOn(st, featureKey)) {
    g.failure = loc.T("ocr.err.ai_disabled");
    return g;
  }
  g.apiKey = ai::ocrKey(st);
  if (g.apiKey.empty()) {
    g.failure = loc.T("ocr.err.no_key");
    return g;
  }
  g.usageSt = ai::usageStoreForRequest(req, db);
  g.cap = ai::effectiveOCRCap(*g.usageSt);
  g.usage = ai::getMonthlyUsage(*g.usageSt);
  // Lets a scan through with at least one page left: with a cap of 50, usage 49 passes and 50 is
  // refused. Whether the whole batch fits is left to startBatchScan, which knows the files.
  if (g.usage < g.cap) return g;
  cmds.publish({.Type = "internal.ocr.cap_hit"});
  g.failure = ai::ocrQuotaMsg(req, g.usage, g.cap);
  return g;
}

// Builds a localizer of its own from the locale, because the worker goes on after the request has
// ended.
ScanCtx detachedScanCtx(const Context& app, const http::Request& req) {
  return {app, i18n::NewLocalizer(i18n::FromCtx(req).locale())};
}

bool ocrStoreSourceEnabled(db::Conn& db, std::string_view profileID) {
  // An empty profile reads the default profile's settings. A failed read counts as false, so
  // sources are not kept by default then.
  auto v = settings::Store(db, profileID.empty() ? settings::kDefaultProfile : profileID).Get("ocr_store_source");
  return v && *v == "true";
}

std::string ocrPagesLabel(const i18n::Localizer& loc, const std::vector<int64_t>& pages) {
  if (pages.empty()) return "";
  // The pages need not be sorted, and gaps are not shown: {5, 2, 3} becomes the range 2 to 5,
  // while {3} or {3, 3} takes the single-page label.
  auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
  if (*lo == *hi) return loc.Tf("ocr.pages.single", {{"N", *lo}});
  return loc.Tf("ocr.pages.range", {{"Lo", *lo}, {"Hi", *hi}});
}

namespace {
// No lines give nullopt instead of an empty list, which the encoder then writes as null.
std::optional<std::vector<OCRLineItem>> linesOf(const ai::OCRExtraction& inv) {
  if (inv.LineItems.empty()) return std::nullopt;
  std::vector<OCRLineItem> out;
  // Filled by position, so the order here has to follow the order of OCRLineItem's fields.
  for (const auto& l : inv.LineItems) out.push_back({l.Description, l.Amount, l.Kind, l.CatalogItems, l.Reason});
  return out;
}
}  // namespace

// Copies one extraction into the review dialog's data. Its page list and currency are not carried
// over, and batchID is the staging batch, in which SourceSlot finds the file.
OCRPreviewData buildOCRPreviewData(std::string_view carID, std::string_view image, int64_t usage, int64_t cap,
                                   std::string_view batchID, const ai::OCRExtraction& inv, bool storeDefault) {
  OCRPreviewData d;
  d.CarID = std::string(carID);
  d.Date = inv.Date;
  d.Amount = inv.Amount;
  d.Mileage = inv.Mileage;
  d.Description = inv.Description;
  d.Type = inv.Type;
  d.Vendor = inv.Vendor;
  d.Confidence = inv.Confidence;
  d.LineItems = linesOf(inv);
  d.UsageCount = usage;
  d.MonthlyCap = cap;
  d.ImageB64 = std::string(image);
  d.BatchID = std::string(batchID);
  d.SourceSlot = inv.SourceSlot;
  d.StoreDefault = storeDefault;
  return d;
}

// images runs parallel to invoices: entry i belongs to invoice i.
OCRBatchPreviewData buildBatchDataFromImages(const i18n::Localizer& loc, std::string_view carID,
                                             const std::vector<ai::OCRExtraction>& invoices,
                                             const std::vector<std::string>& images, int64_t usage, int64_t cap,
                                             std::string_view batchID, bool storeDefault) {
  OCRBatchPreviewData d;
  d.CarID = std::string(carID);
  const auto n = int64_t(invoices.size());
  // Without invoices the list stays unset and is encoded as null, not as [].
  if (n > 0) d.Invoices.emplace();
  for (int64_t i = 0; i < n; ++i) {
    const auto& inv = invoices[std::size_t(i)];
    OCRBatchInvoice b;
    b.Index = i;
    // Index counts from 0 and Number from 1: the second of three invoices has Index 1, Number 2
    // and Total 3.
    b.Number = i + 1;
    b.Total = n;
    b.PagesLabel = ocrPagesLabel(loc, inv.Pages);
    b.Date = inv.Date;
    b.Amount = inv.Amount;
    b.Mileage = inv.Mileage;
    b.Description = inv.Description;
    b.Type = inv.Type;
    b.Vendor = inv.Vendor;
    b.Confidence = inv.Confidence;
    b.SourceSlot = inv.SourceSlot;
    b.LineItems = linesOf(inv);
    // A shorter image list is allowed; the invoices beyond its end keep an empty thumbnail.
    if (std::size_t(i) < images.size()) b.ThumbB64 = images[std::size_t(i)];
    d.Invoices->push_back(std::move(b));
  }
  d.UsageCount = usage;
  d.MonthlyCap = cap;
  d.BatchID = std::string(batchID);
  d.StoreDefault = storeDefault;
  return d;
}

// The booklet's counterpart to buildBatchDataFromImages, with a slot reference in place of an
// embedded image.
BookletPreviewData buildBookletPreviewData(std::string_view carID, const std::vector<ai::ServiceRecord>& records,
                                           std::string_view batchID, int64_t usage, int64_t cap, bool storeDefault) {
  BookletPreviewData d;
  d.CarID = std::string(carID);
  const auto n = int64_t(records.size());
  if (n > 0) d.Records.emplace();
  for (int64_t i = 0; i < n; ++i) {
    const auto& r = records[std::size_t(i)];
    BookletRecordView v;
    v.Index = i;
    v.Number = i + 1;
    v.Total = n;
    v.Date = r.Date;
    v.PerformedKm = r.PerformedKm;
    v.ScheduledKm = r.ScheduledKm;
    v.NextServiceKm = r.NextServiceKm;
    v.NextServiceDate = r.NextServiceDate;
    v.ServiceType = r.ServiceType;
    // Empty lists, here and for the warnings, stay unset and so become null in the stored result.
    if (!r.CatalogItems.empty()) v.CatalogItems = r.CatalogItems;
    v.Vendor = r.Vendor;
    v.OilSpec = r.OilSpec;
    v.Confidence = r.Confidence;
    if (!r.Warnings.empty()) v.Warnings = r.Warnings;
    v.PhotoSlot = r.SourceSlot;
    // Depends on the batch id alone; whether the slot's file still exists is not looked up.
    v.HasPhoto = !batchID.empty();
    d.Records->push_back(std::move(v));
  }
  d.UsageCount = usage;
  d.MonthlyCap = cap;
  d.BatchID = std::string(batchID);
  d.StoreDefault = storeDefault;
  return d;
}

// Reads one file, which may hold several invoices; they share the one image returned. The leading
// bytes decide between PDF and image, whatever type the upload was given.
Result<InvoiceRead> ocrInvoiceBytes(std::string_view apiKey, std::string_view bytes) {
  InvoiceRead out;
  if (bytes.starts_with("%PDF")) {
    auto pages = pdf::pdfPageCount(bytes);
    if (!pages) return wrapErr(pages.error(), "pdf parse");
    // Keeps pages at 1 or more, so a read that succeeds costs at least one page of the cap.
    if (*pages < 1) return fail("pdf parse: no pages");
    out.pages = *pages;
    // A page that cannot be rendered does not stop the read. The image stays empty, and the caller
    // goes without a thumbnail and the QR bill lookup.
    if (auto img = pdf::renderPDFPageJPEG(bytes, 0)) out.image = std::move(*img);
    auto inv = MOVANTRA_TRY(ai::callInvoicePDF(apiKey, bytes, out.pages, "document_url", "",
                                               dataURL("application/pdf", base64Encode(bytes))));
    out.invoices = std::move(inv);
    return out;
  }
  // Whatever is not a PDF has to pass as an image. The result is base64 already, so it goes into
  // the data URL as it is, unlike the PDF's raw bytes above.
  auto img = MOVANTRA_TRY(ai::prepareImage(bytes));
  out.image = std::move(img);
  auto inv = MOVANTRA_TRY(ai::callMistralWithDoc(apiKey, "image_url", dataURL("image/jpeg", out.image), "", 1));
  out.invoices = std::move(inv);
  return out;
}

// Tells PDF from image as ocrInvoiceBytes does, but returns no image, since booklet records refer
// to the photo by slot.
Result<BookletRead> ocrBookletBytes(std::string_view apiKey, std::string_view bytes) {
  BookletRead out;
  if (bytes.starts_with("%PDF")) {
    auto pages = pdf::pdfPageCount(bytes);
    if (!pages) return wrapErr(pages.error(), "pdf parse");
    if (*pages < 1) return fail("pdf parse: no pages");
    out.pages = *pages;
    auto recs = MOVANTRA_TRY(
        ai::callBookletPDF(apiKey, bytes, "document_url", "", dataURL("application/pdf", base64Encode(bytes))));
    out.records = std::move(recs);
    return out;
  }
  auto img = MOVANTRA_TRY(ai::prepareImage(bytes));
  auto recs = MOVANTRA_TRY(ai::callBookletWithDoc(apiKey, "image_url", dataURL("image/jpeg", img), ""));
  out.records = std::move(recs);
  return out;
}

// A file that fails to load or read is skipped and the others still count. The job fails when the
// application ends or when no file yields an invoice.
void runInvoiceScan(const ScanCtx& sc, const ledger::Commands& cmds, const ScanParams& p) {
  int64_t budget = p.cap - p.usage;
  std::vector<ai::OCRExtraction> invoices;
  std::vector<std::string> images;
  int64_t i = 0;
  for (const auto& f : p.staged) {
    ++i;
    // Ends the loop instead of skipping the file; what was read so far is kept. After
    // startBatchScan's check this happens when files cost more than their staged count: with
    // budget 5 and files staged as 1 and 4 pages, a first file that turns out to have 2 leaves 3,
    // and the second is not read.
    if (budget < pagesOf(f)) break;
    if (sc.ctx.cancelled()) return failJob(cmds, p, sc.loc.T("ocr.err.scan_failed"));
    takeUp(cmds, p, i);
    auto bytes = loadForScan(*cmds.writer, f);
    if (!bytes) {
      log::Warn("intake batch: invoice OCR failed",
                {{"error", bytes.error()}, {"carID", p.carID}, {"uploadId", f.ID}, {"passwordProtected", false}});
      continue;
    }
    // Key and bytes go into the call by value, because the detached thread may still run after
    // this function has returned.
    auto read = untilAppEnds<Result<InvoiceRead>>(
        sc.ctx, [key = p.apiKey, b = std::move(*bytes)] { return ocrInvoiceBytes(key, b); });
    // Two layers: an empty optional means the application is ending and stops the job, while an
    // error inside it concerns this file alone.
    if (!read) return failJob(cmds, p, sc.loc.T("ocr.err.scan_failed"));
    if (!*read) {
      log::Warn("intake batch: invoice OCR failed", {{"error", read->error()},
                                                      {"carID", p.carID},
                                                      {"uploadId", f.ID},
                                                      {"passwordProtected", passwordProtected(read->error())}});
      continue;
    }
    auto& r = **read;
    // Booked per file as soon as it is read, also when it held no invoice. If booking fails, the
    // invoices are kept.
    if (auto c = ai::consumeOCR(*p.usageSt, p.cap, r.pages, cmds.bus.get()); !c)
      log::Warn("intake batch: quota consume failed", {{"error", c.error()}});
    for (auto& inv : r.invoices) {
      // The invoice's type is settled before its lines, since a line with an unoffered kind takes
      // over that type. If both are unknown, both become kWorkshop.
      if (!scanKind(inv.Type)) inv.Type = model::kind::kWorkshop;
      if (inv.Currency.empty()) inv.Currency = "CHF";
      for (auto& l : inv.LineItems)
        if (!scanKind(l.Kind)) l.Kind = inv.Type;
      inv.SourceSlot = f.Slot;
      invoices.push_back(std::move(inv));
      // Copied for each invoice, so that images stays as long as invoices even when one file holds
      // several.
      images.push_back(r.image);
    }
    // Takes off the pages really read, not the count noted at staging.
    budget -= r.pages;
  }
  // Once more after the loop, because takeUp renews before a read and the last read may have taken
  // a while.
  renew(*cmds.writer, p);
  if (invoices.empty()) return failJob(cmds, p, sc.loc.T("ocr.err.no_invoice"));
  // The QR bill is looked up only for a lone invoice with an image. Its amount and creditor
  // override what the model read; a zero amount or an empty creditor leaves the model's value.
  if (invoices.size() == 1 && !images[0].empty()) {
    if (auto [bill, found] = ai::decodeSwissQRBillFromBase64(images[0]); found) {
      if (bill.Amount > 0) invoices[0].Amount = bill.Amount;
      if (!bill.Creditor.empty()) invoices[0].Vendor = bill.Creditor;
    }
  }
  // Read again, because p.usage dates from before the scan and lacks the pages booked above.
  const int64_t usage = ai::getMonthlyUsage(*p.usageSt);
  const bool storeDefault = ocrStoreSourceEnabled(*cmds.writer, p.profileID);
  InvoiceScanResult result;
  if (invoices.size() == 1)
    result.single = buildOCRPreviewData(p.carID, images[0], usage, p.cap, p.sourceBatchID, invoices[0], storeDefault);
  else
    result.batch = buildBatchDataFromImages(sc.loc, p.carID, invoices, images, usage, p.cap, p.sourceBatchID,
                                            storeDefault);
  finishJob(cmds, p, encodeInvoiceScanResult(result));
}

// Follows runInvoiceScan file by file, but checks the records together at the end, so validation
// sees those of all photos read at once.
void runBookletScan(const ScanCtx& sc, const ledger::Commands& cmds, const ScanParams& p) {
  int64_t budget = p.cap - p.usage;
  std::vector<ai::ServiceRecord> records;
  int64_t i = 0;
  for (const auto& f : p.staged) {
    ++i;
    if (budget < pagesOf(f)) break;
    if (sc.ctx.cancelled()) return failJob(cmds, p, sc.loc.T("ocr.err.scan_failed"));
    takeUp(cmds, p, i);
    auto bytes = loadForScan(*cmds.writer, f);
    if (!bytes) {
      log::Warn("intake batch: booklet OCR failed",
                {{"error", bytes.error()}, {"carID", p.carID}, {"uploadId", f.ID}, {"passwordProtected", false}});
      continue;
    }
    auto read = untilAppEnds<Result<BookletRead>>(
        sc.ctx, [key = p.apiKey, b = std::move(*bytes)] { return ocrBookletBytes(key, b); });
    if (!read) return failJob(cmds, p, sc.loc.T("ocr.err.scan_failed"));
    if (!*read) {
      log::Warn("intake batch: booklet OCR failed", {{"error", read->error()},
                                                      {"carID", p.carID},
                                                      {"uploadId", f.ID},
                                                      {"passwordProtected", passwordProtected(read->error())}});
      continue;
    }
    auto& r = **read;
    if (auto c = ai::consumeOCR(*p.usageSt, p.cap, r.pages, cmds.bus.get()); !c)
      log::Warn("intake batch: quota consume failed", {{"error", c.error()}});
    for (auto& rec : r.records) {
      // Noted on the record itself, so the link to the photo does not depend on the record's place
      // in the list.
      rec.SourceSlot = f.Slot;
      records.push_back(std::move(rec));
    }
    budget -= r.pages;
  }
  renew(*cmds.writer, p);
  records = ai::validateBooklet(std::move(records));
  // Built on first use and then only read; the language makes this initialisation safe when two
  // workers arrive together.
  static const auto known = [] {
    auto items = model::ServiceItems();
    return std::set<std::string, std::less<>>(items.begin(), items.end());
  }();
  // Drops item names that the catalogue does not know. The record itself stays, even with no item
  // left.
  for (auto& rec : records)
    std::erase_if(rec.CatalogItems, [](const std::string& item) { return !known.contains(item); });
  // Tested after validation, so a list that validation has emptied fails the job too.
  if (records.empty()) return failJob(cmds, p, sc.loc.T("ocr.err.no_records"));
  const int64_t usage = ai::getMonthlyUsage(*p.usageSt);
  const bool storeDefault = ocrStoreSourceEnabled(*cmds.writer, p.profileID);
  finishJob(
      cmds, p,
      encodeBookletPreviewData(buildBookletPreviewData(p.carID, records, p.sourceBatchID, usage, p.cap, storeDefault)));
}

// ---- workers

void ScanWorkers::start(std::function<void()> work) {
  {
    // Counted before the thread exists. Otherwise a wait() right after start() could see zero and
    // return while the work is about to begin.
    std::lock_guard lock(mu_);
    ++running_;
  }
  // Holds a reference to this object, so mutex and condition outlive the thread's last step. The
  // object must therefore be owned by a shared_ptr.
  std::thread([self = shared_from_this(), work = std::move(work)] {
    work();
    // Taken after the work, so that several scans can run side by side.
    std::lock_guard lock(self->mu_);
    --self->running_;
    self->cv_.notify_all();
  }).detach();
}

// True once no worker runs, at once if there is none; false if the limit passes first. Workers
// still running are not stopped.
bool ScanWorkers::wait(Duration limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

// ---- the scan routes

void OCRHandler::startBatchScan(http::Request& req, http::ResponseWriter& w, std::string_view kind) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  const std::string batch = web::queryParam(req.rawQuery, "batch");
  std::string tabId;
  // Without readable signals the tab id stays empty and the scan starts all the same.
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &tabId}});

  // Claimed before any row is written: a repeated request would otherwise reset the running job
  // through startScanJob. It gets 204 and changes nothing.
  auto claim = scanInflight->claim(batch);
  if (!claim) return w.writeHeader(204);
  const auto& loc = i18n::FromCtx(req);
  // A refusal reaches the tab as a failed job. When not even that can be
  // recorded the request fails, so that the dialog ends its scanning state.
  auto refuse = [&](const std::string& failure) {
    // failScanJob only updates a row, so one has to be started first; total 0 as no file will be
    // read.
    if (auto r = startScanJob(*cmds.writer, {.BatchID = batch, .ProfileID = profile, .CarID = carID, .TabID = tabId,
                                    .Kind = std::string(kind), .Total = 0});
        !r) {
      log::Error("intake scan: start job failed", {{"error", r.error()}, {"batch", batch}});
      return http::plainText(w, 500, loc.T("ocr.err.scan_failed"));
    }
    if (auto r = failScanJob(*cmds.writer, batch, failure); !r)
      log::Warn("intake scan: fail job failed", {{"error", r.error()}, {"batch", batch}});
    cmds.publish(scanChanged(carID, batch, tabId));
    // Success for the request itself; the refusal's text reaches the tab through the job row.
    w.writeHeader(204);
  };

  auto gate = scanGateValues(req, cmds, "ai_ocr");
  if (!gate.failure.empty()) return refuse(gate.failure);
  auto staged = listStagedFiles(*cmds.writer, profile, carID, batch);
  if (!staged) {
    log::Error("intake scan: load staged failed",
               {{"error", staged.error()}, {"profile", profile}, {"batch", batch}, {"car", carID}});
    return refuse(loc.T("ocr.err.load_captures"));
  }
  if (staged->empty()) {
    // The count over all profiles shows in the log whether the batch has no files or has them
    // under another profile.
    log::Warn("intake scan: batch empty", {{"profile", profile},
                                           {"batch", batch},
                                           {"car", carID},
                                           {"rowsAnyProfile", countStagedBatchAnyProfile(*cmds.writer, carID, batch)}});
    return refuse(loc.T("ocr.err.no_files"));
  }
  int64_t pages = 0;
  for (const auto& f : *staged) pages += pagesOf(f);
  // The batch has to fit as a whole: with cap 50 and usage 45, files of 3 and 2 pages pass, 3 and
  // 3 are refused before anything is read.
  if (pages > gate.cap - gate.usage) {
    cmds.publish({.Type = "internal.ocr.cap_hit"});
    return refuse(loc.T("ocr.err.over_budget"));
  }
  // Must come before the worker starts, whose progress and result are plain updates of this row.
  if (auto r = startScanJob(*cmds.writer, {.BatchID = batch, .ProfileID = profile, .CarID = carID, .TabID = tabId,
                                  .Kind = std::string(kind), .Total = int64_t(staged->size())});
      !r) {
    log::Error("intake scan: start job failed", {{"error", r.error()}, {"batch", batch}});
    return http::plainText(w, 500, loc.T("ocr.err.scan_failed"));
  }
  cmds.publish(scanChanged(carID, batch, tabId));

  // Both batch ids are the same here. The job functions use batchID, while renewal and the
  // previews use sourceBatchID.
  ScanParams p{.profileID = profile,
               .carID = carID,
               .batchID = batch,
               .sourceBatchID = batch,
               .tabID = tabId,
               .apiKey = gate.apiKey,
               .usageSt = gate.usageSt,
               .usage = gate.usage,
               .cap = gate.cap,
               .staged = std::move(*staged)};
  // std::function needs a copyable target, so the claim is moved behind a shared_ptr that the
  // worker's closure can hold.
  auto held = std::make_shared<ScanClaim>(std::move(claim));
  // Captures values, nothing of the request, which is over by the time the scan runs.
  workers->start([sc = detachedScanCtx(appCtx, req), deps = cmds, p = std::move(p), held, booklet = kind == "booklet"] {
    if (booklet) runBookletScan(sc, deps, p);
    else runInvoiceScan(sc, deps, p);
    // Released after the job's final state is written, so that a new scan of this batch cannot
    // reset the row before that.
    held->release();
  });
  w.writeHeader(204);
}

// The kind is stored in the job and picks the worker; "booklet" selects the booklet scan, other
// values the invoice scan.
void OCRHandler::ScanBatch(http::Request& req, http::ResponseWriter& w) const { startBatchScan(req, w, "invoice"); }
void OCRHandler::ScanBookletBatch(http::Request& req, http::ResponseWriter& w) const {
  startBatchScan(req, w, "booklet");
}

bool OCRHandler::waitForScans(Duration limit) const { return workers->wait(limit); }

}  // namespace movantra::features::intake
