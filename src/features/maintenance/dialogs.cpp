/*
 * Fills the live UI catalogue with the renderers of the maintenance dialogs, each filed under the
 * event type that opens it. A renderer gets the tab's stream and the event, reads what it needs
 * through the shared reader and returns finished HTML, or no value when there is nothing to show.
 * The dialogs for a vehicle are registered with Edit access and take the vehicle from the event.
 * The one for a stored interval is registered with None and asks the stream itself once the row
 * has named its vehicle.
 */
#include "features/maintenance/dialogs.hpp"
#include "features/ledger/stream_text.hpp"

#include "db/db.hpp"
#include "features/maintenance/modals.hpp"
#include "features/maintenance/battery_tab.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "model/tyres.hpp"
#include "ui/ui.hpp"

namespace movantra::features::maintenance {

void RegisterMaintenanceDialogs(live::UICatalogue& catalogue, MaintenanceDialogDeps deps) {
  // The closures below take their own copy of the shared pointer: deps ends with this call, while
  // the catalogue runs the renderers later, on events.
  auto reader = deps.reader;
  // The vehicle's current reading; 0 when it has none or cannot be read.
  auto currentKm = [reader](std::string_view carID) -> int64_t {
    // Without a reader the completion dialogs still open. The signal builders turn 0 into null, so
    // the km field starts empty instead of showing a false reading.
    if (!reader) return 0;
    auto car = ledger::NewQueries(*reader).GetCar(carID);
    return car && car->CurrentKm ? *car->CurrentKm : 0;
  };

  // Nothing is read for a new interval: the null interval selects the add form, which starts from
  // catalogue values.
  catalogue.addDialog(
      "ui.interval.new", "failed to render service interval modal", model::Access::Edit,
      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { maintenance::ServiceIntervalModal(h, loc, nullptr, ev.CarID); });
      });

  // The event names the interval only: the row is read for the tab's
  // profile, and its vehicle decides the role.
  catalogue.addDialog(
      "ui.interval.edit", "failed to render service interval modal", model::Access::None,
      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        // Editing has no fallback like the 0 km above: without the stored row there is nothing to
        // fill the form with.
        if (!reader) return std::nullopt;
        auto iv = ledger::NewQueries(*reader).GetServiceIntervalAs(s.tab().profileID, ev.IntervalID);
        if (!iv) {
          log::Error("failed to get service interval", {{"error", iv.error()}, {"id", ev.IntervalID}});
          return std::nullopt;
        }
        // This check can only follow the read, because the role depends on the row's vehicle. A
        // refusal returns no dialog, just as a failed read does, but is not logged.
        if (!s.may(iv->CarID, model::Access::Edit)) return std::nullopt;
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { maintenance::ServiceIntervalModal(h, loc, &*iv, iv->CarID); });
      });

  // The lambda copies currentKm, and the reader with it, and calls it at each event, so the dialog
  // shows the reading at the moment of opening.
  catalogue.addDialog("ui.service.done", "failed to render service-done modal", model::Access::Edit,
                      [currentKm](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        int64_t km = currentKm(ev.CarID);
                        return web::render([&](web::Html& h) {
                          maintenance::ServiceDoneModal(h, loc, ev.CarID, ev.Item, km, maintenance::localToday());
                        });
                      });
  catalogue.addDialog("ui.mfk.done", "failed to render MFK-done modal", model::Access::Edit,
                      [currentKm](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        int64_t km = currentKm(ev.CarID);
                        return web::render([&](web::Html& h) {
                          maintenance::MFKDoneModal(h, loc, ev.CarID, km, maintenance::localToday());
                        });
                      });
  catalogue.addDialog("ui.abgas.done", "failed to render Abgas-done modal", model::Access::Edit,
                      [currentKm](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        int64_t km = currentKm(ev.CarID);
                        return web::render([&](web::Html& h) {
                          maintenance::AbgasDoneModal(h, loc, ev.CarID, km, maintenance::localToday());
                        });
                      });
  catalogue.addDialog("ui.odometer.new", "failed to render odometer modal", model::Access::Edit,
                      [currentKm](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        int64_t km = currentKm(ev.CarID);
                        return web::render([&](web::Html& h) { maintenance::OdometerModal(h, loc, ev.CarID, km); });
                      });
  catalogue.addDialog(
      "ui.battery.new", "failed to render battery reading modal", model::Access::Edit,
      [currentKm](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto loc = ledger::localizerOf(s);
        int64_t km = currentKm(ev.CarID);
        return web::render([&](web::Html& h) { BatteryReadingModal(h, loc, ev.CarID, km, maintenance::localToday()); });
      });
  catalogue.addDialog("ui.swap.new", "failed to render tyre swap modal", model::Access::Edit,
                      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        // These stay 0 and empty when there is no reader or the analysis fails;
                        // the dialog then opens without a reading and without known sets.
                        int64_t km = 0;
                        std::vector<model::TyreSet> sets;
                        if (reader)
                          if (auto a = ledger::NewQueries(*reader).GetCarWithAnalysis(ev.CarID)) {
                            km = a->KmEnd;
                            // The same derivation with the same arguments feeds the tyre sets card
                            // of the tab, so the dialog offers the sets that the card lists. The
                            // km is the analysis' KmEnd here, not the CurrentKm that the other
                            // dialogs use.
                            sets = model::DeriveTyreSets(a->Entries, a->KmEnd);
                          }
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) {
                          maintenance::TyreSwapModal(h, loc, ev.CarID, km, sets, maintenance::localToday());
                        });
                      });
}

}  // namespace movantra::features::maintenance
