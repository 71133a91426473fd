/*
 * Stages the files of an intake batch for a vehicle and answers the browser's requests about them.
 * A batch begins as placeholder rows, may grow by appended ones, and each upload fills one row
 * with its bytes, page count and thumbnail; rotation, crop and preview then work on the filled
 * rows. The handlers check the right to edit the vehicle first, then the input, and only then
 * touch the staging table. Opening, adding, uploading and transforming end with an event to the
 * asking tab that carries ids and no content, so the rows have to be written before it is
 * published.
 */
#include "features/intake/intake.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "core/base64.hpp"
#include "core/jsonread.hpp"
#include "db/db.hpp"
#include "features/intake/transform.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "http/multipart.hpp"
#include "i18n/i18n.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "pdf/pdf.hpp"
#include "settings/settings.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::intake {
namespace {

// Go's Atoi: optional sign and decimal digits; anything else gives 0.
int64_t slotOf(std::string_view s) {
  // from_chars reads a minus sign but stops at a plus, so a leading plus goes first: "+7" gives 7.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be consumed: "7a" parses as 7 but stops before the "a" and gives 0. A
  // number beyond 64 bits gives 0 as well.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

void text(http::ResponseWriter& w, int status, std::string_view body) { http::plainText(w, status, body); }
void textKey(http::ResponseWriter& w, const http::Request& req, int status, std::string_view key) {
  http::plainText(w, status, i18n::T(req, key));
}

constexpr std::string_view kSaveFailed = "Speichern fehlgeschlagen";
constexpr std::string_view kMissingBatch = "Fehlende Batch-Kennung";

// Reading documents with the language model is on: ai_enabled and the
// feature's own switch, each "true" when unset.
bool aiFeatureOn(db::Conn& db, std::string_view profileID, std::string_view featureKey) {
  // The comparison is with the exact text "true", so any other stored value turns the feature off.
  settings::Store st(db, profileID);
  return st.GetWithDefault("ai_enabled", "true") == "true" && st.GetWithDefault(featureKey, "true") == "true";
}

// The announcement of OpenIntake and AddToIntake.
struct Announcement {
  // tabId becomes the SourceTabID of the published events. kind is kept as sent; OpenIntake
  // narrows it, and AddToIntake uses the stored batch's kind instead.
  std::string tabId, batchId, kind;
  std::vector<StagedPlaceholder> files;
};

// Gives nothing for malformed JSON, a wrongly typed field, no files, no tab or an invalid batch
// id, so that callers have a single refusal to answer. A missing or null field keeps its default
// and is judged by the last check.
std::optional<Announcement> readAnnouncement(const http::Request& req) {
  auto j = readJSON(req.body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Announcement a;
  try {
    if (j.contains("tabId") && !j["tabId"].is_null()) a.tabId = j["tabId"].get<std::string>();
    if (j.contains("batchId") && !j["batchId"].is_null()) a.batchId = j["batchId"].get<std::string>();
    if (j.contains("kind") && !j["kind"].is_null()) a.kind = j["kind"].get<std::string>();
    if (j.contains("files") && !j["files"].is_null()) {
      // A scalar iterates as one element, so "files": 5 fails the object check below instead of
      // passing as an empty list.
      for (const auto& f : j["files"]) {
        if (!f.is_object()) return std::nullopt;
        StagedPlaceholder p;
        if (f.contains("slot") && !f["slot"].is_null()) p.Slot = f["slot"].get<int64_t>();
        if (f.contains("name") && !f["name"].is_null()) p.Filename = f["name"].get<std::string>();
        if (f.contains("type") && !f["type"].is_null()) p.ContentType = f["type"].get<std::string>();
        a.files.push_back(std::move(p));
      }
    }
  } catch (const nlohmann::json::exception&) {
    // get throws when a field has another type, such as a number for "name"; the whole
    // announcement is then refused, not just that file.
    return std::nullopt;
  }
  if (a.tabId.empty() || a.files.empty() || !validBatchID(a.batchId)) return std::nullopt;
  return a;
}

// A number, or a number written inside a JSON string; anything else keeps
// the previous value.
void flexFloat(std::string_view raw, double& out) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  // Raw JSON text comes in with its quotes, which are stripped: both 90 and "90" give 90, while
  // "90deg" or an empty text leaves out untouched.
  double v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (!raw.empty() && ec == std::errc() && end == raw.data() + raw.size()) out = v;
}

std::string fourDecimals(double v) { return fmt::format("{:.4f}", v); }

}  // namespace

// Plain ASCII ranges are compared, so the result does not depend on a locale and the bytes of a
// UTF-8 letter such as "ä" are refused.
bool validBatchID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The length is tested before each comparison because substr throws when its start lies past the
// end. WebP is recognised by two marks, since bytes 4 to 7 between them hold the file's size.
bool isSupportedImageMagic(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return true;
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return true;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return true;
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return true;
  return false;
}

std::string_view sniffKind(std::string_view bytes) {
  if (bytes.starts_with("%PDF")) return "pdf";
  if (isSupportedImageMagic(bytes)) return "image";
  return "";
}

// The typed error is not the sole sign: an error that merely mentions "password" in its message
// counts too. The search is case-sensitive.
bool needsPassword(const Error& err) {
  return err.is(pdf::kPasswordRequired) || err.message.find("password") != std::string::npos;
}

// A PDF that cannot be counted, or counts no pages, comes back with an empty kind and supported
// false. locked is set just when counting failed for want of a password, so that a caller can tell
// that case from a damaged file.
Sniffed sniffUpload(std::string_view bytes) {
  const std::string_view kind = sniffKind(bytes);
  if (kind == "pdf") {
    auto n = pdf::pdfPageCount(bytes);
    if (n && *n >= 1) return {"pdf", *n, true};
    Sniffed out;
    out.locked = !n && needsPassword(n.error());
    return out;
  }
  if (kind == "image") return {"image", 1, true};
  return {};
}

// Decoding and resizing get the same limit of 300. An error in either the decoding or the encoding
// is handed to the caller, who decides whether a missing thumbnail matters.
Result<std::string> smallThumb(std::string_view bytes) {
  auto img = MOVANTRA_TRY(image::decodeUpload(bytes, 300));
  auto jpeg = MOVANTRA_TRY(image::encodeJPEG(image::resizeImageMax(img, 300), 74));
  return base64Encode(jpeg);
}

std::string clampedThumbAspect(std::string_view thumb) {
  if (thumb.empty()) return "";
  auto bytes = base64Decode(thumb);
  if (!bytes) return "";
  // Reading the header is enough for the size, so no pixels are decoded for each card drawn.
  auto size = image::headerSize(*bytes);
  if (!size || size->width <= 0 || size->height <= 0) return "";
  // The cast keeps the division from being an integer one. A 200 by 300 thumbnail gives 0.6667,
  // below 70/99, and becomes "0.7071"; a 300 by 200 one gives 1.5 and becomes "1.0000".
  double a = std::clamp(double(size->width) / size->height, 70.0 / 99.0, 1.0);
  return fourDecimals(a);
}

std::pair<std::vector<IntakeCardData>, int> buildIntakeCards(const std::vector<StagedCard>& slots) {
  std::vector<IntakeCardData> cards;
  int ready = 0;
  for (const auto& s : slots) {
    std::string lower = s.Filename;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    IntakeCardData c;
    c.Slot = s.Slot;
    c.Name = s.Filename;
    // The name is a second sign of a PDF, for files announced without a content type; it was
    // lower-cased above so that "SCAN.PDF" counts.
    c.PDF = s.ContentType == "application/pdf" || lower.ends_with(".pdf");
    c.Ready = s.Ready;
    c.Thumb = s.Thumb;
    c.Angle = s.Angle;
    c.Crop = s.Crop;
    // A card counts as edited when it has any rotation or a crop, whether or not its thumbnail
    // could be redrawn.
    c.Edited = s.Angle != 0 || !s.Crop.empty();
    c.Aspect = clampedThumbAspect(s.Thumb);
    if (s.Ready) ++ready;
    cards.push_back(std::move(c));
  }
  return {std::move(cards), ready};
}

// Callers must return at once when the flag is false, because the response is already written.
// Without a database writer the role stays empty, which answers 404 like a profile without a role.
std::pair<std::string, bool> OCRHandler::requireCarEdit(http::ResponseWriter& w, const http::Request& req,
                                                        std::string_view carID) const {
  std::string profile = ledger::actingProfile(cmds.profileOf, req);
  std::string role = cmds.writer ? ledger::carRole(*cmds.writer, profile, carID) : std::string();
  if (role == "owner" || role == "editor") return {profile, true};
  if (role.empty()) text(w, 404, "Not found");
  else text(w, 403, "Forbidden");
  return {profile, false};
}

void OCRHandler::OpenIntake(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  // Without reading documents a batch could never be scanned: refuse it
  // before any placeholder is stored.
  if (!aiFeatureOn(*cmds.writer, profile, "ai_ocr")) return textKey(w, req, 403, "ocr.err.ai_disabled");
  auto a = readAnnouncement(req);
  if (!a) return textKey(w, req, 400, "err.bad_request");
  // Every kind other than "booklet", an empty one included, is stored as "invoice".
  std::string kind = a->kind == "booklet" ? "booklet" : "invoice";
  if (auto r = insertPlaceholders(*cmds.writer, profile, carID, a->batchId, kind, a->files); !r) {
    log::Error("intake: placeholders failed", {{"error", r.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  // Published after the placeholders are stored: the event names the batch, and whoever renders
  // the dialog finds its cards in the table.
  model::Event ev;
  ev.Type = "ui.intake.open";
  ev.CarID = carID;
  ev.BatchID = a->batchId;
  ev.SourceTabID = a->tabId;
  cmds.publish(std::move(ev));
  w.writeHeader(204);
}

void OCRHandler::AddToIntake(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  auto a = readAnnouncement(req);
  if (!a) return textKey(w, req, 400, "err.bad_request");
  // The stored batch supplies the row count, the highest slot and the kind; what the request says
  // about kind and slots is not used when appending.
  auto info = stagedBatchInfo(*cmds.writer, profile, carID, a->batchId);
  if (!info) {
    log::Error("intake: batch info failed", {{"error", info.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  if (info->rows == 0) return textKey(w, req, 409, "err.batch_not_open");
  // With 98 rows and 5 new files, min(5, 100 - 98) accepts the first 2 and drops the rest. A full
  // batch gives 0 and is refused below.
  int64_t accepted = std::min(int64_t(a->files.size()), kMaxBatchRows - info->rows);
  if (accepted <= 0) return text(w, 413, "Zu viele Dateien");
  std::vector<StagedPlaceholder> added;
  for (int64_t i = 0; i < accepted; ++i) {
    StagedPlaceholder p = a->files[std::size_t(i)];
    // New slots follow the highest one in use, not the row count: with a highest slot of 4, two
    // files get 5 and 6.
    p.Slot = info->highestSlot + 1 + i;
    added.push_back(std::move(p));
  }
  if (auto r = insertPlaceholders(*cmds.writer, profile, carID, a->batchId, info->kind, added); !r) {
    log::Error("intake: append failed", {{"error", r.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  model::Event ev;
  ev.Type = "ui.intake.card";
  ev.CarID = carID;
  ev.BatchID = a->batchId;
  ev.SourceTabID = a->tabId;
  cmds.publish(std::move(ev));
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  // The browser needs both numbers: accepted says how many of its files may be uploaded, in their
  // announced order, and startSlot where the first of them belongs.
  w.write(nlohmann::json{{"startSlot", info->highestSlot + 1}, {"accepted", accepted}}.dump());
}

void OCRHandler::UploadStage(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  if (!aiFeatureOn(*cmds.writer, profile, "ai_ocr")) return text(w, 403, "KI deaktiviert");
  const std::string tab = web::queryParam(req.rawQuery, "tab"), batch = web::queryParam(req.rawQuery, "batch");
  if (tab.empty() || !validBatchID(batch)) return text(w, 400, kMissingBatch);
  const int64_t slot = slotOf(web::queryParam(req.rawQuery, "slot"));

  // The deadlines and the progress counter have to be in place before readMultipartForm below
  // takes in the body, or the transfer would run without them.
  http::armUploadDeadlines(w);
  // The callback owns copies of the commands and ids. Its event names tab, batch and slot, which
  // is what a percentage needs to reach its card.
  http::uploadCounter(
      req, w,
      [cmds = cmds, tab, batch, slot](int pct) {
        cmds.publish({.Type = "ui.upload.progress", .BatchID = batch, .Slot = slot, .Pct = pct, .SourceTabID = tab});
      },
      uploadChunkDeadline);

  auto form = http::readMultipartForm(req, kMaxUploadBytes);
  if (!form) return textKey(w, req, 413, "err.file_too_large_or_invalid");
  // A plain form field called "file" without a file name does not count as an upload.
  auto part = std::find_if(form->begin(), form->end(),
                           [](const http::FormPart& p) { return p.name == "file" && p.filename; });
  if (part == form->end()) return textKey(w, req, 400, "err.no_file_received");
  // The limit given to the form reader governs the memory for the body, so the file's own size is
  // checked here: 26,214,400 bytes pass, one more is refused.
  if (part->value.size() > kMaxUploadBytes) return textKey(w, req, 413, "err.file_exceeds_limit");
  std::string bytes = std::move(part->value);
  // Taken before form->clear(), which destroys the part that the iterator points to.
  const std::string contentType = part->contentType;
  form->clear();

  // The slot first: reading the file costs far more than this look-up.
  auto staged = slotStaged(*cmds.writer, profile, carID, batch, slot);
  // Two levels: a failed query answers 500, while a query that worked but found no such slot
  // answers 409.
  if (!staged) {
    log::Error("intake: stage failed", {{"error", staged.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  if (!*staged) return textKey(w, req, 409, "err.batch_not_open");
  // The first bytes decide what the file is. The content type sent by the browser is stored with
  // it but plays no part in this choice.
  const std::string_view kind = sniffKind(bytes);
  if (kind.empty()) return textKey(w, req, 415, "err.unsupported_filetype");
  int pages = 1;
  std::string thumb;
  if (kind == "pdf") {
    // A damaged file can keep the reader busy for long: counting its pages
    // and drawing the first one share one budget. Pages not counted in
    // time make it a PDF whose pages cannot be counted; a first page not
    // drawn in time leaves the card with the PDF sign.
    auto read = pdf::pdfPagesAndFirstPageWithin(bytes, thumbBudget);
    if (!read.pages) {
      if (read.pages.error().is(pdf::kOverBudget)) {
        log::Warn("intake: pdf page count over its budget", {{"carID", carID}, {"slot", slot}});
        return textKey(w, req, 415, "err.unsupported_filetype");
      }
      if (needsPassword(read.pages.error())) return textKey(w, req, 415, "ocr.err.pdf_password");
      return textKey(w, req, 415, "err.unsupported_filetype");
    }
    if (*read.pages < 1) return textKey(w, req, 415, "err.unsupported_filetype");
    pages = *read.pages;
    // From here on the upload succeeds with or without a picture; a failed first page is logged
    // and thumb stays empty.
    if (read.first) thumb = std::move(*read.first);
    else if (read.first.error().is(pdf::kOverBudget))
      log::Warn("intake: pdf thumbnail over its budget", {{"carID", carID}, {"slot", slot}});
    else
      log::Warn("intake: pdf thumbnail failed", {{"error", read.first.error()}, {"carID", carID}, {"slot", slot}});
  } else if (auto t = smallThumb(bytes)) {
    thumb = std::move(*t);
  }
  // The slot is tested again by the write, since the batch may have been cancelled while the file
  // was being read; false then answers 409 and no event goes out.
  auto filled = fillStaged(*cmds.writer, profile, carID, batch, slot, pages, contentType, thumb, bytes);
  if (!filled) {
    log::Error("intake: stage failed", {{"error", filled.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  if (!*filled) return textKey(w, req, 409, "err.batch_not_open");
  model::Event ev;
  ev.Type = "ui.intake.card";
  ev.CarID = carID;
  ev.BatchID = batch;
  ev.SourceTabID = tab;
  cmds.publish(std::move(ev));
  w.writeHeader(204);
}

void OCRHandler::SetTransform(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  const std::string batch = web::queryParam(req.rawQuery, "batch");
  if (!validBatchID(batch)) return text(w, 400, kMissingBatch);
  auto sig = web::ReadSignals(req);
  if (!sig) return textKey(w, req, 400, "err.bad_request");
  int64_t editSlot = 0;
  std::string editCrop, tabId;
  if (auto r = sig->read({{"editSlot", &editSlot}, {"editCrop", &editCrop}, {"tabId", &tabId}}); !r)
    return textKey(w, req, 400, "err.bad_request");
  double editAngle = 0;
  // Read as raw JSON so that a number and a number in quotes both work; an unreadable angle stays
  // 0.
  flexFloat(sig->json("editAngle"), editAngle);

  // Angle and crop are normalised once, so the thumbnail and the stored values come from the same
  // numbers.
  const double angle = clampAngle(editAngle);
  const std::string crop = sanitizeCrop(editCrop);
  std::string thumb;
  // The new thumbnail is drawn from the stored upload, not from the previous thumbnail, so
  // repeated edits do not add up. For a PDF or a failed transform it stays empty, and the angle
  // and crop are saved all the same.
  if (auto s = getStagedSlot(*cmds.writer, profile, carID, batch, editSlot); s.found && !s.bytes.starts_with("%PDF")) {
    if (auto t = applyTransform(s.bytes, crop, angle))
      if (auto small = smallThumb(*t)) thumb = std::move(*small);
  }
  auto changed = intake::setTransform(*cmds.writer, profile, carID, batch, editSlot, angle, crop, thumb);
  if (!changed) {
    log::Warn("intake: set transform failed", {{"error", changed.error()}, {"carID", carID}});
    return text(w, 500, kSaveFailed);
  }
  if (!*changed) return textKey(w, req, 404, "err.not_found");
  // Without a tab id the change is saved but nobody is told to redraw the card.
  if (!tabId.empty()) cmds.publish({.Type = "ui.intake.card", .CarID = carID, .BatchID = batch, .SourceTabID = tabId});
  w.writeHeader(204);
}

void OCRHandler::PreviewStaged(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  const std::string batch = web::queryParam(req.rawQuery, "batch");
  if (!batch.empty() && !validBatchID(batch)) return textKey(w, req, 400, "err.bad_request");
  auto s = getStagedSlot(*cmds.writer, profile, carID, batch, slotOf(web::queryParam(req.rawQuery, "slot")));
  if (!s.found) return textKey(w, req, 404, "err.not_found");
  if (s.bytes.starts_with("%PDF")) return text(w, 415, "Kein Bild");
  std::string bytes = std::move(s.bytes);
  // "t=1" asks for the picture with its saved crop and rotation; otherwise the upload is shown as
  // it came. If the transform fails, the untransformed picture is served.
  if (web::queryParam(req.rawQuery, "t") == "1") {
    if (auto t = applyTransform(bytes, s.crop, s.angle)) bytes = std::move(*t);
  }
  auto img = image::decodeUpload(bytes, 1400);
  // A busy decoder is a passing state, so it answers 503 with a retry after 5 seconds, apart from
  // the 415 for a picture that cannot be decoded.
  if (!img && img.error().is(image::kDecodeBusy)) {
    w.header().set("Retry-After", "5");
    return textKey(w, req, 503, "photos.err.busy");
  }
  if (!img) return text(w, 415, "Dekodierung fehlgeschlagen");
  // Encoded before the status is written, so that a failure can still answer 500.
  auto jpeg = image::encodeJPEG(image::resizeImageMax(*img, 1400), 85);
  w.header().set("Content-Type", "image/jpeg");
  // The same address gives another picture after each edit, so a cached copy would show the old
  // crop.
  w.header().set("Cache-Control", "no-store");
  if (!jpeg) {
    log::Warn("intake: preview encode failed", {{"error", jpeg.error()}, {"carID", carID}});
    return w.writeHeader(500);
  }
  w.writeHeader(200);
  w.write(*jpeg);
}

void OCRHandler::CancelIntake(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profile, allowed] = requireCarEdit(w, req, carID);
  if (!allowed) return;
  const std::string batch = web::queryParam(req.rawQuery, "batch");
  if (!batch.empty() && !validBatchID(batch)) return text(w, 400, kMissingBatch);
  // A failed deletion is logged and the dialog closes anyway. Without a batch id there is nothing
  // to delete and the request just closes it.
  if (!batch.empty()) {
    if (auto r = deleteStagedBatch(*cmds.writer, profile, carID, batch); !r)
      log::Warn("intake: cancel cleanup failed", {{"error", r.error()}, {"carID", carID}});
  }
  web::SSE sse(w);
  (void)sse.remove_elements("#intake-modal");
}

}  // namespace movantra::features::intake
