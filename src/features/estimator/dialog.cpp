/*
 * Writes the cost wizard as a single dialog in which all four steps are in the page from the start
 * and the signal wiz_step decides which one is visible. TCOWizardModal declares the signals, then
 * writes the three input steps, a result step that is still empty and the shared button bar.
 * Inputs write to wiz_ signals, so values survive moving back and forth, and the estimate and save
 * requests work from that same set. The residual value hint is computed in the browser by an
 * expression built here, so it follows typing without a request.
 */
#include "features/estimator/dialog.hpp"

#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/refdata/suggest.hpp"
#include "features/estimator/result.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::estimator {

namespace ds = web::ds;

namespace {

constexpr std::string_view kEstimateURL = "/api/tco-wizard/estimate";
constexpr std::string_view kSaveURL = "/api/tco-wizard/save";

web::Attr showIf(std::string_view expr) { return {std::string(ds::kShow), std::string(expr)}; }
// The comparison is strict, so wiz_step has to stay a number: the string '2' would match no step
// and leave the body blank.
std::string stepIs(int n) { return fmt::format("$wiz_step === {}", n); }

// One number input of a form grid.
struct NumberField {
  // Must equal the id the surrounding label points to, or a click on the label won't reach the
  // input.
  std::string_view id;
  // The bare signal name, without the $ that expressions use. It has to be one of the names
  // declared in wizardSignals.
  std::string_view signal;
  std::string_view step;  // empty: none
  // An empty bound is left out like an empty step, so the input is open on that side.
  std::string_view min;
  std::string_view max;
  // Owns its text, unlike the views above, because the year field passes a temporary string. The
  // views must point to text that outlives the call, such as literals.
  std::string placeholder;
};

// The bounds guide the arrows and the browser's validity check but don't stop anyone from typing a
// value outside them, so the signal can hold one.
void numberInput(web::Html& h, const NumberField& f) {
  h.voidEl("input", {{"id", f.id},
                     {"type", "number"},
                     {"class", "form-input"},
                     web::when(!f.step.empty(), {"step", std::string(f.step)}),
                     web::when(!f.min.empty(), {"min", std::string(f.min)}),
                     web::when(!f.max.empty(), {"max", std::string(f.max)}),
                     {"placeholder", f.placeholder},
                     {ds::kBind, f.signal}});
}

// A form field: the label (with an optional hint written by hint()) and the
// input written by input().
template <class Hint, class Input>
void field(web::Html& h, std::string_view classes, std::string_view forID, Hint&& hint, Input&& input) {
  // The hint callback writes the label's whole content, text included. The input callback runs
  // after the label is closed, so the input is its sibling and is tied to it only by forID.
  h.el("div", {{"class", classes}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", forID}}, hint);
    input();
  });
}

// The plain case of field() with fixed text. The id is given twice, as forID and in f, and the two
// must agree. Labels whose hint depends on a signal call field() directly.
void labelled(web::Html& h, std::string_view forID, const std::string& label, const NumberField& f,
              const std::string& hint = {}) {
  field(
      h, "form-field", forID,
      [&] {
        h.text(label);
        if (!hint.empty()) {
          h.text(" ");
          h.el("span", {{"class", "form-label-hint"}}, hint);
        }
      },
      [&] { numberInput(h, f); });
}

template <class Body>
void section(web::Html& h, const std::string& title, Body&& body, web::AttrList extra = {},
             const std::function<void()>& lead = {}) {
  // The outer element takes the extra attributes, such as a show condition, so it hides the title
  // and the body together. lead() writes inside that element but ahead of the visible section; the
  // cash block uses this for its computed signal.
  h.open("div", extra);
  if (lead) lead();
  h.el("div", {{"class", "form-section"}}, [&] {
    h.el("div", {{"class", "form-section-title"}}, title);
    body();
  });
  h.close("div");
}

// With an empty condition the callout has no show attribute and is visible whenever its step is.
void callout(web::Html& h, const std::string& title, const std::string& body, std::string_view show = {}) {
  h.el("div", {{"class", "wiz-callout wiz-callout--info"}, web::when(!show.empty(), showIf(show))}, [&] {
    h.el("div", {{"class", "wiz-callout-title"}}, "\u2139\ufe0f " + title);
    h.el("div", {{"class", "wiz-callout-body"}}, body);
  });
}

// The make and model inputs; with the reference data each opens its list.
void textAhead(web::Html& h, const i18n::Localizer& loc, bool referenceData, std::string_view id,
               std::string_view signal, std::string_view labelKey, std::string_view placeholderKey,
               std::string_view onKeystroke, std::string_view onInput, std::string_view onFocus, bool make) {
  h.el("div", {{"class", "form-field wiz-autocomplete"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", id}}, loc.T(labelKey));
    web::Attrs extra;
    // What a keystroke clears happens at once; only the suggestion request
    // waits for a pause in typing, so a value typed meanwhile is kept.
    if (referenceData)
      extra = {{"autocomplete", "off"},
               {ds::on("input"), std::string(onKeystroke)},
               {ds::on("input", "__debounce.250ms"), std::string(onInput)},
               {ds::on("focus"), std::string(onFocus)}};
    // Without reference data extra stays empty, and this is an ordinary text input bound to its
    // signal.
    h.voidEl("input", {{"id", id},
                       {"type", "text"},
                       {"class", "form-input"},
                       {"placeholder", loc.T(placeholderKey)},
                       {ds::kBind, signal},
                       extra});
    // The suggestion lists are written only when there is reference data to fill them. They start
    // without entries, and the flag make picks which of the two belongs to this input.
    if (!referenceData) return;
    if (make) refdata::WizardMakeSuggest(h, loc, {});
    else refdata::WizardModelSuggest(h, loc, {});
  });
}

// Whether the trimmed make has at least two characters (code points).
constexpr std::string_view kMakeLongEnough = "[...$wiz_make.trim()].length >= 2";
// The model search needs just some make, so one character is enough here, while the make search
// waits for two.
constexpr std::string_view kMakeGiven = "$wiz_make.trim() !== ''";

void stepVehicle(web::Html& h, const i18n::Localizer& loc, const WizardModalInput& in) {
  h.el("div", {{"class", "wiz-step"}, showIf(stepIs(1))}, [&] {
    section(h, loc.T("wizard.vehicle.title"), [&] {
      h.el("div", {{"class", "form-grid"}}, [&] {
        // Sets the open flag first and then uses it as the guard: after "V" the flag is false and
        // && stops before the request, after "VW" it is true and the request goes out. Shortening
        // the make again therefore closes the list as well.
        const std::string makeQuery = fmt::format("$_wiz_make_open = {}; $_wiz_make_open && {}", kMakeLongEnough,
                                                  ds::query("/api/tco-wizard/suggest-make"));
        // The condition looks at the make, not the model, so focusing an empty model field can
        // already request suggestions once a make is entered.
        const std::string modelQuery = fmt::format("$_wiz_model_open = {}; $_wiz_model_open && {}", kMakeGiven,
                                                   ds::query("/api/tco-wizard/suggest-model"));
        // A new make invalidates the model and the code chosen for the old one, so both are
        // cleared at the first keystroke and the model list closes. Focus closes the other list
        // first, so the two aren't open together, and then runs the same query.
        textAhead(h, loc, in.referenceData, "wiz-make", "wiz_make", "wizard.vehicle.make",
                  "wizard.vehicle.make_placeholder", "$wiz_model = ''; $wiz_tg_code = ''; $_wiz_model_open = false",
                  makeQuery, "$_wiz_model_open = false; " + makeQuery, true);
        // Typing a model clears only the code, because the make still holds.
        textAhead(h, loc, in.referenceData, "wiz-model", "wiz_model", "wizard.vehicle.model",
                  "wizard.vehicle.model_placeholder", "$wiz_tg_code = ''; $_wiz_make_open = false", modelQuery,
                  "$_wiz_make_open = false; " + modelQuery, false);
        // The placeholder shows the same year that wizardSignals puts into the signal as its start
        // value.
        labelled(h, "wiz-year", loc.T("wizard.vehicle.year"),
                 {"wiz-year", "wiz_year", "", "1990", "2030", std::to_string(in.year)});
        // The odometer starts empty with its placeholder; the signal holds
        // whole kilometres, 0 for an empty field.
        field(
            h, "form-field", "wiz-current-km",
            [&] {
              h.text(loc.T("wizard.vehicle.current_km") + " ");
              h.el("span", {{"class", "form-label-hint"}}, loc.T("wizard.vehicle.current_km_hint"));
            },
            [&] {
              // The handler does by hand what a binding would do: 48250.6 is stored as 48251, and
              // input the browser can't read as a number ends up as 0.
              h.voidEl("input", {{"id", "wiz-current-km"},
                                 {"type", "number"},
                                 {"class", "form-input"},
                                 {"step", "5000"},
                                 {"min", "0"},
                                 {"placeholder", loc.T("wizard.vehicle.current_km_placeholder")},
                                 {ds::on("input"), "$wiz_current_km = Math.round(Number(ctx.el.value)) || 0"}});
            });
        // Left at 0, the residual estimate uses the purchase price in its place.
        labelled(h, "wiz-new-price", loc.T("wizard.vehicle.new_price"),
                 {"wiz-new-price", "wiz_new_price", "1000", "0", "", "45000"}, loc.T("wizard.vehicle.new_price_hint"));
        field(
            h, "form-field", "wiz-fuel-type", [&] { h.text(loc.T("wizard.vehicle.drivetrain")); },
            [&] {
              // The option values are data, not labels: 'benzin' is the start value in
              // wizardSignals and 'elektro' is compared literally in the usage section below, so a
              // renamed value has to change in those places too.
              h.el("select", {{"id", "wiz-fuel-type"}, {"class", "form-input"}, {ds::kBind, "wiz_fuel_type"}}, [&] {
                h.el("option", {{"value", "benzin"}}, loc.T("wizard.fuel.petrol"));
                h.el("option", {{"value", "diesel"}}, loc.T("wizard.fuel.diesel"));
                h.el("option", {{"value", "elektro"}}, loc.T("wizard.fuel.electric"));
                h.el("option", {{"value", "hybrid"}}, loc.T("wizard.fuel.hybrid"));
                h.el("option", {{"value", "lpg"}}, "LPG");
              });
            });
      });
    });
    section(h, loc.T("wizard.usage.title"), [&] {
      h.el("div", {{"class", "form-grid"}}, [&] {
        field(
            h, "form-field", "wiz-fuel-l100km",
            [&] {
              h.text(loc.T("wizard.usage.consumption") + " ");
              // Both units are in the page and the drivetrain shows one of them. The number itself
              // isn't converted: 7.0 entered as litres stays 7.0 when the unit turns to kWh.
              h.el("span", {{"class", "form-label-hint"}, showIf("$wiz_fuel_type !== 'elektro'")}, "(L/100km)");
              h.el("span", {{"class", "form-label-hint"}, showIf("$wiz_fuel_type === 'elektro'")}, "(kWh/100km)");
            },
            [&] { numberInput(h, {"wiz-fuel-l100km", "wiz_fuel_l100km", "0.1", "0", "", "7.0"}); });
        field(
            h, "form-field", "wiz-fuel-price",
            [&] {
              // The whole label switches here, not only a hint, and the price already entered is
              // kept as it is.
              h.el("span", {showIf("$wiz_fuel_type !== 'elektro'")}, loc.T("wizard.usage.price_per_liter"));
              h.el("span", {showIf("$wiz_fuel_type === 'elektro'")}, loc.T("wizard.usage.price_per_kwh"));
            },
            [&] { numberInput(h, {"wiz-fuel-price", "wiz_fuel_price", "0.01", "0", "", "1.95"}); });
        labelled(h, "wiz-km-year", loc.T("wizard.usage.km_per_year"),
                 {"wiz-km-year", "wiz_km_year", "1000", "1000", "", "15000"});
      });
      h.el("p", {{"class", "wiz-tip"}}, loc.T("wizard.usage.tip"));
    });
  });
}

void finOption(web::Html& h, const i18n::Localizer& loc, std::string_view value, std::string_view icon,
               std::string_view labelKey, std::string_view descKey) {
  // The value goes into the expression between single quotes without escaping, so it has to be a
  // plain word like the three used below.
  const std::string active = fmt::format("$wiz_fin_type === '{}'", value);
  // Cash carries the active class in the markup already, so the right card is highlighted before
  // the script runs. This must match the start value of wiz_fin_type.
  h.el("label",
       {{"class", value == "cash" ? "wiz-fin-option wiz-fin-option--active" : "wiz-fin-option"},
        {ds::kClass, "{'wiz-fin-option--active': " + active + "}"}},
       [&] {
         // The shared name makes the three radios one group. Each sits inside its label, so a
         // click anywhere on the card selects it.
         h.voidEl("input", {{"type", "radio"},
                            {"id", fmt::format("wiz-fin-{}", value)},
                            {"name", "wiz-fin-type"},
                            {"value", value},
                            {ds::kBind, "wiz_fin_type"}});
         h.el("span", {{"class", "wiz-fin-icon"}}, [&] { web::IconClass(h, icon, "icon--lg"); });
         h.el("span", {{"class", "wiz-fin-label"}}, loc.T(labelKey));
         h.el("span", {{"class", "wiz-fin-desc"}}, loc.T(descKey));
       });
}

// All three payment blocks are written and wiz_fin_type shows one. Hiding a block doesn't clear
// its signals, so going from cash to credit and back keeps what was typed.
void stepFinancing(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "wiz-step"}, showIf(stepIs(2))}, [&] {
    section(h, loc.T("wizard.fin.title"), [&] {
      h.el("div", {{"id", "wiz-fin-selector"}, {"class", "wiz-fin-selector"}}, [&] {
        finOption(h, loc, "cash", "banknote", "wizard.fin.cash", "wizard.fin.cash_desc");
        finOption(h, loc, "leasing", "receipt", "wizard.fin.leasing", "wizard.fin.leasing_desc");
        finOption(h, loc, "credit", "landmark", "wizard.fin.credit", "wizard.fin.credit_desc");
      });
    });
    section(
        h, loc.T("wizard.fin.cash"),
        [&] {
          h.el("div", {{"class", "form-grid"}}, [&] {
            labelled(h, "wiz-purchase-price", loc.T("wizard.cash.purchase_price"),
                     {"wiz-purchase-price", "wiz_purchase_price", "500", "0", "", "35000"});
            labelled(h, "wiz-years-planned", loc.T("wizard.cash.years_planned"),
                     {"wiz-years-planned", "wiz_years_planned", "1", "1", "20", "5"});
            field(
                h, "form-field", "wiz-residual-value", [&] { h.text(loc.T("wizard.cash.residual_value")); },
                [&] {
                  numberInput(h, {"wiz-residual-value", "wiz_residual_value", "500", "0", "", "15000"});
                  // The expression yields 0 while the purchase price or the number of years is
                  // missing, and the hint stays hidden until both are there.
                  h.el("div", {{"class", "wiz-estimate-hint"}, showIf("$wiz_residual_estimate > 0")}, [&] {
                    // The number is formatted in the browser because the estimate exists only
                    // there. In German an estimate of 16500 appears with the Swiss thousands mark.
                    const std::string format = "new Intl.NumberFormat(" + web::jsString(wizardNumberLocale(loc)) +
                                               ").format($wiz_residual_estimate)";
                    h.el("span", {{"class", "wiz-estimate-label"}}, [&] {
                      h.text(loc.T("wizard.cash.estimate_after") + " ");
                      h.el("span", {{ds::kText, "$wiz_years_planned"}});
                      h.text(" " + loc.T("wizard.cash.estimate_years_suffix") + " ");
                      h.el("span", {{"class", "wiz-estimate-value"}, {ds::kText, format}});
                    });
                    h.text(" ");
                    // Copies the estimate once. Later changes to price, years or mileage move the
                    // hint but not the adopted value.
                    h.el("button",
                         {{"type", "button"},
                          {"class", "btn btn--sm btn--ghost"},
                          {ds::kOnClick, "$wiz_residual_value = $wiz_residual_estimate"}},
                         "\u2191 " + loc.T("wizard.cash.adopt"));
                  });
                });
          });
          h.el("p", {{"class", "wiz-tip"}}, loc.T("wizard.cash.tip"));
        },
        {{"class", "wiz-fin-block"}, showIf("$wiz_fin_type === 'cash'")}, [&] {
          // An element with nothing to show whose only job is to carry the computed signal. It
          // comes before the hint and the button that read the signal.
          h.el("div", {{"style", "display:none"}, {ds::computed("wiz_residual_estimate"), wizardResidualExpr()}});
        });
    section(
        h, loc.T("wizard.fin.leasing"),
        [&] {
          h.el("div", {{"class", "form-grid"}}, [&] {
            labelled(h, "wiz-leasing-rate", loc.T("wizard.leasing.rate"),
                     {"wiz-leasing-rate", "wiz_leasing_rate", "50", "0", "", "650"});
            // With a minimum and a step of 12 the arrows move through whole years, from 12 to 60
            // months; credit below goes on to 84.
            labelled(h, "wiz-leasing-months", loc.T("wizard.leasing.months"),
                     {"wiz-leasing-months", "wiz_leasing_months", "12", "12", "60", "48"});
          });
          callout(h, loc.T("wizard.leasing.callout_title"), loc.T("wizard.leasing.callout_body"));
        },
        {{"class", "wiz-fin-block"}, showIf("$wiz_fin_type === 'leasing'")});
    section(
        h, loc.T("wizard.fin.credit"),
        [&] {
          h.el("div", {{"class", "form-grid"}}, [&] {
            labelled(h, "wiz-credit-price", loc.T("wizard.credit.price"),
                     {"wiz-credit-price", "wiz_credit_price", "500", "0", "", "35000"});
            labelled(h, "wiz-credit-down", loc.T("wizard.credit.down_payment"),
                     {"wiz-credit-down", "wiz_credit_down", "500", "0", "", "10000"});
            labelled(h, "wiz-credit-monthly", loc.T("wizard.credit.monthly_rate"),
                     {"wiz-credit-monthly", "wiz_credit_monthly", "50", "0", "", "550"});
            labelled(h, "wiz-credit-months", loc.T("wizard.leasing.months"),
                     {"wiz-credit-months", "wiz_credit_months", "12", "12", "84", "60"});
          });
          h.el("p", {{"class", "wiz-tip"}}, loc.T("wizard.credit.tip"));
        },
        {{"class", "wiz-fin-block"}, showIf("$wiz_fin_type === 'credit'")});
  });
}

