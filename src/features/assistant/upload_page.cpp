// The assistant upload page and its submit handler.
#include "features/assistant/upload_page.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "auth/pages.hpp"
#include "core/goquote.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "features/documents/store.hpp"
#include "features/intake/scan.hpp"
#include "features/intake/staging.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "http/download.hpp"
#include "http/multipart.hpp"
#include "http/upload.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "web/html.hpp"

namespace movantra::features::assistant {
namespace {

// What a form may carry beside the file: boundaries, headers, the kind.
constexpr std::int64_t kUploadFormOverhead = 64 << 10;

// The kinds an upload may carry, by name; only invoice is read.
const std::map<std::string, std::string, std::less<>>& mcpDocumentKinds() {
  // Built once, on the first call, and kept for the life of the program, so callers may hold on to
  // the reference. The map sorts by name, which fixes the order of the names in the error text of
  // ParseMCPDocumentKind and of the options in renderMCPUpload. A new kind also needs a
  // "documents.kind.<name>" text, because the form and RetainDocument build that key from the
  // name.
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"invoice", "invoice"},   {"ausweis", "ausweis"},   {"insurance", "insurance"}, {"licence", "licence"},
      {"contract", "contract"}, {"warranty", "warranty"}, {"vignette", "vignette"},   {"other", "other"},
  };
  return kinds;
}

std::string lowerTrim(std::string_view s) {
  std::string out(trimSpace(s));
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string mediaType(std::string_view contentType) {
  // Without a ";" find yields npos and substr keeps the whole text. "Image/PNG; name=x" becomes
  // "image/png".
  return lowerTrim(contentType.substr(0, contentType.find(';')));
}

}  // namespace

Result<std::string> ParseMCPDocumentKind(std::string_view text) {
  std::string k = lowerTrim(text);
  // A blank kind means invoice, so a form sent without the field still goes to the scanner.
  if (k.empty()) return std::string("invoice");
  const auto& kinds = mcpDocumentKinds();
  if (auto it = kinds.find(k); it != kinds.end()) return it->second;
  std::string names;
  // The separator goes before each name but the first, giving "ausweis, contract, insurance, ..."
  // in map order. The message quotes the text as it came in, before trimming and lowering.
  for (const auto& [name, kind] : kinds) names += (names.empty() ? "" : ", ") + name;
  return fail("unknown document kind {}; use one of: {}", goQuote(text), names);
}

bool mcpUploadAccepts(std::string_view contentType) {
  static constexpr std::string_view accepted[] = {"image/jpeg", "image/jpg",  "image/png",
                                                  "image/heic", "image/heif", "application/pdf"};
  std::string t = mediaType(contentType);
  // The whole type has to match, so a longer type that merely starts with an accepted one is
  // refused, and so is an empty one.
  return std::find(std::begin(accepted), std::end(accepted), t) != std::end(accepted);
}

// Checks size, type and edit right itself, so it does not rely on the caller having done so. These
// refusals all come before the first write. After them the order is blob, row, then the blobs of
// replaced documents.
Result<void> RetainDocument(db::Pool& db, db::assets::Store& store, std::string_view profileID,
                            std::string_view carID, const RetainInput& in, const i18n::Localizer& loc) {
  if (in.Bytes.empty()) return fail("the upload was empty");
  // The 20 in the message is 20,971,520 / 1,048,576 and has to change together with
  // kMCPUploadMaxBytes. A file of exactly that size passes.
  if (in.Bytes.size() > kMCPUploadMaxBytes) return fail("the file is over {} MB", 20);
  if (!mcpUploadAccepts(in.ContentType))
    return fail("unsupported content type {}; send a JPEG, PNG, HEIC or PDF", goQuote(in.ContentType));
  // Lacking the edit right is answered as if the car were not in the garage, so the reply does not
  // reveal that the id exists.
  if (!model::roleAllows(ledger::carRole(db, profileID, carID), model::Access::Edit))
    return fail("no car with id {} in this garage", goQuote(carID));
  const std::string id = newULID();
  // Only a PDF gets its own extension. PNG and HEIC files are keyed as ".jpg" too, so the key does
  // not tell the type; that is handed to the store beside the bytes.
  const bool pdf = lowerTrim(in.ContentType).find("pdf") != std::string::npos;
  const std::string key = fmt::format("{}/{}.{}", "vehicle-doc", id, pdf ? "pdf" : "jpg");
  // The blob is stored before the row is written, so a failed Put leaves no row pointing at a
  // missing blob.
  if (auto put = store.Put(key, in.Bytes, in.ContentType); !put) {
    log::Error("§117: store an assistant upload", {{"error", put.error()}, {"car", carID}});
    return fail("the document could not be stored");
  }
  // A title of blanks counts as none: for the kind "licence" the text of "documents.kind.licence"
  // is used. A given title is kept as typed, without trimming.
  std::string title = trimSpace(in.Title).empty() ? loc.T("documents.kind." + in.Kind) : in.Title;
  // An ausweis replaces the car's older ones in the same write; their blobs go after it.
  auto removed = documents::insertUserDocument(db, {.ID = id,
                                                    .ProfileID = std::string(profileID),
                                                    .Kind = in.Kind,
                                                    .Title = title,
                                                    .AssetKey = key,
                                                    .CarIDs = {std::string(carID)},
                                                    .PruneSupersededAusweis = in.Kind == "ausweis"});
  if (!removed) {
    log::Error("§117: file an assistant upload", {{"error", removed.error()}, {"car", carID}});
    return fail("the document could not be filed");
  }
  // The insert hands back the documents it removed. Deleting their blobs earlier would leave the
  // old rows pointing at nothing if the insert failed. A failed delete does not fail the call,
  // because the new document is already filed by now.
  for (const auto& old : *removed)
    for (const auto& k : documents::documentBlobKeys(old))
      if (auto d = store.Delete(k); !d)
        log::Warn("§117: delete superseded ausweis blob failed", {{"error", d.error()}, {"key", k}});
  return ok();
}

