// The quick lookup and the finder prefill on a migrated database with a bus,
// and the texts of the type-ahead lists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bus/bus.hpp"
#include "features/refdata/suggest.hpp"
#include "features/vehicles/lookup_handlers.hpp"
#include "features/ledger/fixture.hpp"
#include "refs_fixture.hpp"

namespace movantra::features::vehicles {
namespace {

using ledger::testing::Recorder;

// Each test gets its own database, bus and handlers, but the published type data is shared by the
// whole process. SetUp and TearDown therefore have to come as a pair.
struct Lookup : ::testing::Test {
  tgdata::testing::TGFile tg;
  ledger::testing::DB db;
  std::shared_ptr<bus::EventBus> events = bus::EventBus::Create();
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver seen;
  std::shared_ptr<RefDataDeps> deps;
  ledger::Registry hs{ledger::Registry::PublishUI{}};

  void SetUp() override {
    // The second row has a code but neither make nor model, for the case where a match is of no
    // use.
    tg.add({.code = "1VC123", .model = "GOLF", .vin = "WVWZZZ1KZ"}).add({.code = "1NN1", .make = "", .model = "", .vin = "XXX000000"});
    tgdata::Publish(tg.open());
    // Subscribed before any request is made, so the first event cannot be missed.
    seen = events->SubscribeInternal(ctx);
    // The profile function ignores the request: every post in this fixture acts as anna.
    deps = std::make_shared<RefDataDeps>(RefDataDeps{
        .cmds = {db.writer, events, [](const http::Request&) { return std::string("anna"); }}});
    AddRefDataHandlers(hs, deps);
  }
  void TearDown() override {
    ctx.cancel();
    // Publishing an empty database keeps these rows from reaching later tests.
    tgdata::Publish(tgdata::DB());
  }
  // Returned as text so that a failed query shows its message in the comparison instead of passing
  // for a number.
  std::string count(const std::string& owner) {
    auto n = db.writer->queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE owner_profile_id = ?", owner);
    return n ? std::to_string(*n) : n.error().message;
  }
  // Calls the registered handler directly by method and path, without a server; the recorder keeps
  // what it wrote.
  Recorder post(const std::string& typed) {
    http::Request req;
    req.method = "POST";
    req.body = nlohmann::json{{"lookup_id", typed}}.dump();
    Recorder w;
    hs.handlerOf("POST", "/cars/lookup")(req, w);
    return w;
  }
};

TEST_F(Lookup, AVINCreatesOneCarAnnouncesItAndMarksTheVIN) {
  // After trimming, these are 17 characters, so the input is taken as a VIN. Its first nine match
  // the VIN prefix of the GOLF row.
  auto w = post(" wvwzzz1kzab123456 ");
  EXPECT_EQ(count("anna"), "1");
  auto vin = db.writer->queryValue<std::string>("SELECT vin FROM cars");
  ASSERT_TRUE(vin);
  EXPECT_EQ(*vin, "WVWZZZ1KZAB123456") << "typed trimmed and upper-cased";
  auto id = db.writer->queryValue<std::string>("SELECT id FROM cars");
  auto ev = seen->tryPop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "car.created");
  EXPECT_EQ(ev->CarID, *id);
  auto at = w.body.find(R"(id="car-form-scan" value=")");
  ASSERT_NE(at, std::string::npos) << w.body.substr(0, 400);
  // The value is escaped inside the attribute, so the quote that follows the name "vin" starts
  // with "&".
  EXPECT_NE(w.body.substr(at, 400).find("vin&"), std::string::npos) << w.body.substr(at, 400);
  // The lookup field is sent back empty, ready for the next entry.
  EXPECT_NE(w.body.find("\"lookup_id\":\"\""), std::string::npos) << w.body;
}

TEST_F(Lookup, AMatchWithoutMakeAndModelIsNotFound) {
  // The lower-case code does match a row, but one without make and model, so the outcome is the
  // same as for no match.
  auto r = resolveLookup("1nn1");
  EXPECT_EQ(r.outcome, LookupOutcome::NotFound);
  EXPECT_EQ(resolveLookup("1VC123A").outcome, LookupOutcome::Found) << "a trailing letter the file lacks";
  EXPECT_EQ(resolveLookup("--").outcome, LookupOutcome::Individual);
  // One character short of a VIN's 17, so this is looked up as a type code, and none matches.
  EXPECT_EQ(resolveLookup("WVWZZZ1KZAB12345").outcome, LookupOutcome::NotFound) << "16 characters: a code";
  post("1NN1");
  EXPECT_EQ(count("anna"), "0");
  // With no type data published the outcome is Unavailable, which keeps "cannot look up" apart
  // from "looked up and not there".
  tgdata::Publish(tgdata::DB());
  EXPECT_EQ(resolveLookup("1VC123").outcome, LookupOutcome::Unavailable);
}

TEST_F(Lookup, PrefillDeletesTheCookieFirstAndCreatesOneCarPerProfile) {
  // Sends one page request with the prefill cookie and returns the Set-Cookie header of the
  // answer. The profile is passed as an argument here and does not come from the function in the
  // dependencies.
  auto overview = [&](const std::string& cookie, const std::string& profile, bool https = false) {
    http::Request req;
    req.headers.set("Cookie", "movantra_prefill=" + cookie);
    req.remoteAddr = "127.0.0.1:50000";  // a proxy on loopback may say how the client came
    if (https) req.headers.set("X-Forwarded-Proto", "https");
    Recorder w;
    ConsumePrefill(*deps, w, req, profile);
    return w.headers.get("Set-Cookie");
  };
  auto set = overview("1vc123", "anna");
  // An empty value together with Max-Age=0 makes the browser drop the cookie.
  EXPECT_NE(set.find("movantra_prefill=;"), std::string::npos) << set;
  EXPECT_NE(set.find("Max-Age=0"), std::string::npos) << set;
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_EQ(set.find("Secure"), std::string::npos) << set;
  EXPECT_EQ(count("anna"), "1");
  ASSERT_TRUE(seen->tryPop());
  // A second request with the same cookie finds the car and adds none.
  overview("1vc123", "anna");
  EXPECT_EQ(count("anna"), "1");
  // An unknown code is consumed and creates nothing; behind TLS the deletion is Secure.
  EXPECT_NE(overview("9ZZ999", "ben", true).find("Secure"), std::string::npos);
  EXPECT_EQ(count("ben"), "0");
  Recorder none;
  ConsumePrefill(*deps, none, http::Request{}, "ben");
  EXPECT_EQ(none.headers.get("Set-Cookie"), "") << "no cookie, nothing done";
}

TEST(WizardApply, DrivetrainPriceAndConsumptionOfAPickedVariant) {
  // This test has no fixture, so it publishes its own rows and clears them at the end.
  tgdata::testing::TGFile tg;
  tg.add({.code = "1EV1", .fuel = "E", .co2 = 0, .consWltp = 0})
      .add({.code = "1PH1", .fuel = "C", .consWltp = 5.25})
      .add({.code = "1H21", .fuel = "W", .co2 = 0, .consWltp = 0});
  tgdata::Publish(tg.open());
  auto ev = wizardApplyPatch("1EV1");
  ASSERT_TRUE(ev);
  // The comparison is exact, so it also shows what is left out: a consumption of 0 for an electric
  // car writes no consumption signal.
  EXPECT_EQ(signalPatchJSON(*ev), R"({"wiz_fuel_price":0.3,"wiz_fuel_type":"elektro","wiz_tg_code":"1EV1","wiz_year":2015})");
  auto ph = wizardApplyPatch("1PH1");
  ASSERT_TRUE(ph);
  EXPECT_EQ(ph->at("wiz_fuel_type").str, "benzin") << "Benzin / Elektrisch names petrol first";
  // 5.25 rounds up to 5.3 here, whereas realWorldNum sends an exact half to the even digit and
  // would give 5.2.
  EXPECT_DOUBLE_EQ(ph->at("wiz_fuel_l100km").number, 5.3);
  EXPECT_DOUBLE_EQ(ph->at("wiz_fuel_price").number, 1.95);
  auto h2 = wizardApplyPatch("1H21");
  ASSERT_TRUE(h2);
  EXPECT_FALSE(h2->contains("wiz_fuel_type")) << "hydrogen sets no fuel type";
  EXPECT_DOUBLE_EQ(h2->at("wiz_fuel_price").number, 1.95);
  // An unknown code and an empty one both give no patch at all, rather than an empty one.
  EXPECT_FALSE(wizardApplyPatch("9ZZ9"));
  EXPECT_FALSE(wizardApplyPatch(""));
  tgdata::Publish(tgdata::DB());
}

TEST(SuggestLists, YearsSpecAndPickExpressions) {
  // A year of 0 means not known, and equal years are shown once. The expected range is split into
  // two literals because a hex escape would otherwise take in the digits of 2019.
  for (auto [from, to, want] : std::initializer_list<std::tuple<int, int, const char*>>{
           {2012, 2012, "2012"}, {0, 2015, "2015"}, {2012, 2019, "2012\xe2\x80\x93" "2019"}, {0, 0, ""}})
    EXPECT_EQ(refdata::wizVariantYears(from, to), want) << from << "-" << to;
  tgdata::VariantSuggestion v{.Body = "Limousine", .Fuel = "Benzin", .DisplacementCcm = 1984, .PowerKw = 110.4};
  // 110.4 kW is shown as 110, and the thousands separator follows the language: 1'984 in German,
  // 1,984 in English.
  EXPECT_EQ(refdata::wizVariantSpec(i18n::NewLocalizer("de"), v),
            "Limousine \xc2\xb7 1'984 ccm \xc2\xb7 110 kW (150 PS) \xc2\xb7 Benzin");
  EXPECT_EQ(refdata::wizVariantSpec(i18n::NewLocalizer("en"), v),
            "Limousine \xc2\xb7 1,984 ccm \xc2\xb7 110 kW (150 PS) \xc2\xb7 Benzin");
  // Missing parts bring no separators with them, so an empty variant gives an empty text.
  EXPECT_EQ(refdata::wizVariantSpec(i18n::NewLocalizer("en"), tgdata::VariantSuggestion{}), "");
  // Neither "$" nor "@(" of a name reaches the expression as itself.
  auto js = refdata::makePickJS(refdata::carFormSuggestConfig(), "O'B \"$x\" @post(");
  EXPECT_EQ(js.find("$x"), std::string::npos) << js;
  EXPECT_EQ(js.find("@post"), std::string::npos) << js;
  EXPECT_TRUE(js.starts_with("$make=")) << js;
  // Picking a make clears the model and type approval, which belonged to the earlier make, and
  // closes both lists.
  EXPECT_TRUE(js.ends_with(";$model='';$type_approval='';$_cf_make_open=false;$_cf_model_open=false")) << js;
  auto pick = refdata::modelPickJS(refdata::wizardSuggestConfig(), "GOLF", "1VC123");
  // The code is assigned before the query is called, so the signal already holds the picked
  // variant when the request starts.
  EXPECT_NE(pick.find("$wiz_tg_code='1VC123';$_wiz_model_open=false;@query('/api/tco-wizard/apply-model'"),
            std::string::npos)
      << pick;
}

}  // namespace
}  // namespace movantra::features::vehicles
