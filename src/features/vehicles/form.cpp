/*
 * Renders the car dialog in its new, edit and scan variants and registers three of its uses with
 * the live UI catalogue. A renderer loads the car when one is needed and passes it to
 * CarFormModal, which writes the start values from carFormSignals onto the form and then the five
 * tab panels. Inputs bind to those signals by name, and the save expressions send them by POST for
 * a new car or PUT for an existing one. The signal names, tab names and option values are plain
 * strings repeated in the defaults, the bindings and the page expressions, so a rename has to
 * reach all three; the compiler checks none of it.
 */
#include "features/vehicles/form.hpp"
#include "features/ledger/stream_text.hpp"
#include "features/refdata/suggest.hpp"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "features/refdata/realworld_offer.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"

namespace movantra::features::vehicles {

using ojson = nlohmann::ordered_json;
namespace ds = web::ds;

namespace {

// The two input handlers in detailsTab spell out the same factor as text, so all three places have
// to change together. Otherwise the PS shown on opening would differ from the PS shown after
// typing.
constexpr double kPSPerKW = 1.3596216;

// An unset date becomes empty text, which is also the value of an empty date input and the default
// in carFormSignals.
std::string dateText(const std::optional<model::Time>& t) { return t ? model::formatDate(*t) : std::string(); }

// The views point at string literals, so the static table may keep them for the life of the
// program.
struct BodyGroup {
  std::string_view group;
  std::vector<std::string_view> styles;
};
// The table is built on the first call and shared from then on. Its order is the order of the
// lists in carFormBodyStylesJSON. A new style needs a translation under "vehicle.body." plus its
// name, and a new group also needs an option in the group select of vehicleTab.
const std::vector<BodyGroup>& bodyStyles() {
  static const std::vector<BodyGroup> groups = {
      {"car", {"sedan", "station_wagon", "suv", "hatchback", "coupe", "convertible", "pickup", "van", "other"}},
      {"moto", {"motorcycle", "scooter", "naked", "sport", "touring", "adventure", "chopper", "other"}},
      {"rv", {"rv", "kastenwagen", "teilintegriert", "vollintegriert", "alkoven", "other"}},
      {"trailer", {"trailer", "caravan", "semi_trailer", "other"}},
      {"truck", {"truck", "box", "flatbed", "tipper", "curtainsider", "refrigerated", "tractor_unit", "other"}},
  };
  return groups;
}

// Each code is both the stored option value and the end of a translation key "car_form.canton.",
// so adding one here requires the matching text.
constexpr std::string_view kCantons[] = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
                                         "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};
// The page rules for the fuel, electric and emission test fields compare these values literally.
// The empty value for an unknown drivetrain is not listed; energyTab adds it as its own option.
constexpr std::string_view kDrivetrains[] = {"benzin", "diesel", "elektro", "hybrid", "phev", "wasserstoff", "gas"};

}  // namespace

// Number fields without a default of their own start empty (null); the page
// sends an empty number field as null, which the request reads as 0.
std::string carFormSignals(const model::Car* car, std::string_view tab) {
  // The defaults come first for both cases, and an existing car then overwrites what it has a
  // value for. Six signals are not overwritten: purchase_price, purchase_km, purchase_date,
  // tax_per_year, insurance_per_year and parking_month_chf. On an edit they hold the defaults of a
  // new car and not stored costs, which is why costsTab leaves their inputs out of a plain edit.
  ojson s;
  s["current_km"] = nullptr;
  s["estimated_sell_price"] = nullptr;
  s["new_price"] = nullptr;
  s["purchase_price"] = nullptr;
  s["purchase_km"] = nullptr;
  // The name has to be one of the five panel names. Each panel shows itself only when it equals
  // this signal, so an unknown name would open the dialog with no panel visible.
  s["_form_tab"] = tab.empty() ? std::string("fahrzeug") : std::string(tab);
  s["_scan_discard"] = false;
  s["_price_confirm"] = false;
  s["cf_new"] = car == nullptr;
  s["_cf_make_open"] = false;
  s["_cf_model_open"] = false;
  s["make"] = "";
  s["model"] = "";
  s["model_year"] = nullptr;
  // Group and category have to fit together: "sedan" is a style of the group "car" in bodyStyles.
  s["vehicle_group"] = "car";
  s["category"] = "sedan";
  s["drivetrain"] = "benzin";
  // This is a real start value, so it is saved when the user leaves the field alone. The
  // placeholder in energyTab, such as 7.1, appears only once the field has been emptied.
  s["fuel_consumption_l100km"] = 8;
  s["fuel_price_per_l"] = 1.95;
  s["consumption_kwh100km"] = 18;
  s["price_per_kwh"] = 0.25;
  s["electric_share"] = 0.5;
  s["electric_range_km"] = nullptr;
  s["tax_per_year"] = 400;
  s["insurance_per_year"] = 1100;
  s["parking_month_chf"] = nullptr;
  s["vin"] = "";
  s["depreciation_method"] = "manual";
  s["is_collector_vehicle"] = false;
  s["currency"] = "CHF";
  s["mfk_canton"] = "";
  s["mfk_last_date"] = "";
  s["mfk_next_due"] = "";
  s["mfk_convocation_date"] = "";
  s["is_historical"] = false;
  s["abgas_last_date"] = "";
  s["abgas_next_due"] = "";
  s["abgas_exempt"] = false;
  s["driving_style"] = 0.5;
  s["gross_weight_kg"] = nullptr;
  s["emission_class"] = 0;
  s["efficiency_class"] = "";
  s["co2_gkm"] = nullptr;
  s["veteran_since"] = "";
  s["veteran_km"] = nullptr;
  s["displacement_ccm"] = nullptr;
  s["power_kw"] = nullptr;
  // PS is a second view of power_kw for the page. It needs its own signal because both inputs can
  // be typed in, each updating the other.
  s["_power_ps"] = nullptr;
  s["kerb_weight_kg"] = nullptr;
  s["seats"] = nullptr;
  s["color"] = "";
  s["stammnummer"] = "";
  s["type_approval"] = "";
  s["payload_kg"] = nullptr;
  s["trailer_load_kg"] = nullptr;
  s["first_registration"] = "";
  s["license_plate"] = "";
  s["nickname"] = "";
  s["purchase_date"] = "";
  if (car) {
    const model::Car& c = *car;
    // An unset optional is skipped, so the null or empty text written above stays and the input
    // opens empty. Assigning it regardless would dereference an empty optional.
    if (c.CurrentKm) s["current_km"] = *c.CurrentKm;
    if (c.EstimatedSellPrice) s["estimated_sell_price"] = *c.EstimatedSellPrice;
    if (c.NewPrice) s["new_price"] = *c.NewPrice;
    s["make"] = c.Make;
    s["model"] = c.Model;
    s["model_year"] = c.ModelYear;
    // The group select has no empty option, and the show rules compare against concrete names, so
    // a car stored without a group is treated as "car".
    s["vehicle_group"] = c.VehicleGroup.empty() ? std::string("car") : c.VehicleGroup;
    s["category"] = c.Category;
    s["drivetrain"] = c.Drivetrain;
    s["fuel_consumption_l100km"] = c.FuelConsumptionL100km;
    s["fuel_price_per_l"] = c.FuelPricePerL;
    s["consumption_kwh100km"] = c.ConsumptionKwh100km;
    s["price_per_kwh"] = c.PricePerKwh;
    s["electric_share"] = c.ElectricShare;
    s["electric_range_km"] = c.ElectricRangeKm;
    if (c.VIN) s["vin"] = *c.VIN;
    // The select offers only "manual" and "degressive"; an empty stored method is mapped to the
    // first so that one of them is selected.
    s["depreciation_method"] = c.DepreciationMethod.empty() ? std::string("manual") : c.DepreciationMethod;
    s["is_collector_vehicle"] = c.IsCollectorVehicle;
    s["currency"] = c.Currency;
    s["mfk_canton"] = c.MFKCanton.value_or("");
    s["mfk_last_date"] = dateText(c.MFKLastDate);
    s["mfk_next_due"] = dateText(c.MFKNextDue);
    s["mfk_convocation_date"] = dateText(c.MFKConvocationDate);
    s["is_historical"] = c.IsHistorical;
    s["abgas_last_date"] = dateText(c.AbgasLastDate);
    s["abgas_next_due"] = dateText(c.AbgasNextDue);
    s["abgas_exempt"] = c.AbgasExempt;
    s["driving_style"] = c.DrivingStyle;
    s["gross_weight_kg"] = c.GrossWeightKg;
    s["emission_class"] = c.EmissionClass;
    s["efficiency_class"] = c.EfficiencyClass;
    s["co2_gkm"] = c.CO2Gkm;
    s["veteran_since"] = dateText(c.VeteranSince);
    s["veteran_km"] = c.VeteranKm;
    s["displacement_ccm"] = c.DisplacementCcm;
    s["power_kw"] = c.PowerKw;
    // The handlers in detailsTab run only on typing, so the PS value has to be worked out here for
    // the first display. For example, 110 kW gives 149.56, shown as 150.
    s["_power_ps"] = static_cast<int64_t>(std::round(c.PowerKw * kPSPerKW));
    s["kerb_weight_kg"] = c.KerbWeightKg;
    s["seats"] = c.Seats;
    if (c.Color) s["color"] = *c.Color;
    if (c.Stammnummer) s["stammnummer"] = *c.Stammnummer;
    if (c.TypeApproval) s["type_approval"] = *c.TypeApproval;
    s["payload_kg"] = c.PayloadKg;
    s["trailer_load_kg"] = c.TrailerLoadKg;
    s["first_registration"] = dateText(c.FirstRegistration);
    if (c.LicensePlate) s["license_plate"] = *c.LicensePlate;
    if (c.Nickname) s["nickname"] = *c.Nickname;
  }
  return s.dump();
}

// Gives one list per vehicle group, for example {"car":[{"v":"sedan","l":"..."}]}, where v is the
// stored value and l the translated label. CarFormModal puts it into a hidden input, because the
// category select itself is written without options. The ordered JSON type keeps the groups and
// styles in table order.
std::string carFormBodyStylesJSON(const i18n::Localizer& loc) {
  ojson j = ojson::object();
  for (const auto& g : bodyStyles()) {
    ojson list = ojson::array();
    for (auto v : g.styles) {
      // "SUV" reads the same in every language here and skips the lookup, so "vehicle.body.suv" is
      // not needed as a translation key.
      std::string label = v == "suv" ? std::string("SUV") : loc.T("vehicle.body." + std::string(v));
      // Two inner pairs that each start with a string make nlohmann build an object here, not a
      // nested array.
      list.push_back({{"v", v}, {"l", label}});
    }
    j[std::string(g.group)] = std::move(list);
  }
  return j.dump();
}

// Without a scan the result is an empty object, so a reader must accept that "filled" and "warn"
// are absent. With one, "warn" is an object used as a set, field name to true, so that a field can
// be looked up by name.
std::string carFormScanJSON(const ScanContext* scan) {
  if (!scan) return "{}";
  ojson j;
  j["filled"] = scan->Filled;
  ojson warn = ojson::object();
  // Several notices on one field collapse into a single entry. A notice without a field has
  // nothing to mark and appears only as a message in the list at the top of the dialog.
  for (const auto& n : scan->Notices)
    if (!n.Field.empty()) warn[n.Field] = true;
  j["warn"] = std::move(warn);
  return j.dump();
}

// The same address serves two methods for an existing car: PUT to save and DELETE to discard a
// scan. Without a car it is the collection address that takes the POST.
std::string getCarFormURL(const model::Car* car) { return car ? "/api/cars/" + car->ID : "/api/cars"; }

// The text is what $_busy holds while this form is being saved. Including the car's ID keeps the
// busy state of one car's form apart from another's. It is placed between single quotes in page
// expressions, so it must not contain one.
std::string carFormSubmitKey(const model::Car* car) { return car ? "savecar_" + car->ID : "createcar"; }

// In scan mode closing does not close: it raises $_scan_discard, which swaps the footer for the
// question whether to discard the car. In the other modes nothing has to be undone, and the dialog
// closes at once.
std::string carFormCloseAction(bool scanMode) {
  return scanMode ? std::string("$_scan_discard = true") : std::string(ds::kCloseDialog);
}

// A missing price is asked about before saving. With $purchase_price at null or 0 the condition is
// false, so only $_price_confirm is set and nothing is sent; with 25000 the button is marked busy
// and the PUT follows. The comma operator puts both steps into one branch of the conditional, with
// busy first so that the button is disabled when the request starts.
std::string carFormScanSaveClick(const model::Car* car) {
  return "$purchase_price ? ($_busy='" + carFormSubmitKey(car) + "', " + ds::put(getCarFormURL(car)) +
         ") : ($_price_confirm = true)";
}

namespace {

// Bundles the writer and the localizer so that the tab functions need one argument. Both are
// references, so a Form must not outlive the rendering call that made it. The field helpers write
// a label and an input sharing one id, and the bind name has to be a signal from carFormSignals.
struct Form {
  web::Html& h;
  const i18n::Localizer& loc;