void MCPUploadHandler::MCPUploadPage(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  // requireCarEdit is given the response writer; when it refuses, nothing more is written here.
  if (!ocr->requireCarEdit(w, req, carID).second) return;
  renderMCPUpload(w, req, carID, "", "");
}

void MCPUploadHandler::MCPUploadSubmit(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  // The edit right is settled before any of the body is read.
  auto [profile, allowed] = ocr->requireCarEdit(w, req, carID);
  if (!allowed) return;
  const auto& loc = i18n::FromCtx(req);
  auto showError = [&](const std::string& text) { renderMCPUpload(w, req, carID, "", text); };

  http::armUploadDeadlines(w);
  // A body that already declares more than a full file and its form is
  // refused before a byte of it is read.
  if (http::declaredLength(req) > std::int64_t(kMCPUploadMaxBytes) + kUploadFormOverhead)
    return showError(loc.T("mcp.upload.err.too_large"));
  // The declared length is only what the client states, and up to 20,971,520 + 65,536 = 21,037,056
  // bytes get past the test above. The reader is therefore given the limit too, and the file's own
  // size is tested again below.
  auto parts = http::readMultipartForm(req, kMCPUploadMaxBytes);
  if (!parts) return showError(loc.T("mcp.upload.err.too_large"));
  // Points into parts, which must stay alive and unchanged for as long as file is used.
  const http::FormPart* file = nullptr;
  std::string kindText, title;
  for (const auto& p : *parts) {
    // The file field is named "invoice" whatever kind is chosen. The first such file wins, whereas
    // a repeated kind or title takes the last value. A part is taken as the file only if it has a
    // filename, which is why *file->filename can be read further down.
    if (p.name == "invoice" && p.filename && !file) file = &p;
    else if (p.name == "kind" && !p.filename) kindText = p.value;
    else if (p.name == "title" && !p.filename) title = p.value;
  }
  if (!file || file->value.empty()) return showError(loc.T("mcp.upload.err.no_file"));
  if (file->value.size() > kMCPUploadMaxBytes) return showError(loc.T("mcp.upload.err.too_large"));
  // The part's own type must be one we take, and so must its bytes: a file
  // that only claims to be an image is refused.
  const std::string sniffed = mediaType(http::sniffContentType(file->value));
  // Both types must be accepted, but they need not agree: a part declared as image/jpeg whose
  // bytes are a PNG passes. From here on the sniffed type, image/png, is the one that is kept.
  if (!mcpUploadAccepts(file->contentType) || !mcpUploadAccepts(sniffed))
    return showError(loc.T("mcp.upload.err.type"));
  auto kind = ParseMCPDocumentKind(kindText);
  if (!kind) return showError(kind.error().message);

  if (*kind == "invoice") {
    // Each upload gets its own batch id, so the batch holds just this file and startMCPScan can
    // find it by that id.
    const std::string batch = newULID();
    // The file name is kept as a label only; it never names a path.
    if (auto staged = intake::putStaged(*ocr->cmds.writer, profile, carID, batch, *file->filename, sniffed, 1, file->value);
        !staged) {
      log::Error("§117: could not stage an assistant upload", {{"error", staged.error()}, {"car", carID}});
      return showError(loc.T("mcp.upload.err.failed"));
    }
    // Must follow the staging, because startMCPScan lists the batch's files and gives up when
    // there are none.
    if (auto started = startMCPScan(req, profile, carID, batch); !started) return showError(started.error().message);
    return renderMCPUpload(w, req, carID, loc.T("mcp.upload.received"), "", loc.T("mcp.upload.scanning"));
  }
  if (auto filed = RetainDocument(*ocr->cmds.writer, *ocr->store, profile, carID,
                                  {.Kind = *kind, .Title = title, .ContentType = sniffed, .Bytes = file->value}, loc);
      !filed)
    return showError(filed.error().message);
  // Announced only once the document is filed. The invoice branch has returned before this point.
  ocr->cmds.publish("car.updated", carID);
  // A filed document is not read: the notice says where it went, and that
  // there is no scan result to ask the assistant for.
  renderMCPUpload(w, req, carID, loc.T(*kind == "ausweis" ? "mcp.upload.filed" : "mcp.upload.filed_doc"), "",
                  loc.T("mcp.upload.filed_no_scan"));
}

