#include "features/tco/import_dialogs.hpp"

#include "features/tco/components/import_modals.hpp"
#include "ui/ui.hpp"

namespace movantra::features::tco {

void RegisterImportDialogs(live::UICatalogue& catalogue) {
  // The dialog loads nothing of the car; the commands behind it check the role.
  catalogue.addDialog("ui.import.show", "failed to render import modal", live::Access::Read,
                      [](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
                        auto* t = dynamic_cast<const ui::LocText*>(&s.text());
                        i18n::Localizer loc = t ? t->localizer() : i18n::Localizer();
                        return web::render([&](web::Html& h) { components::ImportModal(h, loc, ev.CarID); });
                      });
}

}  // namespace movantra::features::tco
