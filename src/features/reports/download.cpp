// GET /api/cars/{id}/report/{kind}: the maintenance report or the appraisal
// dossier of a car as a PDF attachment, for any role on the car.
#include "db/db.hpp"
#include "features/refdata/lookup.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/reports/report.hpp"
#include "features/reports/werksdatenblatt.hpp"
#include "features/vehicles/gallery.hpp"
#include "http/download.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "pdf/pdf.hpp"
#include "settings/settings.hpp"

#include <fmt/format.h>

namespace movantra::features::reports {
namespace {

// Bounds the rendering work and the size of the dossier: a document of ten pages adds its first
// four only.
constexpr int kMaxOriginalityPages = 4;

// Adds the line end to a short text answer. Callers return its void result, so answering and
// leaving the handler are one statement.
void reportText(http::ResponseWriter& w, int status, std::string_view msg) {
  http::plainText(w, status, std::string(msg) + "\n");
}

// Tests the three leading marker bytes only, so a truncated JPEG passes as well. The view's
// explicit length keeps the comparison at exactly three bytes.
bool isJPEG(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3); }

// The picture of a decoded image: its own bytes when they are a JPEG of the
// decoded size, else the image encoded anew.
std::optional<ReportImage> pictureOf(const image::Image& img, std::string_view bytes) {
  // An image without an area gives no picture, so the renderer is not handed a zero width or
  // height.
  if (img.empty() || img.width() <= 0 || img.height() <= 0) return std::nullopt;
  // Bytes taken over as they are avoid a second lossy encoding. Their header size must equal the
  // decoded size, since the width and height passed along describe the decoded image; on a
  // mismatch the encoding below makes both agree again.
  if (isJPEG(bytes))
    if (auto size = image::headerSize(bytes); size && *size == img.size())
      return ReportImage{std::string(bytes), img.width(), img.height()};
  auto jpeg = image::encodeJPEG(img, pdf::kJPEGQuality);
  if (!jpeg) return std::nullopt;
  return ReportImage{std::move(*jpeg), img.width(), img.height()};
}

}  // namespace

// Builds the middle part of a download name. Make "A B" and model "C/D" give "A_B_C-D": spaces
// turn into underscores, both slashes into hyphens, and double quotes are dropped. Other bytes
// pass unchanged, so UTF-8 letters survive and the header function has to deal with them.
std::string reportFileSlug(std::string_view make, std::string_view model) {
  std::string s = std::string(make) + "_" + std::string(model);
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto first = s.find_first_not_of(ws);
  s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(ws) - first + 1);
  // Two empty inputs leave just the joining underscore, which would be a meaningless file name.
  // With only the make "A" the result is "A_".
  if (s.empty() || s == "_") return "Fahrzeug";
  std::string out;
  for (char c : s) {
    if (c == ' ') out += '_';
    else if (c == '/' || c == '\\') out += '-';
    else if (c != '"') out += c;
  }
  return out;
}

// Tries the medium variant first and the full one after it. A missing key, a failed or empty read,
// undecodable bytes or a failed encoding each lead to the next variant, and when both fail the
// report is made without a photo.
std::optional<ReportImage> ReportHandlers::carPhotoImage(std::string_view carID) const {
  if (!db || !store) return std::nullopt;
  for (std::string_view variant : {"medium", "full"}) {
    std::string key = vehicles::GetCarPhotoKey(*db, carID, variant);
    if (key.empty()) continue;
    auto bytes = store->Get(key);
    if (!bytes || bytes->empty()) continue;
    auto img = image::decodeImageBytes(*bytes);
    if (!img) continue;
    if (auto pic = pictureOf(*img, *bytes)) return pic;
  }
  return std::nullopt;
}

