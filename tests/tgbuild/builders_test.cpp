/*
 * Builds a type-approval database from small handmade sources and checks it with SQL.
 * BuildFriendly and BuildRohdaten read text tables, BuildGesamtliste a workbook; each takes its
 * source paths, the target file and a start time, and returns the number of rows or an error.
 * ModernFiles lays out one roster whose rows clash on purpose, and the tests on it depend on those
 * exact values. The last test opens the result with the server's reader, which holds the writer
 * and the reader to the same format.
 */
#include "tgbuild/builders.hpp"

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::query;
using testing::tsv;
using testing::value;
using testing::writeFile;
using testing::gesamtRow;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

// Rows of the car file list their values in this order. The leading numbers belong to the names
// and differ between files: the engine size is "27 Hubraum" here and "23 Hubraum" in the
// motorcycle file.
const std::vector<std::string> kAutoHeader = {
    "Typengenehmigungsnummer", "04 Marke", "04 Typ", "01 Fahrzeugart", "03 Fahrzeugklasse", "07 Karosserieform",
    "27 Hubraum", "28 Leistung kW", "52 Leergewicht von", "53 Garantiegewicht von", "57 gebremst mech",
    "37 Anzahl Plätze Total von", "26 Bauart Treibstoff", "Typengenehmigung erteilt", "06 Vorziffer",
    "09 EU-Gesamtgenehmigung"};

// The modern files of a small roster, in a folder.
struct ModernFiles {
  // Must stay the first member: members are initialized in the order of their declaration, and the
  // paths below call dir.file.
  TempDir dir;
  std::string automobile = dir.file("TG-Automobil.txt"), moto = dir.file("TG-Moto.txt"),
              trailer = dir.file("TG-Anhaenger.txt"), emissions = dir.file("emissionen.txt"),
              consumption = dir.file("verbrauch.txt"), out = dir.file("tgdata.db");

  ModernFiles() {
    // The code "1VC-123" is stored as 1VC123, "110,5" has a decimal comma, and the approval is
    // once a full date and once a bare year. The last row has no code and must not be counted.
    writeFile(automobile,
              tsv({kAutoHeader,
                   {"1VC-123", "VW", "Golf Variant 2.0", "Personenwagen", "M1", "Kombi", "1968", "110,5", "1400",
                    "1900", "1500", "5", "D", "2015-03-01", "wvwzzz1kz.ab", "e1*2007/46*0123*05"},
                   {"2BM1", "BMW", "X5", "Personenwagen", "M1", "", "2993", "210", "2100", "2800", "3500", "5", "D",
                    "2019", "WBA", ""},
                   {"", "NO", "CODE"}}));
    // The first row repeats a code of the car file. The car's data stays, but the EU number given
    // here is linked to the code as well.
    writeFile(moto, tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ", "01 Fahrzeugart", "23 Hubraum",
                          "24 Leistung kW", "44 Leergewicht von", "45 Garantiegewicht von", "48 gebremst mech",
                          "22 Bauart Treibstoff", "37 Anzahl Plätze Total von", "09 EU-Gesamtgenehmigung"},
                         {"1VC123", "VW", "FROM MOTO", "Motorrad", "125", "11", "150", "300", "0", "B", "2",
                          "e1*2007/46*0999"},
                         {"3HD1", "HARLEY", "FAT BOB", "Motorrad", "1868", "69", "300", "500", "0", "B", "2", ""}}));
    // Engine size and fuel are filled in on purpose: a trailer must come out with 0 and an empty
    // fuel despite them.
    writeFile(trailer, tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ", "01 Fahrzeugart", "38 Leergewicht von",
                             "39 Garantiegewicht von", "27 Hubraum", "26 Bauart Treibstoff"},
                            {"4TR1", "HUMBAUR", "HA 75", "Anhänger", "180", "750", "999", "B"}}));
    // Two rows share a code, and the first one counts: EURO6 stays and LATER is ignored.
    writeFile(emissions, tsv({{"TG-Code", "Emissionscode", "Fahrgeräusch", "Standgeräusch"},
                              {"1VC123", "EURO6", "68,5", "74"},
                              {"1VC123", "LATER", "1", "1"}}));
    writeFile(consumption,
              tsv({{"TG-Code", "Energieeffizienzkategorie", "ET_Verbrauch", "ET_Verbrauch_WLTP", "ZT_Verbrauch",
                    "ZT_Verbrauch_WLTP", "EL_Verbrauch", "EL_Verbrauch_WLTP", "ET_CO2", "ET_CO2_WLTP"},
                   // NEFZ only (rank 6.1), then WLTP (rank 7.0): the later row wins.
                   {"1VC123", "b ", "6,1", "", "", "", "", "", "142", ""},
                   {"1VC123", "c", "", "7,0", "", "", "", "165", "150", "160"},
                   // Equal ranks: the first stays.
                   {"2BM1", "A+", "", "8", "", "", "", "", "142", ""},
                   {"2BM1", "G", "", "8", "", "", "", "", "999", ""},
                   {"3HD1", "AB", "", "", "", "", "-5", "", "", ""}}));
  }
};

