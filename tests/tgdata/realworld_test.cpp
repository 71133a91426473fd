/*
 * Runs the real-world consumption reader and the make index against small databases built on the
 * spot. Rows go through rwInsert into a RefFile script, the script becomes an SQLite file, and
 * RealWorldDB reads that file back. The tests go from matching one approval to a group and grading
 * it, through class figures and ranked records, to finding a make from a model name or from
 * company names. The approval from golf() and the default RWRow agree at high confidence, so a
 * case states just the fields that disturb that agreement.
 */
#include <gtest/gtest.h>

#include "refs_fixture.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using testing::Layout;
using testing::RefFile;
using testing::RWRow;
using testing::realworldSchema;
using testing::rwInsert;

// A petrol Golf of 1598 cm³ and 81.5 kW with 6.0 l/100 km WLTP.
Approval golf() {
  Approval s;
  s.TGCode = "1VC123";
  s.Make = "VW";
  s.Model = "Golf";
  s.DisplacementCcm = 1598;
  // Lies halfway between two whole numbers, while the kw column holds integers: 82 counts as exact
  // and 81 as merely near, which the grading and ranking cases rely on.
  s.PowerKw = 81.5;
  s.ConsWLTP = 6.0;
  s.Fuel = "Benzin";
  return s;
}

// Returns an open reader over a new file with the given rows. The files stay in a static list
// because the reader outlives this call, and a local RefFile, with the temporary folder it owns,
// would be destroyed on return. The list is not cleared, so it grows by one file with each call.
RealWorldDB fileWith(const std::vector<RWRow>& rows, Layout layout = Layout::Current) {
  static std::vector<std::unique_ptr<RefFile>> files;  // kept for the test's run
  files.push_back(std::make_unique<RefFile>("realworld.db", realworldSchema(layout)));
  // Rows must use the schema's layout: the inserts name no columns, so SQLite rejects a row with
  // the wrong number of values. Two rows with equal name, ccm, kw, fuel and mode would break the
  // primary key.
  for (const auto& r : rows) files.back()->sql(rwInsert(r, layout));
  return files.back()->open<RealWorldDB>();
}