  std::string T(std::string_view key) const { return loc.T(key); }

  // The hint is a translation key like the label's, not finished text. An empty one writes no span
  // at all.
  void label(std::string_view id, std::string_view key, std::string_view hint = {}) const {
    h.el("label", {{"class", "form-label"}, {"for", id}}, [&] {
      h.text(T(key));
      if (!hint.empty()) {
        h.text(" ");
        h.el("span", {{"class", "form-label-hint"}}, T(hint));
      }
    });
  }
  // A number input in a "form-field" block; extra attributes spliced in.
  void number(std::string_view id, std::string_view bind, std::string_view key, web::Attrs extra,
              std::string_view hint = {}, std::string_view show = {}) const {
    // The show rule sits on the block and not on the input, so label and input disappear together.
    // Hiding changes only the display: the signal keeps its value and comes back unchanged when
    // the field is shown again.
    web::Attrs block{{"class", "form-field"}};
    if (!show.empty()) block.push_back({std::string(ds::kShow), std::string(show)});
    h.el("div", {block}, [&] {
      label(id, key, hint);
      h.voidEl("input", {{"id", id}, {"type", "number"}, {"class", "form-input"}, {ds::kBind, bind}, extra});
    });
  }
  void text(std::string_view id, std::string_view bind, std::string_view key, web::Attrs extra) const {
    h.el("div", {{"class", "form-field"}}, [&] {
      label(id, key);
      h.voidEl("input", {{"id", id}, {"type", "text"}, {"class", "form-input"}, {ds::kBind, bind}, extra});
    });
  }
  void date(std::string_view id, std::string_view bind, std::string_view key, std::string_view hint = {}) const {
    h.el("div", {{"class", "form-field"}}, [&] {
      label(id, key, hint);
      h.voidEl("input", {{"id", id}, {"type", "date"}, {"class", "form-input"}, {ds::kBind, bind}});
    });
  }
  // The input lies inside its label, so a click on the text toggles it without a "for" attribute.
  void checkbox(std::string_view id, std::string_view bind, std::string_view key, std::string_view hint = {}) const {
    h.el("div", {{"class", "form-field form-field--checkbox"}}, [&] {
      h.el("label", {{"class", "form-label form-label--checkbox"}}, [&] {
        h.voidEl("input", {{"id", id}, {"type", "checkbox"}, {ds::kBind, bind}});
        h.text(" " + T(key));
        if (!hint.empty()) {
          h.text(" ");
          h.el("span", {{"class", "form-label-hint"}}, T(hint));
        }
      });
    });
  }
  // Returns a fresh list on each call, so callers can append their own attributes without
  // affecting other fields.
  web::Attrs optional() const { return {{"placeholder", T("car_form.optional_placeholder")}}; }
  // The extra attributes go on the outer block, so a show rule passed there hides the title along
  // with the fields.
  template <class Body>
  void section(std::string_view titleKey, web::Attrs extra, Body&& body) const {
    h.el("div", {{"class", "form-section"}, extra}, [&] {
      h.el("div", {{"class", "form-section-title"}}, T(titleKey));
      body();
    });
  }
  template <class Body>
  void grid(Body&& body) const {
    h.el("div", {{"class", "form-grid"}}, body);
  }
  // The panels of all tabs are in the page at the same time and only their visibility changes.
  // Switching tabs therefore loses no input, and a save covers values typed on tabs that are not
  // visible.
  template <class Body>
  void panel(std::string_view tab, Body&& body) const {
    h.el("div", {{"class", "form-tab-panel"}, {ds::kShow, "$_form_tab === '" + std::string(tab) + "'"}}, body);
  }
};

web::Attrs showIf(std::string_view expr) { return {{std::string(ds::kShow), std::string(expr)}}; }

// Writes the first tab. With reference data the make and model inputs get suggestion lists;
// without it they remain plain required text fields, and no suggestion requests are wired up.
void vehicleTab(const Form& f, bool referenceData) {
  auto& h = f.h;
  f.panel("fahrzeug", [&] {
    f.section("car_form.section.vehicle", {}, [&] {
      f.grid([&] {
        // The make and model fields differ only in their texts, their open rule and their list.
        // The list is chosen by listID: "cf-make-suggest" gives the make list, and any other value
        // gives the model list.
        auto typeahead = [&](std::string_view id, std::string_view bind, std::string_view key,
                             std::string_view placeholder, std::string_view expr, std::string_view listID) {
          h.el("div", {{"class", "form-field wiz-autocomplete"}}, [&] {
            h.el("label", {{"class", "form-label"}, {"for", id}}, [&] {
              h.text(f.T(key) + " ");
              h.el("span", {{"class", "form-label-required"}}, "*");
            });
            web::Attrs extra;
            if (referenceData) {
              // Typing waits for a pause of 250 ms so that a fast typist does not cause one
              // request per key, while focusing the field runs the expression at once. The
              // browser's own completion is turned off so that it does not cover the list.
              extra = {{"autocomplete", "off"},
                       {ds::on("input", "__debounce.250ms"), std::string(expr)},
                       {ds::on("focus"), std::string(expr)}};
            }
            h.voidEl("input", {{"id", id},
                               {"type", "text"},
                               {"class", "form-input"},
                               web::flag("required"),
                               {ds::kBind, bind},
                               {"placeholder", f.T(placeholder)},
                               extra});
            if (referenceData) {
              if (listID == "cf-make-suggest") refdata::CarFormMakeSuggest(h, f.loc, {});
              else refdata::CarFormModelSuggest(h, f.loc, {});
            }
          });
        };
        // Opening this list first closes the model list, so the two never show together through
        // these expressions. The request is sent only when the list opens, which takes two
        // characters after trimming: "B" sends nothing, "BM" does.
        typeahead("car-make", "make", "car_form.field.make", "car_form.field.make_placeholder",
                  "$_cf_model_open=false;$_cf_make_open=$make.trim().length>=2;$_cf_make_open&&@query('/api/cars/"
                  "suggest-make')",
                  "cf-make-suggest");
        // The condition looks at the make and not at the model, so the list can open on focus
        // before any model text has been typed. With a blank make it stays closed and no request
        // goes out.
        typeahead("car-model", "model", "car_form.field.model", "car_form.field.model_placeholder",
                  "$_cf_make_open=false;$_cf_model_open=$make.trim().length>0;$_cf_model_open&&@query('/api/cars/"
                  "suggest-model')",
                  "cf-model-suggest");
        f.number("car-year", "model_year", "car_form.field.year", {{"min", "1900"}, {"max", "2100"}, {"placeholder", "2020"}});
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-vehicle-group", "car_form.field.vehicle_group");
          // A change of group has to replace the category options as well, which the page script
          // does. The test before the call makes the change harmless while that script is not
          // loaded.
          h.el("select",
               {{"id", "car-vehicle-group"},
                {"class", "form-input"},
                {ds::kBind, "vehicle_group"},
                {ds::on("change"), "window.movantraUpdateBodyStyles && window.movantraUpdateBodyStyles(evt.target.value)"}},
               [&] {
                 // The values have to match the group names in bodyStyles, since the category
                 // lists are keyed by them, and the names used in the show rules of the other
                 // tabs.
                 const std::pair<std::string_view, std::string_view> groups[] = {
                     {"car", "car_form.group.car"},
                     {"moto", "vehicle.group.moto"},
                     {"rv", "vehicle.group.rv"},
                     {"trailer", "car_form.group.trailer"},
                     {"truck", "car_form.group.truck"}};
                 for (auto [v, k] : groups) h.el("option", {{"value", v}}, f.T(k));
               });
        });
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-category", "car_form.field.category");
          // Written without options on purpose: they depend on the selected group and come from
          // the hidden input "car-form-body-styles" at the end of the dialog.
          h.el("select", {{"id", "car-category"}, {"class", "form-input"}, {ds::kBind, "category"}}, "");
        });
        // Every group's canton tax may read the gross weight (cars, motorcycles,
        // motorhomes and trailers too), so the field is there for all of them.
        f.number("car-gross-weight", "gross_weight_kg", "car_form.field.gross_weight",
                 {{"step", "100"}, {"min", "0"}, {"placeholder", f.T("car_form.field.gross_weight_placeholder")}});
        h.el("div", {{"class", "form-field"}, {ds::kShow, "$vehicle_group === 'truck'"}}, [&] {
          f.label("car-emission-class", "car_form.field.emission_class");
          h.el("select", {{"id", "car-emission-class"}, {"class", "form-input"}, {ds::kBind, "emission_class"}}, [&] {
            h.el("option", {{"value", "0"}}, f.T("car_form.emission_unknown"));
            for (int i = 1; i <= 6; ++i) h.el("option", {{"value", std::to_string(i)}}, "Euro " + std::to_string(i));
          });
        });
        // The limit itself is excluded: 3500 shows no hint, 3501 does. An empty weight is null,
        // which the comparison treats as 0, so the hint stays hidden.
        h.el("div", {{"class", "form-hint form-field--full"}, {ds::kShow, "$vehicle_group === 'truck' && $gross_weight_kg > 3500"}},
             f.T("car_form.lsva_hint"));
      });
    });
  });
}