void stepFixedCosts(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "wiz-step"}, showIf(stepIs(3))}, [&] {
    section(h, loc.T("wizard.fixed.title"), [&] {
      h.el("div", {{"class", "form-grid"}}, [&] {
        labelled(h, "wiz-tax-year", loc.T("wizard.fixed.tax_year"),
                 {"wiz-tax-year", "wiz_tax_year", "50", "0", "", "400"});
        // Built with field() because the hint in the label appears only for leasing, which
        // labelled() can't express.
        field(
            h, "form-field", "wiz-insurance-year",
            [&] {
              h.text(loc.T("wizard.fixed.insurance_year") + " ");
              h.el("span", {{"class", "form-label-hint"}, showIf("$wiz_fin_type === 'leasing'")},
                   loc.T("wizard.fixed.insurance_leasing_hint"));
            },
            [&] { numberInput(h, {"wiz-insurance-year", "wiz_insurance_year", "100", "0", "", "2400"}); });
        labelled(h, "wiz-parking-month", loc.T("wizard.fixed.parking_month"),
                 {"wiz-parking-month", "wiz_parking_month", "10", "0", "", "120"}, loc.T("wizard.fixed.parking_hint"));
      });
      // This tip and the callout below exclude each other: leasing shows the tip, cash and credit
      // show the callout.
      h.el("p", {{"class", "wiz-tip"}, showIf("$wiz_fin_type === 'leasing'")}, loc.T("wizard.fixed.leasing_tip"));
      callout(h, loc.T("wizard.fixed.new_car_callout_title"), loc.T("wizard.fixed.new_car_callout_body"),
              "$wiz_fin_type === 'cash' || $wiz_fin_type === 'credit'");
    });
  });
}