TEST(BuildFriendly, ModernFilesWithTheirCompanions) {
  ModernFiles f;
  auto n = BuildFriendly(f.automobile, f.moto, f.trailer, f.emissions, f.consumption, f.out, system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  // The four are 1VC123, 2BM1, 3HD1 and 4TR1. The motorcycle row with the repeated code and the
  // car row without a code add nothing.
  EXPECT_EQ(*n, 4);
  // Shows the cleaning of values: "wvwzzz1kz.ab" is cut at the dot and put in capitals, and the
  // year comes from "2015-03-01" as well as from "2019". The vehicle group follows the file a row
  // came from. Missing numbers are stored as 0 and missing texts as empty, not as null.
  EXPECT_EQ(query(f.out, "SELECT tg_code, make, model, vehicle_group, displacement_ccm, power_kw, kerb_weight_kg, "
                         "gross_weight_kg, trailer_load_kg, seats, fuel, first_year, vin_prefix, source_epoch "
                         "FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1VC123", "VW", "Golf Variant 2.0", "car", "1968", "110.5", "1400", "1900", "1500", "5", "D",
                   "2015", "WVWZZZ1KZ", "ab1995"},
                  {"2BM1", "BMW", "X5", "car", "2993", "210.0", "2100", "2800", "3500", "5", "D", "2019", "WBA",
                   "ab1995"},
                  {"3HD1", "HARLEY", "FAT BOB", "moto", "1868", "69.0", "300", "500", "0", "0", "B", "0", "",
                   "ab1995"},
                  {"4TR1", "HUMBAUR", "HA 75", "trailer", "0", "0.0", "180", "750", "0", "0", "", "0", "",
                   "ab1995"}}));
  // For 1VC123 the winning consumption row gives class C, 7.0 and the WLTP value 160 over the
  // older 150. Its electric figure 165 becomes 16.5, a tenth, to fit the unit of the column. "A+"
  // and "AB" are not accepted as classes and leave the field empty, and the negative -5 becomes 0.
  EXPECT_EQ(query(f.out, "SELECT tg_code, emission_code, noise_driveby_db, noise_stationary_db, co2_wltp, "
                         "efficiency_class, cons_wltp, cons_nefz, elec_kwh100_wltp, elec_kwh100_nefz "
                         "FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1VC123", "EURO6", "68.5", "74.0", "160", "C", "7.0", "0.0", "16.5", "0.0"},
                  {"2BM1", "", "0.0", "0.0", "142", "", "8.0", "0.0", "0.0", "0.0"},
                  {"3HD1", "", "0.0", "0.0", "0", "", "0.0", "0.0", "0.0", "0.0"},
                  {"4TR1", "", "0.0", "0.0", "0", "", "0.0", "0.0", "0.0", "0.0"}}));
  // Both files' links of the shared code.
  EXPECT_EQ(query(f.out, "SELECT eu_gen, tg_code FROM tg_eu ORDER BY rowid"),
            (Rows{{"e1*2007/46*0123*05", "1VC123"}, {"e1*2007/46*0999", "1VC123"}}));
  EXPECT_EQ(value(f.out, "SELECT v FROM meta WHERE k = 'source'"),
            "2200-Basisdaten_TG_ab_1995 (TG-Automobil+TG-Moto+TG-Anhaenger+emissionen+verbrauch)");
  // The key is made from the EU number and the model. From e1*2007/46*0123*05 the ending 05 and
  // the leading zero are dropped, leaving 123, and "Golf Variant 2.0" gives its first word in
  // capitals.
  EXPECT_EQ(value(f.out, "SELECT gen_key FROM tg_gen WHERE tg_code = '1VC123'"), "e:e1*2007/46*123|GOLF");

  // A CO2 from the NEFZ column when the WLTP one is empty.
  writeFile(f.consumption, tsv({{"TG-Code", "ET_CO2", "ET_CO2_WLTP"}, {"2BM1", "142", ""}}));
  // An empty path leaves that source out. The target already exists from the build above and is
  // built anew.
  ASSERT_TRUE(BuildFriendly(f.automobile, "", "", "", f.consumption, f.out, system_clock::now()));
  EXPECT_EQ(value(f.out, "SELECT co2_wltp FROM tg_specs WHERE tg_code = '2BM1'"), "142");
}