TEST(RealWorldFor, MatchingAndGrading) {
  struct Case {
    const char* name;
    std::vector<RWRow> rows;
    bool found;
    // From here on the fields have defaults, so a case lists them only up to the last one it
    // changes. conf is compared only where a match is expected.
    RWConfidence conf = RWConfidence::None;
    std::string drivetrain = "benzin";
    Approval approval = golf();
  };
  // Both windows are closed: for 1598 cm³ they take in 1566 to 1630, for 81.5 kW they take in 79
  // to 84, and one step further out finds nothing. The gap is the difference of the official
  // figures over the group's: 6.3 against 5.0 gives 1.3 / 5.0 = 0.26 and no match, while 6.2 gives
  // 0.24 and a low one. The wide spread is (6.2 − 5.5) / 6.0, about 0.12, against 0.03 for the
  // default row.
  const std::vector<Case> cases{
      {"exact and sound is high", {{.ccm = 1598, .kw = 82}}, true, RWConfidence::High},
      {"81.5 kW is exact only at 82", {{.ccm = 1598, .kw = 81}}, true, RWConfidence::Low},
      {"window low edges", {{.ccm = 1566, .kw = 79}}, true, RWConfidence::Low},
      {"window high edges", {{.ccm = 1630, .kw = 84}}, true, RWConfidence::Low},
      {"below the displacement window", {{.ccm = 1565}}, false},
      {"above the displacement window", {{.ccm = 1631}}, false},
      {"below the power window", {{.kw = 78}}, false},
      {"above the power window", {{.kw = 85}}, false},
      {"29 vehicles never match", {{.n = 29}}, false},
      {"30 vehicles at most low", {{.n = 30}}, true, RWConfidence::Low},
      {"99 vehicles at most low", {{.n = 99}}, true, RWConfidence::Low},
      {"100 vehicles can be high", {{.n = 100}}, true, RWConfidence::High},
      {"gap of 0.26 is dropped", {{.fcOff = 5.0, .offP25 = 5.0, .offP75 = 5.0}}, false, RWConfidence::None, "benzin",
       [] { auto s = golf(); s.ConsWLTP = 6.3; return s; }()},
      {"gap of 0.24 is low", {{.fcOff = 5.0, .offP25 = 5.0, .offP75 = 5.0}}, true, RWConfidence::Low, "benzin",
       [] { auto s = golf(); s.ConsWLTP = 6.2; return s; }()},
      {"wide official spread is low", {{.offP25 = 5.5, .offP75 = 6.2}}, true, RWConfidence::Low},
      {"plug-in is always low", {{.fuel = "PETROL/ELECTRIC", .mode = "P", .n = 5000}}, true, RWConfidence::Low, "phev"},
      {"wrong drivetrain", {{.fuel = "DIESEL"}}, false},
      {"elektro never matches", {{}}, false, RWConfidence::None, "elektro"},
      {"gas never matches", {{}}, false, RWConfidence::None, "gas"},
      {"wasserstoff never matches", {{}}, false, RWConfidence::None, "wasserstoff"},
      {"empty drivetrain with fuel C finds hybrids",
       {{.fuel = "PETROL", .mode = "H"}}, true, RWConfidence::High, "",
       [] { auto s = golf(); s.Fuel = "C"; return s; }()},
      {"empty drivetrain with fuel C finds plug-ins",
       {{.fuel = "PETROL/ELECTRIC", .mode = "P"}}, true, RWConfidence::Low, "",
       [] { auto s = golf(); s.Fuel = "Benzin / Elektrisch"; return s; }()},
      {"group of the make alone", {{.name = "VW"}}, false},
      {"group with the make in front", {{.name = "VW GOLF"}}, true, RWConfidence::High},
      {"other model", {{.name = "POLO"}}, false},
      {"no consumption", {{}}, false, RWConfidence::None, "benzin",
       [] { auto s = golf(); s.ConsWLTP = 0; return s; }()},
      {"no model", {{}}, false, RWConfidence::None, "benzin", [] { auto s = golf(); s.Model = " "; return s; }()},
  };
  // A new file for each case keeps the rows of one from matching in another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = fileWith(c.rows);
    auto m = db.RealWorldFor(c.drivetrain, c.approval);
    // A wrong result here ends the whole test, so the cases after it do not run; the trace above
    // names the one that failed.
    ASSERT_EQ(m.has_value(), c.found);
    if (m) {
      // Compared as text so that a failure prints the grade's name instead of a bare enum value.
      EXPECT_EQ(String(m->Confidence), String(c.conf));
    }
  }
}

// Shows the order of the tie-breaks: exact displacement and power first, then the vehicle count
// between rows of equal gap. The 81 kW row loses although it has the most vehicles and no gap at
// all. The longer names are candidates too, because a group may carry more words than the model.
TEST(RealWorldFor, RankingAndFields) {
  auto db = fileWith({
      {.name = "GOLF", .ccm = 1598, .kw = 81, .n = 900, .fcOff = 6.0},            // inexact, no gap
      {.name = "GOLF VARIANT", .ccm = 1598, .kw = 82, .n = 200, .fcOff = 5.5},    // exact, wider gap
      {.name = "GOLF ALLTRACK", .ccm = 1598, .kw = 82, .n = 300, .fcOff = 5.5},   // exact, same gap, more cars
  });
  // With an empty drivetrain the approval's own fuel, here Benzin, decides which groups qualify.
  auto m = db.RealWorldFor("", golf());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Name, "GOLF ALLTRACK");
  EXPECT_EQ(m->N, 300);
  // The approval's 6.0 against the group's 5.5 leaves 0.5, taken relative to the group's figure,
  // about 0.09. The spread is relative to the same figure: 6.1 − 5.9 = 0.2 over 5.5.
  EXPECT_NEAR(m->OfficialGap, 0.5 / 5.5, 1e-12);
  EXPECT_NEAR(m->OfficialSpread, 0.2 / 5.5, 1e-12);
  // 6.5 is the constant rwInsert writes for fc_p25, not a field of RWRow.
  EXPECT_DOUBLE_EQ(m->P25L100, 6.5);
  EXPECT_DOUBLE_EQ(m->Factor, 1.18);
  EXPECT_EQ(m->Makes, std::vector<std::string>{"VOLKSWAGEN AG"});
  // The factor as a percentage above the official value: (1.18 − 1) × 100. Without a match the
  // free function gives 0, so a caller need not test first.
  EXPECT_NEAR(m->ExcessPct(), 18, 1e-9);
  EXPECT_EQ(ExcessPct(std::nullopt), 0);
  // A reader with no file behind it answers with no match instead of failing.
  EXPECT_FALSE(RealWorldDB().RealWorldFor("benzin", golf()));
}

