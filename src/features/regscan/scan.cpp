/*
 * Takes an uploaded registration document, answers the request at once and creates a car from the
 * document on a worker. The request half checks the gate and the upload, writes a job row and
 * hands a self-contained parameter set to the worker. The worker reads the document, validates it,
 * completes the request from reference data, inserts the car and optionally files the document.
 * Outcomes travel through the job row and a "ui.intake.scan" event rather than the HTTP response,
 * so a row is written before its event is published.
 */
#include "features/regscan/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "ai/extract.hpp"
#include "ai/gate.hpp"
#include "core/base64.hpp"
#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "features/documents/store.hpp"
#include "features/intake/scanjobs.hpp"
#include "features/refdata/autofill.hpp"
#include "features/vehicles/commands.hpp"
#include "features/ledger/history.hpp"
#include "features/regscan/registration.hpp"
#include "features/refdata/typenschein.hpp"
#include "http/multipart.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "pdf/pdf.hpp"
#include "web/signals.hpp"

namespace movantra::features::regscan {
namespace {

// Whether the upload is an image or a PDF with pages, a PDF's pages counted
// within budget: one whose pages are not counted in time is refused like a
// damaged one (the counting ends on its own in the background).
bool readableUpload(std::string_view bytes, Duration budget) {
  if (intake::sniffKind(bytes) != "pdf") return intake::sniffUpload(bytes).supported;
  // The work gets its own copy of the bytes because it may still be counting after the wait has
  // been given up. The runner deals in strings, so the count travels as text and is compared with
  // "0" below.
  auto pages = pdf::runWithinBudget(budget, [copy = std::string(bytes)]() -> Result<std::string> {
    auto n = MOVANTRA_TRY(pdf::pdfPageCount(copy));
    return std::to_string(n);
  });
  if (!pages) {
    if (pages.error().is(pdf::kOverBudget)) log::Warn("ocr: registration pdf page count over its budget");
    return false;
  }
  return *pages != "0";
}

using namespace std::chrono_literals;

constexpr std::string_view kMissingTab = "Fehlende Tab-Kennung";
constexpr std::string_view kFileField = "ausweis";

// Recognises the library's own error kind or, failing that, the word "password" in the message.
bool passwordProtected(const Error& e) {
  return e.is(pdf::kPasswordRequired) || e.message.find("password") != std::string::npos;
}

std::string dataURL(std::string_view type, std::string_view b64) {
  return fmt::format("data:{};base64,{}", type, b64);
}

// Runs the work on a task of its own and waits for it until the application
// ends; nothing when it ended first (the work then runs out on its own
// time-outs, holding only what it captured).
template <class T>
std::optional<T> untilAppEnds(const Context& ctx, std::function<T()> work) {
  // The promise is shared with the thread, so a late set_value still has a valid target after this
  // function has returned. The work must own what it uses, for the same reason.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([work = std::move(work), done] { done->set_value(work()); }).detach();
  // Cancellation is noticed within about 100 ms. Without it the wait has no limit of its own and
  // lasts as long as the work does.
  while (answer.wait_for(100ms) != std::future_status::ready)
    if (ctx.cancelled()) return std::nullopt;
  return answer.get();
}

// The reading of the document: the registration and the pages it took.
struct Reading {
  // Starts out as a failure, so a reading that was not filled in cannot pass for a success.
  Result<regscan::VehicleRegistration> reg = fail("not read");
  int64_t pages = 1;
};

// The car request of the document, completed by the reference data (the
// pre-1985 type certificate included), and the names the chain filled.
struct Completed {
  ledger::CreateCarRequest req;
  std::vector<std::string> filled;
};

}  // namespace

// Ends the job as failed and tells the tab. The event goes out even if the row could not be
// written, which is only logged.
void RegistrationScanHandler::failRegistration(std::string_view message, const RegistrationScanParams& p) const {
  if (auto r = intake::failScanJob(*ocr->cmds.writer, p.batchID, message); !r)
    log::Warn("ocr: fail registration scan job failed", {{"error", r.error()}, {"batch", p.batchID}});
  ocr->cmds.publish({.Type = "ui.intake.scan", .BatchID = p.batchID, .SourceTabID = p.tabID});
}

void RegistrationScanHandler::ScanRegistration(http::Request& req, http::ResponseWriter& w) const {
  const std::string profile = ledger::actingProfile(ocr->cmds.profileOf, req);
  const std::string tab = web::queryParam(req.rawQuery, "tab");
  // Without a tab there is nobody to address events to, so this is the one refusal made as an HTTP
  // error, with no job row.
  if (tab.empty()) return http::plainText(w, 400, kMissingTab);
  const std::string batch = "reg-" + newULID();
  const auto& loc = i18n::FromCtx(req);
  const intake::ScanJob row{.BatchID = batch, .ProfileID = profile, .TabID = tab, .Kind = "registration", .Total = 1};

  // A refusal before the job runs: the row exists at once as failed.
  auto refuse = [&](const std::string& message) {
    // The row must be started before it can be failed. The response is 204 here as well, since the
    // tab learns the reason from the row; if the start itself fails, no event is sent.
    if (auto r = intake::startScanJob(*ocr->cmds.writer, row); !r) {
      log::Error("ocr: start registration scan job failed", {{"error", r.error()}, {"batch", batch}});
      return w.writeHeader(204);
    }
    if (auto r = intake::failScanJob(*ocr->cmds.writer, batch, message); !r)
      log::Warn("ocr: fail registration scan job failed", {{"error", r.error()}, {"batch", batch}});
    ocr->cmds.publish({.Type = "ui.intake.scan", .BatchID = batch, .SourceTabID = tab});
    w.writeHeader(204);
  };

  // Checked before the body is read, so a refused request costs no upload processing.
  auto gate = intake::scanGateValues(req, ocr->cmds, "ai_ocr");
  if (!gate.failure.empty()) return refuse(gate.failure);

  // The deadlines and the progress counter have to be in place before readMultipartForm, which
  // consumes the body they watch.
  http::armUploadDeadlines(w);
  http::uploadCounter(
      req, w,
      [cmds = ocr->cmds, tab](int pct) {
        cmds.publish({.Type = "ui.ausweis.progress", .Pct = pct, .SourceTabID = tab});
      },
      ocr->uploadChunkDeadline);
  auto form = http::readMultipartForm(req, intake::kMaxUploadBytes);
  if (!form) return refuse(loc.T("ocr.err.bad_form"));
  // Only a part with a filename counts, so a plain form value of the same name is treated as no
  // file.
  auto part = std::find_if(form->begin(), form->end(),
                           [](const http::FormPart& f) { return f.name == kFileField && f.filename; });
  if (part == form->end()) return refuse(loc.T("ocr.err.no_file"));
  // The content is moved out before the form is cleared; clearing invalidates the iterator part,
  // which must not be used after this.
  std::string bytes = std::move(part->value);
  form->clear();
  if (bytes.empty() || bytes.size() > intake::kMaxUploadBytes) return refuse(loc.T("ocr.err.bad_form"));
  if (!readableUpload(bytes, ocr->thumbBudget)) return refuse(loc.T("ocr.err.bad_image"));

  // The row exists before the worker starts, so the worker has something to finish or fail however
  // quickly it runs.
  if (auto r = intake::startScanJob(*ocr->cmds.writer, row); !r) {
    log::Error("ocr: start registration scan job failed", {{"error", r.error()}, {"batch", batch}});
    return w.writeHeader(204);
  }
  ocr->cmds.publish({.Type = "ui.intake.scan", .BatchID = batch, .SourceTabID = tab});
  // Holds what the worker needs once the request is gone. The usage figure is a snapshot from the
  // gate, and the page check in the worker calculates with it.
  RegistrationScanParams p{.profileID = profile,
                           .batchID = batch,
                           .tabID = tab,
                           .apiKey = gate.apiKey,
                           .usageSt = gate.usageSt,
                           .cap = gate.cap,
                           .usage = gate.usage,
                           .bytes = std::move(bytes)};
  // The handler is copied and the parameters moved into the task, so nothing in it refers to this
  // call's locals.
  ocr->workers->start([self = *this, sc = intake::detachedScanCtx(ocr->appCtx, req), p = std::move(p)] {
    self.runRegistrationScan(sc, p);
  });
  w.writeHeader(204);
}

// Runs on the worker from reading to the final event. Each early exit goes through
// failRegistration, so the job does not stay open; once the car is inserted, later problems are
// only logged.
void RegistrationScanHandler::runRegistrationScan(const intake::ScanCtx& sc, const RegistrationScanParams& p) const {
  const auto& loc = sc.loc;
  const std::string& bytes = p.bytes;
  std::string imageB64;
  std::optional<Reading> read;

  if (bytes.size() >= 4 && bytes.starts_with("%PDF")) {
    auto pages = pdf::pdfPageCount(bytes);
    if (!pages || *pages < 1) {
      const bool locked = !pages && passwordProtected(pages.error());
      log::Warn("ocr: registration PDF parse failed",
                {{"error", pages ? std::string("no pages") : pages.error().message}, {"passwordProtected", locked}});
      return failRegistration(loc.T(locked ? "ocr.err.pdf_password" : "ocr.err.bad_pdf"), p);
    }
    // The whole document must fit into what is left: with a cap of 100 and a usage of 98, two
    // pages pass and three are refused, before any paid call is made.
    if (*pages > p.cap - p.usage) {
      ocr->cmds.publish({.Type = "internal.ocr.cap_hit"});
      return failRegistration(loc.T("ocr.err.over_budget"), p);
    }
    read = untilAppEnds<Reading>(sc.ctx, [key = p.apiKey, bytes, n = int64_t(*pages)] {
      return Reading{
          regscan::callRegistrationPDF(key, bytes, "document_url", "", dataURL("application/pdf", base64Encode(bytes))),
          n};
    });
  } else {
    auto img = ai::prepareImage(bytes);
    if (!img) {
      log::Warn("ocr: registration image prepare failed", {{"error", img.error()}});
      return failRegistration(loc.T("ocr.err.bad_image"), p);
    }
    // Stays empty for a PDF, which is how the storing step below tells the two kinds apart.
    imageB64 = std::move(*img);
    read = untilAppEnds<Reading>(sc.ctx, [key = p.apiKey, url = dataURL("image/jpeg", imageB64)] {
      return Reading{regscan::callRegistrationWithDoc(key, "image_url", url, ""), 1};
    });
  }
  // No reading at all means the application is shutting down; a reading that failed is handled
  // next.
  if (!read) return failRegistration(loc.T("ocr.err.scan_failed"), p);
  if (!read->reg) {
    // The error texts quote the answer, which may hold the VIN or the plate:
    // only a DEBUG record keeps them.
    const std::string reason = regscan::redactedReason(read->reg.error().message);
    log::Debug("ocr: registration scan failure detail", {{"error", read->reg.error()}});
    log::Error("ocr: registration scan failed", {{"error", reason}});
    return failRegistration(loc.T("ocr.err.scan_failed") + ": " + reason, p);
  }
  regscan::VehicleRegistration reg = std::move(*read->reg);
  // Has to come before the request, the notices and the filled fields are derived, as they use the
  // cleaned canton and the warnings.
  regscan::validateRegistration(reg);

  // Charged only after a successful reading, with the PDF's page count or 1 for an image. A
  // failure to record it does not stop the scan.
  if (auto c = ai::consumeOCR(*p.usageSt, p.cap, read->pages, ocr->cmds.bus.get()); !c)
    log::Warn("ocr: failed to consume quota", {{"error", c.error()}});

  // Captures by value because the enrichment may outlive this function at shutdown. It completes
  // the request in place and returns the names it filled, which are added to the scan's own
  // further down.
  auto chain = untilAppEnds<Completed>(sc.ctx, [db = ocr->cmds.writer, key = p.apiKey, reg, outcomes = typenschein] {
    Completed out{.req = regscan::registrationToCarRequest(reg)};
    out.filled = refdata::enrichCarRequest(
        out.req, [&] { return refdata::enrichCarFromTypenschein(*db, &out.req, key, outcomes.get()); });
    return out;
  });
  if (!chain) return failRegistration(loc.T("ocr.err.scan_failed"), p);

  auto created = vehicles::insertCarRow(*ocr->cmds.writer, p.profileID, chain->req,
                                        {.defaultFuelConsumptionL100km = refdata::defaultFuelConsumptionL100km});
  if (!created) {
    log::Error("ocr: registration create failed", {{"error", created.error()}});
    return failRegistration(loc.T("ocr.err.car_create"), p);
  }
  const std::string carID = created->first;

  // Filing is optional and depends on a store and the profile's setting. The car already exists,
  // so a failure here costs only the stored copy.
  if (ocr->store && intake::ocrStoreSourceEnabled(*ocr->cmds.writer, p.profileID)) {
    if (!imageB64.empty()) {
      const std::string key = fmt::format("{}/{}.jpg", "vehicle-doc", carID);
      auto jpeg = base64Decode(imageB64);
      // The document row is inserted only after the file was stored, so it does not point at a
      // missing asset.
      Result<void> put = jpeg ? ocr->store->Put(key, *jpeg, "image/jpeg") : Result<void>(fail("decode prepared image"));
      if (!put) {
        log::Warn("§21: ausweis store put failed", {{"error", put.error()}, {"car", carID}});
      } else if (auto doc = documents::insertUserDocument(*ocr->cmds.writer, {.ID = newULID(),
                                                                       .ProfileID = p.profileID,
                                                                       .Kind = "ausweis",
                                                                       .Title = loc.T("documents.kind.ausweis"),
                                                                       .AssetKey = key,
                                                                       .CarIDs = {carID},
                                                                       .DocDate = chain->req.FirstRegistration});
                 !doc) {
        log::Warn("§21: ausweis document insert failed", {{"error", doc.error()}, {"car", carID}});
      }
    } else if (auto layer = pdf::extractPDFText(bytes); layer && layer->usable) {
      // For a PDF only its text is kept, under the car's ID, and no document row is written.
      const std::string key = fmt::format("{}/{}.md", "vehicle-doc", carID);
      if (auto put = ocr->store->Put(key, layer->text, "text/markdown"); !put)
        log::Warn("§21: ausweis text store put failed", {{"error", put.error()}, {"car", carID}});
    }
  }

  ocr->cmds.publish("car.created", carID);

  intake::RegistrationScanResult result{.CarID = carID};
  // The list is created even when there are no notices, whereas the filled names below are set
  // only when there are some.
  result.Scan.Notices.emplace();
  for (const auto& n : regscan::registrationNotices(reg)) {
    i18n::Data data;
    for (const auto& [k, v] : n.Data) data.emplace(k, v);
    result.Scan.Notices->push_back({n.Field, data.empty() ? loc.T(n.Key) : loc.Tf(n.Key, data)});
  }
  std::vector<std::string> filled = regscan::scanFilledFields(reg);
  filled.insert(filled.end(), chain->filled.begin(), chain->filled.end());
  if (!filled.empty()) result.Scan.Filled = std::move(filled);
  // Moved out last, since the storing step above still needed it.
  result.Scan.ImageB64 = std::move(imageB64);

  if (auto r = intake::finishScanJob(*ocr->cmds.writer, p.batchID, intake::encodeRegistrationScanResult(result)); !r)
    log::Warn("ocr: finish registration scan job failed", {{"error", r.error()}, {"batch", p.batchID}});
  ocr->cmds.publish({.Type = "ui.intake.scan", .BatchID = p.batchID, .SourceTabID = p.tabID});
}

}  // namespace movantra::features::regscan
