#include "app/pages.hpp"

#include "ai/ai.hpp"
#include "auth/local_auth.hpp"
#include "features/achievements/page.hpp"
#include "features/cardetail/page.hpp"
#include "features/cockpit/panels.hpp"
#include "features/cockpit/section.hpp"
#include "features/documents/page.hpp"
#include "features/documents/papers.hpp"
#include "features/documents/store.hpp"
#include "features/insight/analyses.hpp"
#include "features/insight/comparison.hpp"
#include "features/insight/service.hpp"
#include "features/refdata/lookup.hpp"
#include "features/tax/panel.hpp"
#include "features/tax/tax.hpp"
#include "features/vehicles/list_page.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "reminders/termine.hpp"
#include "ui/upload.hpp"
#include "views/sorting.hpp"

namespace movantra::app {
namespace {

// The document list of a page view: the profile's documents and those of the
// vehicles shown, read through the read side.
std::vector<model::UserDocument> viewDocumentsOf(std::shared_ptr<db::Pool> reader, std::string_view view,
                                                 const http::Request& ctx, const std::vector<std::string>& carIDs) {
  if (!reader) return {};
  std::string profileID = auth::ProfileIDFromCtx(ctx);
  return features::documents::documentsUserDocs(*reader, view, profileID.empty() ? "default" : profileID, carIDs);
}

std::vector<model::UserDocument> viewDocuments(std::shared_ptr<db::Pool> reader, std::string_view view,
                                               const http::Request& ctx,
                                               const std::vector<model::CarAnalysis>& cars) {
  std::vector<std::string> carIDs;
  carIDs.reserve(cars.size());
  for (const auto& a : cars) carIDs.push_back(a.Car.ID);
  return viewDocumentsOf(std::move(reader), view, ctx, carIDs);
}

// The car page: its tab panels with the tax explanation and the overview's
// narrative, its tabs and its not-found section; the documents section.
std::shared_ptr<features::insight::InsightService> carSections(live::PageDeps& pageDeps,
                                                               const features::tco::Services& s) {
  auto reader = s.reader;
  auto writer = s.writer;
  auto bus = s.bus;
  auto ctx = s.ctx;
  // The fixed-costs tab with the tax explanation, read from the inputs the
  // tax charges were computed from.
  auto carPanels = features::tco::defaultCarPanels();
  carPanels["fixkosten"] = {[reader](web::Html& h, const features::tco::CarDetailInput& in) {
    features::tax::carFixkostenPanel(h, in.loc, *in.analysis, in.now, [reader](std::string_view carID) {
      return features::tax::carTaxInputs(*reader, carID);
    });
  }};
  // The overview's cost narrative: cached per vehicle and locale, rewritten
  // by the language model in the background; stopped before the databases close.
  auto insights = std::make_shared<features::insight::InsightService>(features::insight::InsightDeps{
      .db = writer,
      .bus = bus,
      .listCars = [reader](std::string_view profileID) {
        return features::tco::NewQueries(*reader).ListCarsWithAnalysis(profileID);
      },
      .chargeSources = [reader](std::string_view profileID) {
        return features::tco::NewQueries(*reader).ListChargeSources(profileID);
      }});
  insights->start(ctx);
  // The car page holds only its vehicle, so the fleet it is ranked in is itself.
  carPanels["overview"] = {features::tco::overviewPanel(
      {.achievementStrip = features::tco::pages::achievementStrip,
       .insight = [insights](const i18n::Localizer& loc, const model::CarAnalysis& a) {
         return insights->carInsightView(loc, a, a.Rank > 0 ? 1 : 0);
       }})};
  pageDeps.sections.carDetail = features::tco::CarDetailComponent(
      std::move(carPanels), features::tco::defaultCarHeroSlots(), [reader](const live::SectionData& d) {
        static const http::Request bare;
        if (!d.car) return std::vector<model::UserDocument>{};
        return viewDocumentsOf(reader, "fahrzeug-detail", d.req ? *d.req : bare, {d.car->Car.ID});
      });
  pageDeps.sections.dokumente = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    features::tco::pages::DocumentsSection(h, ctx, *d.vehicles, viewDocuments(reader, "dokumente", ctx, *d.vehicles),
                                           model::now());
  };
  pageDeps.sections.carNotFound = features::tco::CarNotFoundComponent();
  pageDeps.carTabs = [](const model::CarAnalysis& a) {
    static const i18n::Localizer loc;
    bool hasSheet = features::tco::resolveSheet(a.Car.TypeApproval, a.Car.VIN).has_value();
    return features::tco::CarDetailTabs(loc, {}, hasSheet, a);
  };
  return insights;
}

// The sections of the overview, the vehicle list, the appointments, the
// comparison and the analyses.
void listSections(live::PageDeps& pageDeps, const features::tco::Services& s) {
  auto reader = s.reader;
  // The vehicle list with the rows' inspection badge, the empty state and the
  // header buttons. The intake components of the empty state come with their
  // subsystem.
  pageDeps.sections.carList = [](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    const auto now = model::now();
    features::tco::CarList(
        h, d.loc, *d.vehicles, d.opts,
        {.inspectionBadge = [&](const model::Car& car,
                                const i18n::Localizer&) -> std::optional<features::tco::InspectionBadge> {
          if (!reminders::MFKBadgeVisible(car)) return std::nullopt;
          return features::tco::InspectionBadge{reminders::MFKBadgeClass(car, now),
                                                reminders::MFKBadgeLabel(ctx, car, now)};
        }});
  };
  pageDeps.sections.emptyState = [](web::Html& h, const live::SectionData& d) {
    features::tco::EmptyState(
        h, d.loc, {.Enabled = d.ai.Enabled, .KeyPresent = d.ai.KeyPresent},
        {.scanZone = [&](web::Html& h) { ui::AusweisScan(h, d.loc, {.ID = "empty-ausweis"}); },
         .lookupField = [&](web::Html& h) { ui::AusweisLookupField(h, d.loc, {.ExtraClass = "empty-lookup"}); }});
  };
  pageDeps.headerActions = features::tco::TCOHeaderActions;
  pageDeps.aiState = [reader](std::string_view profileID) {
    auto st = ai::StateFor(*reader, profileID);
    return std::pair{st.Enabled, st.KeyPresent};
  };
  pageDeps.sections.termine = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    reminders::TermineSection(h, ctx, *d.vehicles, viewDocuments(reader, "termine", ctx, *d.vehicles), model::now());
  };
  // The overview: the dashboard of the shown year and the years of its picker.
  pageDeps.sections.cockpit = [reader](web::Html& h, const live::SectionData& d) {
    static const http::Request bare;
    const http::Request& ctx = d.req ? *d.req : bare;
    // The comparison order holds the ranked vehicles with their rank.
    static const ui::CarOrder none;
    const ui::CarOrder& ranked = d.comparison ? *d.comparison : none;
    const auto now = model::now();
    features::tco::pages::CockpitSection(h, ctx, *d.vehicles, ranked, d.year, d.chart,
                                         viewDocuments(reader, "uebersicht", ctx, *d.vehicles),
                                         features::tco::pages::cockpitPanels(ctx, now), now);
  };
  // The comparison page and the analyses section over the comparison order.
  pageDeps.sections.vergleich = [](web::Html& h, const live::SectionData& d) {
    static const ui::CarOrder none;
    features::tco::pages::VergleichSection(h, d.loc, d.comparison ? *d.comparison : none, d.opts, d.chart);
  };
  pageDeps.sections.auswertungen = [](web::Html& h, const live::SectionData& d) {
    static const ui::CarOrder none;
    features::tco::pages::AuswertungenSection(h, d.loc, *d.vehicles, d.comparison ? *d.comparison : none, d.chart,
                                              d.year, d.opts, model::now());
  };
  pageDeps.yearOptions = [](const std::vector<model::CarAnalysis>& cars, int year) {
    std::vector<int> out;
    for (int64_t y : features::tco::pages::AvailableYears(cars, features::tco::pages::cockpitYear(year)))
      out.push_back(int(y));
    return out;
  };
}

}  // namespace

