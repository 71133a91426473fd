#pragma once
// The two car documents, the maintenance and cost report and the appraisal
// dossier: the model of finished, localized texts built from one car's
// analysis, its A4 PDF, and GET /api/cars/{id}/report/{kind}.
//
//   auto m = reports::buildAppraisalDossier(loc, analysis, model::now());
//   m.Photo = photo;                                 // optional
//   auto pdf = reports::renderReportPDF(m);              // the file's bytes
//
// The builders read only the analysis, the localizer and the clock they are
// given; they write nothing and cannot fail.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "db/assets.hpp"
#include "features/ledger/history.hpp"
#include "features/ledger/package.hpp"
#include "features/ledger/queries.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "image/image.hpp"
#include "model/analysis.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::reports {

// One labelled line.
struct ReportKV {
  std::string Label;
  std::string Value;
};

// One row of the service-history table.
struct ReportSvcRow {
  std::string Date, Km, Type, Vendor;
};

// A point of the value curve: X the share of the span from the start (0) to
// now (1), Y the value over the curve's highest value.
struct CurveXY {
  double X = 0, Y = 0;
};

struct ReportCurve {
  std::string Title;
  std::vector<CurveXY> Points;  // 41, in time order
  std::string StartLabel;       // the start year
  std::string EndLabel;         // the current year
  std::string CurrentLabel;     // the current value with its currency
  double CurrentX = 0, CurrentY = 0;
};

// The value and provenance section of the appraisal dossier.
struct AppraisalData {
  std::string SectionLabel;
  std::string ResidualLabel;
  std::string Residual;
  std::string ResidualHedge;  // may be empty
  std::string ValLabel;
  std::vector<ReportKV> Valuations;
  std::string ValEmpty;
  std::string ImpLabel;
  std::vector<ReportKV> Impairments;
  std::string ImpEmpty;
  std::string ProvLabel;
  std::string Provenance;
  std::string Disclaimer;
};

// A picture for the PDF: JPEG bytes and their size in pixels. The bytes go
// into the file as they are.
struct ReportImage {
  std::string JPEG;
  int Width = 0, Height = 0;
  bool empty() const { return JPEG.empty() || Width <= 0 || Height <= 0; }
};

struct ReportModel {
  std::string Brand;
  std::string Title;
  std::string CarName;
  std::string Generated;
  std::string DataLabel;
  std::vector<ReportKV> Data;
  std::optional<ReportImage> Photo;  // set by the endpoint
  std::string CostLabel;
  std::string PerKm;
  std::string PerKmUnit;
  std::string TotalLine;
  std::vector<ReportKV> Costs;
  std::string TotalLabel;
  std::string TotalValue;
  std::optional<ReportKV> Appreciation;  // a gain in value, not in the total
  std::optional<ReportCurve> Curve;
  std::string ServiceLabel;
  ReportSvcRow ServiceHeader;
  std::vector<ReportSvcRow> Services;
  std::string NoServices;
  std::optional<AppraisalData> Appraisal;  // the appraisal dossier only
  std::vector<ReportImage> TGPages;        // set by the endpoint
  std::string TGLabel;
  std::string Footer;
};

ReportModel buildMaintenanceReport(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now);
ReportModel buildAppraisalDossier(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now);
// None when the car has no start date before now or no value above 0.
std::optional<ReportCurve> buildReportCurve(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now);

// First registration, else the purchase date, else 1 January of the model
// year; the zero time when none is known.
model::Time reportCurveStart(const model::CarAnalysis& a);
// "Make Model", else the car's name; " · year" with a model year.
std::string reportCarName(const model::Car& car);
// "12'345 km · 3.2 a", the parts present; possibly empty.
std::string reportHeldNote(std::string_view locale, const model::CarAnalysis& a);
// The adjustments a computed estimate applied, as "+4%" parts; the manual
// note for an estimate entered by hand; possibly empty.
std::string reportResidualHedge(const std::function<std::string(std::string_view)>& T,
                                const model::SellPriceEstimate& e);
// The sentence on the service booklet's completeness.
std::string reportProvenance(const i18n::Localizer& loc, const std::optional<model::BookletAudit>& audit);

// The PDF bytes of the model on A4 pages. The card fonts come from loadFonts
// (imgcard::loadShareFonts when empty); their error is returned unchanged.
Result<std::string> renderReportPDF(const ReportModel& m, const std::function<Result<void>()>& loadFonts = {});

// make + "_" + model for a file name: spaces become "_", "/" and "\" "-",
// double quotes go; "Fahrzeug" when there is neither.
std::string reportFileSlug(std::string_view make, std::string_view model);

// The download handler and the pictures it adds to a model. The sources of
// the type-approval document and its pages are replaceable for tests.
struct ReportHandlers {
  std::shared_ptr<db::Pool> db;  // the read pool
  std::shared_ptr<db::assets::Store> store;
  ledger::ProfileOfRequest profileOf;
  // The car's archived type-approval PDF; none when there is none.
  std::function<std::optional<std::string>(const http::Request&, const model::CarAnalysis&)> originalPDF;
  std::function<Result<int>(std::string_view)> pageCount;
  std::function<Result<image::Image>(std::string_view, int)> renderPage;
  std::function<Result<void>()> loadFonts;
  std::function<model::Time()> clock;
  // The data sheet of a car's type approval (resolveSheet with its VIN when
  // empty); none when there is none.
  std::function<std::optional<tgdata::SpecSheet>(const model::Car&)> sheetOf;

  // GET /cars/{id}/report/{kind}: "maintenance" or "appraisal", with or
  // without ".pdf".
  void DownloadCarReport(http::Request& req, http::ResponseWriter& w) const;
  // GET /cars/{id}/werksdatenblatt.pdf: the factory data sheet of the car's
  // type approval, for any role on the car.
  void DownloadDataSheet(http::Request& req, http::ResponseWriter& w) const;
  // The car's cover photo ("medium", else "full"); none when nothing decodes.
  std::optional<ReportImage> carPhotoImage(std::string_view carID) const;
  // Up to four pages of the car's type-approval document; the flag says
  // whether at least one was rendered.
  std::pair<std::vector<ReportImage>, bool> originalityPages(const http::Request& req,
                                                             const model::CarAnalysis& a) const;
};

}  // namespace movantra::features::reports