// Writes the master data tab. Its power appears in two linked inputs, kW and PS, and the section
// for payload and trailer load appears only for trucks, motorhomes and trailers.
void detailsTab(const Form& f) {
  auto& h = f.h;
  f.panel("stammdaten", [&] {
    f.section("car_form.section.stammdaten", {}, [&] {
      f.grid([&] {
        // The upper case is styling only. The signal keeps the letters as typed, so whatever
        // receives the value cannot rely on its case.
        f.text("car-vin", "vin", "car_form.field.vin",
               {{"maxlength", "17"}, {"placeholder", f.T("car_form.field.vin_placeholder")}, {"style", "text-transform:uppercase"}});
        f.number("car-new-price", "new_price", "car_form.field.new_price", f.optional());
        f.text("car-license-plate", "license_plate", "car_form.field.license_plate",
               {{"placeholder", f.T("car_form.field.license_plate_placeholder")}});
        f.text("car-nickname", "nickname", "car_form.field.nickname",
               {{"placeholder", f.T("car_form.field.nickname_placeholder")}});
        f.date("car-first-registration", "first_registration", "car_form.field.first_registration");
        f.number("car-displacement", "displacement_ccm", "car_form.field.displacement", f.optional());
        web::Attrs kw = f.optional();
        kw.push_back({"step", "0.1"});
        // Typing kW rewrites PS as a whole number: 110 becomes 150. An emptied field gives null,
        // not 0, while a typed "0" is a non-empty string and gives 0.
        kw.push_back({ds::on("input"), "$_power_ps = evt.target.value ? Math.round(evt.target.value * 1.3596216) : null"});
        f.number("car-power", "power_kw", "car_form.field.power", kw);
        web::Attrs ps = f.optional();
        // The way back rounds to one decimal, matching the step of the kW input: 150 PS becomes
        // 110.3 kW. The round trip is not exact, so kW changes only when the user types in the PS
        // field and not as an echo of a kW entry.
        ps.push_back({ds::on("input"),
                      "$power_kw = evt.target.value ? Math.round(evt.target.value / 1.3596216 * 10) / 10 : null"});
        f.number("car-power-ps", "_power_ps", "car_form.field.power_ps", ps, "car_form.field.power_ps_hint");
        f.number("car-kerb-weight", "kerb_weight_kg", "car_form.field.kerb_weight", f.optional());
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-efficiency-class", "car_form.field.efficiency_class", "car_form.field.efficiency_class_hint");
          h.el("select", {{"id", "car-efficiency-class"}, {"class", "form-input"}, {ds::kBind, "efficiency_class"}}, [&] {
            h.el("option", {{"value", ""}}, f.T("car_form.efficiency_unknown"));
            for (std::string_view c : {"A", "B", "C", "D", "E", "F", "G"}) h.el("option", {{"value", c}}, c);
          });
        });
        f.number("car-co2-gkm", "co2_gkm", "car_form.field.co2_gkm", f.optional(), "car_form.field.co2_gkm_hint");
        f.number("car-seats", "seats", "car_form.field.seats", f.optional());
        f.text("car-color", "color", "car_form.field.color", f.optional());
        f.text("car-stammnummer", "stammnummer", "car_form.field.stammnummer", f.optional());
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-type-approval", "car_form.field.type_approval");
          h.voidEl("input", {{"id", "car-type-approval"}, {"type", "text"}, {"class", "form-input"},
                             {ds::kBind, "type_approval"}, f.optional()});
          // Trimming and upper-casing let " x " match as well, and the optional chaining covers a
          // signal that is null.
          h.el("p", {{"class", "form-hint"}, {ds::kShow, "$type_approval?.trim().toUpperCase() === 'X'"}},
               f.T("car_form.field.type_approval_individual_hint"));
        });
      });
    });
    f.section("car_form.section.commercial",
              showIf("$vehicle_group === 'truck' || $vehicle_group === 'rv' || $vehicle_group === 'trailer'"), [&] {
                f.grid([&] {
                  f.number("car-payload", "payload_kg", "car_form.field.payload", f.optional());
                  f.number("car-trailer-load", "trailer_load_kg", "car_form.field.trailer_load", f.optional());
                });
              });
  });
}