// Renders the car's type-approval document into JPEG pages. The flag is true exactly when at least
// one page came out, and each earlier exit yields no pages and false, so the dossier is still
// built without them.
std::pair<std::vector<ReportImage>, bool> ReportHandlers::originalityPages(const http::Request& req,
                                                                           const model::CarAnalysis& a) const {
  std::vector<ReportImage> pages;
  if (!originalPDF) return {pages, false};
  auto doc = originalPDF(req, a);
  if (!doc || doc->empty()) return {pages, false};
  // Both hooks are optional: an unset one falls back to the PDF library's own page count or page
  // rendering.
  auto count = pageCount ? pageCount(*doc) : pdf::pdfPageCount(*doc);
  if (!count || *count <= 0) return {pages, false};
  for (int i = 0; i < std::min(*count, kMaxOriginalityPages); ++i) {
    auto img = renderPage ? renderPage(*doc, i) : pdf::renderPDFPageImage(*doc, i);
    std::optional<ReportImage> pic;
    // Stays in place when the encoder succeeds on an image that is itself empty, because neither
    // inner branch then applies; the other failures overwrite it with their own error.
    Error err("empty page image");
    if (img) {
      if (auto jpeg = image::encodeJPEG(*img, pdf::kJPEGQuality); jpeg && !img->empty())
        pic = ReportImage{std::move(*jpeg), img->width(), img->height()};
      else if (!jpeg)
        err = jpeg.error();
    } else {
      err = img.error();
    }
    if (!pic) {
      log::Warn("§91: originality page render failed", {{"error", err}, {"page", i}});
      // One bad page does not cost the others: with page 1 failing out of three, pages 0 and 2
      // remain, in order. The logged index counts from zero.
      continue;
    }
    pages.push_back(std::move(*pic));
  }
  // Read before the vector is moved into the result, since a moved-from vector no longer tells
  // whether there were pages.
  bool any = !pages.empty();
  return {std::move(pages), any};
}

// Access is checked first, then the kind, then the data is read and the model built and rendered.
// Headers are written only after rendering has succeeded.
void ReportHandlers::DownloadCarReport(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  std::string kind = req.param("kind");
  // Both "appraisal" and "appraisal.pdf" name the same report. The bare ".pdf" becomes empty and
  // is refused as an unknown kind below.
  if (kind.size() > 3 && kind.ends_with(".pdf")) kind.resize(kind.size() - 4);

  ledger::Queries q = ledger::NewQueries(*db);
  // An acting profile without a role on the car gets the same 404 text as a car that cannot be
  // read, so the answer does not tell the two apart.
  if (q.CarRole(ledger::actingProfile(profileOf, req), carID).empty()) return reportText(w, 404, "not found");
  if (kind != "appraisal" && kind != "maintenance") return reportText(w, 404, "unknown report kind");

  std::optional<model::CarAnalysis> analysis;
  // The result leaves the transaction through the captured optional. A failed query returns early
  // from the lambda, leaves the optional empty and ends in the 404 below.
  auto read = q.readTx([&](ledger::Queries& tx) -> Result<void> {
    auto a = MOVANTRA_TRY(tx.GetCarWithAnalysis(carID));
    analysis = std::move(a);
    return {};
  });
  if (!read || !analysis) return reportText(w, 404, "not found");

  const i18n::Localizer loc = i18n::FromCtx(req);
  // Read once, so the printed date and the end of the value curve belong to the same moment.
  const model::Time now = clock ? clock() : model::now();
  ReportModel m;
  if (kind == "appraisal") {
    m = buildAppraisalDossier(loc, *analysis, now);
    // Only the appraisal carries these pages, and the label is set only together with them, since
    // it heads nothing else.
    if (auto [pages, any] = originalityPages(req, *analysis); any) {
      m.TGPages = std::move(pages);
      m.TGLabel = loc.T("report.originality");
    }
  } else {
    m = buildMaintenanceReport(loc, *analysis, now);
  }
  // Set after the branches because each builder returns a whole new model, which would replace a
  // photo assigned earlier.
  m.Photo = carPhotoImage(carID);

  // The complete PDF is in memory before the response starts, which is why a failure can still be
  // answered with a 500.
  auto pdf = renderReportPDF(m, loadFonts);
  if (!pdf) {
    log::Error("§72: report render", {{"error", pdf.error()}, {"car", carID}, {"kind", kind}});
    return reportText(w, 500, "render failed");
  }
  const std::string name = std::string(kind == "appraisal" ? "Dossier_" : "Report_") +
                           reportFileSlug(analysis->Car.Make, analysis->Car.Model) + ".pdf";
  w.header().set("Content-Type", "application/pdf");
  // The car's make and model are the user's text: the header takes them
  // only in the quoted, cleaned form with the exact name beside it.
  w.header().set("Content-Disposition", http::contentDispositionFor("attachment", name, "application/pdf"));
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Content-Length", std::to_string(pdf->size()));
  w.writeHeader(200);
  w.write(*pdf);
}

