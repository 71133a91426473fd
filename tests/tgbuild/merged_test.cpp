/*
 * Checks the merge of the sources of several epochs into one file, where a code found in more than
 * one source takes its row from the first. Epochs writes a small set of overlapping sources into a
 * temporary folder and keeps their paths in src; a test may change them before it calls
 * BuildMerged and reads the result with query or value. Other tests cover builds with nothing to
 * do, builds that fail midway, and the TAS parsing functions called directly.
 */
#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/builders.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::csv;
using testing::gesamtRow;
using testing::query;
using testing::tsv;
using testing::value;
using testing::writeFile;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

// A fixed time in UTC, so that generated_at in the meta table can be compared exactly.
const sys_seconds kMergedBuilt = sys_days{2026y / 3 / 1} + 10h + 15min;

// Rows are matched to these names by position and may stop early, as the four cells of 1VC123 do.
// There are two pairs of weight columns: 4TA1 fills the first and 5AN1 the last, and both must end
// up in the same kerb and gross weight.
const std::vector<std::string> kTASHeader = {
    "chTypeApprovalNumber", "makeName", "commercialName", "chVehicleType", "vehicleCategoryCode",
    "chVehicleBodyFormCode", "chFuelType", "chVinPrefix", "dateOfApproval", "engineCapacity", "maximumNetPower",
    "chMassOfTheVehicleInRunningOrderMinimum", "technicallyPermissibleMaximumLadenMassMinimum",
    "chTechPermTowMassBrakedTrailMech", "chNrOfSeatingPositionsMinimum", "chEmptyWeightMinimum",
    "techPermMaxLadenMassMin"};

// Consumption, electricity and CO2 each have a WLTP column followed by its counterpart without the
// suffix, the NEFZ value. A cell in the wrong one of the two changes which entry wins.
const std::vector<std::string> kEmissionHeader = {
    "chTypeApprovalNumber", "exhaustEmissionLevelCodeShort", "soundLevelDriveBy", "soundLevelStationary",
    "primaryFuelConsumptionWltp", "primaryFuelConsumption", "secondaryFuelConsumptionWltp",
    "secondaryFuelConsumption", "electricEnergyConsumptionWltp", "electricEnergyConsumption",
    "primaryEmissionCo2Wltp", "primaryEmissionCo2"};

// One folder with a file of every epoch. The code 1VC123 is in the modern
// file, TSBASIS, the overall list and TAS; 2TS1 in TSBASIS and the list;
// 3GL1 only in the list; 4TA1 and 5AN1 only in TAS.
struct Epochs {
  // The paths in src point into this folder, so the object has to stay alive for as long as a
  // build reads them.
  TempDir dir;
  MergedSources src;