// True for benzin, diesel, hybrid, phev, gas and also for an empty, unknown drivetrain. datesTab
// uses the same rule for the emission test section, so a change here affects both tabs.
constexpr std::string_view kRuleF = "$drivetrain !== 'elektro' && $drivetrain !== 'wasserstoff'";

// Writes the energy tab, whose single section is hidden for trailers. Which fields show follows
// from kRuleF and kRuleE together: phev and an unknown drivetrain get the fuel and the electric
// fields, hybrid only the fuel ones, elektro only the electric ones, and wasserstoff neither.
void energyTab(const Form& f) {
  auto& h = f.h;
  f.panel("energie", [&] {
    f.section("car_form.section.fuel", showIf("$vehicle_group !== 'trailer'"), [&] {
      f.grid([&] {
        h.el("div", {{"class", "form-field form-field--full"}}, [&] {
          f.label("car-drivetrain", "car_form.field.drivetrain");
          h.el("select", {{"id", "car-drivetrain"}, {"class", "form-input"}, {ds::kBind, "drivetrain"}}, [&] {
            h.el("option", {{"value", ""}}, f.T("car_form.drivetrain_unknown_option"));
            for (auto d : kDrivetrains) h.el("option", {{"value", d}}, f.T("drivetrain." + std::string(d)));
          });
        });
        // The fixed placeholder is there from the first paint; the expression then follows the
        // drivetrain, for example 6.2 for diesel and 7.1 for gas. The numbers mirror those
        // documented at builtinFuelConsumption and should be changed together with them, or the
        // page would announce a different value from the one used.
        f.number("car-fuel-consumption", "fuel_consumption_l100km", "car_form.field.fuel_consumption",
                 {{"step", "0.1"},
                  {"placeholder", "7.1"},
                  {ds::attr("placeholder"),
                   "$drivetrain === 'diesel' || $drivetrain === 'hybrid' ? '6.2' : ($drivetrain === 'phev' ? '5.7' : '7.1')"}},
                 {}, kRuleF);
        refdata::CarFormRealWorldOffer(h, f.loc, refdata::RealWorldOffer{});
        f.number("car-fuel-price", "fuel_price_per_l", "car_form.field.fuel_price",
                 {{"step", "0.01"}, {"placeholder", "1.95"}}, {}, kRuleF);
        // The empty value is included so that a car of unknown drivetrain can be given either kind
        // of consumption.
        constexpr std::string_view kRuleE = "$drivetrain === 'elektro' || $drivetrain === 'phev' || $drivetrain === ''";
        f.number("car-consumption-kwh", "consumption_kwh100km", "car_form.field.consumption_kwh",
                 {{"step", "0.1"}, {"placeholder", "18"}}, {}, kRuleE);
        f.number("car-price-kwh", "price_per_kwh", "car_form.field.price_kwh", {{"step", "0.01"}, {"placeholder", "0.25"}},
                 {}, kRuleE);
        h.el("div", {{"class", "form-field form-field--full"}, {ds::kShow, "$drivetrain === 'phev'"}}, [&] {
          f.label("car-electric-range", "car_form.field.electric_range", "car_form.field.electric_range_hint");
          h.voidEl("input", {{"id", "car-electric-range"}, {"type", "number"}, {"class", "form-input"}, {"step", "1"},
                             {"min", "0"}, {ds::kBind, "electric_range_km"},
                             {"placeholder", f.T("car_form.field.electric_range_placeholder")}});
        });
        // The slider is the fallback for a plug-in hybrid without a known electric range. An empty
        // range is null, and null <= 0 is true in JavaScript, so the slider shows at first;
        // entering 50 hides it, though its signal keeps its value.
        h.el("div", {{"class", "form-field form-field--full"}, {ds::kShow, "$drivetrain === 'phev' && $electric_range_km <= 0"}},
             [&] {
               f.label("car-electric-share", "car_form.field.electric_share", "car_form.field.electric_share_hint");
               h.el("div", {{"class", "driving-style-slider"}}, [&] {
                 h.el("span", {{"class", "form-label-hint"}}, f.T("car_form.slider.never_charge"));
                 h.voidEl("input", {{"id", "car-electric-share"}, {"type", "range"}, {"min", "0"}, {"max", "1"},
                                    {"step", "0.05"}, {ds::kBind, "electric_share"}});
                 h.el("span", {{"class", "form-label-hint"}}, f.T("car_form.slider.always_full"));
               });
             });
      });
    });
  });
}

