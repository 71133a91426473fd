#pragma once
// The car page's fixed-costs tab: the recurring charges with their yearly
// total, the tax hint, the veteran and plate-group notices and the
// explanation of the tax figure.
#include "features/tax/views.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::tax {

void carFixedCostsPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now,
                        const InputsReader& read = {});
void carVeteranMileageNotice(web::Html& h, const i18n::Localizer& loc, const model::Car& car, model::Time now);
void carPlateGroupNotice(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
                         const InputsReader& read = {});
void carTaxProvenance(web::Html& h, const i18n::Localizer& loc, const TaxProvenanceView& v);

}  // namespace movantra::features::tax
