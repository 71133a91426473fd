/*
 * Answers a tab's dialog events with rendered HTML. The render callbacks first clear the tab's row
 * open for editing, then read the car or the entry for the tab's profile and hand the values to
 * the modals of entry_modals.cpp. They run after registration has returned, so they hold the
 * dependencies through one shared pointer. A failed car read merely loses prefilled values, while
 * a failed entry read opens no dialog.
 */
#include "features/journal/entry_dialogs.hpp"
#include "features/journal/register.hpp"
#include "features/ledger/stream_text.hpp"

#include <ctime>

#include <fmt/format.h>

#include "db/db.hpp"
#include "features/journal/entry_modals.hpp"
#include "features/journal/tab.hpp"
#include "features/journal/tab_slot.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"

namespace movantra::features::journal {

namespace {

// The tab's row open for editing closes.
void closeEditing(live::Stream& s) {
  // A tab that holds no JournalSlot is left as it is.
  if (auto* j = s.tab().slots.find<JournalSlot>()) j->editingEntryID.clear();
}

}  // namespace

std::pair<std::string, std::string> carVehicleInfo(const model::CarAnalysis& a) {
  std::string drivetrain = a.Car.Drivetrain;
  if (drivetrain.empty()) {
    // Looks up with find because the map is const and a category without costs has no key; such a
    // category counts as 0.
    auto at = [&](const char* k) {
      auto it = a.EnergyByCategory.find(k);
      return it == a.EnergyByCategory.end() ? 0.0 : it->second;
    };
    // One fuel purchase is enough to leave the drivetrain unknown: electricity 300 and fuel 0
    // gives "elektro", electricity 300 and fuel 40 stays empty.
    if (at("electricity") > 0 && at("fuel") == 0) drivetrain = "elektro";
  }
  const std::string& g = a.Car.VehicleGroup;
  std::string group = "car";
  // A group outside these four falls back to "car". The body category is consulted just for an
  // empty group, so a motorcycle with an unknown group is still "car".
  if (g == "rv" || g == "moto" || g == "truck" || g == "trailer") group = g;
  else if (g.empty() && a.Car.Category == "motorcycle") group = "moto";
  return {drivetrain, group};
}

void RegisterEntryDialogs(live::UICatalogue& catalogue, EntryDialogDeps deps) {
  auto shared = std::make_shared<EntryDialogDeps>(std::move(deps));
  // The car of the tab's profile; a car it has no role on reads as missing.
  auto carOf = [shared](live::Stream& s, std::string_view carID) -> Result<model::CarAnalysis> {
    if (!shared->reader) return fail("no reader");
    return ledger::NewQueries(*shared->reader).GetCarWithAnalysisAs(s.tab().profileID, carID);
  };

  catalogue.addDialog("ui.entry.new", "failed to render entry form", model::Access::Read,
                      [carOf](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        closeEditing(s);
                        int64_t km = 0;
                        std::pair<std::string, std::string> info;
                        // When the car can't be read the form still opens, with km 0 and an empty
                        // drivetrain and group.
                        if (auto a = carOf(s, ev.CarID)) {
                          km = a->KmEnd;
                          info = carVehicleInfo(*a);
                        }
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) {
                          journal::EntryNewModal(h, loc, km, info.first, info.second, ev.CarID, ledger::localToday());
                        });
                      });

  auto detail = [shared, carOf](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
    closeEditing(s);
    if (!shared->reader) return std::nullopt;
    auto e = ledger::NewQueries(*shared->reader).GetEntryAs(s.tab().profileID, ev.EntryID);
    if (!e) {
      log::Error("failed to get entry", {{"error", e.error()}, {"entryID", ev.EntryID}});
      return std::nullopt;
    }
    // Fills have their own dialog, so they branch off before the vehicle is read; the callback
    // gets the same stream and event.
    if (e->IsEnergy()) {
      if (!shared->energyFill) return std::nullopt;
      return shared->energyFill(s, ev);
    }
    std::pair<std::string, std::string> info;
    // The car id comes from the stored entry, not from the event, so the catalogue fits the car
    // the entry belongs to.
    if (auto a = carOf(s, e->CarID)) info = carVehicleInfo(*a);
    auto loc = ledger::localizerOf(s);
    return web::render([&](web::Html& h) { journal::EntryDetailModal(h, loc, *e, info.first, info.second); });
  };
  catalogue.add("ui.entry.view", [](live::Stream& s, const model::Event&) { closeEditing(s); });
  catalogue.addDialog("ui.entry.detail", "failed to render entry edit modal", model::Access::None, detail);
  catalogue.addDialog("ui.entry.edit", "failed to render entry edit modal", model::Access::None, detail);
}

ledger::SectionComponent JournalOnlyCarDetail() {
  return [](web::Html& h, const ledger::SectionData& d) {
    if (!d.car || d.detailTab != ledger::kJournalTab) return;
    journal::carJournalPanel(h, {.loc = d.loc, .ai = d.ai, .dropZone = journal::journalDropZone(d.loc)}, *d.car,
                             d.chart);
  };
}

}  // namespace movantra::features::journal