// Writes the costs tab. The current state section is there for every form, while the purchase and
// fixed cost sections depend on how the dialog was opened.
void costsTab(const Form& f, bool newCar, bool scanMode, bool costsCompletion) {
  auto& h = f.h;
  // A plain edit gets no purchase or fixed cost inputs, because their signals hold defaults rather
  // than the car's stored costs. A scanned car and a costs completion already have a car but still
  // lack first values, so they are treated like a new one.
  bool purchase = newCar || scanMode || costsCompletion;
  f.panel("kosten", [&] {
    if (purchase) {
      f.section("car_form.section.purchase", {}, [&] {
        f.grid([&] {
          f.number("car-purchase-price", "purchase_price", "car_form.field.purchase_price",
                   {{"step", "1"}, {"placeholder", f.T("car_form.field.purchase_price_placeholder")}});
          f.number("car-purchase-km", "purchase_km", "car_form.field.purchase_km",
                   {{"step", "1"}, {"min", "0"}, {"placeholder", f.T("car_form.field.purchase_km_placeholder")}});
          f.date("car-purchase-date", "purchase_date", "car_form.field.purchase_date");
        });
      });
      // Only the two cases where a car already exists need this explanation; a new car goes
      // without it.
      if (scanMode || costsCompletion)
        h.el("p", {{"class", "form-hint"}, {"style", "margin-top:-0.25rem;margin-bottom:0.85rem"}},
             f.T("car_form.kosten_hint.first_value"));
      f.section("car_form.section.fixed_costs", {}, [&] {
        f.grid([&] {
          // The input and the computed-tax note below exclude each other through $mfk_canton,
          // which is chosen on the dates tab. With no canton the amount is typed here; with "ZH"
          // the note takes its place. Hiding the input does not clear tax_per_year.
          f.number("car-tax", "tax_per_year", "car_form.field.tax", {{"step", "1"}, {"placeholder", "400"}}, {},
                   "!$mfk_canton");
          h.el("div", {{"class", "form-field"}, {ds::kShow, "$mfk_canton"}}, [&] {
            h.el("span", {{"class", "form-label"}}, f.T("car_form.field.tax"));
            h.el("p", {{"class", "form-hint"}}, f.T("car_form.field.tax_computed_hint"));
          });
          f.number("car-insurance", "insurance_per_year", "car_form.field.insurance",
                   {{"step", "1"}, {"placeholder", "1100"}});
          f.number("car-parking", "parking_month_chf", "car_form.field.parking", {{"step", "1"}, {"placeholder", "0"}});
        });
        h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0.75rem"}}, f.T("car_form.fixed_costs_hint"));
      });
    }
    f.section("car_form.section.current_state", {}, [&] {
      f.grid([&] {
        web::Attrs km = f.optional();
        km.push_back({"step", "1"});
        f.number("car-km", "current_km", "cardetail.batterie.field.km", km, {}, "$vehicle_group !== 'trailer'");
        web::Attrs sell = f.optional();
        sell.push_back({"step", "1"});
        f.number("car-sell-price", "estimated_sell_price", "car_form.field.sell_price", sell);
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-currency", "car_form.field.currency");
          h.el("select", {{"id", "car-currency"}, {"class", "form-input"}, {ds::kBind, "currency"}}, [&] {
            for (std::string_view c : {"CHF", "EUR", "USD"}) h.el("option", {{"value", c}}, c);
          });
        });
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-depreciation-method", "car_form.field.depreciation_method");
          h.el("select", {{"id", "car-depreciation-method"}, {"class", "form-input"}, {ds::kBind, "depreciation_method"}},
               [&] {
                 h.el("option", {{"value", "manual"}}, f.T("car_form.depreciation.manual"));
                 h.el("option", {{"value", "degressive"}}, f.T("car_form.depreciation.degressive"));
               });
          // A collector vehicle gets no hint even when "degressive" is selected, so ticking the
          // box below removes it at once.
          h.el("p", {{"class", "form-hint"}, {ds::kShow, "$depreciation_method === 'degressive' && !$is_collector_vehicle"}},
               f.T("car_form.depreciation_hint"));
        });
        f.checkbox("car-is-collector", "is_collector_vehicle", "car_form.field.is_collector");
      });
    });
  });
}