  Epochs() {
    src.TGAutomobil = dir.file("TG-Automobil.txt");
    writeFile(src.TGAutomobil, tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ", "01 Fahrzeugart",
                                     "Typengenehmigung erteilt", "09 EU-Gesamtgenehmigung"},
                                    {"1VC123", "VW", "GOLF 2.0", "Personenwagen", "2015-03-01", "e1*2007/46*0123*05"}}));
    // The 80 for 1VC123 must not reach the result: a later epoch does not fill gaps in a row that
    // an earlier one has won, so its stationary noise stays 0.0. The 77,5 of 2TS1 is read with a
    // decimal comma.
    src.TSBASIS = dir.file("TSBASIS.txt");
    writeFile(src.TSBASIS, tsv({{"TS_CODE", "MARKE", "TYP", "FZART", "GEN_DAT", "EDBA1"},
                                {"1VC123", "VW", "FROM TSBASIS", "01", "1990-01-01", "80"},
                                {"2TS1", "OPEL", "KADETT", "01", "1989-04-01", "77,5"}}));
    src.Gesamtliste = dir.file("Neuzugaenge_und_Gesamtliste.xlsx");
    writeGesamtliste(src.Gesamtliste, "3GL1");
    // The 4TA1 row is written untidily on purpose of the test: 4ta-1 has to become 4TA1 to meet
    // its emission entries, 5yj3e7eb.x is stored as 5YJ3E7EB, and 208,5 as 208.5. The file also
    // starts with a byte order mark, which must not hide the first column's name.
    src.TASAutomobil = dir.file("TAS_Automobil.csv");
    writeFile(src.TASAutomobil,
              csv({kTASHeader,
                   {"1VC123", "VW", "FROM TAS", "010"},
                   {"4ta-1", "TESLA", "MODEL 3", "010", "M1", "", "E", "5yj3e7eb.x", "2019-02-01", "", "208,5",
                    "1850", "2300", "1000", "5"}},
                  true));
    // The kind 10 decodes to PERSONENWAGEN, yet the group is expected to be trailer, so the kind
    // alone does not decide the group. The date is a bare year.
    src.TASAnhaenger = dir.file("TAS_Anhaenger.csv");
    writeFile(src.TASAnhaenger,
              csv({kTASHeader, {"5AN1", "HUMBAUR", "HA 75", "10", "O1", "", "", "", "2020", "", "", "", "", "", "",
                                "180", "750"}}));
    // For 4TA1 the first row wins with 150 against 140, stored as 15.0 kWh/100 km; its WLTP CO2 of
    // 0 counts as not given, so 128 is taken. The 1VC123 entry goes unused, as that code's row
    // does not come from TAS.
    src.TASEmission = dir.file("TAS_Emission.csv");
    writeFile(src.TASEmission,
              csv({kEmissionHeader,
                   {"4TA1", "A1", "68,5", "70", "", "", "", "", "150", "", "0", "128"},
                   {"4TA1", "LATER", "1", "1", "", "", "", "", "140", "", "", ""},
                   {"1VC123", "TASCODE", "1", "1", "5", "", "", "", "", "", "99", ""}}));
  }

  void writeGesamtliste(const std::string& path, const std::string& listOnly) {
    testing::Workbook wb;
    // The workbook lists another sheet first, and that sheet has no part in the package, so the
    // reader has to find this one by name and not by position.
    wb.sheetNameXML = "TG nach Nummer - RT par numéro";
    // All cells are text, so the counts 42, 7 and 3 have to be parsed from strings.
    wb.rows = gesamtRow(1, {"TG-Format", "TG Nummer", "Marke", "Marke und Typ", "Hubraum", "Bestand in Verkehr",
                            "Fahrzeugart"}) +
              gesamtRow(2, {"3. Gen.", "1VC123", "VW", "VW GOLF LIST", "1968", "42", "Personenwagen"}) +
              gesamtRow(3, {"2. Gen.", "2TS1", "OPEL", "OPEL KADETT LIST", "1598", "7", "Personenwagen"}) +
              gesamtRow(4, {"1. Gen.", listOnly, "FIAT", "FIAT 500", "499", "3", "Personenwagen"});
    wb.write(path);
  }
};

