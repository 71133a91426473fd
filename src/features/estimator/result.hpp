#pragma once
// The result step of the cost estimator: the empty prompt, the result with
// one editable row per monthly cost and totals the browser adds up itself,
// and the bars that set the estimate beside the profile's own vehicles.
//
// The amounts live in the signals wiz_r0 ... wiz_r9 and wiz_r_extra; three
// computed signals declared by the result sum them, so an edited amount
// changes the totals without a request. Leaving an edited amount asks the
// estimate route again with wiz_override set, which redraws only the
// comparison ("#wiz-compare-section").
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::estimator {

struct WizardCostRow {
  std::string Label;
  double Amount = 0;    // CHF per month, unrounded
  std::string Tooltip;  // empty: no info button
  int Idx = 0;          // position 0..9; names the row's signals
  std::string Missing;  // shown in place of the amount while it is 0; empty: "CHF 0"
};

struct WizardComparison {
  std::string Name;
  bool IsNew = false;
  bool IsWinner = false;
  double CostPerKm = 0;
  double BarWidthPct = 0;  // 0..100
};

struct WizardResultData {
  std::string CarName;
  std::string FinType;
  std::vector<WizardCostRow> Rows;
  double TotalMonthly = 0;
  double TotalYearly = 0;
  double CostPerKm = 0;
  double KmYear = 0;
  std::vector<WizardComparison> Comparisons;  // the new vehicle first
};

// The label of a financing: "credit", "leasing", anything else cash.
std::string finTypeBadge(const i18n::Localizer& loc, std::string_view finType);

void WizardResultEmpty(web::Html& h, const i18n::Localizer& loc);
void WizardResultFragment(web::Html& h, const i18n::Localizer& loc, const WizardResultData& d);
void WizardCompareSection(web::Html& h, const i18n::Localizer& loc, const std::vector<WizardComparison>& list);

}  // namespace movantra::features::estimator
