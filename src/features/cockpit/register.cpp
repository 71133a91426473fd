/*
 * Plugs the overview into the ledger as one section and one menu entry, tied together by
 * kOverviewView. The query callback turns the raw query string into a chart name and a year. The
 * render callback reads both back from the section data and hands them, with the documents and the
 * wired panels, to CockpitSection.
 */
#include "features/cockpit/register.hpp"

#include "auth/local_auth.hpp"
#include "features/carcharts/fleet.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/cockpit/panels.hpp"
#include "features/cockpit/section.hpp"
#include "features/documents/store.hpp"
#include "features/ledger/views.hpp"
#include "features/vehicles/list_page.hpp"
#include "features/ledger/sections.hpp"
#include "web/signals.hpp"

namespace movantra::features::cockpit {

void RegisterCockpit(ledger::Registry& r, const ledger::Services& s, const vehicles::VehicleParts& vehicles) {
  // The render callback captures this copy by value, so it keeps no reference to s once
  // registration has returned.
  auto reader = s.reader;
  r.section({.view = std::string(ledger::kOverviewView),
             .position = 10,
             .paths = {"/", "/uebersicht"},
             .titleKey = "nav.uebersicht",
             .menu = std::string(ledger::kOverviewView),
       // The dashboard of the shown year over the comparison order, which
       // holds the ranked vehicles with their rank.
             .render =
                 [reader](web::Html& h, const ledger::SectionData& d) {
                   // Section data may come without a request or a comparison. Both fallbacks are
                   // static lvalues, so the conditionals below bind references and copy neither a
                   // request nor an order.
                   static const http::Request bare;
                   const http::Request& ctx = d.req ? *d.req : bare;
                   static const views::CarOrder none;
                   const views::CarOrder& ranked = d.comparison ? *d.comparison : none;
                   // One clock reading serves the panels and the section, so a render across
                   // midnight cannot mix two days.
                   const auto now = carcharts::chartClock();
                   cockpit::CockpitSection(h, ctx, *d.vehicles, ranked, d.year, d.chart,
                                           documents::viewDocuments(reader, ledger::kOverviewView, ctx, *d.vehicles),
                                           cockpit::cockpitPanels(ctx, now), now);
                 },
             .fallback = true,
             .currentYearByDefault = true,
             .greeting = true,
             .query =
                 [lookup = vehicles.lookup](http::Request& req, http::ResponseWriter& w) {
                   // A prefill is applied only with a signed-in profile and a lookup. It happens
                   // here because this callback has the response writer, which render does not.
                   if (const auto* p = auth::ProfileFromCtx(req); p && lookup)
                     vehicles::ConsumePrefill(*lookup, w, req, p->ID);
                   return ledger::SectionQuery{
                       .chart = web::queryParam(req.rawQuery, "chart"),
                       .year = ledger::parseYear(web::queryParam(req.rawQuery, "year"), ledger::localYear())};
                 },
             .headerActions = [](web::Html& h,
                                 const i18n::Localizer& loc) { vehicles::TCOHeaderActions(h, loc, false); },
             .yearOptions =
                 [](const std::vector<model::CarAnalysis>& cars, int year) {
                   std::vector<int> out;
                   // The years arrive as 64-bit values and are narrowed to int in the order given.
                   for (int64_t y : carcharts::AvailableYears(cars, carcharts::cockpitYear(year)))
                     out.push_back(int(y));
                   return out;
                 },
             .yearPath = "/uebersicht"});
  // The entry links to "/" while the year picker uses "/uebersicht"; both are in the section's
  // paths, so both lead here.
  r.menuEntry({.ID = std::string(ledger::kOverviewView),
               .LabelKey = "nav.uebersicht",
               .Href = "/",
               .Icon = "clipboard-list",
               .Position = 10,
               .PhoneTabBar = true});
}

}  // namespace movantra::features::cockpit