TEST(RealWorldFor, OlderFileHasNoSpread) {
  // rwInsert leaves both quartiles out in the old layout, so 1 and 9 never reach the file. In the
  // current layout they would mean a spread of 8 / 6.0, far above the 0.12 that already lowers the
  // grade. A spread that is absent reads as 0 and does not stand in the way of high.
  auto db = fileWith({{.offP25 = 1, .offP75 = 9}}, Layout::Old);
  auto m = db.RealWorldFor("benzin", golf());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->OfficialSpread, 0);
  EXPECT_EQ(m->Confidence, RWConfidence::High);
}

// Names are compared word by word after a leading make is taken off the group, and either side may
// go on where the other ends: YARIS CROSS fits the model Yaris, and YARIS fits Yaris Cross. If
// nothing is left of the group, or the model is empty, there is no match.
TEST(RealWorldFor, NameMatch) {
  struct Case {
    const char* group;
    const char* make;
    const char* model;
    bool match;
  };
  for (auto c : {Case{"TOYOTA YARIS CROSS", "Toyota", "Yaris Cross Hybrid", true},
                 Case{"PUMA", "Ford", "Puma ST-Line", true}, Case{"TOYOTA", "Toyota", "Yaris", false},
                 Case{"YARIS", "Toyota", "Yaris Cross", true}, Case{"YARIS CROSS", "Toyota", "Yaris", true},
                 Case{"CITROËN C3", "Citroen", "C3", false}, Case{"C3", "Citroën", "C3 Aircross", true}, Case{"", "VW", "Golf", false},
                 Case{"GOLF", "VW", "", false}, Case{"ID.3", "VW", "ID 3 Pro", true}}) {
    EXPECT_EQ(rwNameMatch(c.group, c.make, c.model), c.match) << c.group << " / " << c.model;
  }
  // Just ASCII letters and digits form tokens, so the Ë splits the word in two. This is why the
  // group CITROËN C3 does not lose its make when the approval spells it Citroen.
  EXPECT_EQ(rwTokens("citroën c3-aircross"), (std::vector<std::string>{"CITRO", "N", "C3", "AIRCROSS"}));
}

TEST(RealWorldClass, AndMeta) {
  RefFile f("realworld.db", realworldSchema(Layout::Current));
  // The columns after the count are the official figure, the real one and the ratio. The diesel
  // row has 0 as its real figure, which makes the lookup treat the class as absent although the
  // row exists.
  f.sql("INSERT INTO rw_class VALUES ('PETROL', 'M', 120000, 6.1, 7.4, 1.21), ('DIESEL', 'M', 10, NULL, 0, 1.1);\n")
      .sql("INSERT INTO meta VALUES ('source', 'EEA'), ('licence', 'CC BY 4.0'), ('groups', '812'), ('x', 'y');\n");
  auto db = f.open<RealWorldDB>();
  // Fuel and mode are found in any letter case, and the result carries the spelling stored in the
  // file.
  auto c = db.RealWorldClass("petrol", "m");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Fuel, "PETROL");
  EXPECT_EQ(c->N, 120000);
  EXPECT_DOUBLE_EQ(c->RealL100, 7.4);
  // A class average stays at low confidence even with 120000 vehicles.
  EXPECT_EQ(c->Confidence, RWConfidence::Low);
  EXPECT_FALSE(db.RealWorldClass("diesel", "M")) << "no real-world median";
  EXPECT_FALSE(db.RealWorldClass("LPG", "M"));
  EXPECT_EQ(db.Meta().Source, "EEA");
  EXPECT_EQ(db.Meta().Licence, "CC BY 4.0");
  EXPECT_EQ(db.Meta().Groups, "812");
  // A key missing from the meta table reads as an empty string, as it does for a reader without a
  // file.
  EXPECT_EQ(db.Meta().Citation, "");
  EXPECT_EQ(RealWorldDB().Meta().Source, "");
  // A value outside the enum gets a name too, so printing it cannot fail.
  EXPECT_EQ(String(static_cast<RWConfidence>(7)), "none");
}

