/*
 * Checks the car form from two sides: the JSON signal object that seeds it, and the HTML of the
 * rendered modal. A null car stands for creation throughout, while a stored car switches the
 * defaults, the URL and the HTTP verb. The signal tests compare the output text or parse it, then
 * feed it back through the save request decoder, so form and save handler must agree on keys and
 * types. The modal tests render with a fixed English localizer and search the markup for ids and
 * action strings. The tests share no state.
 */
#include "features/vehicles/form.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/vehicles/commands.hpp"
#include "i18n/i18n.hpp"
#include "model/civil.hpp"

namespace movantra::features::vehicles {
namespace car_form_test {

using ojson = nlohmann::ordered_json;

// The signal object of a new car, key order and types as the save request reads them; number
// fields without a default of their own start empty (null).
TEST(CarFormSignals, NewCarGolden) {
  // The comparison is on the exact text, so moving a key, or writing 8 as 8.0, fails it even when
  // the JSON means the same.
  EXPECT_EQ(carFormSignals(nullptr, ""),
            R"({"current_km":null,"estimated_sell_price":null,"new_price":null,"purchase_price":null,)"
            R"("purchase_km":null,"_form_tab":"fahrzeug","_scan_discard":false,"_price_confirm":false,"cf_new":true,)"
            R"("_cf_make_open":false,"_cf_model_open":false,"make":"","model":"","model_year":null,"vehicle_group":"car",)"
            R"("category":"sedan","drivetrain":"benzin","fuel_consumption_l100km":8,"fuel_price_per_l":1.95,)"
            R"("consumption_kwh100km":18,"price_per_kwh":0.25,"electric_share":0.5,"electric_range_km":null,)"
            R"("tax_per_year":400,"insurance_per_year":1100,"parking_month_chf":null,"vin":"","depreciation_method":"manual",)"
            R"("is_collector_vehicle":false,"currency":"CHF","mfk_canton":"","mfk_last_date":"","mfk_next_due":"",)"
            R"("mfk_convocation_date":"","is_historical":false,"abgas_last_date":"","abgas_next_due":"",)"
            R"("abgas_exempt":false,"driving_style":0.5,"gross_weight_kg":null,"emission_class":0,"efficiency_class":"",)"
            R"("co2_gkm":null,"veteran_since":"","veteran_km":null,"displacement_ccm":null,"power_kw":null,"_power_ps":null,)"
            R"("kerb_weight_kg":null,"seats":null,"color":"","stammnummer":"","type_approval":"","payload_kg":null,)"
            R"("trailer_load_kg":null,"first_registration":"","license_plate":"","nickname":"","purchase_date":""})");
  // Parsing merges repeated keys, so 59 counts distinct signals; a key emitted twice would lower
  // the number.
  EXPECT_EQ(ojson::parse(carFormSignals(nullptr, "")).size(), 59u);
}

// Sets just a few fields, so that the unset ones show how the form treats gaps in a stored car.
TEST(CarFormSignals, StoredCar) {
  model::Car c;
  c.ID = "c1";
  c.Make = "VW";
  c.Model = "Golf";
  c.ModelYear = 2019;
  c.PowerKw = 110;
  c.Currency = "EUR";
  c.MFKLastDate = model::parseDate("2024-03-05");
  c.Color = "blau";
  auto s = ojson::parse(carFormSignals(&c, "kosten"));
  EXPECT_EQ(s["_form_tab"], "kosten");
  EXPECT_EQ(s["cf_new"], false);
  EXPECT_EQ(s["vehicle_group"], "car");        // empty group reads as car
  EXPECT_EQ(s["category"], "");                // no fallback for the body style
  EXPECT_EQ(s["depreciation_method"], "manual");
  // Derived from PowerKw: 110 kW is about 149.6 PS, which is rounded to 150.
  EXPECT_EQ(s["_power_ps"], 150);
  EXPECT_TRUE(s["current_km"].is_null());
  EXPECT_EQ(s["license_plate"], "");
  // The car sets neither cost, yet the form offers the same 400 and 1100 as for a new car.
  EXPECT_EQ(s["tax_per_year"], 400);
  EXPECT_EQ(s["insurance_per_year"], 1100);
  EXPECT_EQ(s["mfk_last_date"], "2024-03-05");
  EXPECT_EQ(s["mfk_next_due"], "");
  EXPECT_EQ(s["color"], "blau");
  // The object decodes as the save request.
  auto d = decodeCarRequest(s.dump());
  // Stops the test here if decoding fails, since the checks on d.req mean nothing without a
  // decoded request.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.req.Make, "VW");
  EXPECT_EQ(d.req.ModelYear, 2019);
  EXPECT_EQ(d.req.Currency, "EUR");
  EXPECT_EQ(s["seats"], 0);  // a stored value, also 0, stays
  EXPECT_TRUE(s["parking_month_chf"].is_null());
  // A new form sends null for the model year and seats; the decoder must accept that and yield 0
  // instead of rejecting the request.
  auto fresh = decodeCarRequest(carFormSignals(nullptr, ""));
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.req.ModelYear, 0);
  EXPECT_EQ(fresh.req.Seats, 0);
}

TEST(CarFormSignals, ScanAndBodyStyles) {
  EXPECT_EQ(carFormScanJSON(nullptr), "{}");
  // A notice with an empty field name has no input to mark, so it is dropped from "warn"; for the
  // others the field name is kept and the text left out.
  ScanContext sc{.Notices = {{"", "no field"}, {"vin", "unclear"}}, .Filled = {"make"}};
  EXPECT_EQ(carFormScanJSON(&sc), R"({"filled":["make"],"warn":{"vin":true}})");
  // With a context present both keys are written even when empty, unlike the bare {} for a null
  // context.
  ScanContext blank{.Notices = {{"", "a"}}};
  EXPECT_EQ(carFormScanJSON(&blank), R"({"filled":[],"warn":{}})");
  // "SUV" reads the same in all four languages, so one expected label serves the whole loop; the
  // position in the list must not vary by language either.
  for (auto lang : {"de", "fr", "it", "en"}) {
    auto j = ojson::parse(carFormBodyStylesJSON(i18n::NewLocalizer(lang)));
    ASSERT_EQ(j["car"].size(), 9u);
    EXPECT_EQ(j["car"][2]["l"], "SUV") << lang;
    EXPECT_EQ(j["moto"][0]["v"], "motorcycle");
  }
  model::Car c;
  c.ID = "7";
  // An empty or zero price is falsy, so the click opens the price confirmation instead of saving.
  // With a price, the busy key, which carries the car's id, is set before the request starts.
  EXPECT_EQ(carFormScanSaveClick(&c), "$purchase_price ? ($_busy='savecar_7', @put('/api/cars/7')) : ($_price_confirm = true)");
  EXPECT_EQ(carFormSubmitKey(nullptr), "createcar");
  EXPECT_EQ(getCarFormURL(nullptr), "/api/cars");
}

std::string render(const CarFormInput& in) {
  auto loc = i18n::NewLocalizer("en");
  return web::render([&](web::Html& h) { CarFormModal(h, loc, in); }).str();
}

// The purchase and fixed-cost sections belong to a new car, scan review and
// costs completion; a routine edit shows none of them.
TEST(CarFormModal, SectionsByMode) {
  model::Car c;
  c.ID = "c9";
  struct Case {
    const char* name;
    CarFormInput in;
    // purchase covers both the price and the insurance field, which must appear or vanish
    // together. hint is separate because a new car shows those fields without it.
    bool purchase, hint;
  } cases[] = {
      {"new", {}, true, false},
      {"edit", {.car = &c}, false, false},
      {"costs", {.car = &c, .tab = "kosten", .costsCompletion = true}, true, true},
      {"scan", {.scanMode = true, .car = &c}, true, true},
  };
  for (const auto& k : cases) {
    auto html = render(k.in);
    EXPECT_EQ(html.find("car-purchase-price") != std::string::npos, k.purchase) << k.name;
    EXPECT_EQ(html.find("car-insurance") != std::string::npos, k.purchase) << k.name;
    // The hint is recognised by its inline style, so changing that margin in the form, or using it
    // elsewhere there, affects this check.
    EXPECT_EQ(html.find("margin-top:-0.25rem") != std::string::npos, k.hint) << k.name;
    EXPECT_NE(html.find("id=\"car-form-modal\""), std::string::npos);
  }
  // The markup holds the action with its quotes escaped as &#39;, so the search text must be
  // escaped too.
  EXPECT_NE(render({}).find("@post(&#39;/api/cars&#39;)"), std::string::npos);
  EXPECT_NE(render({.car = &c}).find("@put(&#39;/api/cars/c9&#39;)"), std::string::npos);
  EXPECT_EQ(render({.car = &c}).find("car-form-scan"), std::string::npos);  // no scan block on an edit
  // The gross weight feeds the canton tax of every group, not only trucks'.
  const auto form = render({.car = &c});
  const auto at = form.find("id=\"car-gross-weight\"");
  ASSERT_NE(at, std::string::npos);
  // Searches backwards from the input to the nearest field wrapper. The text between the two
  // includes the wrapper's opening tag, where a condition limiting the field to trucks would show
  // up.
  const auto block = form.rfind("<div class=\"form-field\"", at);
  // substr throws when its start is npos, so a missing wrapper has to end the test first.
  ASSERT_NE(block, std::string::npos);
  EXPECT_EQ(form.substr(block, at - block).find("truck"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::vehicles
