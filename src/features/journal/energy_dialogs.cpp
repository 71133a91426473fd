/*
 * Connects the charge and energy-fill dialogs, and the year folds of the energy log, to the events
 * of a live stream. A dialog handler reads what it needs for the tab's profile and renders the
 * matching modal; an empty optional means there is nothing to render. New and stored fills meet in
 * fillDialog, while the two dialogs for a stored charge share one read lambda. The fold handlers
 * return no dialog: they change the set kept in the tab's JournalSlot and then patch a freshly
 * rendered log into the page.
 */
#include "features/journal/energy_dialogs.hpp"
#include "features/ledger/stream_text.hpp"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "db/db.hpp"
#include "features/journal/charges_tab.hpp"
#include "features/journal/energy_tab.hpp"
#include "features/journal/tab_slot.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"

namespace movantra::features::journal {

namespace {

// The fill dialog for a car; entry null for a new fill.
std::optional<web::TrustedHtml> fillDialog(db::Pool& reader, live::Stream& s, std::string_view carID,
                                           const model::Entry* e) {
  // The analysis supplies the odometer points and, for a new fill, the starting reading; a stored
  // fill keeps its own Km even if the car has gone further since. A failed read does not stop the
  // dialog: it opens without points, and a new fill then starts at 0 km.
  auto q = ledger::NewQueries(reader);
  std::vector<model::Entry> points;
  int64_t km = e ? e->Km : 0;
  if (auto a = q.GetCarWithAnalysisAs(s.tab().profileID, carID)) {
    points = a->Entries;
    if (!e) km = a->KmEnd;
  }
  std::vector<model::ChargeSource> sources;
  // With an empty list, whether no source exists or the read failed, the modal leaves out its
  // source selector.
  if (auto src = q.ListChargeSources(s.tab().profileID)) sources = std::move(*src);
  auto loc = ledger::localizerOf(s);
  return web::render(
      [&](web::Html& h) { journal::EnergyFillModal(h, loc, points, e, km, sources, carID, ledger::localToday()); });
}

}  // namespace

void RegisterChargeDialogs(live::UICatalogue& catalogue, std::shared_ptr<db::Pool> reader) {
  catalogue.addDialog("ui.charge.new", "failed to render charge form modal", model::Access::Read,
                      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { journal::ChargeFormModal(h, loc, ev.CarID, nullptr); });
                      });
  // Captured by value in both handlers below, so each keeps its own share of the pool. The event
  // carries only the charge's ID here; the car comes from the stored charge.
  auto read = [reader](live::Stream& s, const model::Event& ev) -> std::optional<model::RecurringCharge> {
    if (!reader) return std::nullopt;
    auto c = ledger::NewQueries(*reader).GetRecurringChargeAs(s.tab().profileID, ev.ChargeID);
    if (!c) {
      log::Error("failed to get recurring charge", {{"error", c.error()}, {"chargeID", ev.ChargeID}});
      return std::nullopt;
    }
    return *c;
  };
  catalogue.addDialog("ui.charge.edit", "failed to render charge form modal", model::Access::None,
                      [read](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto c = read(s, ev);
                        if (!c) return std::nullopt;
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { journal::ChargeFormModal(h, loc, c->CarID, &*c); });
                      });
  catalogue.addDialog(
      "ui.charge.confirm", "failed to render charge confirm modal", model::Access::None,
      [read](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto c = read(s, ev);
        if (!c) return std::nullopt;
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { journal::ChargeConfirmModal(h, loc, *c, ledger::localToday()); });
      });
}

void RegisterEnergyDialogs(live::UICatalogue& catalogue, std::shared_ptr<db::Pool> reader) {
  catalogue.addDialog("ui.energy.new", "failed to render energy fill modal", model::Access::Read,
                      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        if (!reader) return std::nullopt;
                        return fillDialog(*reader, s, ev.CarID, nullptr);
                      });
  // Opening or closing an earlier year of the energy log: the tab keeps the
  // choice for its re-renders, and the log is drawn again in place.
  for (bool open : {true, false}) {
    catalogue.add(open ? "ui.energy.year.open" : "ui.energy.year.close",
                  [reader, open](live::Stream& s, const model::Event& ev) {
                    int year = 0;
                    auto [end, ec] = std::from_chars(ev.Item.data(), ev.Item.data() + ev.Item.size(), year);
                    // from_chars stops at the first character that is no digit, so the end check
                    // is what refuses an item such as "2023x".
                    if (!reader || ec != std::errc() || end != ev.Item.data() + ev.Item.size() || year < 1900 ||
                        year > 9999 || !s.may(ev.CarID, model::Access::Read))
                      return;
                    auto key = journal::EnergyYearKey(ev.CarID, year);
                    // A reference into the tab's slot, so the EnergyLog call below already sees
                    // the new choice. Opening an open year or closing a closed one changes nothing
                    // in the set.
                    auto& folds = s.tab().slots.get<JournalSlot>().openEnergyYears;
                    if (open) folds.insert(key);
                    else folds.erase(key);
                    auto a = ledger::NewQueries(*reader).GetCarWithAnalysisAs(s.tab().profileID, ev.CarID);
                    if (!a) {
                      log::Error("failed to load the energy log", {{"error", a.error()}, {"carID", ev.CarID}});
                      return;
                    }
                    auto loc = ledger::localizerOf(s);
                    // Takes the leading four characters as the year, so the date text must begin
                    // with a four-digit year.
                    const int current = std::stoi(ledger::localToday().substr(0, 4));
                    auto html = web::render([&](web::Html& h) { journal::EnergyLog(h, loc, *a, folds, current); });
                    if (auto r = s.byID(html); !r)
                      log::Warn("failed to patch the energy log", {{"error", r.error()}, {"carID", ev.CarID}});
                  });
  }
}

live::DialogRender EnergyFillDialog(std::shared_ptr<db::Pool> reader) {
  return [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
    if (!reader) return std::nullopt;
    auto e = ledger::NewQueries(*reader).GetEntryAs(s.tab().profileID, ev.EntryID);
    if (!e) {
      log::Error("failed to get entry", {{"error", e.error()}, {"entryID", ev.EntryID}});
      return std::nullopt;
    }
    // The car is taken from the stored entry, not from the event, which needs to name only the
    // entry.
    return fillDialog(*reader, s, e->CarID, &*e);
  };
}

}  // namespace movantra::features::journal
