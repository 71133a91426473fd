/*
 * Registers the renderers of the two value dialogs in the live catalogue, under the names that the
 * car page's openers use. Each turns an event into the dialog's HTML for the vehicle in ev.CarID,
 * in the language of the stream. The impairment renderer also keeps the reader pool, to fetch the
 * entry it fills the form in from.
 */
#include "features/cardetail/value_dialogs.hpp"
#include "features/ledger/stream_text.hpp"

#include "db/db.hpp"
#include "features/cardetail/value_modals.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"

namespace movantra::features::cardetail {

void RegisterValueDialogs(live::UICatalogue& catalogue, ValueDialogDeps deps) {
  auto reader = deps.reader;
  catalogue.addDialog("ui.valuation.new", "failed to render valuation modal", model::Access::Edit,
                      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        return web::render([&](web::Html& h) { cardetail::ValuationModal(h, loc, ev.CarID); });
                      });
  catalogue.addDialog(
      "ui.impairment.new", "failed to render value impairment modal", model::Access::Edit,
      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        std::optional<cardetail::ImpairmentPrefill> prefill;
        if (!ev.EntryID.empty() && reader) {
          // Read as the tab's own profile, since the entry id comes with the event. A failed read
          // is only logged, and an entry of another vehicle is passed over; in both cases the
          // dialog opens unfilled.
          auto e = ledger::NewQueries(*reader).GetEntryAs(s.tab().profileID, ev.EntryID);
          if (!e) {
            log::Warn("impairment prefill: entry not readable", {{"error", e.error()}, {"id", ev.EntryID}});
          } else if (e->CarID == ev.CarID) {
            prefill = cardetail::ImpairmentPrefill{
                .EntryID = e->ID, .Date = model::formatDate(e->Date), .Km = e->Km, .Note = e->Description};
          }
        }
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { cardetail::ImpairmentModal(h, loc, ev.CarID, prefill); });
      });
}

}  // namespace movantra::features::cardetail
