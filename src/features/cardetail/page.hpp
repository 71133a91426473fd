#pragma once
// The car page "/fahrzeug/{id}": the shown tabs of the registered ones, the
// frame (back link, hero, statistics, tab bar, the active tab's panel), its
// overview tab and the small pieces around it (tab link, stat tile,
// not-found section, onboarding nudge).
//
//   auto shown = cardetail::CarDetailTabs(tabs, docs, hasSheet, analysis);
//   cardetail::CarDetailSection(h, {.loc = loc, .analysis = a, .tab = "journal"}, tabs, tabs.panels());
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
#include "features/ledger/sections.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::tgdata {
struct SpecSheet;
}

namespace movantra::features::cardetail {

// The ids of every tab, in tab order.
std::vector<std::string> CarDetailTabIDs(const ledger::CarTabs& tabs);
// The tab id when it is one of the tabs' ids (exact match), else the overview's.
std::string normalizeDetailTab(const ledger::CarTabs& tabs, std::string_view tab);
// What the tabs' counts and rules read of the vehicle: its number of
// entries in the unified document list, and whether it has a data sheet.
ledger::CarTabContext carTabContext(const std::vector<model::UserDocument>& userDocuments, bool hasSheet,
                                    const model::CarAnalysis& analysis);
// The tabs the vehicle shows, in tab order; a group key stands on the
// first shown tab of its group.
std::vector<ledger::CarDetailTab> CarDetailTabs(const ledger::CarTabs& tabs, const ledger::CarTabContext& c);
std::vector<ledger::CarDetailTab> CarDetailTabs(const ledger::CarTabs& tabs,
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

// The overview tab, the first of the car page, with the achievement strip
// and the cost narrative of the slots in its panel.
ledger::CarTab OverviewTab(cardetail::OverviewSlots slots);
ledger::CarPanel overviewPanel(cardetail::OverviewSlots slots);

// The hero's action menu and gallery strip; empty: left out.
struct CarHeroSlots {
  std::function<void(web::Html&, const ledger::CarDetailInput&)> menu;
  std::function<void(web::Html&, const ledger::CarDetailInput&)> strip;
};

// The hero's "More" menu; nothing for a viewer.
void carHeroMenu(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The collapsible strip of the car's photos under the hero, for owner and
// editor once the car has a photo: make-cover and delete per photo.
void carGalleryStrip(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The slots landed so far (the menu).
CarHeroSlots defaultCarHeroSlots();

// The frame with the tab bar of the vehicle's shown tabs and the active
// tab's panels; a sold vehicle's overview shows the panels of
// "retrospective" first.
void CarDetailSection(web::Html& h, const ledger::CarDetailInput& in, const ledger::CarTabs& tabs,
                      const ledger::CarPanelTable& panels, const CarHeroSlots& slots = {});

// The car page's section: the frame over the tabs (read at the first
// render, when every tab is registered), or the not-found section.
// documents loads the vehicle's document list for the tab counts and the
// documents tab; empty: none.
using CarDocumentsLoader = std::function<std::vector<model::UserDocument>(const ledger::SectionData&)>;
ledger::SectionComponent CarDetailComponent(std::shared_ptr<const ledger::CarTabs> tabs, CarHeroSlots slots = {},
                                            CarDocumentsLoader documents = {});

}  // namespace movantra::features::cardetail