PageAssembly AssemblePages(const features::tco::Services& s, const features::tco::VehicleParts& vehicles) {
  PageAssembly out;
  live::PageDeps& pageDeps = out.deps;
  auto reader = s.reader;
  pageDeps.garageURL = s.frame.garageURL;
  pageDeps.listProfiles = s.frame.listProfiles;
  pageDeps.updateAvailable = s.frame.updateAvailable;
  // The papers page: licences, registration documents and policies in force.
  pageDeps.papers = [reader](web::Html& h, const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                             std::string_view profileID) {
    auto docs = features::documents::GetUserDocuments(*reader, profileID);
    if (!docs) log::Error("failed to list documents for papiere", {{"error", docs.error()}});
    static const std::vector<model::UserDocument> none;
    features::tco::pages::GloveboxCarousel(
        h, i18n::FromCtx(req), features::tco::pages::BuildGlovebox(cars, docs ? *docs : none, profileID));
  };
  out.insights = carSections(pageDeps, s);
  listSections(pageDeps, s);
  // The overview, the vehicle list and their live re-renders read the whole
  // analysis, kept until the next write; the frame lists the vehicles
  // without rows; the car page reads its one vehicle.
  auto analyses = s.fleet;
  pageDeps.sharedCars = [analyses](std::string_view profileID,
                                   const ui::ViewOpts* listOrder) -> Result<live::SharedCars> {
    if (!listOrder) return analyses->get(profileID);
    // The list order depends on the list sort alone.
    std::string order = listOrder->ListSortField + (listOrder->ListSortDesc ? " desc" : " asc");
    return analyses->get(profileID, order, [opts = *listOrder](const std::vector<model::CarAnalysis>& cars) {
      std::vector<size_t> at;
      for (const auto& ref : ui::sortForView(cars, opts).List) at.push_back(size_t(ref.Analysis - cars.data()));
      return at;
    });
  };
  pageDeps.sharedVehicles = [vehicleLists = s.vehicles](std::string_view profileID) {
    return vehicleLists->get(profileID);
  };
  pageDeps.sharedCar = [carAnalyses = s.cars](std::string_view profileID, std::string_view carID) {
    return carAnalyses->getList(profileID, carID);
  };
  pageDeps.consumePrefill = [lookup = vehicles.lookup](http::ResponseWriter& w, const http::Request& req,
                                                      std::string_view profileID) {
    features::tco::ConsumePrefill(*lookup, w, req, profileID);
  };
  pageDeps.version = s.version;
  pageDeps.demoMode = s.demoMode;
  pageDeps.signupURL = s.signupURL;
  return out;
}

}  // namespace movantra::app
