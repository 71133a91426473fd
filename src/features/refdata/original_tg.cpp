/*
 * Serves scanned type-approval documents from a process-wide mirror, with an optional offload that
 * hands out signed links. Setup stores the two in separate atomic slots; readers load a shared
 * pointer and work on that snapshot, so replacing a slot does not disturb a request under way. The
 * availability checks and the handler follow the same path: source epoch, mirror, key, document.
 * With an offload installed the handler redirects, otherwise it streams the file itself.
 */
#include "features/refdata/original_tg.hpp"

#include <atomic>
#include <chrono>

#include "core/text.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/typenschein.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "tgdata/sheet.hpp"
#include "tgdata/tgdata.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::refdata {

namespace {

// Not changed once stored. No mirror is an empty slot, not a holder with a null pointer inside.
struct MirrorHolder {
  std::shared_ptr<const tgpdf::Mirror> m;
};

// Stored const and replaced as a whole, so a reader cannot pair the base URL of one setting with
// the secret of another.
struct PdfOffload {
  std::string baseURL;
  std::string secret;
  Duration ttl{};
};

// A function-local static is built once on first use, even with several threads, and this one
// starts out null.
std::atomic<std::shared_ptr<const MirrorHolder>>& mirrorSlot() {
  static std::atomic<std::shared_ptr<const MirrorHolder>> slot;
  return slot;
}

std::atomic<std::shared_ptr<const PdfOffload>>& offloadSlot() {
  static std::atomic<std::shared_ptr<const PdfOffload>> slot;
  return slot;
}

// The returned pointer shares ownership, so the caller's mirror stays alive after SetTGPDFMirror
// installs another.
std::shared_ptr<const tgpdf::Mirror> currentMirror() {
  auto h = mirrorSlot().load();
  return h ? h->m : nullptr;
}

void notFoundText(http::ResponseWriter& w, std::string_view msg) { http::plainText(w, 404, std::string(msg) + "\n"); }

constexpr std::string_view kSourceNote = kOriginalTGSourceNote;

}  // namespace

void SetTGPDFMirror(std::shared_ptr<const tgpdf::Mirror> m) {
  mirrorSlot().store(m ? std::make_shared<const MirrorHolder>(MirrorHolder{std::move(m)}) : nullptr);
}

std::shared_ptr<const tgpdf::Mirror> installedTGPDFMirror() { return currentMirror(); }

void SetTGPDFOffload(const std::string& baseURL, const std::string& secret, Duration ttl) {
  std::string base = std::string(trimSpace(baseURL)), key = std::string(trimSpace(secret));
  // A signed link needs both parts; without either, the handler goes back to streaming from the
  // mirror.
  if (base.empty() || key.empty()) return offloadSlot().store(nullptr);
  offloadSlot().store(std::make_shared<const PdfOffload>(PdfOffload{std::move(base), std::move(key), ttl}));
}

void InstallTGPDFMirror(const std::string& dir, const std::string& dlBaseURL, const std::string& dlSecret,
                        Duration ttl) {
  // On failure the function returns before both setters, so a mirror and offload installed earlier
  // stay as they were.
  auto m = tgpdf::OpenDir(dir);
  if (!m) {
    log::Warn("§91: TG-PDF mirror not configured; original-Typenschein view disabled",
              {{"dir", dir}, {"error", m.error()}});
    return;
  }
  SetTGPDFMirror(*m);
  SetTGPDFOffload(dlBaseURL, dlSecret, ttl);
}

bool hasOriginalEpoch(std::string_view epoch) { return epoch == "bis1985" || epoch == "1985-1995"; }

// Each failed step answers with the default block, not available and with an empty URL. An empty
// key is ruled out before the mirror is asked for it.
PubPDF pdfBlockFor(const tgdata::Approval* approval) {
  if (!approval || !hasOriginalEpoch(approval->SourceEpoch)) return {};
  auto m = currentMirror();
  std::string key = tgpdf::MirrorKeyLang(approval->TGCode, 0);
  if (!m || key.empty() || !m->Has(key)) return {};
  return {.Available = true, .URL = "/public/tg/" + approval->TGCode + "/pdf"};
}

bool originalTGPDFAvailable(const tgdata::SpecSheet* sheet) {
  if (!sheet || !hasOriginalEpoch(sheet->Epoch)) return false;
  auto m = currentMirror();
  std::string key = tgpdf::MirrorKeyLang(sheet->TGCode, 0);
  return m && !key.empty() && m->Has(key);
}

