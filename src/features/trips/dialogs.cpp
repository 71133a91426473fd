/*
 * Registers the handlers that turn a UI event into HTML or signal values for one tab's live
 * stream. The dialog handlers load the trip or client the event names, check that the tab's
 * profile may see it and return rendered markup, or nothing when there is nothing to show. The
 * drive handlers write to the stream themselves and report a failed send. Lookups that several
 * handlers need are small lambdas at the top of the registration function, which share the reader
 * pool.
 */
#include "features/trips/dialogs.hpp"
#include "features/ledger/stream_text.hpp"

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "features/trips/modals.hpp"
#include "features/ledger/queries.hpp"
#include "features/trips/statement.hpp"
#include "features/trips/trips.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"

namespace movantra::features::trips {

namespace {

// Keeps only the last dialog of the class in the page and opens it.
std::string keepLastScript(std::string_view cls) {
  // The doubled braces are fmt's escape for literal ones; the single pair takes the class name,
  // which goes into the selector as it is, so pass a plain class name. With no match nothing is
  // removed or opened. The open check is there because showModal can throw on a dialog that is
  // already open.
  return fmt::format(
      "(() => {{ const all = document.querySelectorAll('dialog.{}'); const last = all[all.length - 1]; "
      "all.forEach((d) => d !== last && d.remove()); if (last && !last.open) last.showModal(); }})()",
      cls);
}

}  // namespace

void RegisterTripDialogs(live::UICatalogue& catalogue, TripDialogDeps deps) {
  // The lambdas copy this shared_ptr, so the pool lives as long as the handlers do, well after
  // deps is gone.
  auto reader = deps.reader;
  // The trip when it loads and the tab's profile has a role on its car.
  auto visibleTrip = [reader](live::Stream& s, std::string_view id) -> std::optional<model::Trip> {
    // This test also serves the callers: once a trip has come back, reader cannot be null, so they
    // dereference it without asking again.
    if (!reader) return std::nullopt;
    auto t = ledger::NewQueries(*reader).GetTrip(id);
    if (!t) return std::nullopt;
    // A trip the profile may not read gives the same empty result as a trip that does not exist.
    if (!s.may(t->CarID, model::Access::Read)) return std::nullopt;
    return std::move(*t);
  };
  // 0 stands for unknown: no pool, no such car or a car without a reading. tripFormSignals turns
  // it into empty odometer fields.
  auto currentKm = [reader](std::string_view carID) -> int64_t {
    if (!reader) return 0;
    auto car = ledger::NewQueries(*reader).GetCar(carID);
    return car && car->CurrentKm ? *car->CurrentKm : 0;
  };
  // These are the clients of the tab's own profile, whoever the car belongs to. An empty list
  // makes TripFormModal leave out its billing block.
  auto clients = [reader](live::Stream& s) {
    return reader ? tripClientsFor(*reader, s.tab().profileID) : std::vector<model::TripClient>{};
  };

  // This event names a car, so the access level is given at registration. The trip dialogs below
  // pass None, because their events carry just a trip id and visibleTrip has to find the car
  // first.
  catalogue.addDialog(
      "ui.trip.new", "failed to render trip add modal", model::Access::Edit,
      [reader, currentKm, clients](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        // Without a pool the work hours fall back to 6 and 19. Together with the local time they
        // decide the purpose the new form starts with.
        auto [start, end] = reader ? ledger::NewQueries(*reader).workHours(s.tab().profileID)
                                   : std::pair<int, int>{6, 19};
        std::string purpose = model::SuggestTripPurpose(model::LocalNow(), start, end);
        auto loc = ledger::localizerOf(s);
        auto list = clients(s);
        int64_t km = currentKm(ev.CarID);
        return web::render(
            [&](web::Html& h) { trips::TripFormModal(h, loc, "add", nullptr, ev.CarID, km, purpose, list); });
      });
  // Edit and stop share one handler and differ in the mode handed to the form. mode points to a
  // string literal, so the copy in the lambda stays valid after the loop.
  for (auto [kind, mode, failure] : {std::tuple{"ui.trip.edit", "edit", "failed to render trip edit modal"},
                                     std::tuple{"ui.trip.stop", "stop", "failed to render trip stop modal"}})
    catalogue.addDialog(
        kind, failure, model::Access::None,
        [visibleTrip, currentKm, clients, mode](live::Stream& s,
                                                const model::Event& ev) -> std::optional<web::TrustedHtml> {
          auto t = visibleTrip(s, ev.TripID);
          if (!t) return std::nullopt;
          auto loc = ledger::localizerOf(s);
          auto list = clients(s);
          int64_t km = currentKm(t->CarID);
          return web::render([&](web::Html& h) { trips::TripFormModal(h, loc, mode, &*t, t->CarID, km, "", list); });
        });
  catalogue.addDialog("ui.place.new", "failed to render place modal", model::Access::None,
                      [](live::Stream& s, const model::Event&) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { trips::PlaceModal(h, loc); });
                      });
  catalogue.addDialog(
      "ui.trip.map", "failed to render trip map modal", model::Access::None,
      [reader, visibleTrip](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto t = visibleTrip(s, ev.TripID);
        if (!t) return std::nullopt;
        // A track that comes back without a value counts as empty, so the dialog still opens with
        // the trip's figures and a text in place of the map.
        auto track = ledger::NewQueries(*reader).getTripTrack(t->ID).value_or(std::vector<model::LatLng>{});
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { trips::TripMapModal(h, loc, *t, track); });
      });
  catalogue.add("ui.drive.show", [reader, visibleTrip](live::Stream& s, const model::Event& ev) {
    auto t = visibleTrip(s, ev.TripID);
    // The drive view is for a running trip and the summary below for a finished one; an event that
    // comes at the wrong stage is dropped without a message.
    if (!t || !t->IsOpen()) return;
    ledger::Queries q = ledger::NewQueries(*reader);
    auto track = q.getTripTrack(t->ID).value_or(std::vector<model::LatLng>{});
    std::string client;
    // If the client cannot be loaded the name stays empty, and DriveView leaves its line out.
    if (t->ClientID)
      if (auto c = q.GetTripClient(*t->ClientID)) client = c->Name;
    double km = t->Distance();
    auto loc = ledger::localizerOf(s);
    auto html = web::render(
        [&](web::Html& h) { trips::DriveView(h, loc, *t, track, km, driveAvgKmh(t->StartedAt, km), client); });
    // The dialog has to go out before the script, which looks for it in the page. If the first
    // send fails the script is skipped, and r still holds that error for the report.
    auto r = s.dialog(html);
    if (r) r = s.script(keepLastScript("drive"));
    if (!r) live::reportError(r.error(), "failed to render drive view");
  });
  catalogue.add("ui.drive.summary", [reader, visibleTrip](live::Stream& s, const model::Event& ev) {
    auto t = visibleTrip(s, ev.TripID);
    if (!t || t->IsOpen()) return;
    auto track = ledger::NewQueries(*reader).getTripTrack(t->ID).value_or(std::vector<model::LatLng>{});
    auto loc = ledger::localizerOf(s);
    auto html = web::render([&](web::Html& h) { trips::DriveSummary(h, loc, *t, track); });
    auto r = s.dialog(html);
    if (r) r = s.script(keepLastScript("drive-summary"));
    if (!r) live::reportError(r.error(), "failed to render drive summary");
  });
  catalogue.add("ui.drive.tick", [visibleTrip](live::Stream& s, const model::Event& ev) {
    auto t = visibleTrip(s, ev.TripID);
    if (!t || !t->IsOpen()) return;
    double km = t->Distance();
    // Both figures come from the same km, so they agree. The keys must match those in
    // driveSignals; patching them leaves the map and the rest of the view alone.
    nlohmann::json j{{"_drvDist", km}, {"_drvAvg", driveAvgKmh(t->StartedAt, km)}};
    if (auto r = s.signals(j.dump()); !r) live::reportError(r.error(), "failed to patch drive figures");
  });

  catalogue.addDialog("ui.client.new", "failed to render client modal", model::Access::None,
                      [](live::Stream& s, const model::Event&) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { trips::ClientModal(h, loc, "add", nullptr); });
                      });
  catalogue.addDialog("ui.client.edit", "failed to render client modal", model::Access::None,
                      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        if (!reader) return std::nullopt;
                        // For this event the TripID field carries the id of a client.
                        auto c = ledger::NewQueries(*reader).GetTripClient(ev.TripID);
                        if (!c || c->OwnerProfileID != s.tab().profileID) return std::nullopt;
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { trips::ClientModal(h, loc, "edit", &*c); });
                      });
  catalogue.addDialog("ui.statement.new", "failed to render statement modal", model::Access::None,
                      [clients](live::Stream& s, const model::Event&) -> std::optional<web::TrustedHtml> {
                        auto list = clients(s);
                        // With no client there is nothing to choose in the form, so no dialog is
                        // made.
                        if (list.empty()) return std::nullopt;
                        auto [from, to] = statementDefaultRange();
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { trips::StatementModal(h, loc, list, from, to); });
                      });
}

}  // namespace movantra::features::trips