// Used for the save hint and for the disabled state, so the two can't drift apart. Where it is
// joined with && it needs brackets: that operator binds tighter than ||, and without them a blank
// model would show the hint in every step.
constexpr std::string_view kMakeOrModelBlank = "$wiz_make.trim() === '' || $wiz_model.trim() === ''";

void actionBar(web::Html& h, const i18n::Localizer& loc) {
  const std::string estimate(ds::query(kEstimateURL));
  // Why the save is disabled: make and model are asked in step 1.
  h.el("p", {{"id", "wiz-save-hint"}, {"class", "form-hint"}, showIf(fmt::format("$wiz_step === 4 && ({})", kMakeOrModelBlank))},
       loc.T("wizard.nav.save_needs_make_model"));
  h.el("div", {{"class", "form-actions wiz-actions"}}, [&] {
    // Hidden in step 1, so the step can't drop below 1. From the result it leads back to the fixed
    // costs.
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--secondary"}, showIf("$wiz_step > 1"),
          {ds::kOnClick, "$wiz_step = $wiz_step - 1"}},
         "\u2190 " + loc.T("wizard.nav.back"));
    h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
         loc.T("common.cancel"));
    // Covers steps 1 and 2 only. In step 3 the estimate button takes its place, so the step number
    // doesn't run past 4.
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--primary"}, showIf("$wiz_step < 3"),
          {ds::kOnClick, "$wiz_step = $wiz_step + 1"}},
         loc.T("wizard.nav.next") + " \u2192");
    // The order matters: the override flag is reset before the request so that it goes out as
    // false. The result step opens at once, without waiting for the answer.
    h.el("button",
         {{"type", "button"},
          {"id", "wiz-estimate-btn"},
          {"class", "btn btn--primary"},
          showIf(stepIs(3)),
          {ds::kOnClick, "$wiz_override = false; $wiz_step = 4; " + estimate}},
         loc.T("wizard.nav.estimate") + " \u2192");
    // Repeats the estimate without leaving the step, again with the override flag reset first.
    h.el("button",
         {{"type", "button"},
          {"id", "wiz-refresh-btn"},
          {"class", "btn btn--secondary"},
          showIf(stepIs(4)),
          {ds::kOnClick, "$wiz_override = false; " + estimate}},
         "\u21ba " + loc.T("wizard.nav.refresh"));
    // The request indicator needs the button's id: the library matches the
    // request's events by it.
    h.el("button",
         {{"type", "button"},
          {"id", "wiz-save-btn"},
          {"class", "btn btn--primary"},
          showIf(stepIs(4)),
          {ds::kIndicator, "_wiz_saving"},
          {"aria-describedby", "wiz-save-hint"},
          {ds::attr("disabled"), std::string(kMakeOrModelBlank) + " || $_wiz_saving"},
          {ds::kOnClick, ds::post(kSaveURL)}},
         loc.T("wizard.nav.save_to_garage"));
    h.el("button",
         {{"type", "button"}, {"class", "btn btn--secondary"}, showIf(stepIs(4)), {ds::kOnClick, ds::kCloseDialog}},
         loc.T("wizard.nav.close"));
  });
}

}  // namespace