TEST(BuildFriendly, FilesAndErrors) {
  ModernFiles f;
  // A header without the code column writes nothing.
  writeFile(f.trailer, tsv({{"Nummer", "04 Marke"}, {"4TR1", "X"}}));
  auto n = BuildFriendly("", "", f.trailer, "", "", f.out, system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  // Zero rows is a success here, not an error, even though the file has a data row.
  EXPECT_EQ(*n, 0);
  struct Case {
    std::string automobile, moto, emissions, consumption, want;
  };
  // An empty path skips a source, but a path that is given must open. The car file is valid in
  // each case, so the failure comes from the other source, and the message has to name which one.
  for (const auto& c : {Case{f.automobile, f.dir.file("none.txt"), "", "", "read TG-Moto: open "},
                        Case{f.automobile, "", f.dir.file("none.txt"), "", "read emissionen: open "},
                        Case{f.automobile, "", "", f.dir.file("none.txt"), "read verbrauch: open "}}) {
    auto r = BuildFriendly(c.automobile, c.moto, "", c.emissions, c.consumption, f.out, system_clock::now());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
  }
}

TEST(BuildRohdaten, RawData) {
  TempDir dir;
  // Covers what the raw data does differently: the code "1 MB 190" contains blanks, the model may
  // have an addition in TYPZUSATZ, and the date is written with hyphens or as plain digits.
  writeFile(dir.file("TSBASIS.txt"),
            tsv({{"TS_CODE", "MARKE", "TYP", "TYPZUSATZ", "FZART", "KARCODE", "M_HUBR", "M_LEIST", "LGEWT", "GEWGT",
                  "ANHLM1", "PL_T", "EDBA1", "GEN_DAT"},
                 {"1 MB 190", "MERCEDES-BENZ", "190 E", "", "01", "0234", "1997", "90,0", "1200", "1700", "1500", "5",
                  "77,5", "1989-04-01"},
                 {"1MB191", "MERCEDES-BENZ", "190 E", "2.3-16", "01", "", "2299", "136", "1300", "1750", "0", "4",
                  "", "19880101"}}));
  auto n = BuildRohdaten(dir.file("TSBASIS.txt"), dir.file("tgdata.db"), system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2);
  // Blanks are taken out of the code, and "190 E" with the addition "2.3-16" becomes one model
  // name. Both rows have FZART 01 but only the one with KARCODE 0234 gets a vehicle group, so 01
  // alone does not decide it. Fuel and VIN prefix stay empty because the table has no columns for
  // them.
  EXPECT_EQ(query(dir.file("tgdata.db"), "SELECT tg_code, model, fahrzeugart, body, vehicle_group, power_kw, "
                                         "noise_stationary_db, first_year, source_epoch, fuel, vin_prefix "
                                         "FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1MB190", "190 E", "01", "0234", "rv", "90.0", "77.5", "1989", "1985-1995", "", ""},
                  {"1MB191", "190 E 2.3-16", "01", "", "", "136.0", "0.0", "1988", "1985-1995", "", ""}}));
  EXPECT_EQ(value(dir.file("tgdata.db"), "SELECT v FROM meta WHERE k = 'source'"),
            "2322-Rohdaten TSBASIS.txt (1985-1995)");
  auto missing = BuildRohdaten(dir.file("none.txt"), dir.file("tgdata.db"), system_clock::now());
  ASSERT_FALSE(missing);
  // The message starts with the source and the failed step, so the person running the build can
  // tell which input is meant.
  EXPECT_TRUE(missing.error().message.starts_with("read TSBASIS: open ")) << missing.error().message;
}

