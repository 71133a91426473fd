// The reference data as the rest of the program reads it: the data sheet of
// a car, its certificate, its rarity and its efficiency class, over the
// published readers.
#include <gtest/gtest.h>

#include <chrono>

#include "features/ledger/car_request.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rarity.hpp"
#include "features/refdata/lookup.hpp"
#include "features/ledger/fixture.hpp"
#include "refs_fixture.hpp"
#include "views/figures.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tas.hpp"
#include "tgpdf/tgpdf.hpp"

#include <fstream>

namespace movantra::features::refdata {
namespace {

using tgdata::testing::Layout;
using tgdata::testing::RefFile;

// Published readers for one test; the slots are emptied afterwards.
struct Published : ::testing::Test {
  // The files belong to the fixture, which is destroyed only after TearDown. The slots are
  // therefore emptied while the files still exist.
  tgdata::testing::TGFile tg;
  RefFile ecoc{"ecoc.db", tgdata::testing::ecocSchema(Layout::Current)};
  RefFile rarity{"rarity.db", tgdata::testing::kRaritySchema};
  RefFile tas{"tas.db", tgdata::testing::kTASSchema};

  // The codes differ in one respect at a time: 1VC123 has 25 registrations and 1VC124 has 26,
  // 1VC125 has only a production figure, 1MO1 shares the rare generation but is not a car, and
  // 1NG1 has no generation. Changing one row can move several tests.
  void SetUp() override {
    tg.add({.code = "1VC123", .model = "GOLF", .efficiency = "", .consWltp = 6.5})
        .add({.code = "1VC124", .model = "GOLF", .efficiency = "C"})
        .add({.code = "1VC125", .model = "GOLF"})
        .add({.code = "1MO1", .make = "HONDA", .model = "CB"})
        .add({.code = "1NG1", .model = "GOLF"})
        .sql("UPDATE tg_specs SET vehicle_class = 'L3e' WHERE tg_code = '1MO1';\n"
             "INSERT INTO tg_gen VALUES ('1VC123', 'e:rare'), ('1VC124', 'e:common'), ('1VC125', 'e:made'), "
             "('1MO1', 'e:rare');\n"
             "INSERT INTO tg_generation VALUES ('e:rare', 'eu', 1998, 2003, 25, 2), ('e:common', 'eu', 1998, 2003, "
             "26, 1), ('e:made', 'eu', 1998, 2003, 9, 1);\n"
             "INSERT INTO tg_eu VALUES ('e1*2001/116*0001', '1VC123'), ('e1*2001/116*0002', '1VC123');\n");
    // Both certificates belong to the second EU key of 1VC123, and the first key has none. The
    // lookup must therefore go through all the keys, and then only the VIN prefix can tell the
    // rows apart.
    ecoc.sql(
        "INSERT INTO ecoc VALUES ('e1*2001/116*0002*00', 'e1*2001/116*2', 'WDB1234567', 'EURO 4', '', '142', "
        "'6,0', '', '', '', '', '', '');\n"
        "INSERT INTO ecoc VALUES ('e1*2001/116*0002*01', 'e1*2001/116*2', 'WVWZZZ1KZA', 'EURO 4', '', '150', "
        "'6,3', '', '', '', '', '', '');\n");
    // 'e:made' has no registrations and no stock. Its only figure is reached in two steps, from
    // the generation to Q1 and from there to the production number.
    rarity.sql(
        "INSERT INTO gen_registrations VALUES ('e:rare', 25, 20, 1998, 2003), ('e:common', 26, 1, 1998, 2003);\n"
        "INSERT INTO gen_stock VALUES ('e:rare', '20110101', 40), ('e:rare', '20240101', 30);\n"
        "INSERT INTO gen_production_map VALUES ('e:made', 'Q1');\n"
        "INSERT INTO wikidata_production VALUES ('Q1', 'Golf', 6800000);\n");
    // Only 1VC124 has a row here, which is what makes its sheet rich while the others stay lean.
    tas.sql("INSERT INTO tas_spec VALUES ('1VC124', 2, '2024-01-01', '{\"engineType\":\"EA111\"}');\n");
    tgdata::Publish(tg.open());
    tgdata::PublishECOC(ecoc.open<tgdata::ECOCDB>());
    tgdata::PublishRarity(rarity.open<tgdata::RarityDB>());
    tgdata::PublishTAS(tas.open<tgdata::TASDB>());
  }
  // The slots are shared by the whole process, and the test of absent readers below expects to
  // find them empty.
  void TearDown() override {
    tgdata::Publish(tgdata::DB());
    tgdata::PublishECOC(tgdata::ECOCDB());
    tgdata::PublishRarity(tgdata::RarityDB());
    tgdata::PublishTAS(tgdata::TASDB());
  }
};

TEST_F(Published, ResolveSheetJoinsTheReaders) {
  // Both inputs are tidied before the lookup: the code loses its hyphen and is raised to capitals,
  // and the VIN is trimmed and raised, so that it begins with WDB1234567.
  auto sheet = resolveSheet("1vc-123", " wdb1234567890 ");
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->Rich);
  EXPECT_EQ(sheet->GenKey, "e:rare");
  ASSERT_TRUE(sheet->Rarity) << "the generation's rarity";
  EXPECT_EQ(sheet->Rarity->RegsTotal, 25);
  EXPECT_EQ(sheet->Rarity->Stock.size(), 2u);
  // 25 registrations still give mark 1; the 26 of the next sheet give 0. The limit thus includes
  // 25.
  EXPECT_EQ(sheet->RarityMark(), 1);
  // The certificate of the second EU key, narrowed by the VIN prefix.
  std::string co2;
  // Searches all the sections, so it does not depend on where the row stands. If the row is
  // missing, co2 stays empty and the check below fails. A value of 150 would mean the other VIN's
  // certificate.
  for (const auto& s : sheet->Sections)
    for (const auto& r : s.Rows)
      if (r.LabelKey == "specsheet.co2_wltp") co2 = r.Value;
  EXPECT_EQ(co2, "142 g/km");

