#include "features/journal/import_dialogs.hpp"
#include "features/ledger/stream_text.hpp"

#include <optional>

#include "ai/ai.hpp"
#include "features/journal/import_modals.hpp"
#include "features/journal/tankbuch_modals.hpp"
#include "ui/ui.hpp"

namespace movantra::features::journal {

namespace {

// The provider for the AI-use note when the tab's profile has AI on and a key
// stored; both imports may send the pasted table to it.
std::optional<web::Provider> aiNote(live::Stream& s) {
  static const http::Request bare;
  ai::State st = ai::StateFromCtx(s.request() ? *s.request() : bare);
  if (!st.Enabled || !st.KeyPresent) return std::nullopt;
  const auto& p = st.Provider;
  return web::Provider{p.ID, p.Name, p.CountryKey, p.FADPAdequate, p.NoteKey};
}

}  // namespace

void RegisterImportDialogs(live::UICatalogue& catalogue) {
  // The dialogs load nothing of the car; the commands behind them check the role.
  catalogue.addDialog(
      "ui.import.show", "failed to render import modal", model::Access::Read,
      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto loc = ledger::localizerOf(s);
        auto note = aiNote(s);
        return web::render([&](web::Html& h) { journal::ImportModal(h, loc, ev.CarID, note ? &*note : nullptr); });
      });
  catalogue.addDialog(
      "ui.tankbuch.show", "failed to render tankbuch import modal", model::Access::Read,
      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        auto loc = ledger::localizerOf(s);
        auto note = aiNote(s);
        return web::render([&](web::Html& h) { journal::TankbuchModal(h, loc, ev.CarID, note ? &*note : nullptr); });
      });
}

}  // namespace movantra::features::journal