// The class ratios are the baselines the records are measured against: 1.20 for petrol, 1.15 for
// diesel and 2.5 for plug-ins. A group whose fuel and mode have no row here cannot be ranked.
std::string classes() {
  return "INSERT INTO rw_class VALUES ('PETROL', 'M', 1, 6, 7, 1.20), ('DIESEL', 'M', 1, 6, 7, 1.15), "
         "('PETROL/ELECTRIC', 'P', 1, 2, 5, 2.5);\n";
}

// n groups ABC0.. of petrol at ratios 1.20 + i/100 (VsClassPct i).
RefFile& groups(RefFile& f, int n, int from = 0) {
  // Distinct names keep the one-per-name rule from merging the groups, and 2000 vehicles clear the
  // minimum of 1000. G6 gets ratio 1.26 and so lies 6 points above the petrol class.
  for (int i = from; i < from + n; ++i)
    f.sql(rwInsert({.name = "G" + std::to_string(i), .n = 2000, .ratio = 1.20 + i / 100.0}));
  return f;
}

TEST(RealWorldRecords, ListsAndLimits) {
  RefFile f("realworld.db", realworldSchema(Layout::Current));
  f.sql(classes());
  groups(f, 7);
  f.sql(rwInsert({.name = "PHEV A", .fuel = "PETROL/ELECTRIC", .mode = "P", .n = 3000, .ratio = 2.0, .eds = 60}))
      .sql(rwInsert({.name = "PHEV B", .fuel = "PETROL/ELECTRIC", .mode = "P", .n = 3000, .ratio = 3.0}))
      .sql(rwInsert({.name = "SMALL", .n = 999, .ratio = 0.5}))
      .sql(rwInsert({.name = "WIDE", .offP25 = 5.0, .offP75 = 5.72, .ratio = 0.6}))
      .sql(rwInsert({.name = "ABC", .n = 2000, .ratio = 1.15}))
      .sql(rwInsert({.name = "ABC", .fuel = "DIESEL", .n = 2000, .ratio = 1.068}))
      .sql(rwInsert({.name = "NOCLASS", .fuel = "LPG", .n = 2000, .ratio = 0.1}));
  auto db = f.open<RealWorldDB>();
  // The requested minimum of 30 is raised to 1000, which shuts out SMALL with its 999 vehicles.
  // NOCLASS drops out because LPG has no class row.
  auto r = db.RealWorldRecordsAt(30, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->MinN, 1000);
  EXPECT_EQ(r->Considered, 8) << "seven groups and one ABC; plug-ins apart";
  // Best and worst take at most half of the considered groups each, so none appears in both: 8 / 2
  // = 4, below the limit of 10.
  ASSERT_EQ(r->Best.size(), 4u);
  ASSERT_EQ(r->Worst.size(), 4u);
  EXPECT_EQ(r->Best[0].Name, "ABC");
  EXPECT_EQ(r->Best[0].Fuel, "DIESEL");
  // A difference in points, not a quotient: (1.068 − 1.15) × 100 = −8.2. The petrol ABC reaches
  // only −5, so the diesel one stands for the name.
  EXPECT_DOUBLE_EQ(r->Best[0].VsClassPct, -8.2);
  EXPECT_DOUBLE_EQ(r->Best[0].ClassRatio, 1.15);
  EXPECT_EQ(r->Best[1].Name, "G0");
  EXPECT_EQ(r->Worst[0].Name, "G6");
  EXPECT_DOUBLE_EQ(r->Worst[0].VsClassPct, 6);
  EXPECT_EQ(r->Worst[3].Name, "G3");
  // Plug-ins have a list of their own, lowest ratio first, and do not count towards Considered.
  ASSERT_EQ(r->PlugIns.size(), 2u);
  EXPECT_EQ(r->PlugIns[0].Name, "PHEV A");
  EXPECT_DOUBLE_EQ(r->PlugIns[0].ElectricSharePct, 60);
  EXPECT_EQ(r->Method, (std::vector<std::string>{"class_relative", "plugins_separate", "blends_excluded",
                                                 "min_population", "one_per_name"}));
  // The limit caps the plug-in list as well as the other two.
  auto one = db.RealWorldRecordsAt(1000, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Best.size(), 1u);
  EXPECT_EQ(one->PlugIns.size(), 1u);
}