  auto rich = resolveSheet("1VC124", std::nullopt);
  ASSERT_TRUE(rich);
  EXPECT_TRUE(rich->Rich);
  EXPECT_EQ(rich->Version, 2);
  ASSERT_TRUE(rich->Rarity);
  EXPECT_EQ(rich->RarityMark(), 0) << "26 registrations";
  // A missing generation only removes the rarity; the sheet itself is still built. An unknown
  // code, in contrast, gives no sheet.
  auto noGen = resolveSheet("1NG1", std::nullopt);
  ASSERT_TRUE(noGen);
  EXPECT_EQ(noGen->GenKey, "");
  EXPECT_FALSE(noGen->Rarity);
  EXPECT_FALSE(resolveSheet("9ZZ999", std::nullopt));
  EXPECT_FALSE(resolveSheet(std::nullopt, std::nullopt));
}

TEST_F(Published, LookupECOCTakesTheVINPrefix) {
  // The record is kept in a local variable because the lookup takes it by pointer.
  auto approval = tgdata::Reader().Lookup("1VC123");
  ASSERT_TRUE(approval);
  struct Case {
    std::optional<std::string> vin;
    std::string co2;
    bool matched;
  };
  // The prefixes are ten characters long. An eleven-character VIN is enough to match, while the
  // nine of "WVWZZZ1KZ" are not. Without a match there is still a result, only with VINMatched
  // false.
  for (const auto& c : {Case{" wdb1234567890 ", "142", true}, Case{"WVWZZZ1KZAB", "150", true},
                        Case{"WVWZZZ1KZ", "", false}, Case{std::nullopt, "", false}}) {
    auto r = lookupECOC(tgdata::Reader(), &*approval, c.vin);
    ASSERT_TRUE(r) << c.vin.value_or("none");
    EXPECT_EQ(r->VINMatched, c.matched) << c.vin.value_or("none");
    // The CO2 value is compared only for a match. Otherwise it does not belong to a certain car,
    // and the test leaves open what it holds.
    if (c.matched) {
      EXPECT_EQ(r->CO2WLTP, c.co2);
    }
  }
  // No result at all comes only from a missing record or from one without an EU key, which is
  // different from a result whose VIN did not match.
  EXPECT_FALSE(lookupECOC(tgdata::Reader(), nullptr, std::nullopt));
  auto other = tgdata::Reader().Lookup("1VC124");
  EXPECT_FALSE(lookupECOC(tgdata::Reader(), &*other, std::nullopt)) << "no EU key";
}

// 1MO1 and 1VC123 share a generation and so the same 25 registrations; only the vehicle class
// separates "" from "uncommon". For 1VC125 the production figure is enough, although it has no
// registrations.
TEST_F(Published, RarityKind) {
  EXPECT_EQ(ledger::carRarityKind("1VC123", std::nullopt), "uncommon") << "an M1 with 25 registrations";
  EXPECT_EQ(ledger::carRarityKind("1VC124", std::nullopt), "") << "26 registrations";
  EXPECT_EQ(ledger::carRarityKind("1MO1", std::nullopt), "") << "a motorcycle";
  EXPECT_EQ(ledger::carRarityKind("1VC125", std::nullopt), "collectible") << "a production figure";
  EXPECT_EQ(ledger::carRarityKind("1NG1", std::nullopt), "");
  EXPECT_EQ(ledger::carRarityKind(std::nullopt, std::nullopt), "");
  // A stored empty text is no code, and an empty VIN changes nothing.
  EXPECT_EQ(ledger::carRarityKind("1VC125", ""), "collectible");
  EXPECT_EQ(ledger::carRarityKind("", ""), "");
}

TEST_F(Published, EfficiencyClasses) {
  EXPECT_EQ(currentScaleClass("1VC124"), "C") << "the stated class";
  // 6.5 l petrol on today's scale: F on the bounds of 2025 to 2027; no
  // class once the clock has passed the last known scale.
  const int year = int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(model::now())).year());
  // The year comes from the running clock, so the expected class depends on the day of the run.
  // Before 2025 neither branch applies and nothing is checked for this code.
  if (year >= 2025 && year <= 2027) {
    EXPECT_EQ(currentScaleClass("1VC123"), "F");
  } else if (year > 2027) {
    EXPECT_EQ(currentScaleClass("1VC123"), "");
  }
  EXPECT_EQ(currentScaleClass("9ZZ999"), "");
  EXPECT_EQ(currentScaleClass(std::nullopt), "");
  // At first registration in 2021: 6.5 on the WLTP bounds of 2021 is B,
  // whatever the record states.
  EXPECT_EQ(resolveEfficiencyClass("1VC124", "2021-05-01").value_or(""), "B");
  // An empty code and a date before the first scale both give no value, which a caller can tell
  // apart from a class.
  EXPECT_FALSE(resolveEfficiencyClass("", "2021-05-01"));
  EXPECT_FALSE(resolveEfficiencyClass("1VC124", "2002-05-01")) << "no scale in 2002";

  // An empty class is filled from the code and the registration date, and its name is reported.
  // The next request shows the reverse: a preset E is kept although the computed class would be B,
  // and no name is returned.
  ledger::CreateCarRequest req{.EfficiencyClass = "", .TypeApproval = "1VC123", .FirstRegistration = "2021-05-01"};
  EXPECT_EQ(enrichCarEfficiencyClass(req), std::vector<std::string>{"efficiency_class"});
  EXPECT_EQ(req.EfficiencyClass, "B");
  ledger::CreateCarRequest kept{.EfficiencyClass = "E", .TypeApproval = "1VC123", .FirstRegistration = "2021-05-01"};
  EXPECT_TRUE(enrichCarEfficiencyClass(kept).empty());
  EXPECT_EQ(kept.EfficiencyClass, "E");

  model::CarAnalysis a;
  a.Car.TypeApproval = "1VC124";
  EXPECT_EQ(sheetEfficiencyClass(a).value_or("-"), "C");
  // Without a code on the car there is no sheet to read, so the answer is no value rather than an
  // empty class.
  a.Car.TypeApproval = std::nullopt;
  EXPECT_FALSE(sheetEfficiencyClass(a));
}