std::optional<std::string> originalTGPDFForCar(const model::Car& car, bool preferFrench) {
  if (!car.TypeApproval || car.TypeApproval->empty()) return std::nullopt;
  auto approval = tgdata::Reader().Lookup(*car.TypeApproval);
  if (!approval || !hasOriginalEpoch(approval->SourceEpoch)) return std::nullopt;
  auto m = currentMirror();
  if (!m) return std::nullopt;
  // The mirror is passed as a raw pointer; the local shared pointer keeps it alive until the bytes
  // are read. ResolveKey takes the language wish into account, unlike the availability checks,
  // which use language 0.
  return readMirrorPDF(m.get(), tgpdf::ResolveKey(m.get(), approval->TGCode, preferFrench));
}

// The returned handler owns its share of the pool and its own copy of profileOf. The role is
// tested before the car is read, so the more specific 404 texts further down reach only profiles
// that have a role on the car.
http::Handler ViewOriginalTypenscheinHandler(std::shared_ptr<db::Pool> reader, ledger::ProfileOfRequest profileOf) {
  return [reader = std::move(reader), profileOf = std::move(profileOf)](http::Request& req,
                                                                         http::ResponseWriter& w) {
    const std::string carID = req.param("id");
    ledger::Queries q = ledger::NewQueries(*reader);
    // No role and no car answer alike.
    if (q.CarRole(ledger::actingProfile(profileOf, req), carID).empty()) return notFoundText(w, "not found");
    auto car = q.GetCar(carID);
    if (!car || !car->TypeApproval || car->TypeApproval->empty()) return notFoundText(w, "not found");
    auto approval = tgdata::Reader().Lookup(*car->TypeApproval);
    if (!approval || !hasOriginalEpoch(approval->SourceEpoch)) return notFoundText(w, "no original TG document");
    auto m = currentMirror();
    if (!m) return notFoundText(w, "TG-PDF mirror not configured");
    std::string key = tgpdf::ResolveKey(m.get(), approval->TGCode, i18n::FromCtx(req).locale() == "fr");

    if (auto off = offloadSlot().load()) {
      // The file is not opened on this path, so its presence is tested here; once the redirect is
      // sent, this handler can no longer answer 404.
      if (key.empty() || !m->Has(key)) return notFoundText(w, "original TG document not found");
      // The link carries an absolute expiry in Unix seconds, not a duration: with a ttl of five
      // minutes, a request at second 1000 gives 1300.
      auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                        (std::chrono::system_clock::now() + off->ttl).time_since_epoch())
                        .count();
      w.header().set("Location", tgpdf::SignedURL(off->baseURL, off->secret, key, int64_t(expiry)));
      w.writeHeader(302);
      return;
    }

    auto obj = m->Open(key);
    if (!obj) return notFoundText(w, "original TG document not found");
    // Only a PDF goes out as one: the first bytes are read before any header.
    std::string head;
    char buf[16384];
    // One read may bring fewer than the five bytes needed, so it repeats until there are enough,
    // the data ends or a read fails. With reads of 3 and then 16384 bytes, head holds 16387, and
    // all of them are written before the rest of the stream.
    while (head.size() < 5) {
      auto n = obj->body->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      head.append(buf, *n);
    }
    // No status has been sent yet, so a 404 is still possible. A file shorter than five bytes
    // fails here too.
    if (!head.starts_with("%PDF-")) return notFoundText(w, "original TG document not found");
    w.header().set("Content-Type", "application/pdf");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.header().set("Content-Disposition", "inline; filename=\"Typenschein_" + approval->TGCode + ".pdf\"");
    w.header().set("Cache-Control", "private, max-age=3600");
    w.header().set("X-Source-Note", std::string(kSourceNote));
    // A size that is not above 0 is not announced, and the body goes out without a declared
    // length.
    if (obj->size > 0) w.header().set("Content-Length", std::to_string(obj->size));
    w.writeHeader(200);
    w.write(head);
    // The status is already out, so a read error can only end the body, just as the end of the
    // file does.
    for (;;) {
      auto n = obj->body->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      w.write(std::string_view(buf, *n));
    }
  };
}

}  // namespace movantra::features::refdata