// Returns as soon as the worker is started, so success means that the scan has begun, not that the
// invoice was read. The outcome is found through the job recorded under the batch id.
Result<void> MCPUploadHandler::startMCPScan(http::Request& req, std::string_view profileID, std::string_view carID,
                                            std::string_view batchID) const {
  const auto& loc = i18n::FromCtx(req);
  db::Pool& db = *ocr->cmds.writer;
  intake::ScanJob job{.BatchID = std::string(batchID),
                      .ProfileID = std::string(profileID),
                      .CarID = std::string(carID),
                      .Kind = "invoice"};
  // A refusal stays visible to check_invoice_scan as a failed job.
  auto refuse = [&](const std::string& failure) -> Result<void> {
    // The job is started first so that there is one to mark as failed. Trouble with this
    // bookkeeping is logged, and the caller still gets the refusal itself.
    if (auto r = intake::startScanJob(db, job); !r)
      log::Error("§117: record a refused assistant scan", {{"error", r.error()}, {"batch", batchID}});
    else if (auto f = intake::failScanJob(db, batchID, failure); !f)
      log::Warn("§117: fail a refused assistant scan", {{"error", f.error()}, {"batch", batchID}});
    return fail("{}", failure);
  };
  auto gate = intake::scanGateValues(req, ocr->cmds, "ai_ocr");
  if (!gate.failure.empty()) return refuse(gate.failure);
  auto staged = intake::listStagedFiles(db, profileID, carID, batchID);
  // This exit does not go through refuse, so no job is recorded for it.
  if (!staged || staged->empty()) return fail("{}", loc.T("ocr.err.no_files"));
  int64_t pages = 0;
  // A file without a page count is charged as one page: counts of 0 and 3 add up to 4.
  for (const auto& f : *staged) pages += std::max<int64_t>(1, f.PageCount);
  // Compares with what is left of the cap. With a cap of 100 and a usage of 97, three pages pass
  // and four are refused.
  if (pages > gate.cap - gate.usage) {
    ocr->cmds.publish({.Type = "internal.ocr.cap_hit"});
    return refuse(loc.T("ocr.err.over_budget"));
  }
  // Read here because the file list is moved into the scan parameters below.
  job.Total = int64_t(staged->size());
  // Recorded before the worker starts, so a scan does not run without a job that
  // check_invoice_scan can look up.
  if (auto r = intake::startScanJob(db, job); !r) {
    log::Error("§117: record an assistant scan", {{"error", r.error()}, {"batch", batchID}});
    return fail("{}", loc.T("ocr.err.scan_failed"));
  }
  intake::ScanParams p{.profileID = std::string(profileID),
                       .carID = std::string(carID),
                       .batchID = std::string(batchID),
                       .sourceBatchID = std::string(batchID),
                       .tabID = "",
                       .apiKey = gate.apiKey,
                       .usageSt = gate.usageSt,
                       .usage = gate.usage,
                       .cap = gate.cap,
                       .staged = std::move(*staged)};
  // Claimed before the worker starts, not inside it, which leaves no gap in which the scan is
  // handed over but the batch unclaimed. The closure shares ownership, so the claim outlives this
  // call.
  auto claim = std::make_shared<intake::ScanClaim>(ocr->scanInflight->claim(batchID));
  // The request may be over long before the scan is, so the closure holds values and no
  // references. The scan context is made from req here, while req still exists. The claim is
  // released after runInvoiceScan returns.
  ocr->workers->start([sc = intake::detachedScanCtx(ocr->appCtx, req), cmds = ocr->cmds, p = std::move(p), claim] {
    intake::runInvoiceScan(sc, cmds, p);
    claim->release();
  });
  return ok();
}