// Expects a bare language code: "de" gives "de-CH" and "fr" gives "fr-CH". English is the
// exception and gets "en-US", so its numbers are grouped with commas.
std::string wizardNumberLocale(const i18n::Localizer& loc) {
  const std::string& code = loc.locale();
  if (code == "en") return "en-US";
  return code + "-CH";
}

// The start values of every wiz_ signal that the inputs and buttons here use, as JSON text;
// wiz_residual_estimate is absent because it is computed. Numbers and booleans must keep their
// type, since expressions compare strictly.
std::string wizardSignals(int year) {
  nlohmann::ordered_json s;
  s["wiz_step"] = 1;
  s["wiz_make"] = "";
  s["wiz_model"] = "";
  s["wiz_tg_code"] = "";
  // Signals with a leading underscore are for the page alone and aren't sent along with requests.
  s["_wiz_make_open"] = false;
  s["_wiz_model_open"] = false;
  s["wiz_year"] = year;
  s["wiz_fuel_type"] = "benzin";
  // Consumption, fuel price, distance, tax and insurance start with usable figures equal to their
  // placeholders, while the purchase, leasing and credit amounts start at 0.
  s["wiz_fuel_l100km"] = 7.0;
  s["wiz_fuel_price"] = 1.95;
  s["wiz_km_year"] = 15000;
  s["wiz_new_price"] = 0;
  s["wiz_fin_type"] = "cash";
  s["wiz_purchase_price"] = 0;
  s["wiz_years_planned"] = 5;
  s["wiz_residual_value"] = 0;
  s["wiz_leasing_rate"] = 0;
  s["wiz_leasing_months"] = 48;
  s["wiz_credit_price"] = 0;
  s["wiz_credit_down"] = 0;
  s["wiz_credit_monthly"] = 0;
  s["wiz_credit_months"] = 60;
  s["wiz_tax_year"] = 400;
  s["wiz_insurance_year"] = 2400;
  s["wiz_parking_month"] = 0;
  s["wiz_override"] = false;
  // The save button's indicator sets this while its request runs, which disables the button and
  // prevents a second save by double click.
  s["_wiz_saving"] = false;
  // Declares wiz_r0 to wiz_r9 and wiz_r_extra. The loop below declares the matching wiz_edit_
  // flags, so both have to cover the same range.
  for (int i = 0; i < 10; ++i) s[fmt::format("wiz_r{}", i)] = 0;
  s["wiz_r_extra"] = 0;
  for (int i = 0; i < 10; ++i) s[fmt::format("wiz_edit_{}", i)] = false;
  s["wiz_edit_extra"] = false;
  // The odometer's input has no binding (a bound number input would show 0
  // instead of its placeholder), so its signal is declared here: 0 stands
  // for an empty field.
  s["wiz_current_km"] = 0;
  return s.dump();
}

