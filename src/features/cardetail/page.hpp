#pragma once
// The car page "/fahrzeug/{id}": its tab table, the frame (back link, hero,
// statistics, tab bar, the active tab's panel) and the small pieces around
// it (tab link, stat tile, not-found section, onboarding nudge).
//
//   auto tabs = tco::CarDetailTabs(loc, docs, hasSheet, analysis);
//   tco::CarDetailSection(h, {.loc = loc, .analysis = a, .tab = "journal"}, panels);
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "features/cardetail/overview.hpp"
#include "features/ledger/car_panel.hpp"
#include "i18n/i18n.hpp"
#include "live/sections.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::tgdata {
struct SpecSheet;
}

namespace movantra::features::tco {

// The ids of every row of the tab table, in table order.
const std::vector<std::string>& CarDetailTabIDs();
// The tab id when it is one of the table's ids (exact match), else "overview".
std::string normalizeDetailTab(std::string_view tab);
// The tabs the vehicle shows, in table order; a group key stands on the
// first shown tab of its group.
std::vector<live::CarDetailTab> CarDetailTabs(const i18n::Localizer& loc,
                                              const std::vector<model::UserDocument>& userDocuments, bool hasSheet,
                                              const model::CarAnalysis& analysis);

// One link of the tab bar.
void carDetailTab(web::Html& h, std::string_view id, std::string_view active, std::string_view carID,
                  std::string_view icon, std::string_view label, int64_t count);
// One statistic tile; the unit may be empty.
void detailStat(web::Html& h, std::string_view icon, std::string_view value, std::string_view unit,
                std::string_view label);
// The section shown when the vehicle is not among the profile's vehicles.
void CarNotFound(web::Html& h, const i18n::Localizer& loc);
// The dismissable call-out asking for a new vehicle's first cost data.
void OnboardingNudge(web::Html& h, const i18n::Localizer& loc, std::string_view carID);
// The upload progress ring bound to a percentage expression.
void ProgressRingSignal(web::Html& h, std::string_view extraClass, std::string_view percentExpr);

// The panels of the tabs landed so far (overview with the sold car's
// retrospective, journal, energie, fixkosten, wartung, the impairments of
// serviceheft).
CarPanelTable defaultCarPanels();
// The overview tab's panel with the achievement strip and cost narrative of
// the slots; defaultCarPanels uses empty slots, and a caller that has them
// replaces table["overview"] with this panel.
CarPanel overviewPanel(pages::OverviewSlots slots);

// The hero's action menu and gallery strip; empty: left out.
struct CarHeroSlots {
  std::function<void(web::Html&, const CarDetailInput&)> menu;
  std::function<void(web::Html&, const CarDetailInput&)> strip;
};

// The hero's "More" menu; nothing for a viewer.
void carHeroMenu(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The collapsible strip of the car's photos under the hero, for owner and
// editor once the car has a photo: make-cover and delete per photo.
void carGalleryStrip(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The slots landed so far (the menu).
CarHeroSlots defaultCarHeroSlots();

void CarDetailSection(web::Html& h, const CarDetailInput& in, const CarPanelTable& panels,
                      const CarHeroSlots& slots = {});

// The section components of the car page for the main-section dispatcher.
// documents loads the vehicle's document list for the tab counts and the
// documents tab; empty: none.
using CarDocumentsLoader = std::function<std::vector<model::UserDocument>(const live::SectionData&)>;
live::SectionComponent CarDetailComponent(CarPanelTable panels, CarHeroSlots slots = {},
                                          CarDocumentsLoader documents = {});
live::SectionComponent CarNotFoundComponent();

}  // namespace movantra::features::tco