TEST(BuildGesamtliste, OverallList) {
  TempDir dir;
  testing::Workbook wb;
  wb.sheetNameXML = "TG nach Nummer - RT par numéro";
  // Two title rows come before the header, and the second even contains "Hubraum", so one known
  // name must not be enough to take a row for the header. In the real header "TG-Format" stands
  // before "TG Nummer" and must not be taken for the code column. The data rows cover a full
  // entry, one with gaps, a repeated code and a row without a code.
  wb.rows = gesamtRow(1, {"Neuzugänge und Gesamtliste"}) + gesamtRow(2, {"Stand 2025", "Hubraum"}) +
            gesamtRow(3, {"TG-Format", "TG Nummer", "Marke", "Typ; Variante/Version", "Marke und Typ", "Hubraum",
                          "Leistung kW", "Bestand in Verkehr", "Fahrzeugart", "Sitze von"}) +
            gesamtRow(4, {"2. Gen.", "1 ab 23", "OPEL", "KADETT E", "OPEL KADETT", "1598", "55", "120",
                          "Personenwagen", "5"}) +
            gesamtRow(5, {"", "9ZZ1", "FIAT", "", "FIAT 500", "499", "13", "", "Personenwagen"}) +
            gesamtRow(6, {"1. Gen.", "1AB23", "OPEL", "SECOND ROW", "", "1", "1", "999"}) +
            gesamtRow(7, {"", "", "NO CODE"});
  wb.write(dir.file("g.xlsx"));
  auto n = BuildGesamtliste(dir.file("g.xlsx"), dir.file("tgdata.db"), system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  // Rows 4 and 5 count. Row 6 repeats 1AB23 once blanks and case are evened out, and row 7 has no
  // code.
  EXPECT_EQ(*n, 2);
  const auto out = dir.file("tgdata.db");
  // "2. Gen." gives the epoch 1985-1995, and a row without a generation gets "gesamtliste". The
  // Fiat has no type of its own, so its model is taken from the combined column, "FIAT 500".
  EXPECT_EQ(query(out, "SELECT tg_code, make, model, displacement_ccm, power_kw, seats, source_epoch, first_year, "
                       "vehicle_group FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1AB23", "OPEL", "KADETT E", "1598", "55.0", "5", "1985-1995", "0", "car"},
                  {"9ZZ1", "FIAT", "FIAT 500", "499", "13.0", "0", "gesamtliste", "0", "car"}}));
  // The repeated code does not change the count of vehicles either: 120 stays and 999 is ignored.
  // An empty count is stored as 0, so each code still has a row.
  EXPECT_EQ(query(out, "SELECT tg_code, bestand FROM tg_bestand ORDER BY tg_code"), (Rows{{"1AB23", "120"}, {"9ZZ1", "0"}}));
  EXPECT_EQ(query(out, "SELECT k, v FROM meta WHERE k IN ('rows', 'bestand_rows', 'source') ORDER BY k"),
            (Rows{{"bestand_rows", "2"}, {"rows", "2"}, {"source", "2100 Neuzugaenge_und_Gesamtliste.xlsx (TG nach Nummer)"}}));
  // The list has no approval date, so the years are 0, but both codes still get a generation.
  EXPECT_EQ(query(out, "SELECT year_from, year_to FROM tg_generation"), (Rows{{"0", "0"}, {"0", "0"}}));

  // The number decides; the closing dot of the workbook's spelling is missing here.
  EXPECT_EQ(genToEpoch("3. Gen"), "ab1995");
  // Writes the same rows under another sheet name. The builder must not settle for whatever sheet
  // it finds, and the error names the one it wanted.
  wb.sheetNameXML = "Other";
  wb.write(dir.file("g.xlsx"));
  auto missing = BuildGesamtliste(dir.file("g.xlsx"), dir.file("tgdata.db"), system_clock::now());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "read Gesamtliste: sheet \"TG nach Nummer - RT par numéro\" not found");
}