TEST(BuildMerged, TheFirstEpochOfACodeWins) {
  Epochs e;
  const auto out = e.dir.file("tgdata.db");
  auto n = BuildMerged(out, kMergedBuilt, e.src);
  ASSERT_TRUE(n) << n.error().message;
  // The sources hold nine rows, 1 + 2 + 3 + 2 + 1, but only five different codes; 1VC123 alone
  // stands in four of them.
  EXPECT_EQ(*n, 5);
  EXPECT_EQ(query(out, "SELECT tg_code, source_epoch, model, first_year, fahrzeugart, vehicle_group, noise_stationary_db "
                       "FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1VC123", "ab1995", "GOLF 2.0", "2015", "Personenwagen", "car", "0.0"},
                  {"2TS1", "1985-1995", "KADETT", "1989", "01", "", "77.5"},
                  {"3GL1", "bis1985", "FIAT 500", "0", "Personenwagen", "car", "0.0"},
                  {"4TA1", "tas", "MODEL 3", "2019", "PERSONENWAGEN", "car", "70.0"},
                  {"5AN1", "tas", "HA 75", "2020", "PERSONENWAGEN", "trailer", "0.0"}}));
  // The registered counts come from the list whichever epoch won.
  EXPECT_EQ(query(out, "SELECT tg_code, bestand FROM tg_bestand ORDER BY tg_code"),
            (Rows{{"1VC123", "42"}, {"2TS1", "7"}, {"3GL1", "3"}}));
  EXPECT_EQ(query(out, "SELECT eu_gen, tg_code FROM tg_eu"), (Rows{{"e1*2007/46*0123*05", "1VC123"}}));
  // The source text is the same whichever files are given: it names motorcycles and trailers
  // although src has no modern file for either.
  EXPECT_EQ(query(out, "SELECT k, v FROM meta ORDER BY k"),
            (Rows{{"bestand_rows", "3"},
                  {"generated_at", "2026-03-01T10:15:00Z"},
                  {"rows", "5"},
                  {"schema_version", "8"},
                  {"source", "merged (2200 friendly auto+moto+anhaenger + 2322 TSBASIS + 2100 Gesamtliste + 4300 TAS)"}}));
  // The TAS row: its layout's columns and the emission file's entries.
  EXPECT_EQ(query(out, "SELECT vehicle_class, fuel, vin_prefix, power_kw, kerb_weight_kg, gross_weight_kg, "
                       "trailer_load_kg, seats, emission_code, noise_driveby_db, co2_wltp, elec_kwh100_wltp "
                       "FROM tg_specs WHERE tg_code = '4TA1'"),
            (Rows{{"M1", "E", "5YJ3E7EB", "208.5", "1850", "2300", "1000", "5", "A1", "68.5", "128", "15.0"}}));
  EXPECT_EQ(query(out, "SELECT kerb_weight_kg, gross_weight_kg FROM tg_specs WHERE tg_code = '5AN1'"),
            (Rows{{"180", "750"}}));
  // Only the modern code has an EU generation.
  EXPECT_EQ(query(out, "SELECT tg_code, substr(gen_key, 1, 2) FROM tg_gen ORDER BY tg_code"),
            (Rows{{"1VC123", "e:"}, {"2TS1", "m:"}, {"3GL1", "m:"}, {"4TA1", "m:"}, {"5AN1", "m:"}}));
}

