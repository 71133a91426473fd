#include "features/maintenance/register.hpp"

#include "features/charts/maint.hpp"
#include "features/documents/register.hpp"
#include "features/maintenance/battery_tab.hpp"
#include "features/maintenance/booklet_tab.hpp"
#include "features/maintenance/commands.hpp"
#include "features/maintenance/dialogs.hpp"
#include "features/maintenance/tab.hpp"
#include "live/live.hpp"
#include "model/catalog.hpp"

namespace movantra::features::tco {

http::Handler ServiceDoneOpener(Registry::PublishUI publish) {
  return [publish = std::move(publish)](http::Request& req, http::ResponseWriter& w) {
    std::string item = req.param("item");
    if (!model::CatalogLookup(item)) return http::plainText(w, 400, "unknown service item");
    model::Event ev;
    ev.Type = "ui.service.done";
    ev.CarID = req.param("id");
    ev.Item = std::move(item);
    if (publish) publish(req, std::move(ev));
    w.writeHeader(204);
  };
}

void RegisterMaintenance(Registry& r, const Services& s) {
  RegisterMaintenanceDialogs(s.live->catalogue(), {.reader = s.reader});

  auto upkeep = std::make_shared<MaintenanceCommands>();
  upkeep->cmds = {s.writer, s.bus, s.profileOf};
  upkeep->retainBookletSources = documents::DocumentPartsOf(s).booklet;
  std::shared_ptr<const MaintenanceCommands> m = upkeep;
  r.api("POST", "/cars/{id}/intervals", bindHandler(m, &MaintenanceCommands::AddServiceInterval));
  r.api("POST", "/cars/{id}/intervals/seed", bindHandler(m, &MaintenanceCommands::SeedServiceIntervals));
  r.api("PUT", "/intervals/{id}", bindHandler(m, &MaintenanceCommands::UpdateServiceInterval));
  r.api("DELETE", "/intervals/{id}", bindHandler(m, &MaintenanceCommands::DeleteServiceInterval));
  r.api("POST", "/cars/{id}/battery", bindHandler(m, &MaintenanceCommands::AddBatteryReading));
  r.api("DELETE", "/battery/{id}", bindHandler(m, &MaintenanceCommands::DeleteBatteryReading));
  r.api("POST", "/cars/{id}/swap", bindHandler(m, &MaintenanceCommands::AddSwap));
  r.api("POST", "/cars/{id}/service/{item}/done", bindHandler(m, &MaintenanceCommands::CompleteService));
  r.api("POST", "/cars/{id}/mfk/done", bindHandler(m, &MaintenanceCommands::CompleteMFK));
  r.api("POST", "/cars/{id}/abgas/done", bindHandler(m, &MaintenanceCommands::CompleteAbgas));
  r.api("POST", "/cars/{id}/booklet", bindHandler(m, &MaintenanceCommands::AddServiceRecords));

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

CarTab MaintenanceTab() {
  return {.id = std::string(kMaintenanceTab),
          .position = 50,
          .icon = "wrench",
          .labelKey = "cardetail.tab.wartung",
          .count = [](const CarTabContext& c) { return int64_t(c.analysis.ServiceIntervals.size()); },
          .panel = wartungPanel({.timeline = pages::MaintenanceTimelineBlock,
                                 .spendBySystem = pages::SpendBySystemBlock,
                                 .reliability = pages::ReliabilityBlock})};
}

CarTab BookletTab() {
  return {.id = std::string(kBookletTab),
          .position = 60,
          .icon = "clipboard-list",
          .labelKey = "cardetail.tab.serviceheft",
          .count = [](const CarTabContext& c) { return int64_t(c.analysis.ServiceVisits.size()); },
          .panel = serviceheftPanel()};
}

CarTab BatteryTab() {
  return {
      .id = std::string(kBatteryTab),
      .position = 70,
      .icon = "battery-charging",
      .labelKey = "cardetail.tab.batterie",
      .count = [](const CarTabContext& c) { return int64_t(c.analysis.BatteryReadings.size()); },
          // Vehicles with a traction battery, and those that only ever charged.
      .shown = [](const CarTabContext& c) { return c.analysis.Car.HasTractionBattery() || c.analysis.IsElectric(); },
      .overviewWhenHidden = true,
      .panel = batteriePanel()};
}

}  // namespace movantra::features::tco
