#pragma once
// The make and model type-ahead lists shared by the car form and the cost
// estimator: a list under the make input and one under the model input, each
// replaced whole by the suggest queries. Picking a row sets the signals in
// the page; picking a model variant also sends the apply query.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "tgdata/tgdata.hpp"
#include "web/html.hpp"

namespace movantra::features::refdata {

// The ids and signal names of one type-ahead.
struct SuggestConfig {
  std::string MakeContainerID, ModelContainerID;
  std::string MakeSignal, ModelSignal, TGSignal;
  std::string MakeOpen, ModelOpen;
  std::string ApplyURL;
};
const SuggestConfig& wizardSuggestConfig();
const SuggestConfig& carFormSuggestConfig();

// The click expressions of a make row and of a variant row.
std::string makePickJS(const SuggestConfig& c, std::string_view make);
std::string modelPickJS(const SuggestConfig& c, std::string_view model, std::string_view code);
// "2012", "2012–2019", "" for no years.
std::string wizVariantYears(int64_t from, int64_t to);
// Body · 1'984 ccm · 110 kW (150 PS) · fuel; the separator by locale.
std::string wizVariantSpec(const i18n::Localizer& loc, const tgdata::VariantSuggestion& v);

void makeSuggestList(web::Html& h, const i18n::Localizer& loc, const SuggestConfig& c,
                     const std::vector<tgdata::MakeSuggestion>& makes);
void modelSuggestList(web::Html& h, const i18n::Localizer& loc, const SuggestConfig& c,
                      const std::vector<tgdata::VariantSuggestion>& variants);

void CarFormMakeSuggest(web::Html& h, const i18n::Localizer& loc, const std::vector<tgdata::MakeSuggestion>& makes);
void CarFormModelSuggest(web::Html& h, const i18n::Localizer& loc,
                         const std::vector<tgdata::VariantSuggestion>& variants);
void WizardMakeSuggest(web::Html& h, const i18n::Localizer& loc, const std::vector<tgdata::MakeSuggestion>& makes);
void WizardModelSuggest(web::Html& h, const i18n::Localizer& loc,
                        const std::vector<tgdata::VariantSuggestion>& variants);

}  // namespace movantra::features::refdata