// Writes the dates tab: inspection, emission test and driving profile. The veteran fields follow
// the historical checkbox, the emission test follows kRuleF, and the driving profile is hidden for
// trailers.
void datesTab(const Form& f) {
  auto& h = f.h;
  f.panel("termine", [&] {
    f.section("car_form.section.mfk", {{"id", "mfk-section"}}, [&] {
      f.grid([&] {
        h.el("div", {{"class", "form-field"}}, [&] {
          f.label("car-mfk-canton", "car_form.field.mfk_canton");
          h.el("select", {{"id", "car-mfk-canton"}, {"class", "form-input"}, {ds::kBind, "mfk_canton"}}, [&] {
            h.el("option", {{"value", ""}}, f.T("car_form.canton.none"));
            for (auto c : kCantons)
              h.el("option", {{"value", c}}, std::string(c) + " \u2013 " + f.T("car_form.canton." + std::string(c)));
          });
        });
        f.date("car-mfk-last", "mfk_last_date", "car_form.field.mfk_last");
        f.date("car-mfk-next", "mfk_next_due", "car_form.field.mfk_next", "car_form.field.mfk_next_hint");
        f.date("car-mfk-convocation", "mfk_convocation_date", "car_form.field.mfk_convocation");
        f.checkbox("car-is-historical", "is_historical", "car_form.field.is_historical");
        // Clearing the checkbox only hides the veteran fields. A date or mileage already entered
        // stays in its signal and is still part of the form's state.
        h.el("div", {{"class", "form-field"}, {ds::kShow, "$is_historical"}}, [&] {
          f.label("car-veteran-since", "car_form.field.veteran_since");
          h.voidEl("input", {{"id", "car-veteran-since"}, {"type", "date"}, {"class", "form-input"}, {ds::kBind, "veteran_since"}});
          h.el("p", {{"class", "form-hint"}}, f.T("car_form.field.veteran_since_hint"));
        });
        h.el("div", {{"class", "form-field"}, {ds::kShow, "$is_historical"}}, [&] {
          f.label("car-veteran-km", "car_form.field.veteran_km");
          h.voidEl("input", {{"id", "car-veteran-km"}, {"type", "number"}, {"class", "form-input"}, {"step", "1"},
                             {"min", "0"}, {ds::kBind, "veteran_km"}, f.optional()});
          h.el("p", {{"class", "form-hint"}}, f.T("car_form.field.veteran_km_hint"));
        });
      });
    });
    f.section("car_form.section.abgas", showIf(kRuleF), [&] {
      h.el("p", {{"class", "form-hint"}}, f.T("car_form.section.abgas_hint"));
      f.grid([&] {
        f.date("car-abgas-last", "abgas_last_date", "car_form.field.abgas_last");
        f.date("car-abgas-next", "abgas_next_due", "car_form.field.abgas_next", "car_form.field.abgas_next_hint");
        f.checkbox("car-abgas-exempt", "abgas_exempt", "car_form.field.abgas_exempt", "car_form.field.abgas_exempt_hint");
      });
    });
    // The slider runs from 0 at the city end to 1 at the highway end in steps of 0.05; a new car
    // starts in the middle at 0.5.
    f.section("car_form.section.driving_profile", showIf("$vehicle_group !== 'trailer'"), [&] {
      h.el("div", {{"class", "form-field form-field--full"}}, [&] {
        f.label("car-driving-style", "car_form.field.driving_style", "car_form.field.driving_style_hint");
        h.el("div", {{"class", "driving-style-slider"}}, [&] {
          h.el("span", {{"class", "form-label-hint"}}, f.T("car_form.slider.city"));
          h.voidEl("input", {{"id", "car-driving-style"}, {"type", "range"}, {"min", "0"}, {"max", "1"}, {"step", "0.05"},
                             {ds::kBind, "driving_style"}});
          h.el("span", {{"class", "form-label-hint"}}, f.T("car_form.slider.highway"));
        });
      });
    });
  });
}