TEST(RealWorldRecords, SevenGroupsGiveThreeEachAndLimitZeroIsTen) {
  RefFile seven("realworld.db", realworldSchema(Layout::Current));
  seven.sql(classes());
  groups(seven, 7);
  // With an odd count the half is rounded down: 7 / 2 = 3, so G3 in the middle is in neither list.
  auto r = seven.open<RealWorldDB>().RealWorldRecordsAt(1000, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Best.size(), 3u);
  EXPECT_EQ(r->Worst.size(), 3u);
  EXPECT_EQ(r->Best.back().Name, "G2");
  EXPECT_EQ(r->Worst.back().Name, "G4");

  RefFile many("realworld.db", realworldSchema(Layout::Current));
  many.sql(classes());
  // Half of 25 is 12, enough for the limit and not the half to decide the list length.
  groups(many, 25);
  auto db = many.open<RealWorldDB>();
  // A limit outside the accepted range falls back to ten. 51 is not cut to the nearest permitted
  // value, or the lists would hold 12.
  for (int limit : {0, 51}) {
    auto m = db.RealWorldRecordsAt(0, limit);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Best.size(), 10u) << limit;
    EXPECT_EQ(m->Worst.size(), 10u) << limit;
    EXPECT_EQ(m->Considered, 25);
  }
}

TEST(RealWorldRecords, OlderFileDropsNoGroupForSpreadAndNoClassesIsNotOk) {
  RefFile old("realworld.db", realworldSchema(Layout::Old));
  old.sql(classes()).sql(rwInsert({.name = "WIDE", .n = 2000, .offP25 = 1, .offP75 = 9}, Layout::Old));
  // An old file has no quartiles to judge, so the group still counts.
  auto r = old.open<RealWorldDB>().RealWorldRecordsAt(1000, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Considered, 1);

  RefFile none("realworld.db", realworldSchema(Layout::Current));
  // Groups without any class row have no baseline; the result is then absent altogether, not a
  // pair of empty lists.
  groups(none, 3);
  EXPECT_FALSE(none.open<RealWorldDB>().RealWorldRecordsAt(1000, 10));
  EXPECT_FALSE(RealWorldDB().RealWorldRecordsAt(1000, 10));
}