// With no main source the build still succeeds and leaves a complete but empty file. The companion
// paths name files that were never written, so success also shows that they are not opened without
// the main file they belong to.
TEST(BuildMerged, SourcesThatStartNoStep) {
  struct Case {
    std::string name;
    MergedSources src;
  };
  Epochs e;
  MergedSources companions;
  companions.Emissionen = e.dir.file("emissionen.txt");
  companions.Verbrauch = e.dir.file("verbrauch.txt");
  MergedSources emissionOnly;
  emissionOnly.TASEmission = e.src.TASEmission;
  for (const auto& c : std::vector<Case>{{"none", {}}, {"companions only", companions}, {"TAS emission only", emissionOnly}}) {
    SCOPED_TRACE(c.name);
    // Each case builds to the same path, so the later ones also replace an existing file.
    const auto out = e.dir.file("empty.db");
    auto n = BuildMerged(out, kMergedBuilt, c.src);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(query(out, "SELECT k, v FROM meta WHERE k IN ('rows', 'bestand_rows') ORDER BY k"),
              (Rows{{"bestand_rows", "0"}, {"rows", "0"}}));
    // The eight are tg_specs, tg_eu, tg_bestand, tg_gen, tg_generation, tg_variant, tg_variant_map
    // and meta; they exist even without rows.
    EXPECT_EQ(value(out, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "8");
  }
}

// Each case damages a fresh set of sources and expects the error of the first step that fails,
// named by its prefix. In the second case three TAS files are bad, but the car file is read first
// and its message is the one returned.
TEST(BuildMerged, TheFirstFailingStepDecides) {
  struct Case {
    std::string name;
    std::function<void(Epochs&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"overall list broken",
       [](Epochs& e) { writeFile(e.src.Gesamtliste, "not a workbook"); }, "read Gesamtliste: "},
      {"TAS header renamed, later files unread",
       [](Epochs& e) {
         writeFile(e.src.TASAutomobil, csv({{"TGNummer", "makeName"}, {"4TA1", "TESLA"}}));
         e.src.TASMotorrad = e.dir.file("missing.csv");
         writeFile(e.src.TASAnhaenger, "");
       },
       "read TAS_Automobil: no chTypeApprovalNumber values (header renamed?)"},
      {"motorcycle file missing",
       [](Epochs& e) { e.src.TASMotorrad = e.dir.file("missing.csv"); }, "read TAS_Motorrad: open "},
      {"emission header renamed",
       [](Epochs& e) { writeFile(e.src.TASEmission, csv({{"code"}, {"4TA1"}})); },
       "read TAS_Emission: no chTypeApprovalNumber values (header renamed?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Epochs e;
    c.change(e);
    const auto out = e.dir.file("tgdata.db");
    // Any bytes will do, as they are only compared afterwards: a failed build must leave the file
    // at the target path as it was.
    writeFile(out, "previous");
    auto n = BuildMerged(out, kMergedBuilt, e.src);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().message.starts_with(c.want)) << n.error().message;
    EXPECT_EQ(testing::readFile(out), "previous");
  }
}

// Entries of one code are ranked by a total, the WLTP sum if above 0 and otherwise the NEFZ sum,
// and a later entry replaces the stored one only with a larger total.
TEST(ParseTAS, EnergyEntriesAndVehicleKinds) {
  TempDir dir;
  writeFile(dir.file("e.csv"),
            csv({kEmissionHeader,
                 // NEFZ only: ranked by the NEFZ sum 6.
                 {"1AA", "E1", "70", "71", "", "6", "", "", "", "", "", "140"},
                 // A WLTP sum above 0 ranks alone: 5 loses to the stored 6, whatever its NEFZ 9.
                 {"1AA", "E2", "", "", "5", "9", "", "", "", "", "120", ""},
                 // Equal totals keep the first.
                 {"2BB", "F1", "", "", "7", "", "", "", "", "", "100", ""},
                 {"2BB", "F2", "", "", "7", "", "", "", "", "", "200", ""},
                 // A larger WLTP total wins; electricity as kWh/100 km.
                 {"3CC", "G1", "", "", "", "", "", "", "100", "", "", ""},
                 {"3CC", "G2", "", "", "", "", "", "", "150", "-5", "0", "90"},
                 {"", "NOCODE"}}));
  auto maps = parseTASEnergy(dir.file("e.csv"));
  ASSERT_TRUE(maps) << maps.error().message;
  struct Want {
    std::string code, emission;
    double consWLTP, consNEFZ, elecWLTP, elecNEFZ;
    int64_t co2;
  };
  // The emission code comes from the first entry even where a later one wins the energy values:
  // 3CC keeps G1 but takes 150 / 10 = 15 from G2. There the -5 is read as 0, and the CO2 falls
  // back from 0 to 90.
  for (const auto& w : std::vector<Want>{{"1AA", "E1", 0, 6, 0, 0, 140},
                                         {"2BB", "F1", 7, 0, 0, 0, 100},
                                         {"3CC", "G1", 0, 0, 15, 0, 90}}) {
    SCOPED_TRACE(w.code);
    EXPECT_EQ(maps->emissions.at(w.code).code, w.emission);
    const auto& v = maps->energy.at(w.code);
    EXPECT_EQ(v.energy.consWLTP, w.consWLTP);
    EXPECT_EQ(v.energy.consNEFZ, w.consNEFZ);
    EXPECT_EQ(v.energy.elecWLTP, w.elecWLTP);
    EXPECT_EQ(v.energy.elecNEFZ, w.elecNEFZ);
    EXPECT_EQ(v.co2, w.co2);
  }
  EXPECT_EQ(maps->emissions.at("1AA").driveby, 70);
  // The row without a code is skipped, which leaves 1AA, 2BB and 3CC.
  EXPECT_EQ(maps->emissions.size(), 3u);

  // An empty path means no emission file and gives empty maps, not an error.
  auto none = parseTASEnergy("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->emissions.empty() && none->energy.empty());

  // Blanks and a leading zero do not matter, so 010 and 10 are the same kind. A number not in the
  // list, or text that is no number, comes back as written; 000 keeps its zeros.
  const std::pair<std::string, std::string> kinds[] = {
      {"010", "PERSONENWAGEN"}, {"10", "PERSONENWAGEN"}, {" 93 ", "WOHNANHAENGER"}, {"13", "SCHWERER MOTORWAGEN"},
      {"22", "SCHWERER MOTORWAGEN"}, {"99", "99"}, {"000", "000"}, {"", ""}, {"abc", "abc"}};
  for (const auto& [in, want] : kinds) EXPECT_EQ(decodeTASArt(in), want) << in;
}

}  // namespace
}  // namespace movantra::tgbuild