// Takes a yearly loss rate from the new price, lowers it for a worn or older car, compounds it
// over the planned years and rounds to 500. For a price of 35000, 5 years, no new price, no
// mileage and a car of this year: the rate is 0.14, 35000 * 0.86^5 is about 16465, and the result
// is 16500. With 60000 km the rate falls to 0.098 and the result is 21000. Limits differ at the
// edge: exactly 50000 km still counts as new, an age of exactly 5 years doesn't.
std::string wizardResidualExpr() {
  // Statements joined by ';' with the value last: the library returns the
  // last statement's value.
  return "const P = Number($wiz_purchase_price) || 0; "
         "const Y = Number($wiz_years_planned) || 0; "
         "const N = Number($wiz_new_price) || P; "
         "const K = Number($wiz_current_km) || 0; "
         "const MY = Number($wiz_year) || 0; "
         "const A = MY ? new Date().getFullYear() - MY : 0; "
         "const base = N < 30000 ? 0.12 : N < 80000 ? 0.14 : N < 120000 ? 0.16 : 0.18; "
         "const wear = (K > 170000 || A >= 14) ? 0.35 : (K > 110000 || A >= 10) ? 0.55 : "
         "(K > 50000 || A >= 5) ? 0.70 : 1.0; "
         "(P && Y) ? Math.round(P * Math.pow(1 - base * wear, Y) / 500) * 500 : 0";
}

