// The cost estimate on a small tgdata.db: how the query is read (defaults,
// no decimal comma, whole years, condition words), which car is asked about,
// and the cost curve with and without the cantonal tax.
#include "features/publicapi/estimate.hpp"

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "fixture.hpp"

namespace movantra::features::publicapi {
namespace {

using tgdata::testing::TGFile;

class PublicEstimate : public testing::PublicAPI {
 protected:
  void SetUp() override {
    // The base has to run first: it publishes an empty DB and would otherwise replace the one
    // opened here.
    PublicAPI::SetUp();
    tg_.add({.code = "1AB234", .make = "VW", .model = "GOLF", .ccm = 1498, .kw = 110, .year = 2020, .co2 = 130})
        .add({.code = "1MO001", .make = "VW", .model = "POLO", .year = 2019})
        .add({.code = "3MT001", .make = "HONDA", .model = "CBR", .kind = "MOTORRAD", .body = "", .group = "moto"})
        .sql("INSERT INTO tg_bestand VALUES ('1AB234', 500);\n");
    db_ = tg_.open();
    tgdata::Publish(db_);
  }
  // The base TearDown calls the virtual SetUp, which would run the one above, add the rows a
  // second time and publish the test file again. Naming the base version clears the data instead.
  void TearDown() override { PublicAPI::SetUp(); }
  nlohmann::json estimate(const std::string& q) { return json(get("/estimate?" + q)); }
  TGFile tg_;
  tgdata::DB db_;
};

TEST_F(PublicEstimate, InputsAndTheirDefaults) {
  struct Case {
    std::string query;
    std::string key;
    nlohmann::json want;
  };
  // A value that can't be used falls back to its default without an error: "8,000" gives 15000 and
  // not 8, and -5 gives the same. A year loses its fraction, and 0 or "abc" becomes 2020, the
  // first year of the type. The condition is trimmed but keeps its capital.
  for (const auto& c : std::vector<Case>{
           {"km_year=0", "km_per_year", 15000},
           {"km_year=-5", "km_per_year", 15000},
           {"km_year=8000.5", "km_per_year", 8000.5},
           {"km_year=8,000", "km_per_year", 15000},
           {"holding_years=0", "holding_years", 5},
           {"holding_years=7", "holding_years", 7},
           {"fuel_price=", "fuel_price", 1.8},
           {"fuel_price=1,95", "fuel_price", 1.8},
           {"fuel_price=1.95", "fuel_price", 1.95},
           {"elec_price=-1", "elec_price", 0.3},
           {"year=2015.9", "year", 2015},
           {"year=0", "year", 2020},
           {"year=abc", "year", 2020},
           {"zustand=%20Gut%20", "zustand", "Gut"},
           {"valuation=12000", "user_valuation", 12000},
       }) {
    auto j = estimate("tg=1AB234&neupreis=40000&" + c.query);
    EXPECT_EQ(j["inputs"][c.key], c.want) << c.query;
  }
  auto plain = estimate("tg=1AB234&neupreis=40000");
  // The valuation has no default, so it is missing from the inputs unless it was given.
  EXPECT_FALSE(plain["inputs"].contains("user_valuation"));
  EXPECT_EQ(plain["inputs"]["neupreis"], 40000);
}

TEST_F(PublicEstimate, NoPriceAndNoValuation) {
  // Prices with separators can't be read and count as 0. A price of -3 is read and echoed as it
  // is, but is no more use than none. All these are answered with 200, since the car itself was
  // found.
  for (std::string price : {"", "neupreis=45'000", "neupreis=45,000", "neupreis=-3", "neupreis=0&valuation=0"}) {
    auto w = get("/estimate?tg=1AB234&" + price);
    EXPECT_EQ(w.code, 200) << price;
    auto j = json(w);
    EXPECT_EQ(j["found"], true) << price;
    EXPECT_EQ(j["message"], "neupreis_required") << price;
    EXPECT_EQ(j["inputs"]["neupreis"], price.starts_with("neupreis=-") ? -3 : 0) << price;
    EXPECT_FALSE(j.contains("estimate")) << price;
    EXPECT_FALSE(j.contains("cost_curve")) << price;
  }
  // The price is asked for only when both it and the valuation are missing.
  EXPECT_FALSE(estimate("tg=1AB234&valuation=9000").contains("message")) << "a valuation alone is enough";
}

TEST_F(PublicEstimate, WhichCar) {
  struct Case {
    std::string query;
    int status;
    std::string kind, value, tg;
  };
  // A make without a model names no car, so kind and value stay empty. When both are given, tg
  // wins over make and model. A lookup that fails still echoes what was searched for, with blanks
  // trimmed but the case kept.
  for (const auto& c : std::vector<Case>{
           {"", 404, "", "", ""},
           {"make=VW", 404, "", "", ""},
           {"tg=%201ab234%20", 200, "tg", "1ab234", "1AB234"},
           {"tg=9ZZ999", 404, "tg", "9ZZ999", ""},
           {"make=VW&model=POLO", 200, "model", "VW POLO", "1MO001"},
           {"make=VW&model=NOPE", 404, "model", "VW NOPE", ""},
           {"tg=1AB234&make=VW&model=POLO", 200, "tg", "1AB234", "1AB234"},
       }) {
    auto w = get("/estimate?neupreis=30000&" + c.query);
    EXPECT_EQ(w.code, c.status) << c.query;
    auto j = json(w);
    EXPECT_EQ(j["query"], nlohmann::json({{"kind", c.kind}, {"value", c.value}})) << c.query;
    EXPECT_EQ(j["found"], c.status == 200) << c.query;
    EXPECT_EQ(j["source_note"], "Quelle: ASTRA / opendata.swiss");
    if (c.status == 200) {
      EXPECT_EQ(j["vehicle"]["tg_code"], c.tg) << c.query;
    } else {
      EXPECT_FALSE(j.contains("inputs")) << c.query;
    }
  }
}

TEST_F(PublicEstimate, TheEstimateBlock) {
  // Parsed in order, because the sequence of the members is part of what is checked here and in
  // cost_per_km.
  auto j = ordered(get("/estimate?tg=1AB234&neupreis=40000&km_year=12000"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "found", "query", "vehicle", "inputs", "estimate",
                                            "source_note", "provenance"}));
  auto& e = j["estimate"];
  EXPECT_EQ(e["verdict"], "reliable");
  EXPECT_EQ(e["needs_valuation"], false);
  ASSERT_TRUE(e.contains("cost_per_km"));
  double today = e["value_today"];
  // Rounding changes nothing, so the value is already a whole number.
  EXPECT_EQ(today, std::round(today));
  EXPECT_GT(today, 0);
  EXPECT_LT(today, 40000);
  auto& k = e["cost_per_km"];
  std::vector<std::string> parts;
  for (auto& [name, v] : k.items()) parts.push_back(name);
  EXPECT_EQ(parts, (std::vector<std::string>{"depreciation", "energy", "maintenance", "capital", "vignette", "total",
                                             "energy_known", "energy_estimated", "excludes_tax_insurance"}));
  double total = k["total"];
  // The total is rounded to four decimals.
  EXPECT_EQ(total, std::round(total * 1e4) / 1e4);
  EXPECT_GT(total, 0);
}

TEST_F(PublicEstimate, ConditionWords) {
  // Case and outer blanks don't matter, but the whole text has to match: "sehr gut" contains "gut"
  // and still gives 0, the code for no known condition. Both spellings with ue and ü are accepted.
  for (auto [word, code] : std::vector<std::pair<std::string, int>>{
           {"new", 1}, {"Excellent", 1}, {"NEUWERTIG", 1}, {"Gut", 2}, {"GOOD", 2}, {" gut ", 2},
           {"sehr gut", 0}, {"used", 3}, {"Fair", 3}, {"gebraucht", 3}, {"poor", 4},
           {"Reparaturbeduerftig", 4}, {"reparaturbedürftig", 4}, {"", 0}, {"x", 0}})
    EXPECT_EQ(parseCondition(word), code) << word;
  // The condition reaches the model: a car in poor shape is worth less.
  double good = estimate("tg=1AB234&neupreis=40000&zustand=gut")["estimate"]["value_today"];
  double poor = estimate("tg=1AB234&neupreis=40000&zustand=poor")["estimate"]["value_today"];
  EXPECT_LT(poor, good);
}

TEST(PublicEstimateHelpers, PlainDecimalsOnly) {
  // The default of -1 marks what was refused, including forms such as 1e5 and inf that the
  // standard parsers take. Negative numbers pass, so a caller that needs a positive one has to
  // check that itself.
  for (auto [text, want] : std::vector<std::pair<std::string, double>>{
           {"45000", 45000}, {" 45000.5 ", 45000.5}, {"45'000", -1}, {"45,000", -1}, {"1e5", -1},
           {"inf", -1}, {"nan", -1}, {"", -1}, {"-2.5", -2.5}, {".5", 0.5}, {"12abc", -1}})
    EXPECT_EQ(parseFloatDefault(text, -1), want) << text;
}

TEST_F(PublicEstimate, CostCurve) {
  struct Case {
    std::string query;
    size_t points;
    int64_t first;
  };
  // Both ends of the span count. Without "to" it reaches ten years past "from", so 2022 to 2032
  // makes 11 points. Without "from" it starts in the car's first year, 2020. The 30 years to 2049
  // are cut to 20 points, and reversed ends are swapped: 2026 to 2030 makes 5.
  for (const auto& c : std::vector<Case>{
           {"from=2022", 11, 2022},
           {"from=2020&to=2049", 20, 2020},
           {"to=2025", 6, 2020},
           {"from=2030&to=2026", 5, 2026},
       }) {
    auto j = estimate("tg=1AB234&neupreis=40000&" + c.query);
    ASSERT_TRUE(j.contains("cost_curve")) << c.query;
    auto& pts = j["cost_curve"]["points"];
    ASSERT_EQ(pts.size(), c.points) << c.query;
    EXPECT_EQ(pts[0]["year"], c.first) << c.query;
  }
  // The curve comes only on request, through "from" or "to".
  EXPECT_FALSE(estimate("tg=1AB234&neupreis=40000").contains("cost_curve"));

  auto noTax = estimate("tg=1AB234&neupreis=40000&from=2022&canton=ZZ")["cost_curve"];
  EXPECT_EQ(noTax["tax_included"], false);
  // For a canton that isn't known the tax is there as null, not left out and not 0, so it can't be
  // mistaken for a car free of tax.
  for (auto& p : noTax["points"]) {
    EXPECT_TRUE(p.contains("tax"));
    EXPECT_TRUE(p["tax"].is_null());
  }
  auto zh = estimate("tg=1AB234&neupreis=40000&from=2022&canton=zh")["cost_curve"];
  EXPECT_EQ(zh["tax_included"], true);
  ASSERT_TRUE(zh["points"][0]["tax"].is_number());
  EXPECT_GT(zh["points"][0]["tax"].get<double>(), 0);
  // The two requests differ in the canton alone, so the higher total comes from the tax.
  EXPECT_GT(zh["points"][0]["total"].get<double>(), noTax["points"][0]["total"].get<double>());
  for (auto key : {"energy_known", "energy_estimated", "tax_included", "nominal", "excludes_insurance"})
    EXPECT_TRUE(zh[key].is_boolean()) << key;

  auto moto = estimate("tg=3MT001&neupreis=20000&from=2022&canton=ZH")["cost_curve"];
  // The tax is off and the points are missing even though the canton is a known one.
  EXPECT_EQ(moto["message"], "not_a_car");
  EXPECT_FALSE(moto.contains("points"));
  EXPECT_EQ(moto["tax_included"], false);
  // The group in the query decides here, although the type itself is a car.
  EXPECT_EQ(estimate("tg=1AB234&neupreis=20000&from=2022&group=truck")["cost_curve"]["message"], "not_a_car");
}

}  // namespace
}  // namespace movantra::features::publicapi
