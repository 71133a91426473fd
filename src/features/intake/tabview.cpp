/*
 * Reads staged batches and scan jobs from the database and turns them into dialogs, element
 * patches and signals for one browser tab. RegisterIntakeLive binds the handlers to event types;
 * an event brings ids and the handler loads the rows anew, so a late or repeated event shows the
 * current state. A finished job goes through finalDialog, which picks one of the ScanDialogs
 * renderers, and its row is deleted once the dialog patch has succeeded. On connect,
 * resumeScansOnOpen first moves the jobs of the previous tab, then publishes the newest one as an
 * ordinary scan event.
 */
#include "features/intake/tabview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ai/ai.hpp"
#include "ai/gate.hpp"
#include "db/db.hpp"
#include "features/intake/dialog.hpp"
#include "features/intake/staging.hpp"
#include "features/intake/ocr_review.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"

namespace movantra::features::intake {
namespace {

i18n::Localizer localizerOf(const live::Stream& s) { return s.localizer(); }

const std::string& profileOf(live::Stream& s) { return s.tab().profileID; }

// What is left of the monthly page cap of the tab's profile.
int64_t remainingScans(const IntakeLiveDeps& deps, live::Stream& s) {
  // The usage is looked up through the stream's request when it has one, otherwise through the
  // profile id of the tab.
  std::unique_ptr<ai::UsageStore> usage;
  if (s.request()) usage = ai::usageStoreForRequest(*s.request(), *deps.reader);
  else usage = ai::profileUsageStore(*deps.reader, profileOf(s));
  // Usage above the cap counts as nothing left: 53 pages used of 50 gives 0, not -3.
  return std::max<int64_t>(0, ai::effectiveOCRCap(*usage) - ai::getMonthlyUsage(*usage));
}

web::Provider providerOf(live::Stream& s) {
  // Stands in when the stream has no request, so StateFromCtx always gets an object. Being static,
  // it also outlives the reference taken on the next line.
  static const http::Request bare;
  const auto& p = ai::StateFromCtx(s.request() ? *s.request() : bare).Provider;
  return web::Provider{p.ID, p.Name, p.CountryKey, p.FADPAdequate, p.NoteKey};
}

// A tab closed in the middle of a patch is normal and is dropped silently; other errors are
// reported with the message and attributes of the caller.
void reportPatch(const Result<void>& r, std::string_view message, log::Attrs attrs = {}) {
  if (!r && !live::isClientGone(r.error())) live::reportError(r.error(), message, std::move(attrs));
}

void openIntake(const IntakeLiveDeps& deps, live::Stream& s, const model::Event& ev) {
  auto batch = listStagedBatch(*deps.reader, profileOf(s), ev.CarID, ev.BatchID);
  if (!batch) {
    log::Error("sse: intake open load", {{"error", batch.error()}, {"batch", ev.BatchID}});
    return;
  }
  // An empty batch opens no dialog. It is not an error, so nothing is logged.
  if (batch->cards.empty()) return;
  auto [cards, ready] = buildIntakeCards(batch->cards);
  // The initializers run in the order written, so Total takes the size of cards before the last
  // one moves them away. Swapping the two could give a total of 0.
  IntakeModalData d{.CarID = ev.CarID,
                    .BatchID = ev.BatchID,
                    .Kind = batch->kind,
                    .Remaining = remainingScans(deps, s),
                    .Uploaded = ready,
                    .Total = int64_t(cards.size()),
                    .Cards = std::move(cards)};
  const auto loc = localizerOf(s);
  const auto provider = providerOf(s);
  auto html = web::render([&](web::Html& h) { IntakeModal(h, loc, d, &provider); });
  reportPatch(s.dialog(html), "sse: intake open patch failed");
}

void refreshIntake(const IntakeLiveDeps& deps, live::Stream& s, const model::Event& ev) {
  auto batch = listStagedBatch(*deps.reader, profileOf(s), ev.CarID, ev.BatchID);
  if (!batch) {
    log::Error("sse: intake card load", {{"error", batch.error()}, {"batch", ev.BatchID}});
    return;
  }
  // A discarded or swept batch changes nothing on screen.
  if (batch->cards.empty()) return;
  // The rail and the footer below are drawn from this one read, so the cards and the ready count
  // shown agree with each other.
  auto [cards, ready] = buildIntakeCards(batch->cards);
  const auto loc = localizerOf(s);
  auto rail = web::render([&](web::Html& h) { IntakeRail(h, loc, ev.CarID, ev.BatchID, cards); });
  // A failed rail patch is reported and the footer is still tried; the two patches do not depend
  // on each other.
  reportPatch(s.byID(rail), "sse: intake rail patch failed");
  auto footer = web::render([&](web::Html& h) {
    IntakeFooter(h, loc, {ev.CarID, ev.BatchID, batch->kind, ready, int64_t(cards.size())});
  });
  reportPatch(s.byID(footer), "sse: intake footer patch failed");
}

// The browser-side signal that tells the page a scan of this kind runs.
std::string_view busySignal(std::string_view kind) {
  // Invoices and booklets share one signal, so the end of either clears it. A kind not named here
  // gives an empty name, which makes setBusy do nothing.
  if (kind == "invoice" || kind == "booklet") return "_scanning";
  if (kind == "registration") return "_ausweisScan";
  return {};
}

void setBusy(live::Stream& s, std::string_view kind, bool on) {
  std::string_view name = busySignal(kind);
  if (name.empty()) return;
  // Doubled braces are literal ones in the format text: "_scanning" with on set gives
  // {"_scanning":true}.
  auto r = s.signals(fmt::format(R"({{"{}":{}}})", name, on ? "true" : "false"));
  reportPatch(r, "sse: scan busy signal patch failed", {{"signal", std::string(name)}, {"on", on}});
}

// The review, error or car form dialog of a finished job; nothing when it
// cannot be rendered (the reason is logged).
std::optional<web::TrustedHtml> finalDialog(const IntakeLiveDeps& deps, live::Stream& s, const ScanJob& job) {
  const auto& dialogs = deps.dialogs;
  // The kind decides how ResultJSON is decoded, so it has to be tested before the text is read. A
  // decode failure or an empty renderer gives nullopt, and renderScanUpdate then leaves the job
  // row in place.
  if (job.Kind == "booklet") {
    auto data = decodeBookletPreviewData(job.ResultJSON);
    if (!data) {
      log::Error("sse: booklet scan result decode failed", {{"error", data.error()}, {"batch", job.BatchID}});
      return std::nullopt;
    }
    return dialogs.booklet ? dialogs.booklet(s, *data) : std::nullopt;
  }
  if (job.Kind == "registration") {
    auto data = decodeRegistrationScanResult(job.ResultJSON);
    if (!data) {
      log::Error("sse: registration scan result decode failed", {{"error", data.error()}, {"batch", job.BatchID}});
      return std::nullopt;
    }
    // The stored result names the car by id, so the form is filled from the row as it is now and
    // not as it was when the scan ended.
    auto car = ledger::NewQueries(*deps.reader).GetCar(data->CarID);
    if (!car) {
      log::Error("sse: registration car reload failed", {{"error", car.error()}, {"car", data->CarID}});
      return std::nullopt;
    }
    // The form replaces a car form that is still open ("car-form-modal"),
    // as every dialog of the same id does.
    return dialogs.carForm ? dialogs.carForm(s, *car, data->Scan) : std::nullopt;
  }
  // Kinds other than booklet and registration end up here and are decoded as an invoice result.
  auto data = decodeInvoiceScanResult(job.ResultJSON);
  if (!data) {
    log::Error("sse: scan result decode failed", {{"error", data.error()}, {"batch", job.BatchID}});
    return std::nullopt;
  }
  // A single preview wins over a batch preview; with neither set there is nothing to show and the
  // job stays.
  if (data->single) return dialogs.single ? dialogs.single(s, *data->single) : std::nullopt;
  if (data->batch) return dialogs.batch ? dialogs.batch(s, *data->batch) : std::nullopt;
  return std::nullopt;
}

void forget(const IntakeLiveDeps& deps, std::string_view batchID) {
  // Without a writer the row stays and the job can be shown again. A failed delete has the same
  // effect, so its result is dropped.
  if (deps.writer) (void)deleteScanJob(*deps.writer, batchID);
}

}  // namespace

decltype(ScanDialogs::carForm) scannedCarForm(vehicles::CarFormSlots slots) {
  // The slots are moved into the closure, because the returned function runs long after this call
  // has ended.
  return [slots = std::move(slots)](live::Stream& s, const model::Car& car,
                                    const ScanContext& scan) -> std::optional<web::TrustedHtml> {
    // The form has its own context type, so the scan's fields are copied over. Missing lists of
    // notices or filled fields become empty ones.
    vehicles::ScanContext ctx;
    for (const auto& n : scan.Notices.value_or(std::vector<ScanNotice>{}))
      ctx.Notices.push_back({.Field = n.Field, .Message = n.Message});
    ctx.Filled = scan.Filled.value_or(std::vector<std::string>{});
    ctx.ImageB64 = scan.ImageB64;
    const auto loc = localizerOf(s);
    // The input holds pointers to car and ctx, which is enough because rendering ends before this
    // function returns.
    vehicles::CarFormInput in{.scanMode = true,
                              .car = &car,
                              .scan = &ctx,
                              .tab = "",
                              .referenceData = slots.referenceData && slots.referenceData(),
                              .aiReady = s.tab().ai.Enabled && s.tab().ai.KeyPresent};
    return web::render([&](web::Html& h) { vehicles::CarFormModal(h, loc, in, slots); });
  };
}

ScanDialogs scanDialogs(vehicles::CarFormSlots slots) {
  // Evaluated at each rendering and not when the dialogs are built, so the provider shown is that
  // of the stream being served.
  auto provider = [](live::Stream& s) {
    static const http::Request bare;
    return ai::StateFromCtx(s.request() ? *s.request() : bare).Provider;
  };
  ScanDialogs d;
  d.single = [provider](live::Stream& s, const OCRPreviewData& data) -> std::optional<web::TrustedHtml> {
    const auto loc = localizerOf(s);
    return web::render([&](web::Html& h) { intake::OCRPreviewModal(h, loc, provider(s), data); });
  };
  d.batch = [provider](live::Stream& s, const OCRBatchPreviewData& data) -> std::optional<web::TrustedHtml> {
    const auto loc = localizerOf(s);
    return web::render([&](web::Html& h) { intake::OCRBatchPreviewModal(h, loc, provider(s), data); });
  };
  d.booklet = [provider](live::Stream& s, const BookletPreviewData& data) -> std::optional<web::TrustedHtml> {
    const auto loc = localizerOf(s);
    return web::render([&](web::Html& h) { intake::BookletPreviewModal(h, loc, provider(s), data); });
  };
  d.error = [](live::Stream& s, const std::string& failure) -> std::optional<web::TrustedHtml> {
    const auto loc = localizerOf(s);
    return web::render([&](web::Html& h) { intake::OCRErrorModal(h, loc, failure); });
  };
  // The slots are moved, so this must remain their last use.
  d.carForm = scannedCarForm(std::move(slots));
  return d;
}

// Handles one of three states: running patches the progress, error and done open a dialog and then
// delete the row. Calling it again is harmless while a job runs, and after the deletion it finds
// no job and returns.
void renderScanUpdate(const IntakeLiveDeps& deps, live::Stream& s, std::string_view batchID) {
  if (!deps.reader) return;
  auto loaded = getScanJob(*deps.reader, profileOf(s), batchID);
  if (!loaded) {
    // A failed load is not worth a log line when the tab has already gone.
    if (!live::isClientGone(loaded.error()) && !s.gone())
      log::Error("sse: scan job load failed", {{"error", loaded.error()}, {"batch", std::string(batchID)}});
    return;
  }
  if (!*loaded) return;  // already shown, swept or never started
  const ScanJob& job = **loaded;
  const auto loc = localizerOf(s);

  if (job.Status == kScanRunning) {
    if (job.Kind == "invoice" || job.Kind == "booklet") {
      auto html = web::render([&](web::Html& h) { IntakeScanProgress(h, loc, job.Current, job.Total); });
      reportPatch(s.byID(html), "sse: scan progress patch failed");
    } else if (job.Kind == "registration") {
      // This kind has no page count to show, so its percentage signal is held at 100 while the job
      // runs.
      reportPatch(s.signals(R"({"_ausweispct":100})"), "sse: ausweis progress pin failed");
    }
    // Sent with every running update, so a reloaded page, which has lost its signals, gets the
    // busy state back.
    setBusy(s, job.Kind, true);
    return;
  }

  if (job.Status == kScanError) {
    // Returning before the row is touched keeps the failed job for a later attempt.
    if (!deps.dialogs.error) return;
    auto html = deps.dialogs.error(s, job.ErrKey);
    if (!html) return;
    // The order matters: the row is deleted only after the dialog went out. If the patch fails,
    // the busy signal and the row remain, and the next event or connect shows the error again.
    if (auto r = s.dialog(*html); !r) {
      reportPatch(r, "sse: scan error patch failed", {{"batch", job.BatchID}});
      return;
    }
    setBusy(s, job.Kind, false);
    forget(deps, job.BatchID);
    return;
  }

  if (job.Status != kScanDone) return;
  auto html = finalDialog(deps, s, job);
  // No dialog means that the result was not shown, so the intake dialog, the busy signal and the
  // row all stay as they are.
  if (!html) return;
  if (auto r = s.dialog(*html); !r) {
    reportPatch(r, "sse: scan preview patch failed", {{"batch", job.BatchID}});
    return;
  }
  // The batch is reviewed now: its intake dialog goes.
  reportPatch(s.remove("#intake-modal"), "sse: scan preview patch failed", {{"batch", job.BatchID}});
  // From here on the preview is out, so a failed patch of the signal is reported but does not stop
  // the deletion; keeping the row would open the same preview twice.
  setBusy(s, job.Kind, false);
  forget(deps, job.BatchID);
}

void RegisterIntakeLive(live::UICatalogue& catalogue, IntakeLiveDeps deps) {
  // The handlers outlive this call and share one constant copy of the dependencies through the
  // pointer.
  auto shared = std::make_shared<const IntakeLiveDeps>(std::move(deps));
  // The intake routes checked the role before they published; the tab's own
  // rows are all that is read.
  catalogue.add("ui.intake.open", [shared](live::Stream& s, const model::Event& ev) {
    if (!shared->reader || !s.may(ev.CarID, model::Access::Edit)) return;
    openIntake(*shared, s, ev);
  });
  catalogue.add("ui.intake.card", [shared](live::Stream& s, const model::Event& ev) {
    // Without the edit right on the event's car the event is ignored silently.
    if (!shared->reader || !s.may(ev.CarID, model::Access::Edit)) return;
    refreshIntake(*shared, s, ev);
  });
  catalogue.add("ui.intake.scan",
                [shared](live::Stream& s, const model::Event& ev) { renderScanUpdate(*shared, s, ev.BatchID); });
}

std::function<std::optional<std::string>(std::string_view, std::string_view)> latestScanBatchFn(
    std::shared_ptr<db::Pool> reader) {
  return [reader](std::string_view profileID, std::string_view tabID) -> std::optional<std::string> {
    // An empty tab id would not identify a tab, so the query is skipped.
    if (!reader || tabID.empty()) return std::nullopt;
    auto job = latestScanJobForTab(*reader, profileID, tabID);
    if (!job) {
      log::Error("sse: latest scan job load failed", {{"error", job.error()}});
      return std::nullopt;
    }
    // The outer result tells a failed query, the inner optional a tab without jobs; the caller
    // sees nullopt for both, but only the first is logged.
    if (!*job) return std::nullopt;
    return (*job)->BatchID;
  };
}

std::function<void(std::string_view, std::string_view, std::string_view)> takeOverScansFn(
    std::shared_ptr<db::Pool> writer) {
  return [writer](std::string_view profileID, std::string_view fromTab, std::string_view toTab) {
    if (!writer) return;
    auto moved = takeOverScanJobs(*writer, profileID, fromTab, toTab);
    // Most useful on reloads in the middle of a scan: a count of 0 is no failure and leaves no log
    // line.
    if (!moved) log::Error("sse: scan job take-over failed", {{"error", moved.error()}});
    else if (*moved > 0) log::Info("sse: scan jobs taken over by reloaded tab", {{"jobs", *moved}});
  };
}

live::StreamOpenedFn resumeScansOnOpen(std::shared_ptr<db::Pool> reader, std::shared_ptr<db::Pool> writer,
                                       std::shared_ptr<live::EventBus> bus) {
  return [latest = latestScanBatchFn(std::move(reader)), takeOver = takeOverScansFn(std::move(writer)),
          bus = std::move(bus)](std::string_view profileID, std::string_view tabID, std::string_view previousTabID) {
    // Must run before the lookup below. When tab B continues tab A, a job still filed under A
    // would not be found for B.
    if (!previousTabID.empty()) takeOver(profileID, previousTabID, tabID);
    if (!bus) return;
    if (auto batchID = latest(profileID, tabID)) {
      model::Event ev;
      ev.Type = "ui.intake.scan";
      ev.BatchID = *batchID;
      // Names the connecting tab as the source, so that the resumed state is meant for it.
      ev.SourceTabID = std::string(tabID);
      bus->Publish(ev);
    }
  };
}

}  // namespace movantra::features::intake