// The read side carries the rarity on each analysis; the page views read the
// sheet's class and the census points as they are.
TEST_F(Published, AnalysisCarriesTheRarityAndViewsReadTheSheet) {
  ledger::testing::DB db;
  db.car("C1", "anna");
  db.car("C2", "anna", "2024-02-01 10:00:00");
  // Only C1 gets a type approval. C2 keeps none and shows that such a car is still listed, with an
  // empty rarity.
  db.must("UPDATE cars SET type_approval = '1VC125' WHERE id = 'C1'");
  auto cars = ledger::NewQueries(*db.writer).ListCarsWithAnalysis("anna");
  ASSERT_TRUE(cars.has_value()) << cars.error().message;
  ASSERT_EQ(cars->size(), 2u);
  // The expectation goes by the ID, so the order of the list does not matter.
  for (const auto& a : *cars) EXPECT_EQ(a.Rarity, a.Car.ID == "C1" ? "collectible" : "") << a.Car.ID;

  auto sheet = resolveSheet("1VC123", std::nullopt);
  ASSERT_TRUE(sheet && sheet->Rarity);
  auto points = views::censusCurvePoints(i18n::NewLocalizer("de"), &*sheet->Rarity);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Count, 30);
  model::Car car;
  // The car's own class is set so that a mix-up would show: today's class must come from the
  // sheet, and the sheet of 1VC123 states none.
  car.EfficiencyClass = "b";
  EXPECT_EQ(views::efficiencyClassPair(&*sheet, car).Today, "");
  auto stated = resolveSheet("1VC124", std::nullopt);
  EXPECT_EQ(views::efficiencyClassPair(&*stated, car).Today, "C");
}