// The dialog opens itself as soon as it is in the page. The progress bar sits outside the element
// that declares the signals, the steps and the buttons inside it.
void TCOWizardModal(web::Html& h, const i18n::Localizer& loc, const WizardModalInput& in) {
  h.el("dialog",
       {{"id", "tco-wizard-modal"},
        {"class", "form-modal form-modal--wide"},
        // The step indicator reads the step before "wiz-form" declares it.
        {ds::kSignalsIfMissing, "{wiz_step: 1}"},
        {ds::kInit, ds::kShowModal},
        {ds::kOnClick, ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("div", {}, [&] {
               h.el("h2", {{"class", "form-title"}}, loc.T("header.tco_estimator"));
               h.el("p", {{"class", "wiz-subtitle"}}, loc.T("wizard.subtitle"));
             });
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", loc.T("common.close")},
                   {ds::kOnClick, ds::kCloseDialog}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           h.el("div", {{"id", "wiz-progress"}, {"class", "wiz-progress"}}, [&] {
             // The loop below runs to 4 and reads labels[n - 1], so a further step needs an entry
             // here, a higher bound and its own step body.
             const std::string_view labels[] = {"wizard.step.vehicle", "wizard.step.financing",
                                                "wizard.step.fixed_costs", "wizard.step.result"};
             for (int n = 1; n <= 4; ++n) {
               if (n > 1) h.el("span", {{"class", "wiz-step-connector"}});
               // The comparison is >=, so completed steps stay marked: in step 3 the first three
               // pills are active. The first has the class in the markup already, to look right
               // before the script runs.
               h.el("span",
                    {{"class", n == 1 ? "wiz-step-pill wiz-step-pill--active" : "wiz-step-pill"},
                     {ds::kClass, fmt::format("{{'wiz-step-pill--active': $wiz_step >= {}}}", n)}},
                    fmt::format("{} {}", n, loc.T(labels[n - 1])));
             }
           });
           // Sets the signals unconditionally, unlike the dialog's own attribute, so a newly
           // opened wizard starts from the defaults even if the page still holds values from an
           // earlier one.
           h.el("div", {{"id", "wiz-form"}, {ds::kSignals, web::Json::Of(wizardSignals(in.year))}}, [&] {
             h.el("div", {{"class", "form-body wiz-body"}}, [&] {
               stepVehicle(h, loc, in);
               stepFinancing(h, loc);
               stepFixedCosts(h, loc);
               // Holds only the empty result at first, since nothing has been estimated when the
               // dialog is written.
               h.el("div", {{"class", "wiz-step"}, showIf(stepIs(4))}, [&] { WizardResultEmpty(h, loc); });
             });
             // Placed after the body rather than in a step, so one bar serves all four steps and
             // each button decides by wiz_step whether it shows.
             actionBar(h, loc);
           });
         });
       });
}

}  // namespace movantra::features::estimator
