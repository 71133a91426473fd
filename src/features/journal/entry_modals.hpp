#pragma once
// The two dialogs of a cost entry that is not a fill: the new-entry dialog
// and the dialog of a stored entry, with the blocks they share (the core
// fields, the service tags ticked and the line-item editor). The dialogs
// only set page signals; the entry commands read them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/car.hpp"
#include "model/catalog.hpp"
#include "web/html.hpp"

namespace movantra::features::journal {

// The signals of the new-entry dialog, as compact JSON text. Every request
// field of the entry commands is declared, so a value that another dialog
// left in the page's signals never travels with this save.
std::string newEntrySignals(int64_t km, std::string_view today);
// The same for a stored entry.
std::string entryStoreData(const model::Entry& e);

struct CatalogGroup {
  std::string Group;
  std::vector<model::CatalogItem> Items;
};
// The catalogue items that apply to the vehicle, by group in order of first
// appearance.
std::vector<CatalogGroup> catalogGroupsFor(std::string_view drivetrain, std::string_view vehicleGroup);
std::string groupIcon(std::string_view group);

// "[]" for no line items, else their compact JSON list.
std::string positionsSeed(const std::vector<model::EntryPosition>& positions);
std::string positionEditorI18nJSON(const i18n::Localizer& loc);
std::string posReconcileExpr(const i18n::Localizer& loc);

void artOptions(web::Html& h, const i18n::Localizer& loc);
void entryCoreFields(web::Html& h, const i18n::Localizer& loc);
void serviceTagBlock(web::Html& h, const i18n::Localizer& loc, std::string_view drivetrain,
                     std::string_view vehicleGroup, bool open);
void serviceTagFields(web::Html& h, const i18n::Localizer& loc, std::string_view drivetrain,
                      std::string_view vehicleGroup);
void positionsEditor(web::Html& h, const i18n::Localizer& loc, std::string_view seed);

// today: "YYYY-MM-DD".
void EntryNewModal(web::Html& h, const i18n::Localizer& loc, int64_t km, std::string_view drivetrain,
                   std::string_view vehicleGroup, std::string_view carID, std::string_view today);
void EntryDetailModal(web::Html& h, const i18n::Localizer& loc, const model::Entry& e, std::string_view drivetrain,
                      std::string_view vehicleGroup);

}  // namespace movantra::features::journal