// Applies the same role check and transactional read as the report download, then resolves the
// sheet from the car's type approval and VIN unless a hook supplies it. A car without a matching
// sheet is a 404, not an empty PDF.
void ReportHandlers::DownloadDataSheet(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  const std::string profile = ledger::actingProfile(profileOf, req);
  ledger::Queries q = ledger::NewQueries(*db);
  if (q.CarRole(profile, carID).empty()) return reportText(w, 404, "not found");

  std::optional<model::CarAnalysis> analysis;
  auto read = q.readTx([&](ledger::Queries& tx) -> Result<void> {
    auto a = MOVANTRA_TRY(tx.GetCarWithAnalysis(carID));
    analysis = std::move(a);
    return {};
  });
  if (!read || !analysis) return reportText(w, 404, "not found");
  auto sheet = sheetOf ? sheetOf(analysis->Car) : refdata::resolveSheet(analysis->Car.TypeApproval, analysis->Car.VIN);
  if (!sheet) return reportText(w, 404, "no type-approval data");

  const i18n::Localizer loc = i18n::FromCtx(req);
  // Holds the localizer by reference, so it may be used only while that lives; the renderer below
  // receives it within this call.
  const auto T = [&loc](std::string_view key) { return loc.T(key); };
  // A version of 3 prints as "TAS · v3"; zero or less leaves the version text empty.
  WdbLabels l{.Eyebrow = T("specsheet.eyebrow"),
              .RarityLabel = T("specsheet.rarity_label"),
              .BuildYears = T("specsheet.build_years"),
              .ProducedWorldwide = T("specsheet.produced_worldwide"),
              .Rare = T("specsheet.rare"),
              .PreservedText = T("specsheet.preserved"),
              .Source = T("specsheet.source"),
              .VersionText = sheet->Version > 0 ? fmt::format("TAS \u00b7 v{}", sheet->Version) : std::string(),
              .VerifyURL = {},
              .VerifyLabel = T("specsheet.verify_online")};
  // A read error counts as no public address: the sheet goes without its QR.
  std::string base = settings::Store(*db, profile).GetWithDefault("public_url", "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so the path does not begin with a double slash. A setting
  // made of slashes alone has become empty and gives no address.
  if (!base.empty()) l.VerifyURL = base + "/public" + "/tg/" + sheet->TGCode;

  auto pdf = renderDataSheetPDF(&*sheet, l, T, loadFonts);
  if (!pdf) {
    log::Error("§92: werksdatenblatt pdf render", {{"error", pdf.error()}});
    return reportText(w, 500, "render failed");
  }
  // The make and the code come from outside data: the header takes them
  // only in the quoted, cleaned form with the exact name beside it.
  const std::string name = "Werksdatenblatt_" + reportFileSlug(sheet->Make, sheet->TGCode) + ".pdf";
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", http::contentDispositionFor("attachment", name, "application/pdf"));
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Content-Length", std::to_string(pdf->size()));
  w.writeHeader(200);
  w.write(*pdf);
}

}  // namespace movantra::features::reports
