/*
 * Hooks two fleet sections and their menu entries into the registry and wires the narrative
 * service to the car page. The sections receive their data at render time and fall back to an
 * empty order when no comparison is supplied. RegisterInsight builds the service from reader and
 * writer handles, starts it with the program's context and only then offers it to the car page.
 * The returned pointer lets the caller stop it later.
 */
#include "features/insight/register.hpp"

#include "features/insight/analyses.hpp"
#include "features/insight/comparison.hpp"
#include "features/insight/service.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/sections.hpp"
#include "web/signals.hpp"

namespace movantra::features::insight {
namespace {

// The query's chart when it is one of the section's, else its first.
std::string chartOf(const http::Request& req, std::initializer_list<std::string_view> charts) {
  // Unknown or missing values are replaced, not rejected, so an outdated link still opens a chart.
  // The list must not be empty, because its first element is the fallback.
  std::string chart = web::queryParam(req.rawQuery, "chart");
  for (auto c : charts)
    if (chart == c) return chart;
  return std::string(*charts.begin());
}

void registerSections(ledger::Registry& r) {
  // Both read the comparison order.
  r.section({.view = std::string(kComparisonView),
             .position = 40,
             .paths = {"/vergleich"},
             .titleKey = "comparison.title",
             .menu = std::string(kComparisonView),
             .render =
                 [](web::Html& h, const ledger::SectionData& d) {
                   // One shared empty order stands in for a missing comparison, so the section can
                   // take a reference in either case.
                   static const views::CarOrder none;
                   insight::ComparisonSection(h, d.loc, d.comparison ? *d.comparison : none, d.opts, d.chart);
                 },
             .defaultChart = "kosten",
             .query =
                 [](http::Request& req, http::ResponseWriter&) {
                   // The first name here has to match defaultChart above, or a link without a
                   // chart would open something else than the default.
                   return ledger::SectionQuery{.chart = chartOf(req, {"kosten", "km", "besitzdauer"})};
                 }});
  r.section({.view = std::string(kAnalysesView),
             .position = 50,
             .paths = {"/auswertungen"},
             .titleKey = "auswertungen.title",
             .menu = std::string(kAnalysesView),
             .render =
                 [](web::Html& h, const ledger::SectionData& d) {
                   // Only the comparison may be absent here; the vehicles are dereferenced
                   // directly, so this view needs them supplied.
                   static const views::CarOrder none;
                   insight::AnalysesSection(h, d.loc, *d.vehicles, d.comparison ? *d.comparison : none, d.chart, d.year,
                                            d.opts, model::now());
                 },
             .defaultChart = "kosten",
             .allYears = true,
             .query =
                 [](http::Request& req, http::ResponseWriter&) {
                   return ledger::SectionQuery{.chart = chartOf(req, {"kosten", "wert", "nutzung", "historie"}),
                                               .year = ledger::parseYear(web::queryParam(req.rawQuery, "year"), 0)};
                 }});
  // Both only once there are two vehicles to compare.
  r.menuEntry({.ID = std::string(kComparisonView),
               .LabelKey = "nav.vergleich",
               .Href = "/vergleich",
               .Icon = "scale",
               .Position = 30,
               .MinCars = 2});
  r.menuEntry({.ID = std::string(kAnalysesView),
               .LabelKey = "nav.auswertungen",
               .Href = "/auswertungen",
               .Icon = "chart-column",
               .Position = 40,
               .MinCars = 2});
}

}  // namespace

// The locale is fixed to "de", so the hash does not fit narratives in another language. All reads
// go through the connection passed in.
Result<std::string> SeedNarrativeFingerprint(db::Conn& tx, std::string_view carID) {
  return narrativeHashFor(tx, carID, "de");
}

std::shared_ptr<InsightService> RegisterInsight(ledger::Registry& r, const ledger::Services& s,
                                                const cardetail::CarDetailParts& car) {
  registerSections(r);
  // A local copy for the two lambdas below, which run long after this call and must not refer to
  // s.
  auto reader = s.reader;
  // No classToday function is given, so the service uses defaultClassToday.
  auto insights = std::make_shared<InsightService>(InsightDeps{
      .db = s.writer,
      .bus = s.bus,
      .listCars =
          [reader](std::string_view profileID) { return ledger::NewQueries(*reader).ListCarsWithAnalysis(profileID); },
      .chargeSources =
          [reader](std::string_view profileID) { return ledger::NewQueries(*reader).ListChargeSources(profileID); }});
  // Must come before the service is offered below, since regeneration checks this context before
  // it starts a thread.
  insights->start(s.ctx);
  // The car page holds only its vehicle, so the fleet it is ranked in is itself.
  if (car.insight)
    car.insight->provide([insights](const i18n::Localizer& loc, const model::CarAnalysis& a) {
      // The captured shared pointer keeps the service alive for as long as the car page holds this
      // function. An unranked car passes a fleet size of 0.
      return insights->carInsightView(loc, a, a.Rank > 0 ? 1 : 0);
    });
  return insights;
}

}  // namespace movantra::features::insight