// A button that locks itself while its form is being saved: it is disabled and marked as loading
// as long as $_busy equals the key. The lock works only if the click expression sets $_busy to
// that same key before it sends the request. With type "submit" it is also the button that Enter
// in an input activates, so the keyboard and the mouse run the same expression.
void guardedButton(web::Html& h, std::string_view cls, std::string_view key, std::string click, std::string label,
                   std::string_view type = "button") {
  std::string cond = "$_busy==='" + std::string(key) + "'";
  h.el("button",
       {{"type", type},
        {"class", cls},
        {std::string(ds::kOnClickStopPrevent), click},
        {ds::cls("is-loading"), cond},
        {ds::attr("disabled"), cond}},
       label);
}

}  // namespace

// Writes the whole dialog in one of three modes: new without a car, edit with one, and scan. Scan
// mode needs in.car to be set, because its save and discard buttons send PUT and DELETE to the
// car's own address. The slots and the scan pointer may be empty; the parts that depend on them
// are then left out.
void CarFormModal(web::Html& h, const i18n::Localizer& loc, const CarFormInput& in, const CarFormSlots& slots) {
  Form f{h, loc};
  const model::Car* car = in.car;
  std::string key = carFormSubmitKey(car);
  std::string url = getCarFormURL(car);
  // Scan mode is tested first because a scanned form has a car too and would otherwise be titled
  // as an edit.
  std::string titleKey = in.scanMode ? "car_form.scan.title" : car ? "car_form.modal_edit_title" : "car_form.modal_new_title";
  h.el("dialog",
       {{"id", "car-form-modal"},
        {"class", "form-modal"},
        {"data-merge-mode", "prepend"},
        {"data-selector", "body"},
        {ds::kInit, "window.movantraCarForm && window.movantraCarForm()"}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, f.T(titleKey));
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", f.T("common.close")},
                   {ds::kOnClick, carFormCloseAction(in.scanMode)}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           // Scan mode shows its source and notices, a new car gets the ways to fill the form, and
           // a plain edit has neither. The block stands before the form element, so its controls
           // are not part of the form.
           if (in.scanMode) {
             h.el("div", {{"class", "scan-intro"}}, [&] {
               if (in.scan && !in.scan->ImageB64.empty()) {
                 h.el("figure", {{"class", "scan-source"}}, [&] {
                   h.voidEl("img", {{"class", "scan-source-img"},
                                    {"src", "data:image/jpeg;base64," + in.scan->ImageB64},
                                    {"alt", f.T("car_form.scan.source_alt")}});
                   h.el("figcaption", {{"class", "scan-source-caption"}}, f.T("car_form.scan.source_caption"));
                 });
               }
               h.el("div", {{"class", "scan-intro-text"}}, [&] {
                 h.el("div", {{"class", "scan-hint"}},
                      [&] { h.el("p", {{"class", "form-hint"}}, f.T("car_form.scan.hint")); });
                 if (in.scan && !in.scan->Notices.empty()) {
                   h.el("ul", {{"class", "scan-notices"}}, [&] {
                     for (const auto& n : in.scan->Notices) h.el("li", {}, n.Message);
                   });
                 }
               });
             });
           } else if (!car) {
             h.el("div", {{"class", "car-form-scan"}}, [&] {
               // The scan field needs both a ready AI setup and a filled slot, since calling an
               // empty function object would throw. The divider belongs to it and is written only
               // along with it; the lookup field below does not depend on AI.
               if (in.aiReady && slots.scanField) {
                 slots.scanField(h, loc);
                 h.el("div", {{"class", "car-form-scan__divider"}, {ds::kShow, "!$_ausweisScan"}},
                      f.T("empty.divider_or"));
               }
               if (slots.lookupField) slots.lookupField(h, loc);
             });
           }
           // The form carries the start signals for the inputs inside it. Its native submit is
           // suppressed and does nothing, as a real one would reload the page; saving happens
           // solely in the click expressions of the buttons.
           h.el("form",
                {{"id", "car-form"},
                 {"class", "form-body"},
                 {ds::kSignals, web::Json::Of(carFormSignals(car, in.tab))},
                 {ds::on("submit", "__prevent"), "void 0"}},
                [&] {
                  h.el("div", {{"class", "form-tabs"}, {"role", "tablist"}}, [&] {
                    // The names have to equal those given to panel() in the tab functions, and
                    // carFormSignals uses "fahrzeug" as its default. A tab without a matching
                    // panel would show an empty form.
                    const std::pair<std::string_view, std::string_view> tabs[] = {
                        {"fahrzeug", "car_form.tab.vehicle"},
                        {"stammdaten", "car_form.tab.stammdaten"},
                        {"energie", "car_form.tab.energy"},
                        {"kosten", "car_form.tab.costs"},
                        {"termine", "car_form.tab.termine"}};
                    for (auto [name, label] : tabs) {
                      std::string n(name);
                      h.el("button",
                           {{"type", "button"},
                            {"class", "form-tab"},
                            {"role", "tab"},
                            // The object form keeps the double dash of the class name, which
                            // the attribute-key form would fold away.
                            {ds::kClass, "{'form-tab--active': $_form_tab === '" + n + "'}"},
                            {ds::kOnClick, "$_form_tab = '" + n + "'"}},
                           f.T(label));
                    }
                  });
                  vehicleTab(f, in.referenceData);
                  detailsTab(f);
                  energyTab(f);
                  costsTab(f, car == nullptr, in.scanMode, in.costsCompletion);
                  datesTab(f);
                  h.el("div", {{"id", "form-error"}, {"class", "form-error"}}, "");
                  if (!in.scanMode) {
                    h.el("div", {{"class", "form-actions"}}, [&] {
                      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                           f.T("common.cancel"));
                      std::string action = car ? ds::put(url) : ds::post("/api/cars");
                      // The busy mark is set before the request so that a second click finds the
                      // button disabled.
                      guardedButton(h, "btn btn--primary", key, "$_busy='" + key + "'; " + action,
                                    f.T(car ? "common.save" : "car_form.submit_new"), "submit");
                    });
                  } else {
                    // Scan mode has three footers, and their conditions leave exactly one visible.
                    // $_scan_discard shows this one whatever the price question says,
                    // $_price_confirm alone shows the second, and with neither set the normal
                    // buttons show.
                    h.el("div", {{"class", "form-actions scan-discard-confirm"}, {ds::kShow, "$_scan_discard"}}, [&] {
                      h.el("span", {{"class", "form-hint"}}, f.T("car_form.scan.discard_confirm"));
                      // The scanned car already has an ID, so giving up means deleting it and not
                      // merely closing the dialog.
                      h.el("button",
                           {{"type", "button"},
                            {"class", "btn btn--secondary"},
                            {ds::kOnClick, ds::del(url) + "; " + std::string(ds::kCloseDialog)}},
                           f.T("car_form.scan.discard"));
                      h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, {ds::kOnClick, "$_scan_discard = false"}},
                           f.T("car_form.scan.keep_editing"));
                    });
                    h.el("div", {{"class", "form-actions scan-discard-confirm"}, {ds::kShow, "$_price_confirm && !$_scan_discard"}},
                         [&] {
                           h.el("span", {{"class", "form-hint"}}, f.T("car_form.scan.price_confirm"));
                           // Skips the price check and sends the PUT directly. It shares the key
                           // of the normal save button, so both count as busy during the request.
                           guardedButton(h, "btn btn--secondary", key, "$_busy='" + key + "'; " + ds::put(url),
                                         f.T("car_form.scan.price_save_anyway"));
                           // Leads the user to the missing price. The focus is put off with a
                           // timeout of 0 because an input in a hidden panel cannot take it; the
                           // costs panel has to become visible first.
                           h.el("button",
                                {{"type", "button"},
                                 {"class", "btn btn--primary"},
                                 {ds::kOnClick,
                                  "$_form_tab = 'kosten'; $_price_confirm = false; setTimeout(() => "
                                  "document.getElementById('car-purchase-price')?.focus(), 0)"}},
                                f.T("car_form.scan.price_add"));
                         });
                    h.el("div", {{"class", "form-actions"}, {ds::kShow, "!$_scan_discard && !$_price_confirm"}}, [&] {
                      h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, "$_scan_discard = true"}},
                           f.T("common.cancel"));
                      guardedButton(h, "btn btn--primary", key, carFormScanSaveClick(car), f.T("common.save"), "submit");
                    });
                  }
                });
         });
         // The hidden inputs hand JSON to the page script. They stand outside the form element and
         // have no binding, so they are not among the form's signals.
         h.voidEl("input", {{"type", "hidden"}, {"id", "car-form-body-styles"}, {"value", carFormBodyStylesJSON(loc)}});
         if (in.scanMode)
           h.voidEl("input", {{"type", "hidden"}, {"id", "car-form-scan"}, {"value", carFormScanJSON(in.scan)}});
       });
}

