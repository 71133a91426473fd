/*
 * Plugs the car page into the registry: the value dialogs, the routes and openers that go with
 * them, the overview tab, a panel under the booklet tab and the page section itself. The route
 * handlers share one ValueCommands object built from the services. The overview tab is registered
 * before its cost narrative has to exist; the returned parts carry the holder through which the
 * narrative is supplied afterwards.
 */
#include "features/cardetail/register.hpp"

#include "features/achievements/page.hpp"
#include "features/cardetail/impairments.hpp"
#include "features/cardetail/page.hpp"
#include "features/cardetail/value_commands.hpp"
#include "features/cardetail/value_dialogs.hpp"
#include "features/documents/store.hpp"
#include "features/ledger/views.hpp"
#include "features/refdata/lookup.hpp"
#include "live/live.hpp"

namespace movantra::features::cardetail {

CarDetailParts RegisterCarDetail(ledger::Registry& r, const ledger::Services& s) {
  RegisterValueDialogs(s.live->catalogue(), {.reader = s.reader});
  auto values = std::make_shared<const ValueCommands>(s.commands());
  r.api("POST", "/cars/{id}/valuations", ledger::bindHandler(values, &ValueCommands::AddValuation));
  r.api("DELETE", "/valuations/{id}", ledger::bindHandler(values, &ValueCommands::DeleteValuation));
  r.api("POST", "/cars/{id}/impairments", ledger::bindHandler(values, &ValueCommands::AddValueImpairment));
  r.api("DELETE", "/impairments/{id}", ledger::bindHandler(values, &ValueCommands::DeleteValueImpairment));
  r.opener("/cars/{id}/valuations/new", "ui.valuation.new");
  // Ties "entry" to the event's EntryID, the field from which the impairment dialog looks up the
  // repair entry it is filled in from.
  r.opener("/cars/{id}/impairments/new", "ui.impairment.new", {"entry", &model::Event::EntryID});

  CarDetailParts parts{.insight = std::make_shared<OverviewInsight>()};
  // The overview with the vehicle's badges and its cost narrative.
  r.carTab(OverviewTab({.achievementStrip = achievements::achievementStrip,
                        .insight = [insight = parts.insight](const i18n::Localizer& loc, const model::CarAnalysis& a) {
                          // The shared holder is called anew on each render, so a function
                          // provided after this registration takes effect. A copy of the holder
                          // taken here would stay empty.
                          return (*insight)(loc, a);
                        }}));
  // The damage impairments stand below the booklet panel of its tab.
  r.carPanel(ledger::kBookletTab, [](web::Html& h, const ledger::CarDetailInput& in) {
    cardetail::carImpairmentPanel(h, in.loc, *in.analysis, in.now);
  });
  auto tabs = r.carTabs();
  auto reader = s.reader;
  r.section({.view = std::string(ledger::kCarView),
             .position = 30,
             .paths = {"/fahrzeug/{id}"},
             .titleKey = "wizard.step.vehicle",
             .menu = std::string(ledger::kVehiclesView),
             .reads = ledger::SectionReads::OneCar,
             .render = CarDetailComponent(tabs, defaultCarHeroSlots(),
                                          [reader](const ledger::SectionData& d) {
                                            static const http::Request bare;
                                            // Must come before d.car is read below; without a car
                                            // there is no id to look documents up by.
                                            if (!d.car) return std::vector<model::UserDocument>{};
                                            return documents::viewDocuments(reader, ledger::kCarView,
                                                                            d.req ? *d.req : bare,
                                                                            std::vector<std::string>{d.car->Car.ID});
                                          }),
             // The sidebar lists the shown tabs with their counts; it reads no documents.
             .carTabs = [tabs](const model::CarAnalysis& a) {
               // CarDetailTabs takes only whether a sheet exists, so the resolved sheet itself is
               // dropped here.
               bool hasSheet = refdata::resolveSheet(a.Car.TypeApproval, a.Car.VIN).has_value();
               return CarDetailTabs(*tabs, {}, hasSheet, a);
             }});
  return parts;
}

}  // namespace movantra::features::cardetail
