/*
 * Checks how a spec sheet is put together from up to four sources: the approval, its TAS sheet, an
 * ECOC record and the generation. TAS fields lead to the rich layout with many sections, and
 * without them the approval alone gives a short one. The sheets are compared as text through
 * sections(), so the order of rows counts as much as their values. Separate tests cover the number
 * formats, the year and rarity methods of the finished sheet, and the lookup that supplies the TAS
 * fields.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "refs_fixture.hpp"
#include "tgdata/sheet.hpp"
#include "tgdata/tas.hpp"

namespace movantra::tgdata {
namespace {

using testing::RefFile;
using testing::kTASSchema;

// The approval shared by the sheet tests, which change single fields in their own copy.
Approval record() {
  Approval s;
  s.TGCode = "1VC123";
  s.Make = "VW";
  s.Model = "GOLF";
  s.VehicleClass = "M1";
  s.Body = "Limousine";
  s.SourceEpoch = "ab1995";
  s.DisplacementCcm = 1598;
  s.PowerKw = 66;
  s.KerbWeightKg = 1250;
  s.Fuel = "Benzin";
  s.EmissionCode = "EURO6";
  s.EfficiencyClass = "C";
  s.ConsWLTP = 6.5;
  // Zero stands for an unknown value: the lean sheet has no such row, and the rich one takes the
  // figure from the ECOC record.
  s.NoiseStationaryDB = 0;
  s.NoiseDrivebyDB = 68.5;
  s.VINPrefix = "WVWZZZ1KZ";
  s.Bestand = 40;
  s.BestandKnown = true;
  return s;
}

// The sections as JSON, one row a line.
std::string sections(const SpecSheet& s) {
  using nlohmann::json;
  // The line breaks are written by hand to fit the expected texts below, and the JSON library does
  // just the quoting of each string.
  std::string out = "[";
  for (size_t i = 0; i < s.Sections.size(); ++i) {
    const auto& sec = s.Sections[i];
    out += std::string(i ? "," : "") + "\n {\n  \"title\": " + json(sec.TitleKey).dump() + ",\n  \"rows\": [";
    for (size_t j = 0; j < sec.Rows.size(); ++j)
      out += std::string(j ? "," : "") + "\n   [" + json(sec.Rows[j].LabelKey).dump() + ", " +
             json(sec.Rows[j].Value).dump() + "]";
    out += "\n  ]\n }";
  }
  return out + "\n]";
}

TEST(BuildSheet, RichLayoutInOrder) {
  TASSheet tas;
  tas.Version = 7;
  tas.Definitive = "2024-05-01T10:00:00";
  // Values arrive as raw text in several spellings. 1598,0 is shown as 1598, 1'250 keeps its
  // apostrophe, and the blanks around the type survive. The width is missing, so the dimensions
  // join just the two values given.
  tas.Fields = {{"commercialName", "Golf 1.6 FSI"},
                {"type", " 1K "},
                {"dateOfApproval", "1998-03-12T00:00:00"},
                {"manufacturerOfTheEngine", "VW"},
                {"chFuelType", "B"},
                {"numberOfCylinders", "4"},
                {"engineCapacity", "1598,0"},
                {"maximumNetPower", "66"},
                {"maximumTorque", "155"},
                {"engineSpeedMaximumTorque", "4000"},
                {"exhaustEmissionTreatmentType", "K"},
                {"driveType", "V"},
                {"gearboxEmissions1.chGearboxType", "M5"},
                {"maximumSpeedMechanicGearboxFrom", "192"},
                {"chMassOfTheVehicleInRunningOrderMinimum", "1'250"},
                {"numberOfAxles", "2"},
                {"suspension", std::string(100, 'x')},
                {"steering", std::string(72, 'y')},
                {"lengthMinimum", "4204"},
                {"heightMinimum", "1485"},
                {"chNrOfDoors", "5"}};
  // The record's 6,1 takes precedence over the approval's 6.5. A CO2 value of 0 produces no row,
  // and the electric figure is divided by ten: 165 becomes 16.5 kWh/100 km.
  ECOCRecord eu;
  eu.EuroClass = "EURO 6 AP";
  eu.CO2WLTP = "0";
  eu.ConsWLTP = "6,1";
  eu.ElecCons = "165";
  eu.NoiseStationary = "72";
  auto approval = record();
  Generation gen{.GenKey = "e:golf", .Kind = "eu", .YearFrom = 1997, .YearTo = 2003, .Bestand = 900, .NCodes = 12};
  auto sheet = BuildSheet(&approval, &tas, &eu, &gen);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->Rich);
  EXPECT_EQ(sheet->Version, 7);
  EXPECT_EQ(sheet->GenKey, "e:golf");
  EXPECT_EQ(sheet->YearSpan(), "1997–2003");
  // The generation's 900 registrations win over the 40 of the single approval.
  EXPECT_EQ(sheet->RarityCount(), std::make_pair(int64_t(900), true));
  const std::string golden = R"J([
 {
  "title": "specsheet.identity",
  "rows": [
   ["specsheet.make", "VW"],
   ["specsheet.model", "Golf 1.6 FSI"],
   ["specsheet.type", " 1K "],
   ["specsheet.category", "M1"],
   ["specsheet.vin_pattern", "WVWZZZ1KZ"],
   ["specsheet.first_approval", "1998-03-12"]
  ]
 },
 {
  "title": "specsheet.engine",
  "rows": [
   ["specsheet.engine_make", "VW"],
   ["specsheet.fuel", "Benzin"],
   ["specsheet.cylinders", "4"],
   ["specsheet.displacement", "1598 cm³"],
   ["specsheet.power", "66 kW (90 PS)"],
   ["specsheet.torque", "155 Nm @ 4000"],
   ["specsheet.emission_treatment", "EMISSION_K"]
  ]
 },
 {
  "title": "specsheet.drivetrain",
  "rows": [
   ["specsheet.drive_type", "DRIVE_V"],
   ["specsheet.transmission", "GEARBOX_M5"],
   ["specsheet.top_speed", "192 km/h"]
  ]
 },
 {
  "title": "specsheet.masses",
  "rows": [
   ["specsheet.kerb_weight", "1'250 kg"]
  ]
 },
 {
  "title": "specsheet.chassis",
  "rows": [
   ["specsheet.axles_wheels", "2 /"],
   ["specsheet.suspension", "SUSPENSION"],
   ["specsheet.steering", "STEERING"]
  ]
 },
 {
  "title": "specsheet.dimensions",
  "rows": [
   ["specsheet.lwh", "4204 · 1485 mm"],
   ["specsheet.doors", "5"]
  ]
 },
 {
  "title": "specsheet.emissions",
  "rows": [
   ["specsheet.emission_code", "EURO6"],
   ["specsheet.efficiency_class", "C"],
   ["specsheet.euro_class", "EURO 6 AP"],
   ["specsheet.consumption", "6.1 l/100 km"],
   ["specsheet.elec_consumption", "16.5 kWh/100 km"],
   ["specsheet.noise_stationary", "72 dB(A)"],
   ["specsheet.noise_driveby", "68.5 dB(A)"]
  ]
 }
])J";
  // The expected text holds capital markers where a value comes from a decoder or from clipping.
  std::string want = golden;
  // Replaces the first occurrence. If a marker is no longer in the text, replace throws
  // std::out_of_range, so a stale marker cannot go unnoticed.
  auto put = [&](const std::string& marker, const std::string& value) {
    want.replace(want.find(marker), marker.size(), value);
  };
  // Taken from the decoders themselves: this test is about the place of the values, not their
  // wording.
  put("EMISSION_K", decodeEmissionControl("K"));
  put("DRIVE_V", decodeDrive("V"));
  put("GEARBOX_M5", decodeGearbox("M5"));
  // Long texts are cut to 72 characters including the ellipsis, so 100 become 71 and the mark,
  // while exactly 72 stay whole.
  put("SUSPENSION", std::string(71, 'x') + "…");
  put("STEERING", std::string(72, 'y'));
  EXPECT_EQ(sections(*sheet), want);
}

// Pages and prints group the measured figures; the plain sheet (the public
// API's) keeps them as they were.
TEST(BuildSheet, GroupedFiguresOnlyWhenAskedAndOnlyTheMeasuredOnes) {
  TASSheet tas;
  // The TAS figures win over the approval's: the sheet shows 1984 cm³ and 1400 kg, not 1598 and
  // 1250.
  tas.Fields = {{"type", "4204"},
                {"engineCapacity", "1984"},
                {"maximumTorque", "400"},
                {"engineSpeedMaximumTorque", "1750"},
                {"lengthMinimum", "4510"},
                {"widthMinimum", "1820"},
                {"chMassOfTheVehicleInRunningOrderMinimum", "1400"},
                {"maximumSpeedMechanicGearboxFrom", "250"}};
  auto approval = record();
  auto rowOf = [](const SpecSheet& sheet, std::string_view key) {
    for (const auto& sec : sheet.Sections)
      for (const auto& r : sec.Rows)
        if (r.LabelKey == key) return r.Value;
    // A visible marker tells a missing row from one with an empty value.
    return std::string("<none>");
  };
  auto plain = BuildSheet(&approval, &tas, nullptr, nullptr);
  auto grouped = BuildSheet(&approval, &tas, nullptr, nullptr, {.GroupThousands = true});
  // Both sheets are dereferenced below, so the test has to end here if either is absent.
  if (!plain || !grouped) FAIL() << "no sheet";
  struct Case {
    const char* key;
    std::string plain, grouped;
  } cases[] = {
      {"specsheet.displacement", "1984 cm³", "1'984 cm³"},
      {"specsheet.kerb_weight", "1400 kg", "1'400 kg"},
      {"specsheet.torque", "400 Nm @ 1750", "400 Nm @ 1'750"},
      {"specsheet.lwh", "4510 · 1820 mm", "4'510 · 1'820 mm"},
      {"specsheet.top_speed", "250 km/h", "250 km/h"},
      {"specsheet.type", "4204", "4204"},  // a name, not a measure
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowOf(*plain, c.key), c.plain) << c.key;
    EXPECT_EQ(rowOf(*grouped, c.key), c.grouped) << c.key;
  }
  // Only a run of at least four digits that stands alone is grouped. Digits inside a name,
  // decimals after a point and numbers already grouped stay as they are, so a second pass changes
  // nothing.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"1984 cm³", "1'984 cm³"},
                                                                                {"B4204T", "B4204T"},
                                                                                {"12.5000 l", "12.5000 l"},
                                                                                {"1'250 kg", "1'250 kg"},
                                                                                {"999 kg", "999 kg"},
                                                                                {"1234567", "1'234'567"},
                                                                                {"", ""}})
    EXPECT_EQ(groupStandaloneNumbers(in), out) << in;
}

TEST(BuildSheet, LeanLayout) {
  auto approval = record();
  // The sheet has a version and a date but no fields. It still passes both on, yet leaves the
  // layout lean.
  TASSheet empty;
  empty.Version = 3;
  empty.Definitive = "2020-01-01";
  auto sheet = BuildSheet(&approval, &empty, nullptr, nullptr);
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->Rich);
  EXPECT_EQ(sheet->Version, 3);
  EXPECT_EQ(sheet->Definitive, "2020-01-01");
  // With no generation the count falls back to the approval's own registrations, and the year span
  // is empty.
  EXPECT_EQ(sheet->RarityCount(), std::make_pair(int64_t(40), true));
  EXPECT_EQ(sheet->YearSpan(), "");
  EXPECT_EQ(sections(*sheet), R"J([
 {
  "title": "specsheet.key_facts",
  "rows": [
   ["specsheet.make", "VW"],
   ["specsheet.model", "GOLF"],
   ["specsheet.displacement", "1598 cm³"],
   ["specsheet.fuel", "Benzin"],
   ["specsheet.power", "66 kW (90 PS)"],
   ["specsheet.kerb_weight", "1250 kg"]
  ]
 },
 {
  "title": "specsheet.emissions",
  "rows": [
   ["specsheet.emission_code", "EURO6"],
   ["specsheet.efficiency_class", "C"],
   ["specsheet.consumption", "6.5 l/100 km"],
   ["specsheet.noise_driveby", "68.5 dB(A)"]
  ]
 }
])J");
  // With no source at all there is no sheet, not an empty one.
  EXPECT_FALSE(BuildSheet(nullptr, nullptr, nullptr, nullptr));
}

TEST(BuildSheet, FallbacksAndUnits) {
  auto approval = record();
  // Blank counts as missing: the class then comes from the TAS category code, and the blank
  // commercialName gives way to the approval's model.
  approval.VehicleClass = " ";
  // Without a WLTP figure the NEFZ one is shown, and natural gas changes the unit from litres to
  // kilograms.
  approval.ConsWLTP = 0;
  approval.ConsNEFZ = 7.4;
  approval.Fuel = "Erdgas (CNG)";
  TASSheet tas;
  tas.Fields = {{"commercialName", "  "}, {"vehicleCategoryCode", "M1G"}, {"maximumNetPower", "stark"}};
  auto sheet = BuildSheet(&approval, &tas, nullptr, nullptr);
  ASSERT_TRUE(sheet);
  // Reads sheet by reference, so after the reassignment below it searches the new sheet.
  auto value = [&](std::string_view key) -> std::string {
    for (const auto& s : sheet->Sections)
      for (const auto& r : s.Rows)
        if (r.LabelKey == key) return r.Value;
    return "<none>";
  };
  EXPECT_EQ(value("specsheet.model"), "GOLF");
  EXPECT_EQ(value("specsheet.category"), "M1G");
  // Text that is not a number is kept and merely gets the unit, without a PS figure.
  EXPECT_EQ(value("specsheet.power"), "stark kW");
  EXPECT_EQ(value("specsheet.consumption"), "7.4 kg/100 km");
  tas.Fields = {{"maximumNetPower", "0"}, {"numberOfAxles", "2"}, {"numberOfWheels", "4"}};
  sheet = BuildSheet(&approval, &tas, nullptr, nullptr);
  // A stated power of 0 removes the row; the approval's 66 kW does not step in.
  EXPECT_EQ(value("specsheet.power"), "<none>");
  EXPECT_EQ(value("specsheet.axles_wheels"), "2 / 4");
}

TEST(SheetFormat, Helpers) {
  // A decimal comma becomes a point and trailing zeros go, while grouping apostrophes are left
  // alone.
  EXPECT_EQ(num(" 1598,0 "), "1598");
  EXPECT_EQ(num("1'598"), "1'598");
  EXPECT_EQ(num("6.50"), "6.5");
  EXPECT_EQ(num(""), "");
  EXPECT_EQ(shortestDecimal(16), "16");
  EXPECT_EQ(shortestDecimal(0.1), "0.1");
  // Large values are written out in full, never with an exponent.
  EXPECT_EQ(shortestDecimal(1e21), "1000000000000000000000");
  // One PS is about 0.7355 kW, so 66 kW is 89.7, rounded to 90.
  EXPECT_EQ(kwPS(66), "66 kW (90 PS)");
  EXPECT_EQ(kwPS(0), "");
  // Runs of blanks shrink to one and the ends are trimmed before the length is measured. The
  // ellipsis counts towards the limit, so a limit of 4 leaves three letters.
  EXPECT_EQ(clip("  a  b ", 72), "a b");
  EXPECT_EQ(clip("äöüäöü", 4), "äöü…") << "code points, not bytes";
  EXPECT_EQ(clip("abc   defgh", 5), "abc…") << "trimmed before the ellipsis";
  EXPECT_EQ(groupApostrophe(1234567), "1'234'567");
  EXPECT_EQ(groupApostrophe(999), "999");
  // The sign is not counted as a digit when the groups are formed.
  EXPECT_EQ(groupApostrophe(-1234), "-1'234");
  EXPECT_EQ(groupApostrophe(0), "0");
}

TEST(SheetMethods, YearSpanAndRarity) {
  SpecSheet s;
  s.GenYearFrom = 1968;
  // Equal years, or a start without an end, give a single year; an end without a start gives
  // nothing.
  s.GenYearTo = 1968;
  EXPECT_EQ(s.YearSpan(), "1968");
  s.GenYearTo = 0;
  EXPECT_EQ(s.YearSpan(), "1968");
  s.GenYearFrom = 0;
  s.GenYearTo = 1975;
  EXPECT_EQ(s.YearSpan(), "");
  EXPECT_EQ(s.RarityCount(), std::make_pair(int64_t(0), false));
  EXPECT_EQ(s.RarityMark(), 0);
  // Up to 25 registrations give mark 1 and 26 give none, and category N1 gets none even with 10.
  s.Rarity = RaritySignals{.RegsTotal = 10};
  s.Category = "N1";
  EXPECT_EQ(s.RarityMark(), 0);
  s.Category = "M1";
  EXPECT_EQ(s.RarityMark(), 1);
  s.Rarity->RegsTotal = 25;
  EXPECT_EQ(s.RarityMark(), 1);
  s.Rarity->RegsTotal = 26;
  EXPECT_EQ(s.RarityMark(), 0);
  EXPECT_EQ(s.ProducedGrouped(), "");
  // A known production figure gives mark 2 here, although 26 registrations alone earn nothing.
  s.Rarity->Produced = 6800000;
  EXPECT_EQ(s.RarityMark(), 2);
  EXPECT_EQ(s.ProducedGrouped(), "6'800'000");
}

TEST(LookupSheet, CodesAndJSON) {
  // The rows cover the ways a spec can be stored: an object of strings, empty text, a number as
  // value, an array, broken JSON and a NULL date.
  RefFile f("tas.db", kTASSchema);
  f.sql("INSERT INTO tas_spec VALUES ('1AB234', 3, '2024-01-01', '{\"engineType\":\"EA111\"}');\n")
      .sql("INSERT INTO tas_spec VALUES ('1KC123', NULL, '', '');\n")
      .sql("INSERT INTO tas_spec VALUES ('1NUM1', 1, '', '{\"seats\":5}');\n")
      .sql("INSERT INTO tas_spec VALUES ('1ARR1', 1, '', '[\"a\"]');\n")
      .sql("INSERT INTO tas_spec VALUES ('1BAD1', 1, '', '{');\n")
      .sql("INSERT INTO tas_spec VALUES ('1NUL1', 1, NULL, '{}');\n")
      .sql("INSERT INTO tas_spec VALUES ('X', 1, '', '{}');\n")
      .sql("INSERT INTO tas_spec VALUES ('1KC12', 1, '', '{}');\n");
  auto db = f.open<TASDB>();
  // The code is trimmed and raised to capitals before the lookup.
  auto a = db.LookupSheet(" 1ab234 ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->TGCode, "1AB234");
  EXPECT_EQ(a->Version, 3);
  EXPECT_EQ(a->Fields.at("engineType"), "EA111");
  // An unknown code is tried again without its last letter, so 1KC123A finds 1KC123. The NULL
  // version reads as 0, and the empty spec text gives a sheet without fields.
  auto k = db.LookupSheet("1KC123A");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->TGCode, "1KC123");
  EXPECT_EQ(k->Version, 0);
  EXPECT_TRUE(k->Fields.empty());
  EXPECT_FALSE(db.LookupSheet("1KC123" "4")) << "a trailing digit is never dropped";
  EXPECT_TRUE(db.LookupSheet("XA")) << "XA without its letter is X";
  EXPECT_FALSE(db.LookupSheet("Y")) << "a single letter is not retried";
  // A spec that is not an object of strings, or a row with a NULL date, counts as no sheet. The
  // same goes for codes with no letter or digit in them.
  for (auto code : {"1NUM1", "1ARR1", "1BAD1", "1NUL1", "", "--"}) EXPECT_FALSE(db.LookupSheet(code)) << code;
  EXPECT_FALSE(TASDB().LookupSheet("1AB234"));
}

}  // namespace
}  // namespace movantra::tgdata
