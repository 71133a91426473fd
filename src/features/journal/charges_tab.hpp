#pragma once
// The recurring charges of a car on its page: the table row with its
// actions, the add/edit dialog, the confirm-payment dialog, and the plain
// fixed-costs panel that lists them.
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/value.hpp"
#include "web/html.hpp"

namespace movantra::features::journal {

// "entire period", "until <end>", "<start> – <end>" or "from <start>".
std::string chargeRangeLabel(const i18n::Localizer& loc, const model::RecurringCharge& c);
// The form's signals as JSON; charge null for a new one.
std::string chargeFormSignals(const model::RecurringCharge* c);
// {"date": today}; today as YYYY-MM-DD.
std::string chargeConfirmSignals(std::string_view today);
void chargeCategoryOptions(web::Html& h, const i18n::Localizer& loc);

void ChargeRow(web::Html& h, const i18n::Localizer& loc, const model::RecurringCharge& c);
void ChargeFormModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, const model::RecurringCharge* c);
void ChargeConfirmModal(web::Html& h, const i18n::Localizer& loc, const model::RecurringCharge& c,
                        std::string_view today);

// The fixed-costs tab: the charges table and its add button.
void carChargesPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);

}  // namespace movantra::features::journal