void MCPUploadHandler::renderMCPUpload(http::ResponseWriter& w, const http::Request& req, std::string_view carID,
                                       std::string_view notice, std::string_view error,
                                       std::string_view doneHint) const {
  const auto& loc = i18n::FromCtx(req);
  std::string label(carID);
  // If the lookup fails, or make and model are both blank, the id stays as the label.
  if (auto car = ledger::Queries(*ocr->cmds.writer).GetCar(carID)) {
    std::string l(trimSpace(car->Make + " " + car->Model));
    if (!l.empty()) label = l;
  }
  struct Kind {
    std::string value, label;
  };
  // Invoice goes first because a browser preselects the first option; the other kinds follow in
  // map order.
  std::vector<Kind> kinds = {{"invoice", loc.T("mcp.upload.kind.invoice")}};
  for (const auto& [name, kind] : mcpDocumentKinds())
    if (name != "invoice") kinds.push_back({name, loc.T("documents.kind." + name)});
  const std::string title = loc.T("mcp.upload.title");
  const std::string self = "/fahrzeug/" + std::string(carID) + "/upload";

  web::Html body;
  body.el("section", {{"class", "form-section mcp-upload"}, {"style", "max-width:560px; width:100%"}}, [&] {
    body.el("h1", {{"class", "form-section-title"}}, title);
    body.el("p", {{"class", "form-hint"}}, loc.T("mcp.upload.intro"));
    body.el("div", {{"class", "mcp-upload__car"}, {"style", "margin:1rem 0; padding:0.75rem 1rem; border:1px solid var(--border); border-radius:var(--radius-sm)"}}, [&] {
      body.el("div", {{"class", "form-label"}}, loc.T("mcp.upload.for_car"));
      body.el("strong", {}, label);
    });
    if (!error.empty())
      body.el("p", {{"role", "alert"}, {"class", "mcp-upload__error"}, {"style", "color:var(--danger); font-weight:600"}},
              error);
    // A notice takes the place of the form, so the done page offers no second submit. An error
    // leaves the form below it for another try.
    if (!notice.empty()) {
      body.el("p", {{"role", "status"}, {"class", "mcp-upload__notice"}, {"style", "color:var(--accent); font-weight:600"}},
              notice);
      if (!doneHint.empty()) body.el("p", {{"class", "form-hint"}}, doneHint);
    } else {
      body.el("form", {{"method", "post"}, {"enctype", "multipart/form-data"}, {"action", web::url(self)}}, [&] {
        body.el("div", {{"class", "form-field"}}, [&] {
          body.el("label", {{"class", "form-label"}, {"for", "kind"}}, loc.T("mcp.upload.what"));
          body.el("select", {{"id", "kind"}, {"name", "kind"}, {"class", "form-input"}}, [&] {
            for (const auto& k : kinds) body.el("option", {{"value", k.value}}, k.label);
          });
        });
        body.el("div", {{"class", "form-field"}}, [&] {
          body.el("label", {{"class", "form-label"}, {"for", "invoice"}}, loc.T("mcp.upload.choose"));
          // The accept list only guides the file picker; MCPUploadSubmit does the checking. The
          // name has to stay "invoice", since that is the part it looks for.
          body.voidEl("input", {{"type", "file"},
                                {"id", "invoice"},
                                {"name", "invoice"},
                                {"class", "form-input"},
                                {"accept", "image/jpeg,image/png,image/heic,application/pdf"},
                                web::flag("required")});
          body.el("p", {{"class", "form-hint"}}, loc.T("mcp.upload.hint"));
        });
        body.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}}, loc.T("mcp.upload.submit"));
      });
    }
    body.el("p", {{"class", "form-hint"}, {"style", "margin-top:1rem"}}, loc.T("mcp.upload.limits"));
    body.el("a", {{"class", "auth-link"}, {"href", web::url("/fahrzeug/" + std::string(carID))}},
            loc.T("mcp.upload.back"));
  });
  web::Html page;
  auth::Shell(page,
              {.Lang = loc.locale(),
               .Title = title + " \xE2\x80\x93 Movantra",
               .BodyStyle = "display:flex; align-items:center; justify-content:center; min-height:100vh; "
                            "margin:0; padding:1rem; box-sizing:border-box"},
              body.take());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // The page shows the state of one submit, so no copy of it is to be kept and shown again.
  w.header().set("Cache-Control", "no-store");
  // The status is 200 for the error state too; the page text carries the failure.
  w.writeHeader(200);
  w.write(page.take().str());
}

}  // namespace movantra::features::assistant