// A make owns a leading part of a model name if it holds at least nine tenths of the rows that
// start with it, and at least two rows do.
TEST(MakeIndex, LeadingMakeNeedsNinetyPercent) {
  testing::TGFile f;
  int code = 0;
  // The running number keeps the codes distinct over all calls, and the year defaults to 2015,
  // before the recent map's start.
  auto add = [&](const std::string& make, const std::string& model, int n, int64_t year = 2015) {
    for (int i = 0; i < n; ++i)
      f.add({.code = "1X" + std::to_string(code++), .make = make, .model = model, .year = year});
  };
  // Each row counts for all its leading word groups, so these nine support YARIS, YARIS CROSS and
  // the full name. The Daihatsu row touches YARIS alone and brings it to exactly 9 of 10.
  add("TOYOTA", "YARIS CROSS HYBRID", 9);
  add("DAIHATSU", "YARIS", 1);
  add("FORD", "PUMA", 8);
  add("PUMAWORKS", "PUMA", 2);
  add("SOLO", "UNIQUE", 1);
  add("ALFA", "TIE", 2);
  add("BETA", "TIE", 2);
  add("KIA", "EV9", 2, 2023);
  // Two rows, so that the vehicle kind and not the single-row rule is what keeps TRUCKY out.
  f.add({.code = "1X999", .make = "LKW", .model = "TRUCKY", .kind = "LASTWAGEN"});
  f.add({.code = "1X998", .make = "LKW", .model = "TRUCKY", .kind = "LASTWAGEN"});
  auto db = f.open();
  auto idx = ModelMakeIndex(db);
  ASSERT_TRUE(idx.all && idx.recent);
  EXPECT_EQ(idx.all->Lookup("YARIS").value_or(""), "TOYOTA") << "9 to 1";
  EXPECT_EQ(idx.all->Lookup("YARIS CROSS").value_or(""), "TOYOTA");
  EXPECT_EQ(idx.all->Lookup("YARIS CROSS HYBRID").value_or(""), "TOYOTA");
  EXPECT_FALSE(idx.all->Lookup("PUMA")) << "8 to 2";
  EXPECT_FALSE(idx.all->Lookup("UNIQUE")) << "a single row";
  EXPECT_FALSE(idx.all->Lookup("TIE"));
  EXPECT_FALSE(idx.all->Lookup("TRUCKY")) << "passenger cars only";
  EXPECT_EQ(idx.recent->Lookup("EV9").value_or(""), "KIA");
  EXPECT_FALSE(idx.recent->Lookup("YARIS")) << "first registered before 2018";
  // The same reader gets the same maps; another reader its own.
  EXPECT_EQ(ModelMakeIndex(db).all, idx.all);
  testing::TGFile other;
  other.add({.code = "1Y1", .make = "OPEL", .model = "CORSA"}).add({.code = "1Y2", .make = "OPEL", .model = "CORSA"});
  // The reader is a temporary and is gone after this statement, while the maps it gave stay
  // usable.
  auto second = ModelMakeIndex(other.open());
  EXPECT_NE(second.all, idx.all);
  EXPECT_EQ(second.all->Lookup("CORSA").value_or(""), "OPEL");
  EXPECT_FALSE(ModelMakeIndex(DB()).all);

  // The full name is in neither map, so trailing words are dropped until YARIS CROSS HYBRID is
  // found; the recent map has no Yaris and the full one answers. PUMA is undecided in both, which
  // leaves the company name to settle it.
  EXPECT_EQ(ResolveMake(idx.recent.get(), idx.all.get(), "yaris cross hybrid awd", {}), "Toyota");
  EXPECT_EQ(ResolveMake(idx.recent.get(), idx.all.get(), "PUMA", {"FORD WERKE GMBH"}), "Ford");
  EXPECT_EQ(ResolveMake(nullptr, nullptr, "X", {}), "");
}

TEST(MakeIndex, EntityNamesAndTitleCase) {
  struct Case {
    std::vector<std::string> names;
    const char* make;
  };
  // The first company name that yields a make wins, wherever in the name the make stands. Names
  // that cover several makes, such as FIAT CHRYSLER, or hold just legal forms yield nothing.
  for (const auto& c : {Case{{"TOYOTA MOTOR EUROPE NV SA", "MAZDA"}, "TOYOTA"}, Case{{"AUTOMOBILES PEUGEOT"}, "PEUGEOT"},
                        Case{{"STELLANTIS EUROPE"}, ""}, Case{{"FIAT CHRYSLER AUTOMOBILES"}, ""},
                        Case{{"JAGUAR LAND ROVER LIMITED"}, ""}, Case{{"GMBH AG"}, ""}, Case{{}, ""},
                        Case{{" mercedes-benz ag "}, "MERCEDES-BENZ"}}) {
    EXPECT_EQ(makeFromEntities(c.names), c.make) << (c.names.empty() ? "" : c.names.front());
  }
  // Each word is capitalised after a space or a hyphen. BMW, KIA, DS7 and the non-ASCII CITROËN
  // come through unchanged.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"TOYOTA", "Toyota"},
                                                                        {"MERCEDES-BENZ", "Mercedes-Benz"},
                                                                        {"LAND ROVER", "Land Rover"},
                                                                        {"BMW", "BMW"},
                                                                        {"KIA", "KIA"},
                                                                        {"CITROËN", "CITROËN"},
                                                                        {"DS7", "DS7"},
                                                                        {"", ""}})
    EXPECT_EQ(titleCase(in), out) << in;
  EXPECT_EQ(ResolveMake(nullptr, nullptr, "C3", {"AUTOMOBILES CITROEN"}), "Citroen");
  // −8.25 is exact in binary, so this is a true tie, and it is rounded away from zero.
  EXPECT_DOUBLE_EQ(round1(-8.25), -8.3);
  RealWorldRecord rec;
  rec.Ratio = 1.25;
  EXPECT_NEAR(rec.ExcessPct(), 25, 1e-9);
}

}  // namespace
}  // namespace movantra::tgdata
