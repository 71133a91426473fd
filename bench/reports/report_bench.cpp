// Pages per second of an appraisal dossier of a car with ten years of
// entries: 150 service visits, valuations and impairments, a photo and four
// type-approval page images (1240 × 1754, as the PDF engine renders A4 at
// 150 dpi), built from the analysis and drawn to PDF; and bytes per page.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "features/reports/report.hpp"
#include "image/image.hpp"
#include "model/civil.hpp"

namespace {

using namespace movantra;
namespace reports = movantra::features::reports;

reports::ReportImage picture(int w, int h) {
  std::vector<unsigned char> px(size_t(w) * h * 4, 0xff);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = static_cast<unsigned char>((i / 4) % w * 255 / w);
  auto img = image::imageFromBGRA(px.data(), w, h, w * 4);
  return {*image::encodeJPEG(*img, 88), w, h};
}

model::CarAnalysis tenYears() {
  model::CarAnalysis a;
  a.Car.Make = "Alba";
  a.Car.Model = "Nova GT";
  a.Car.ModelYear = 2015;
  a.Car.NewPrice = 52000;
  a.Car.FirstRegistration = model::dateOf(2015, 3, 1);
  a.Car.VIN = "WAUZZZ8V9FA000001";
  a.Car.CurrentKm = 148000;
  a.BuyPrice = 48000;
  a.TotalCost = 98000;
  a.VehicleCostTotal = 21000;
  a.FixedCostsTotal = 24000;
  a.FuelCost = 19000;
  a.TotalPerKm = 0.66;
  a.KmDriven = 148000;
  a.YearsHeld = 10;
  for (int i = 0; i < 150; ++i) {
    model::ServiceVisit v;
    v.Date = model::addDays(model::dateOf(2015, 4, 1), i * 24);
    v.Km = 1000 * i;
    v.HasKm = true;
    v.Title = fmt::format("Service {} mit Öl und Filtern", i);
    v.Vendor = "Garage Muster AG";
    a.ServiceVisits.push_back(v);
  }
  for (int y = 2016; y < 2025; ++y) {
    model::Valuation v;
    v.Date = model::dateOf(y, 6, 1);
    v.Value = 50000 - 4000 * (y - 2016);
    v.Source = "price_guide";
    a.Valuations.push_back(v);
  }
  a.SellEstimate.HasValue = true;
  a.SellEstimate.Value = 17000;
  return a;
}

void appraisalDossier(benchmark::State& state) {
  const i18n::Localizer loc("de");
  const model::CarAnalysis a = tenYears();
  const reports::ReportImage photo = picture(1200, 800);
  const std::vector<reports::ReportImage> pages(4, picture(1240, 1754));
  size_t bytes = 0, pageCount = 0;
  for (auto _ : state) {
    auto m = reports::buildAppraisalDossier(loc, a, model::dateOf(2025, 6, 1));
    m.Photo = photo;
    m.TGPages = pages;
    m.TGLabel = loc.T("report.originality");
    auto pdf = reports::renderReportPDF(m);
    if (!pdf) {
      state.SkipWithError(pdf.error().message.c_str());
      return;
    }
    bytes = pdf->size();
    pageCount = 0;
    for (size_t at = 0; (at = pdf->find("/Type /Page\n", at)) != std::string::npos; ++at) ++pageCount;
    if (pageCount == 0)
      for (size_t at = 0; (at = pdf->find("/Type /Page ", at)) != std::string::npos; ++at) ++pageCount;
  }
  state.counters["pages"] = double(pageCount);
  state.counters["pages_per_s"] =
      benchmark::Counter(double(pageCount) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_page"] = pageCount ? double(bytes) / double(pageCount) : 0;
}
BENCHMARK(appraisalDossier)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