// A workbook saved with inline strings builds its rows; one whose code
// column is named "TG-…" builds none, fails and leaves the previous file.
TEST(BuildGesamtliste, InlineStringsAndACodelessHeader) {
  TempDir dir;
  testing::Workbook wb;
  wb.sheetNameXML = "TG nach Nummer - RT par numéro";
  // Writes the same two data rows over the same workbook on each call. Only the header of the code
  // column and the way texts are stored change, so a different result must come from one of these.
  auto sheet = [&](const std::string& codeName, bool inlineStrings) {
    wb.rows = gesamtRow(1, {codeName, "Marke", "Marke und Typ", "Hubraum", "Bestand in Verkehr"}, inlineStrings) +
              gesamtRow(2, {"1 ab 23", "OPEL", "OPEL KADETT", "1598", "120"}, inlineStrings) +
              gesamtRow(3, {"9ZZ1", "FIAT", "FIAT 500", "499", "3"}, inlineStrings);
    wb.write(dir.file("g.xlsx"));
  };
  const auto out = dir.file("tgdata.db");
  sheet("TG Nummer", true);
  auto n = BuildGesamtliste(dir.file("g.xlsx"), out, system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(query(out, "SELECT tg_code, make, displacement_ccm FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1AB23", "OPEL", "1598"}, {"9ZZ1", "FIAT", "499"}}));

  // Must exist before the refused build runs, or its log record would be missed.
  movantra::testing::LogCapture logs;
  sheet("TG-Nummer", false);
  auto refused = BuildGesamtliste(dir.file("g.xlsx"), out, system_clock::now());
  ASSERT_FALSE(refused);
  // The message counts the data rows that were read, which tells a workbook with an unusable
  // header from an empty one, and it states the rule the header failed.
  EXPECT_EQ(refused.error().message,
            "read Gesamtliste: " + dir.file("g.xlsx") +
                ": 2 data row(s) but none with a type-approval code (the header has no code column: no cell begins "
                "with \"TG\" but not \"TG-\")");
  EXPECT_EQ(logs.records("tg-etl: no row with a type-approval code").size(), 1u);
  EXPECT_EQ(value(out, "SELECT COUNT(*) FROM tg_specs"), "2");  // the previous build stays

  // The code column is called "CODE" here instead of "TS_CODE", so this table has a row but no
  // usable code.
  writeFile(dir.file("TSBASIS.txt"), tsv({{"CODE", "MARKE", "TYP"}, {"1MB190", "MERCEDES-BENZ", "190 E"}}));
  auto raw = BuildRohdaten(dir.file("TSBASIS.txt"), out, system_clock::now());
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message.starts_with("read TSBASIS: ")) << raw.error().message;
  // The two rows are still those of the workbook with inline strings: a refused raw data build
  // leaves the target alone too.
  EXPECT_EQ(value(out, "SELECT COUNT(*) FROM tg_specs"), "2");
}

// The reader of the server opens what the builder wrote.
TEST(BuildFriendly, TheReaderOpensTheBuiltFile) {
  ModernFiles f;
  // A fixed time instead of the current one, 10:15 UTC on 1 March 2026. Whole minutes leave no
  // fraction of a second that the stored form could lose, so the reader must return exactly this
  // value.
  auto started = sys_days(year(2026) / March / 1) + hours(10) + minutes(15);
  ASSERT_TRUE(BuildFriendly(f.automobile, f.moto, f.trailer, f.emissions, f.consumption, f.out, started));
  auto db = tgdata::DB::Open(f.out);
  ASSERT_TRUE(db && db->Available());
  // The builder writes this number and the reader reports it, so a change of the schema version
  // has to be made here as well.
  EXPECT_EQ(db->meta().SchemaVersion, 8);
  EXPECT_EQ(db->meta().Rows, 4);
  EXPECT_EQ(db->meta().GeneratedAt, started);
  // Lower case and a blank are accepted in a lookup; the code is brought to its stored form,
  // 1VC123, first.
  auto spec = db->Lookup("1vc 123");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->Model, "Golf Variant 2.0");
  EXPECT_EQ(spec->VehicleGroup, "car");
  EXPECT_EQ(spec->EfficiencyClass, "C");
  // The source said 165; the conversion is done at build time and the reader returns the stored
  // 16.5.
  EXPECT_DOUBLE_EQ(spec->ElecKWh100WLTP, 16.5);
  auto gen = db->LookupGeneration("1VC123");
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->GenKey, "e:e1*2007/46*123|GOLF");
  // The kind goes with a key built from an EU number, the one starting with "e:".
  EXPECT_EQ(gen->Kind, "eu");
  auto variant = db->LookupVariant("1VC123");
  ASSERT_TRUE(variant);
  // The year comes from the approval date 2015-03-01. No other code of the roster shares this
  // variant, so it counts one.
  EXPECT_EQ(variant->YearFrom, 2015);
  EXPECT_EQ(variant->NCodes, 1);
  // One link comes from the car file and one from the motorcycle row with the same code, whose
  // other data was dropped.
  EXPECT_EQ(db->EUForTG("1VC123").size(), 2u);
  (void)db->Close();
}

}  // namespace
}  // namespace movantra::tgbuild
