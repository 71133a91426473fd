/*
 * Renders the make and model suggestion lists as HTML for both the wizard and the car form. The
 * two uses differ only in a SuggestConfig, which supplies element ids, signal names and the apply
 * URL, so markup and click logic exist once. Each row carries its whole effect as a script
 * expression built here: a make row resets the model side, while a variant row sets model and code
 * and then sends the query. The wrappers at the end just bind a config to a list.
 */
#include "features/refdata/suggest.hpp"

#include <fmt/format.h>

#include "i18n/format.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"

namespace movantra::features::refdata {

namespace ds = web::ds;

const SuggestConfig& wizardSuggestConfig() {
  // The initializer is positional and every member is a string, so a swapped pair would still
  // compile. Keep the order of the SuggestConfig declaration.
  static const SuggestConfig c{
      "wiz-make-suggest", "wiz-model-suggest", "wiz_make",        "wiz_model",
      "wiz_tg_code",      "_wiz_make_open",    "_wiz_model_open", "/api/tco-wizard/apply-model"};
  return c;
}

const SuggestConfig& carFormSuggestConfig() {
  static const SuggestConfig c{"cf-make-suggest", "cf-model-suggest", "make",           "model",
                               "type_approval",   "_cf_make_open",    "_cf_model_open", "/api/cars/apply-model"};
  return c;
}

// Texts go in as script string literals that the library leaves alone: the
// helper escapes "$" and "@" as well, which the library would otherwise
// read as signals and actions even inside a string.
std::string makePickJS(const SuggestConfig& c, std::string_view make) {
  // Picking a make blanks the model and the code, since both belonged to the previous make, and
  // closes both lists. With the car form's config this sets $make, then empties $model and
  // $type_approval.
  return "$" + c.MakeSignal + "=" + web::jsString(make) + ";$" + c.ModelSignal + "='';$" + c.TGSignal + "='';$" +
         c.MakeOpen + "=false;$" + c.ModelOpen + "=false";
}

std::string modelPickJS(const SuggestConfig& c, std::string_view model, std::string_view code) {
  // Statements run left to right, so the query has to stay last: by then the model and the code
  // already hold their new values.
  return "$" + c.ModelSignal + "=" + web::jsString(model) + ";$" + c.TGSignal + "=" + web::jsString(code) + ";$" +
         c.ModelOpen + "=false;" + ds::query(c.ApplyURL);
}

std::string wizVariantYears(int64_t from, int64_t to) {
  if (from == 0 && to == 0) return "";
  // An open start or a single year collapses to one number: 0 and 2015 give max(0, 2015) = 2015,
  // and 2012 twice gives 2012.
  if (from == 0 || from == to) return std::to_string(std::max(from, to));
  return fmt::format("{}\xe2\x80\x93{}", from, to);
}

std::string wizVariantSpec(const i18n::Localizer& loc, const tgdata::VariantSuggestion& v) {
  std::vector<std::string> parts;
  if (!v.Body.empty()) parts.push_back(v.Body);
  if (v.DisplacementCcm > 0)
    parts.push_back(i18n::groupDigits(v.DisplacementCcm, loc.locale() == "en" ? ',' : '\'') + " ccm");
  if (v.PowerKw > 0) {
    auto kw = int64_t(v.PowerKw);
    // PS is computed from the kW value before its truncation and rounded half up: 110 kW gives
    // 149.56 + 0.5, cut to 150.
    auto ps = int64_t(v.PowerKw * 1.3596216 + 0.5);
    parts.push_back(fmt::format("{} kW ({} PS)", kw, ps));
  }
  if (!v.Fuel.empty()) parts.push_back(v.Fuel);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " \xc2\xb7 ";
    out += p;
  }
  return out;
}

namespace {
void emptyRow(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "wiz-suggest__empty"}}, loc.T("wizard.suggest.no_match"));
}
}  // namespace

void makeSuggestList(web::Html& h, const i18n::Localizer& loc, const SuggestConfig& c,
                     const std::vector<tgdata::MakeSuggestion>& makes) {
  // The container is written even without matches and keeps its id, so the next replacement still
  // finds its target.
  h.el("div",
       {{"id", c.MakeContainerID}, {"class", "wiz-suggest"}, {"role", "listbox"}, {ds::kShow, "$" + c.MakeOpen}},
       [&] {
         for (const auto& m : makes) {
           // The explicit type matters inside a form, where a button without one submits.
           h.el("button",
                {{"type", "button"},
                 {"class", "wiz-suggest__row wiz-suggest__row--make"},
                 {"role", "option"},
                 {ds::kOnClick, makePickJS(c, m.Make)}},
                [&] { h.el("span", {{"class", "wiz-suggest__make"}}, m.Make); });
         }
         if (makes.empty()) emptyRow(h, loc);
       });
}

void modelSuggestList(web::Html& h, const i18n::Localizer& loc, const SuggestConfig& c,
                      const std::vector<tgdata::VariantSuggestion>& variants) {
  h.el("div",
       {{"id", c.ModelContainerID},
        {"class", "wiz-suggest wiz-suggest--rich"},
        {"role", "listbox"},
        {ds::kShow, "$" + c.ModelOpen}},
       [&] {
         for (const auto& v : variants) {
           h.el("button",
                {{"type", "button"},
                 {"class", "wiz-suggest__row wiz-suggest__row--model"},
                 {"role", "option"},
                 {ds::kOnClick, modelPickJS(c, v.Model, v.TGCode)}},
                [&] {
                  h.el("span", {{"class", "wiz-suggest__title"}}, [&] {
                    h.el("span", {{"class", "wiz-suggest__model"}}, v.Model);
                    if (auto y = wizVariantYears(v.YearFrom, v.YearTo); !y.empty())
                      h.el("span", {{"class", "wiz-suggest__years"}}, y);
                  });
                  if (auto s = wizVariantSpec(loc, v); !s.empty()) h.el("span", {{"class", "wiz-suggest__spec"}}, s);
                });
         }
         if (variants.empty()) emptyRow(h, loc);
       });
}

void CarFormMakeSuggest(web::Html& h, const i18n::Localizer& loc, const std::vector<tgdata::MakeSuggestion>& makes) {
  makeSuggestList(h, loc, carFormSuggestConfig(), makes);
}
void CarFormModelSuggest(web::Html& h, const i18n::Localizer& loc,
                         const std::vector<tgdata::VariantSuggestion>& variants) {
  modelSuggestList(h, loc, carFormSuggestConfig(), variants);
}
void WizardMakeSuggest(web::Html& h, const i18n::Localizer& loc, const std::vector<tgdata::MakeSuggestion>& makes) {
  makeSuggestList(h, loc, wizardSuggestConfig(), makes);
}
void WizardModelSuggest(web::Html& h, const i18n::Localizer& loc,
                        const std::vector<tgdata::VariantSuggestion>& variants) {
  modelSuggestList(h, loc, wizardSuggestConfig(), variants);
}

}  // namespace movantra::features::refdata