// Registers three dialogs over one shared copy of the dependencies. The shared pointer is needed
// because the renderers are kept by the catalogue and run after this function has returned.
void RegisterCarFormDialogs(live::UICatalogue& catalogue, CarFormDeps deps) {
  auto shared = std::make_shared<CarFormDeps>(std::move(deps));
  // Makes a renderer for one variant of the dialog. The tab is copied into a string of its own,
  // since the renderer lives longer than the view it was given. A renderer that returns no value
  // has produced no dialog.
  auto render = [shared](std::string_view tab, bool withCar, bool costs) {
    return [shared, tab = std::string(tab), withCar, costs](live::Stream& s,
                                                           const model::Event& ev) -> std::optional<web::TrustedHtml> {
      std::optional<model::Car> car;
      if (withCar) {
        // Only the variants for an existing car need the reader, so the new car dialog still opens
        // without a database.
        if (!shared->reader) return std::nullopt;
        auto c = ledger::NewQueries(*shared->reader).GetCar(ev.CarID);
        if (!c) {
          log::Error("failed to get car", {{"error", c.error()}, {"carID", ev.CarID}});
          return std::nullopt;
        }
        car = std::move(*c);
      }
      auto loc = ledger::localizerOf(s);
      // The input points at the local car, which is fine because the HTML is finished before this
      // function returns. Reference data and AI readiness are asked for on each opening and not at
      // registration, so a change takes effect the next time the dialog is opened.
      CarFormInput in{.car = car ? &*car : nullptr,
                      .tab = tab,
                      .referenceData = shared->slots.referenceData && shared->slots.referenceData(),
                      .costsCompletion = costs,
                      .aiReady = s.tab().ai.Enabled && s.tab().ai.KeyPresent};
      return web::render([&](web::Html& h) { CarFormModal(h, loc, in, shared->slots); });
    };
  };
  // A new car has no row to hold rights on, hence no access requirement; the two variants that
  // load a car require edit access to it.
  catalogue.addDialog("ui.car.new", "failed to render car form modal", model::Access::None, render("", false, false));
  catalogue.addDialog("ui.car.edit", "failed to render car form modal", model::Access::Edit, render("", true, false));
  // Opens the edit form directly on the costs tab and turns on the purchase and fixed cost
  // sections, which a plain edit leaves out.
  catalogue.addDialog("ui.car.edit.costs", "failed to render car form modal", model::Access::Edit,
                      render("kosten", true, true));
}

}  // namespace movantra::features::vehicles
