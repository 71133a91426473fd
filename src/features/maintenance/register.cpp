/*
 * Connects maintenance to the rest of the program: the dialogs go into the live catalogue, the
 * writing routes are bound to one shared command object, and three tabs join the car page. A
 * dialog opens in two steps. A request to an opener route publishes an event, and the event's type
 * picks the renderer in the catalogue, so the type strings here must match those given to
 * addDialog. Saving from the dialog then goes to one of the writing routes.
 */
#include "features/maintenance/register.hpp"

#include "features/carcharts/maint.hpp"
#include "features/documents/register.hpp"
#include "features/maintenance/battery_tab.hpp"
#include "features/maintenance/booklet_tab.hpp"
#include "features/maintenance/commands.hpp"
#include "features/maintenance/dialogs.hpp"
#include "features/maintenance/tab.hpp"
#include "live/live.hpp"
#include "model/catalog.hpp"

namespace movantra::features::maintenance {

// Does by hand what r.opener does for the other dialogs, because the event must also carry the
// item from the path. The 204 has no body: the dialog reaches the tab through its live stream. If
// publish is empty the event is skipped and the answer is still 204.
http::Handler ServiceDoneOpener(ledger::Registry::PublishUI publish) {
  return [publish = std::move(publish)](http::Request& req, http::ResponseWriter& w) {
    std::string item = req.param("item");
    // Checked before the event is built, so an unknown item never reaches the dialog through this
    // route.
    if (!model::CatalogLookup(item)) return http::plainText(w, 400, "unknown service item");
    model::Event ev;
    ev.Type = "ui.service.done";
    ev.CarID = req.param("id");
    ev.Item = std::move(item);
    if (publish) publish(req, std::move(ev));
    w.writeHeader(204);
  };
}

void RegisterMaintenance(ledger::Registry& r, const ledger::Services& s) {
  // Needs s.live to be set, as it is dereferenced without a test.
  RegisterMaintenanceDialogs(s.live->catalogue(), {.reader = s.reader});

  // Filled in through a mutable pointer and then handed on as a pointer to const, so the routes
  // share one object that they cannot change through m.
  auto upkeep = std::make_shared<MaintenanceCommands>();
  upkeep->cmds = {s.writer, s.bus, s.profileOf};
  upkeep->retainBookletSources = documents::DocumentPartsOf(s).booklet;
  std::shared_ptr<const MaintenanceCommands> m = upkeep;
  r.api("POST", "/cars/{id}/intervals", ledger::bindHandler(m, &MaintenanceCommands::AddServiceInterval));
  r.api("POST", "/cars/{id}/intervals/seed", ledger::bindHandler(m, &MaintenanceCommands::SeedServiceIntervals));
  // Changing or deleting names the row itself, while adding names the vehicle; a handler for a
  // path without a vehicle has only the row's ID to go by.
  r.api("PUT", "/intervals/{id}", ledger::bindHandler(m, &MaintenanceCommands::UpdateServiceInterval));
  r.api("DELETE", "/intervals/{id}", ledger::bindHandler(m, &MaintenanceCommands::DeleteServiceInterval));
  r.api("POST", "/cars/{id}/battery", ledger::bindHandler(m, &MaintenanceCommands::AddBatteryReading));
  r.api("DELETE", "/battery/{id}", ledger::bindHandler(m, &MaintenanceCommands::DeleteBatteryReading));
  r.api("POST", "/cars/{id}/swap", ledger::bindHandler(m, &MaintenanceCommands::AddSwap));
  r.api("POST", "/cars/{id}/service/{item}/done", ledger::bindHandler(m, &MaintenanceCommands::CompleteService));
  r.api("POST", "/cars/{id}/mfk/done", ledger::bindHandler(m, &MaintenanceCommands::CompleteMFK));
  r.api("POST", "/cars/{id}/abgas/done", ledger::bindHandler(m, &MaintenanceCommands::CompleteAbgas));
  r.api("POST", "/cars/{id}/booklet", ledger::bindHandler(m, &MaintenanceCommands::AddServiceRecords));

  // Each second argument is an event type registered in RegisterMaintenanceDialogs; a new opener
  // needs its dialog there too.
  r.opener("/cars/{id}/odometer/new", "ui.odometer.new");
  r.opener("/cars/{id}/intervals/new", "ui.interval.new");
  r.opener("/intervals/{id}/edit", "ui.interval.edit");
  r.opener("/cars/{id}/battery/new", "ui.battery.new");
  r.opener("/cars/{id}/swap/new", "ui.swap.new");
  r.opener("/cars/{id}/mfk/done/new", "ui.mfk.done");
  r.opener("/cars/{id}/abgas/done/new", "ui.abgas.done");
  r.api("POST", "/cars/{id}/service/{item}/done/new", ServiceDoneOpener(r.publishUI()));
  r.carTab(MaintenanceTab());
  r.carTab(BookletTab());
  r.carTab(BatteryTab());
}

// The count covers stored intervals only. The panel's table can be longer, since it also lists
// effective intervals without an ID.
ledger::CarTab MaintenanceTab() {
  return {.id = std::string(kMaintenanceTab),
          .position = 50,
          .icon = "wrench",
          .labelKey = "cardetail.tab.wartung",
          .count = [](const ledger::CarTabContext& c) { return int64_t(c.analysis.ServiceIntervals.size()); },
          .panel = maintenancePanel({.timeline = carcharts::MaintenanceTimelineBlock,
                                     .spendBySystem = carcharts::SpendBySystemBlock,
                                     .reliability = carcharts::ReliabilityBlock})};
}

ledger::CarTab BookletTab() {
  return {.id = std::string(ledger::kBookletTab),
          .position = 60,
          .icon = "clipboard-list",
          .labelKey = "cardetail.tab.serviceheft",
          .count = [](const ledger::CarTabContext& c) { return int64_t(c.analysis.ServiceVisits.size()); },
          .panel = bookletPanel()};
}

// Unlike the other two tabs this one depends on the vehicle, through the shown test.
ledger::CarTab BatteryTab() {
  return {
      .id = std::string(kBatteryTab),
      .position = 70,
      .icon = "battery-charging",
      .labelKey = "cardetail.tab.batterie",
      .count = [](const ledger::CarTabContext& c) { return int64_t(c.analysis.BatteryReadings.size()); },
          // Vehicles with a traction battery, and those that only ever charged.
      .shown =
          [](const ledger::CarTabContext& c) { return c.analysis.Car.HasTractionBattery() || c.analysis.IsElectric(); },
      .overviewWhenHidden = true,
      .panel = batteryPanel()};
}

}  // namespace movantra::features::maintenance
