#pragma once
// The data-sheet tab of the car page: the factory data sheet of the car's
// type approval laid out as a document (header with downloads, seal, energy
// label, sections, census curve, rarity and source footer). It reads no
// database: the caller resolves the sheet and whether the original
// type-approval document can be served.
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::tgdata {
struct SpecSheet;
}

namespace movantra::features::refdata {

// Nothing without a sheet.
void carDataSheetPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
                       const tgdata::SpecSheet* sheet, bool originalAvailable);

}  // namespace movantra::features::refdata