// Uses no fixture and publishes nothing, so it relies on every other test leaving the slots empty.
TEST(Absent, EveryReaderAnswersNothing) {
  EXPECT_FALSE(resolveSheet("1VC123", std::nullopt));
  EXPECT_EQ(ledger::carRarityKind("1VC123", std::nullopt), "");
  EXPECT_EQ(currentScaleClass("1VC123"), "");
  ledger::CreateCarRequest req{.TypeApproval = "1VC123", .FirstRegistration = "2021-05-01"};
  EXPECT_TRUE(enrichCarEfficiencyClass(req).empty());
}

// The original document is answered only to profiles with a role on the
// car; any other profile gets the answer of an unknown car.
TEST(OriginalTypenschein, OnlyForProfilesWithARole) {
  tgdata::testing::TGFile tg;
  // The update has no condition because the table holds only this one record.
  tg.add({.code = "1AB234", .model = "KAEFER"})
      .sql("UPDATE tg_specs SET source_epoch = 'bis1985';\n");
  tgdata::Publish(tg.open());
  movantra::testing::TempDir mirror;
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // request reads it.
  std::ofstream(mirror.file("1AB234.pdf")) << "%PDF-1.4 x";
  SetTGPDFMirror(*tgpdf::OpenDir(mirror.path()));
  SetTGPDFOffload("", "", std::chrono::minutes(5));
  ledger::testing::DB g;
  g.car("C1", "anna");
  g.must("UPDATE cars SET type_approval = '1AB234' WHERE id = 'C1'");
  // Gives cleo a role without ownership. ben gets none, so the cases cover an owner, a shared
  // profile and a stranger.
  g.share("C1", "cleo", "viewer");
  // The handler gets the profile from a function passed in. Here that function reads a test
  // header, so each case can choose who is asking without a login.
  auto handler = ViewOriginalTypenscheinHandler(
      g.writer, [](const http::Request& req) { return req.headers.get("X-Test-Profile"); });
  struct Case {
    const char *profile, *car;
    int status;
    std::string body;
  } cases[] = {
      {"anna", "C1", 200, "%PDF-1.4 x"},
      {"cleo", "C1", 200, "%PDF-1.4 x"},
      {"ben", "C1", 404, "not found\n"},
      {"anna", "C9", 404, "not found\n"},
  };
  // ben on C1 and anna on the unknown C9 must agree in both status and body. Any difference would
  // tell ben that the car exists.
  for (const auto& c : cases) {
    http::Request req;
    req.headers.set("X-Test-Profile", c.profile);
    req.pathParams = {{"id", c.car}};
    ledger::testing::Recorder w;
    handler(req, w);
    EXPECT_EQ(w.status(), c.status) << c.profile << " " << c.car;
    EXPECT_EQ(w.body, c.body) << c.profile << " " << c.car;
  }
  // The mirror is removed from the shared slot before the temporary directory goes out of scope.
  SetTGPDFMirror(nullptr);
  tgdata::Publish(tgdata::DB());
}

}  // namespace
}  // namespace movantra::features::refdata
