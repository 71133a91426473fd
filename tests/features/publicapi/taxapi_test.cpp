// The cantonal tax routes on the engine's own rules, the tax inputs of a
// type approval and of raw parameters, and the tax board behind
// "/top?by=tax".
#include "features/publicapi/taxapi.hpp"

#include <gtest/gtest.h>

#include "features/publicapi/frame.hpp"

#include "api_fixture.hpp"
#include "fixture.hpp"

namespace movantra::features::publicapi {
namespace {

using tgdata::testing::TGFile;

// Today's year in UTC. The clock is floored to whole days because year_month_day converts only
// from a time point of day precision. Routes fall back to the current year, so expectations call
// this at run time instead of naming a year.
int thisYear() {
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return int(std::chrono::year_month_day(today).year());
}

// Publishing is a separate step and not part of the setup, so tests that only ask the tax rules,
// such as the canton list, run without adding a record.
class PublicTax : public testing::PublicAPI {
 protected:
  // The requests made through get() name no database, so the records reach the routes only through
  // Publish. A test that asks for a type approval code must call this first.
  void publish() {
    // The car carries the displacement, power and CO2 that the tax inputs are read from. The
    // second record has its kind set to UNBEKANNT, its body and group blanked and its stored
    // vehicle group set to NULL, so that no tax group can be derived from it; the no_tax_group
    // case below depends on that.
    tg_.add({.code = "1AB234", .make = "VW", .model = "GOLF", .ccm = 1998, .kw = 110, .fuel = "B", .co2 = 150})
        .add({.code = "1TR001", .make = "HUMBAUR", .model = "HA", .kind = "UNBEKANNT", .body = "", .group = "", .efficiency = ""})
        .sql("UPDATE tg_specs SET vehicle_group = NULL WHERE tg_code = '1TR001';\n");
    db_ = tg_.open();
    tgdata::Publish(db_);
  }
  // Declared before db_ because members are destroyed in reverse order: the reader goes first,
  // then the file it was opened from.
  TGFile tg_;
  tgdata::DB db_;
};

// A status of 200 with found=false means the question was understood but lacks an input, while 404
// is kept for a type approval code that does not exist. The table checks this envelope; the
// requests after it check the inputs and the tax.
TEST_F(PublicTax, CantonTaxCases) {
  publish();
  struct Case {
    std::string query;
    int status;
    bool found;
    std::string message;
  };
  // The lower-case 1ab234 must end in canton_required and not in 404, which shows that the code is
  // looked up regardless of case. Canton ZZ still counts as found, because the refusal is told
  // inside the tax object, and all=yes needs no canton.
  for (const auto& c : std::vector<Case>{
           {"canton=zh&ccm=1998&power_kw=110", 200, true, ""},
           {"tg=1AB234&canton=TG&co2=0", 200, true, ""},
           {"tg=1ab234", 200, false, "canton_required"},
           {"tg=9ZZ999&canton=ZH", 404, false, ""},
           {"all=yes", 200, true, ""},
           {"ccm=1998", 200, false, "canton_required"},
           {"canton=ZZ&ccm=1998", 200, true, ""},
       }) {
    auto w = get("/cantontax?" + c.query);
    EXPECT_EQ(w.code, c.status) << c.query;
    auto j = json(w);
    EXPECT_EQ(j["found"], c.found) << c.query;
    // The empty default makes a missing message equal to an empty one, so the rows without a
    // message also prove that none is sent.
    EXPECT_EQ(j.value("message", ""), c.message) << c.query;
    EXPECT_EQ(j["source_note"], "Quelle: ASTRA / opendata.swiss") << c.query;
    EXPECT_EQ(j["year"], thisYear()) << c.query;
    // The disclaimer goes with an estimate, so it must be missing from the 404 and from the
    // answers that ask for a canton.
    EXPECT_EQ(j.value("disclaimer", ""), c.found ? "estimate_canton_governs" : "") << c.query;
    EXPECT_EQ(w.headers.get("Cache-Control"), "public, max-age=3600");
  }

  // The value decodes to " zh ". The echoed query is trimmed but keeps the caller's lower case,
  // while the input used for the tax is upper-cased to "ZH". With no group given, "car" is
  // assumed.
  auto raw = json(get("/cantontax?canton=%20zh%20&ccm=1998&power_kw=110"));
  EXPECT_EQ(raw["query"], nlohmann::json({{"kind", "raw"}, {"value", "zh"}}));
  EXPECT_EQ(raw["inputs"]["canton"], "ZH");
  EXPECT_EQ(raw["inputs"]["group"], "car");
  EXPECT_EQ(raw["inputs"]["displacement_ccm"], 1998);
  EXPECT_EQ(raw["inputs"]["power_kw"], 110);
  EXPECT_EQ(raw["tax"]["canton"], "ZH");
  EXPECT_FALSE(raw.contains("vehicle"));

  // The CO2 of 150 comes from the record. Only a year is known for the first registration, so it
  // becomes 1 January of that year.
  auto tg = json(get("/cantontax?tg=1AB234&canton=TG"));
  EXPECT_EQ(tg["query"], nlohmann::json({{"kind", "tg"}, {"value", "1AB234"}}));
  EXPECT_EQ(tg["vehicle"]["tg_code"], "1AB234");
  EXPECT_EQ(tg["inputs"]["co2_gkm"], 150);
  EXPECT_EQ(tg["inputs"]["co2_known"], true);
  EXPECT_EQ(tg["inputs"]["first_reg"], "2015-01-01");
  // A co2=0 in the query overrides the record's 150 and means "not known", not "no emissions": the
  // figure disappears and co2_known turns false.
  auto cleared = json(get("/cantontax?tg=1AB234&canton=TG&co2=0"));
  EXPECT_FALSE(cleared["inputs"].contains("co2_gkm"));
  EXPECT_EQ(cleared["inputs"]["co2_known"], false);

  auto noGroup = json(get("/cantontax?tg=1TR001&canton=ZH"));
  EXPECT_EQ(noGroup["message"], "no_tax_group");
  EXPECT_EQ(noGroup["inputs"]["group"], "");
  // A group in the query fills the gap of the record and is lower-cased on the way in.
  EXPECT_EQ(json(get("/cantontax?tg=1TR001&canton=ZH&group=Trailer"))["inputs"]["group"], "trailer");

  // An unknown canton yields a null amount with a reason, never a 0 that could be read as tax
  // free.
  auto unknown = json(get("/cantontax?canton=ZZ&ccm=1998"))["tax"];
  EXPECT_TRUE(unknown["chf"].is_null());
  EXPECT_EQ(unknown["reason"], "no_rule");
  EXPECT_EQ(unknown["confidence"], "none");
  EXPECT_EQ(unknown["notes"][0]["code"], "no_rule_canton");

  auto missing = get("/cantontax?tg=9ZZ999");
  // The ordered parse keeps the members as they were written, so comparing the dump pins their
  // order as well as their values. The request also lacks a canton, yet no message appears: the
  // unknown code is decided first.
  EXPECT_EQ(ordered(missing).dump(),
            R"({"api_version":1,"found":false,"query":{"kind":"tg","value":"9ZZ999"},"year":)" +
                std::to_string(thisYear()) +
                R"(,"source_note":"Quelle: ASTRA / opendata.swiss","provenance":{"schema_version":3,)"
                R"("generated_at":"2026-03-01T11:00:00Z","source":"fixture","note":"Quelle: ASTRA / opendata.swiss"}})");
}

// What a shared cache and a browser need: the answer varies by language,
// carries a strong tag that a repeat turns into 304, and is never sniffed;
// a preflight learns the methods and headers it may use.
TEST_F(PublicTax, AnswersTellCachesWhatVariesAndRepeatsAreNotModified) {
  // The headers under test come from this wrapper around the router, so the requests of this test
  // are sent through it.
  auto handler = publicAnswerHeaders(testing::apiRouter()->handler());
  // A fresh recorder for each call keeps the headers of one answer from showing up in the next.
  auto call = [&](const std::string& method, std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto req = movantra::testing::makeRequest(method, "/cantons", std::move(headers));
    movantra::testing::Recorder w;
    handler(req, w);
    return w;
  };
  auto first = call("GET", {{"Accept-Language", "fr"}});
  ASSERT_EQ(first.code, 200);
  EXPECT_EQ(first.headers.get("Vary"), "Accept-Language");
  EXPECT_EQ(first.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(first.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(first.headers.get("Access-Control-Expose-Headers").find("X-RateLimit-Remaining"), std::string::npos);
  const std::string tag = first.headers.get("ETag");
  // A strong tag begins with its quote, where a weak one would begin with W/. The size check rules
  // out a tag of two quotes with nothing between them.
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
  // The body differs by language, so a shared tag would let a browser keep French text after
  // switching to German.
  EXPECT_EQ(call("GET", {{"Accept-Language", "de"}}).headers.get("ETag") == tag, false) << "another language";

  // The matching tag stands second in the list, so the header has to be read as a list and not
  // compared as one string. The 304 has no body but must repeat the tag.
  auto again = call("GET", {{"Accept-Language", "fr"}, {"If-None-Match", "\"other\", " + tag}});
  EXPECT_EQ(again.code, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.headers.get("ETag"), tag);
  EXPECT_EQ(call("GET", {{"Accept-Language", "fr"}, {"If-None-Match", "\"other\""}}).code, 200);

  auto pre = call("OPTIONS", {{"Access-Control-Request-Method", "GET"},
                              {"Access-Control-Request-Headers", "X-Movantra-First-Party"}});
  // The methods are answered with the full list, not with the one asked for, whereas the requested
  // header name is echoed.
  EXPECT_EQ(pre.code, 204);
  EXPECT_EQ(pre.headers.get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(pre.headers.get("Access-Control-Allow-Headers"), "X-Movantra-First-Party");
  EXPECT_FALSE(pre.headers.get("Access-Control-Max-Age").empty());
  EXPECT_EQ(pre.headers.get("Vary"), "Accept-Language");
  // A header list with a line break or other bytes is not echoed.
  EXPECT_EQ(
      call("OPTIONS", {{"Access-Control-Request-Headers", "X-A\x01"}}).headers.get("Access-Control-Allow-Headers"), "");
}

TEST_F(PublicTax, AllCantonsInTableOrderAndTheCantonOnlyEchoed) {
  auto j = json(get("/cantontax?all=yes&canton=be&ccm=1998&power_kw=110&weight_kg=1900"));
  // One row per canton is expected although canton=be is given: with all=yes the canton does not
  // narrow the answer, and the single tax object is left out.
  ASSERT_EQ(j["cantons"].size(), 26u);
  std::vector<std::string> order;
  for (auto& c : j["cantons"]) order.push_back(c["canton"]);
  // Later tests pair row i of the answer with entry i of publicCantonCodes(), so this order is a
  // rule and not just a matter of display.
  EXPECT_EQ(order, publicCantonCodes());
  EXPECT_EQ(order.front(), "AG");
  EXPECT_EQ(order.back(), "ZH");
  EXPECT_EQ(j["inputs"]["canton"], "BE");
  EXPECT_FALSE(j.contains("tax"));
}

TEST_F(PublicTax, DrivetrainWordsMatchExactly) {
  // Zurich exempts electric cars: "Elektro" is not the word, so it taxes.
  std::string base = "/cantontax?canton=ZH&year=2026&ccm=1998&power_kw=110&weight_kg=1900";
  auto none = json(get(base))["tax"]["chf"];
  // The reference amount has to be a number above 0, or the 0 expected for the exempt car at the
  // end would prove nothing.
  ASSERT_TRUE(none.is_number());
  EXPECT_GT(none.get<double>(), 0);
  // A word that is not recognised, be it a wrong case or an unknown drive, gives the same amount
  // as no drivetrain at all. Only the exact lower-case "elektro" reaches the exemption.
  EXPECT_EQ(json(get(base + "&drivetrain=Elektro"))["tax"]["chf"], none);
  EXPECT_EQ(json(get(base + "&drivetrain=steam"))["tax"]["chf"], none);
  EXPECT_EQ(json(get(base + "&drivetrain=elektro"))["tax"]["chf"], 0);
}

// Covers two things read from the same query: the tax year, which falls back to the current one,
// and the range of years of the curve, which is absent unless a usable bound is given.
TEST_F(PublicTax, YearsAndCurves) {
  struct Case {
    std::string query;
    int year;
    size_t points;
    int64_t first, last;
  };
  int now = thisYear();
  // Years from 1901 to 2199 are accepted; 1900, 2200 and "20x6" fall back to the current year.
  // Both ends of a curve count, so 2030 to 2020 is turned round and gives 11 points. A range of
  // 2000 to 2100 is cut to 41 points, keeping its start and ending in 2040. With only to=2030 the
  // curve starts at the requested 2026 and has 5 points.
  for (const auto& c : std::vector<Case>{
           {"year=1900", now, 0, 0, 0},
           {"year=2200", now, 0, 0, 0},
           {"year=1901", 1901, 0, 0, 0},
           {"year=2199", 2199, 0, 0, 0},
           {"year=20x6", now, 0, 0, 0},
           {"from=2030&to=2020", now, 11, 2020, 2030},
           {"from=2000&to=2100", now, 41, 2000, 2040},
           {"from=2020", now, 11, 2020, 2030},
           {"year=2026&to=2030", 2026, 5, 2026, 2030},
           {"from=abc&to=", now, 0, 0, 0},
       }) {
    auto j = json(get("/cantontax?canton=ZH&ccm=1998&power_kw=110&weight_kg=1900&" + c.query));
    EXPECT_EQ(j["year"], c.year) << c.query;
    // Indexing a non-const object inserts null for a missing key, so an absent curve and a null
    // one are both counted as 0 points below.
    auto& curve = j["tax"]["curve"];
    ASSERT_EQ(curve.is_null() ? 0 : curve.size(), c.points) << c.query;
    // front() and back() need at least one element, so the cases without a curve stop here.
    if (c.points == 0) continue;
    EXPECT_EQ(curve.front()["year"], c.first) << c.query;
    EXPECT_EQ(curve.back()["year"], c.last) << c.query;
  }
}

TEST_F(PublicTax, AMissingInputIsNullWhileItsCurvePointShowsTheAmount) {
  // Zurich without displacement or weight: 0 with missing-input notes.
  auto t = json(get("/cantontax?canton=ZH&year=2026&from=2026&to=2026"))["tax"];
  EXPECT_TRUE(t["chf"].is_null());
  EXPECT_EQ(t["reason"], "input_missing");
  EXPECT_EQ(t["confidence"], "low");
  ASSERT_EQ(t["curve"].size(), 1u);
  // from and to are the same year, which gives exactly one point. The curve keeps the bare 0 that
  // the main amount replaces with null.
  EXPECT_EQ(t["curve"][0], nlohmann::json({{"year", 2026}, {"chf", 0}}));
  ASSERT_FALSE(t["notes"].empty());
  EXPECT_EQ(t["notes"][0]["code"], "input_unknown_underestimated");
  EXPECT_FALSE(t["notes"][0]["text"].get<std::string>().empty());
  // Notes and labels follow the answer's language.
  auto en = json(get("/cantontax?canton=ZH&year=2026&lang=en"))["tax"]["notes"][0]["text"];
  // The first request named no language, so its note is in the default one, which must not be
  // English.
  EXPECT_NE(en, t["notes"][0]["text"]);
}

// The tax engine is called directly with the same inputs as the query and serves as the reference
// for what the route may show.
TEST_F(PublicTax, ZeroComponentsAreLeftOut) {
  // Find a canton whose result holds a component of 0 and check the answer.
  cantontax::Inputs in{.Group = "car", .DisplacementCcm = 1998, .PowerKw = 110, .GrossWeightKg = 1900,
                       .KerbWeightKg = 1500, .CO2Gkm = 150, .CO2Known = true};
  // These strings must stay in step with the fields of "in" above; a figure changed on one side
  // only would compare two different cars.
  std::vector<std::string> qs = {"ccm=1998&power_kw=110&weight_kg=1900&kerb_kg=1500&co2=150",
                                 "ccm=1998&power_kw=110&weight_kg=1900&kerb_kg=1500&co2=150&drivetrain=elektro"};
  // Counts the zero components met, so that the test cannot pass merely because the inputs never
  // produced one.
  int zeroSeen = 0;
  for (auto dt : {cantontax::Drivetrain::Unknown, cantontax::Drivetrain::Elektro}) {
    in.Drivetrain = dt;
    // The comparison picks the query: false is index 0 without a drivetrain, true is index 1 with
    // elektro.
    auto j = json(get("/cantontax?all=1&year=2026&" + qs[dt == cantontax::Drivetrain::Elektro]));
    for (size_t i = 0; i < publicCantonCodes().size(); ++i) {
      in.Canton = publicCantonCodes()[i];
      auto r = cantontax::AnnualTaxCHF(in, 2026);
      std::vector<std::string> want;
      // A result may have no components at all. The wanted list then stays empty, and the answer
      // must show none either.
      if (r.Components)
        for (const auto& key : cantontax::ComponentKeys())
          if (auto it = r.Components->find(key); it != r.Components->end()) {
            if (it->second == 0) ++zeroSeen;
            else want.push_back(key);
          }
      std::vector<std::string> got;
      // A missing components member is read as an empty array, so a canton without components
      // needs no case of its own.
      for (auto& c : j["cantons"][i].value("components", nlohmann::json::array())) {
        got.push_back(c["key"]);
        EXPECT_NE(c["chf"], 0);
        EXPECT_FALSE(c["label"].get<std::string>().empty());
      }
      EXPECT_EQ(got, want) << in.Canton;
    }
  }
  EXPECT_GT(zeroSeen, 0) << "the inputs should meet at least one component of 0";
}

TEST_F(PublicTax, CantonList) {
  auto w = get("/cantons?year=2026&lang=en");
  EXPECT_EQ(w.code, 200);
  auto j = ordered(w);
  EXPECT_EQ(j["year"], 2026);
  // The list is drawn from the tax rules and not from the vehicle data, whose provenance the tax
  // answer carries.
  EXPECT_FALSE(j.contains("provenance"));
  ASSERT_EQ(j["cantons"].size(), 26u);
  int uncovered = 0;
  std::string prev;
  for (auto& c : j["cantons"]) {
    // Starting from the empty string, a strict comparison checks the alphabetical order and rules
    // out duplicates at once.
    EXPECT_LT(prev, c["canton"].get<std::string>());
    prev = c["canton"];
    ASSERT_EQ(c["groups"].size(), 5u) << prev;
    std::vector<std::string> groups;
    for (auto& g : c["groups"]) {
      groups.push_back(g["group"]);
      // A group without a rule must not name a basis. A covered group may also lack one, but where
      // a basis is given its label has to come with it.
      if (!g["covered"].get<bool>()) {
        ++uncovered;
        EXPECT_FALSE(g.contains("basis")) << prev;
        EXPECT_FALSE(g.contains("basis_label")) << prev;
      } else if (g.contains("basis")) {
        EXPECT_TRUE(g.contains("basis_label")) << prev;
      }
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"car", "moto", "rv", "trailer", "truck"}));
    // The canton's own fields repeat those of its car group, which is the first of the five. The
    // defaults let a field be absent as long as it is absent in both places.
    auto& car = c["groups"][0];
    EXPECT_EQ(c["covered"], car["covered"]) << prev;
    EXPECT_EQ(c.value("basis", ""), car.value("basis", "")) << prev;
    EXPECT_EQ(c.value("rule_from", 0), car.value("rule_from", 0)) << prev;
  }
  // Taken over 26 cantons with 5 groups each, so 130 pairs must have a rule.
  EXPECT_EQ(uncovered, 0) << "every canton has a rule of every group this year";
  // Long before any rule of the registry: nothing is covered, nothing has a basis.
  auto early = json(get("/cantons?year=1901"));
  ASSERT_EQ(early["cantons"].size(), 26u);
  for (auto& c : early["cantons"])
    for (auto& g : c["groups"]) {
      EXPECT_EQ(g["covered"], false) << c["canton"] << g["group"];
      EXPECT_FALSE(g.contains("basis"));
    }
  std::vector<std::string> keys;
  // The order of these keys is meaningful only because j was parsed with its order kept; a plain
  // json object would sort them by name.
  for (auto& [k, v] : j["cantons"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "canton");
  EXPECT_EQ(keys.back(), "groups");
  // A year out of range is answered with the current year here too, and not with an error.
  EXPECT_EQ(get("/cantons?year=2200").body.find("\"year\":" + std::to_string(thisYear())) != std::string::npos,
            true);
}

// Labels naming two fuels show the precedence: petrol or diesel with electric is a hybrid, gas
// wins over petrol, and hydrogen wins over electric. One-letter codes work in either case, blanks
// around a word are ignored, and anything unknown gives an empty word.
TEST(PublicTaxHelpers, DrivetrainFromTheFuelLabel) {
  for (auto [label, word] : std::vector<std::pair<std::string, std::string>>{
           {"Benzin / Elektrisch", "hybrid"},
           {"Diesel / Elektrisch", "hybrid"},
           {"Elektr. + Range Ext.", "hybrid"},
           {"Elektrisch", "elektro"},
           {"Erdgas (CNG)", "gas"},
           {"Flüssiggas (LPG)", "gas"},
           {"Erdgas (CNG) / Benzin", "gas"},
           {"Wasserstoff / Elektr.", "wasserstoff"},
           {"Diesel", "diesel"},
           {" Benzin ", "benzin"},
           {"Benzin / Ethanol", "benzin"},
           {"b", "benzin"},
           {"K", "benzin"},
           {"c", "hybrid"},
           {"F", "hybrid"},
           {"r", "hybrid"},
           {"D", "diesel"},
           {"e", "elektro"},
           {"g", "gas"},
           {"Y", "gas"},
           {"z", "gas"},
           {"x", "wasserstoff"},
           {"q", ""},
           {"", ""},
           {"Dampf", ""},
       })
    EXPECT_EQ(drivetrainFromFuelLabel(label), word) << label;
}

TEST(PublicTaxHelpers, DrivetrainOfARecord) {
  // An electric consumption of 0 stands for a record that states none.
  auto spec = [](std::string fuel, double elec = 0) {
    tgdata::Approval s;
    s.Fuel = std::move(fuel);
    s.ElecKWh100WLTP = elec;
    return s;
  };
  // The electric consumption separates the two kinds of hybrid: "Benzin / Elektrisch" is a phev
  // with 15 kWh and a plain hybrid with 0. A range extender with 20 kWh becomes a phev in the same
  // way.
  for (auto [s, word] : std::vector<std::pair<tgdata::Approval, std::string>>{
           {spec("Elektrisch"), "elektro"},
           {spec("Wasserstoff / Elektr."), "wasserstoff"},
           {spec("Benzin / Elektrisch", 15), "phev"},
           {spec("Benzin / Elektrisch"), "hybrid"},
           {spec("Elektr. + Range Ext.", 20), "phev"},
           {spec("Erdgas (CNG) / Benzin"), "gas"},
           {spec("Flüssiggas (LPG)"), "gas"},
           {spec("Diesel"), "diesel"},
           {spec("Benzin / Ethanol"), "benzin"},
           {spec("Dampf"), ""},
       })
    EXPECT_EQ(drivetrainOfSpec(&s), word) << s.Fuel;
  EXPECT_EQ(drivetrainOfSpec(nullptr), "");
}

// Blanks around the word and its case are ignored, but the word must match as a whole: "y" and
// "truth" are false, and so is any number tried here other than 1.
TEST(PublicTaxHelpers, TruthWords) {
  for (auto w : {"1", "on", "YES", " true ", "True"}) EXPECT_TRUE(isTrue(w)) << w;
  for (auto w : {"", "0", "no", "y", "2", "truth"}) EXPECT_FALSE(isTrue(w)) << w;
}

// A tgdata.db of models first registered 2015 or later: a small one, a big
// one, and codes that are no candidates.
class PublicTaxBoard : public PublicTax {
 protected:
  // Six codes make three board entries. The two PANDA codes share make and model and are merged,
  // and the smaller code is added second so that the sample cannot simply be the first row. OLD
  // drops out for its year 2014, NOCLASS for its empty efficiency class.
  void publishModels() {
    tg_.add({.code = "2SM001", .make = "FIAT", .model = "PANDA", .ccm = 998, .kw = 51, .co2 = 110, .gross = 1400})
        .add({.code = "2SM000", .make = "FIAT", .model = "PANDA", .ccm = 1200, .kw = 60, .co2 = 120, .gross = 1450})
        .add({.code = "2BG001", .make = "AUDI", .model = "Q7", .ccm = 2995, .kw = 250, .co2 = 230, .gross = 2900})
        .add({.code = "2MD001", .make = "VW", .model = "GOLF", .ccm = 1498, .kw = 110, .co2 = 130, .gross = 1900})
        .add({.code = "2OL001", .make = "OLD", .model = "CAR", .year = 2014})
        .add({.code = "2NC001", .make = "NOCLASS", .model = "CAR", .efficiency = ""});
    db_ = tg_.open();
    tgdata::Publish(db_);
  }
};

TEST_F(PublicTaxBoard, ComputedOnceAndServedByTheTopRoute) {
  // This comes before the real board on purpose: when the current year is 2026, the empty result
  // is for the same year that is asked for again below, and it must not stand in the way.
  EXPECT_TRUE(taxBoard(tgdata::DB(), 2026).empty()) << "no reader, no board";
  publishModels();
  auto board = computeTaxBoard(db_, 2026);
  ASSERT_EQ(board.size(), 3u);
  // The board runs from the lowest mean tax to the highest, so the small PANDA leads and the heavy
  // Q7 comes last.
  EXPECT_EQ(board[0].Make + board[0].Model, "FIATPANDA");
  EXPECT_EQ(board[0].SampleTG, "2SM000") << "the smallest code";
  EXPECT_EQ(board[2].Model, "Q7");
  for (const auto& e : board) {
    // The mean is taken over the cantons that gave an amount. A canton may drop out, but at least
    // 20 have to take part.
    EXPECT_GE(e.Cantons, 20) << e.Model;
    EXPECT_LE(e.MinCHF, e.MeanCHF);
    EXPECT_GE(e.MaxCHF, e.MeanCHF);
    EXPECT_EQ(e.Fuel, "Benzin");
  }
  EXPECT_LT(board[0].MeanCHF, board[1].MeanCHF);

  // The limit of 2 cuts off the Q7, and the count tells the entries returned, not the size of the
  // board.
  auto top = json(get("/top?by=tax&limit=2"));
  ASSERT_EQ(top["count"], 2);
  EXPECT_EQ(top["entries"][0]["model"], "PANDA");
  EXPECT_EQ(top["entries"][1]["model"], "GOLF");
  EXPECT_EQ(top["entries"][0]["sample_tg"], "2SM000");
  EXPECT_EQ(top["entries"][0]["first_year"], 2015);
  // The route serves the board of the current year, so the expected value is read from that board
  // and not from the one for 2026 above. It is the mean rounded to a whole number.
  EXPECT_EQ(top["entries"][0]["value"], std::round(taxBoard(db_, thisYear())[0].MeanCHF));
}

TEST_F(PublicTaxBoard, WarmUpFillsTheCache) {
  publishModels();
  // The warm-up takes no database as an argument, so the models have to be published before it
  // starts.
  StartTaxBoardWarmUp();
  // The board is the cached one once the task is done; a second start is a no-op.
  StartTaxBoardWarmUp();
  joinTaxBoardWarmUp();  // the task reads the fixture's database, which goes with the test
  EXPECT_EQ(taxBoard(db_, thisYear()).size(), 3u);
}

}  // namespace
}  // namespace movantra::features::publicapi
