#pragma once
// The dialogs of a vehicle's value facts: the market-valuation dialog and
// the value-impairment dialog (optionally filled in from a damage repair
// entry), their initial signals, and the delete buttons of one valuation or
// impairment row. They only set page signals and post them; the commands
// check everything again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::cardetail {

struct ImpairmentPrefill {
  std::string EntryID;
  std::string Date;  // YYYY-MM-DD
  std::optional<int64_t> Km;
  std::string Note;
};

// {"value": null, "date": "", "source": "self_estimate", "note": ""}.
std::string valuationSignals();
// The impairment's request fields with their defaults, or from the prefill.
std::string impairmentSignals(const std::optional<ImpairmentPrefill>& prefill);

void ValuationModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID);
void ImpairmentModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID,
                     const std::optional<ImpairmentPrefill>& prefill);

// The delete buttons, through the page's confirm dialog.
void ValuationRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view valuationID);
void ImpairmentRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view impairmentID);

}  // namespace movantra::features::cardetail
