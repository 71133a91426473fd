#pragma once
// The fuel-log import dialog: the paste area with the analyse button
// (TankbuchModal, opened by "ui.tankbuch.show") and the preview fragment that
// the preview command sends back into it (TankbuchPreview), with the energy
// badge, the recognised rows, the row errors and the import button.
#include <string>
#include <string_view>

#include "features/journal/tankbuch.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

// aiNote: the provider named in the AI-use note, shown before anything is
// sent; null when AI is off or no key is stored.
void TankbuchModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID,
                   const web::Provider* aiNote = nullptr);
void TankbuchPreview(web::Html& h, const i18n::Localizer& loc, const TankbuchPreviewData& d);

// "Electricity · kWh" or "Fuel · L" in the reader's language.
std::string tankbuchEnergyBadge(const i18n::Localizer& loc, std::string_view unit, std::string_view category);
// "ocr-confidence--high" for electricity, "ocr-confidence--medium" otherwise.
std::string tankbuchEnergyClass(std::string_view category);

}  // namespace movantra::features::journal
