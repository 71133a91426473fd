#pragma once
// Domain codes as words of the reader's language. Each function returns the
// text of the code's message, or the code unchanged when it is not in the
// function's list (compared exactly, case-sensitive).
#include <span>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"

namespace movantra::i18n {

// The messages of one label function: prefix + code for each code it knows.
struct LabelFamily {
  std::string_view prefix;
  std::span<const std::string_view> codes;
};
// The families the functions below look up, "cost_cat." to "maint_item.".
std::span<const LabelFamily> LabelFamilies();

std::string KindLabel(const Localizer& loc, std::string_view kind);
std::string CostCategoryLabel(const Localizer& loc, std::string_view category);  // "–" for ""
std::string DrivetrainLabel(const Localizer& loc, std::string_view code);
std::string BatterySourceLabel(const Localizer& loc, std::string_view code);
std::string ValuationSourceLabel(const Localizer& loc, std::string_view code);
std::string ImpairmentKindLabel(const Localizer& loc, std::string_view code);
std::string ImpairmentSeverityLabel(const Localizer& loc, std::string_view code);
std::string LocationKindLabel(const Localizer& loc, std::string_view code);
std::string TripPurposeLabel(const Localizer& loc, std::string_view code);
std::string GroupLabel(const Localizer& loc, std::string_view code);
std::string ReasonLabel(const Localizer& loc, std::string_view code);
std::string PeriodLabel(const Localizer& loc, std::string_view code);
std::string ServiceItemLabel(const Localizer& loc, std::string_view code);

// The localized text of a note of the vehicle-tax engine: the message
// "cantontax.note.<noteKey>" filled with params, its Field named in the
// reader's language, counted by Years (else Months). params is not changed.
std::string CantonTaxNote(const Localizer& loc, std::string_view noteKey, const Data& params);

}  // namespace movantra::i18n
