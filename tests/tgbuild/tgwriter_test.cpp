#include "tgbuild/tgwriter.hpp"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/builders.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::query;
using testing::value;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

// 23:30 on 31 December 2025 at UTC+1.
system_clock::time_point newYearsEveAtUTCPlus1() {
  return sys_days(year(2025) / December / 31) + hours(23) + minutes(30) - hours(1) + milliseconds(250);
}

std::vector<std::string> fileNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SpecDB, EmptyBuildHasTheWholeSchemaAndItsMeta) {
  TempDir dir;
  const std::string out = dir.file("tgdata.db");
  auto db = openSpecDB(out);
  ASSERT_TRUE(db) << db.error().message;
  auto n = db->finalize("test source", newYearsEveAtUTCPlus1());
  db->close();
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 0);

  Rows columns = query(out, "SELECT name, type FROM pragma_table_info('tg_specs') ORDER BY cid");
  Rows want = {{"tg_code", "TEXT"},          {"make", "TEXT"},
               {"model", "TEXT"},            {"fahrzeugart", "TEXT"},
               {"vehicle_class", "TEXT"},    {"vehicle_group", "TEXT"},
               {"body", "TEXT"},             {"displacement_ccm", "INTEGER"},
               {"power_kw", "REAL"},         {"kerb_weight_kg", "INTEGER"},
               {"gross_weight_kg", "INTEGER"}, {"trailer_load_kg", "INTEGER"},
               {"seats", "INTEGER"},         {"fuel", "TEXT"},
               {"emission_code", "TEXT"},    {"noise_driveby_db", "REAL"},
               {"noise_stationary_db", "REAL"}, {"co2_wltp", "INTEGER"},
               {"first_year", "INTEGER"},    {"vin_prefix", "TEXT"},
               {"source_epoch", "TEXT"},     {"efficiency_class", "TEXT"},
               {"cons_wltp", "REAL"},        {"cons_nefz", "REAL"},
               {"cons2_wltp", "REAL"},       {"cons2_nefz", "REAL"},
               {"elec_kwh100_wltp", "REAL"}, {"elec_kwh100_nefz", "REAL"}};
  EXPECT_EQ(columns, want);
  EXPECT_EQ(query(out, "SELECT name FROM pragma_table_info('tg_generation') ORDER BY cid"),
            (Rows{{"gen_key"}, {"kind"}, {"year_from"}, {"year_to"}, {"bestand_sum"}, {"n_codes"}}));
  EXPECT_EQ(query(out, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{{"meta"}, {"tg_bestand"}, {"tg_eu"}, {"tg_gen"}, {"tg_generation"}, {"tg_specs"}, {"tg_variant"},
                  {"tg_variant_map"}}));
  EXPECT_EQ(query(out, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                       "ORDER BY name"),
            (Rows{{"ix_tg_bestand", "tg_bestand"},
                  {"ix_tg_eu", "tg_eu"},
                  {"ix_tg_eu_code", "tg_eu"},
                  {"ix_tg_gen_key", "tg_gen"},
                  {"ix_tg_group", "tg_specs"},
                  {"ix_tg_make", "tg_specs"},
                  {"ix_tg_var_key", "tg_variant_map"},
                  {"ix_tg_vinpfx", "tg_specs"}}));
  EXPECT_EQ(query(out, "SELECT k, v FROM meta ORDER BY rowid"), (Rows{{"schema_version", "8"},
                                                                      {"generated_at", "2025-12-31T22:30:00Z"},
                                                                      {"source", "test source"},
                                                                      {"rows", "0"},
                                                                      {"bestand_rows", "0"}}));
  EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"tgdata.db"});
}

TEST(SpecDB, RowsLinksCountsAndGroups) {
  TempDir dir;
  const std::string out = dir.file("tgdata.db");
  auto db = openSpecDB(out);
  ASSERT_TRUE(db) << db.error().message;
  auto add = [&](TgSpecRow r) { ASSERT_TRUE(db->add(r)); };
  add({.TGCode = "1A", .Make = "VW", .Model = "GOLF", .Fahrzeugart = "Personenwagen", .Body = "Limousine"});
  add({.TGCode = "1A", .Make = "OTHER", .Model = "LATER"});
  add({.TGCode = "", .Make = "NONE"});
  add({.TGCode = "2B", .Fahrzeugart = "Leichter Motorwagen (Wohnmobil)", .Body = "Kastenwagen"});
  add({.TGCode = "3C", .Fahrzeugart = "Personenwagen", .VehicleGroup = "truck"});
  add({.TGCode = "4D", .Fahrzeugart = "Fahrzeug", .Body = "0234"});
  add({.TGCode = "5E", .PowerKw = std::numeric_limits<double>::quiet_NaN(),
       .NoiseDrivebyDB = std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(db->addEU(" e1*2001/116*0375*07 ", "1A"));
  ASSERT_TRUE(db->addEU("e1*2001/116*0375*07", "1A"));
  ASSERT_TRUE(db->addEU("   ", "2B"));
  ASSERT_TRUE(db->addBestand("1A", 0));
  ASSERT_TRUE(db->addBestand("1A", 99));
  ASSERT_TRUE(db->addBestand("", 5));
  ASSERT_TRUE(db->addBestand("2B", 12));
  auto n = db->finalize("s", system_clock::now());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 5);

  EXPECT_EQ(query(out, "SELECT tg_code, make, model, vehicle_group, body FROM tg_specs ORDER BY tg_code"),
            (Rows{{"1A", "VW", "GOLF", "car", "Limousine"},
                  {"2B", "", "", "rv", "Kastenwagen"},
                  {"3C", "", "", "truck", ""},
                  {"4D", "", "", "rv", "0234"},
                  {"5E", "", "", "", ""}}));
  EXPECT_EQ(query(out, "SELECT eu_gen, tg_code FROM tg_eu"),
            (Rows{{"e1*2001/116*0375*07", "1A"}, {"e1*2001/116*0375*07", "1A"}}));
  EXPECT_EQ(query(out, "SELECT tg_code, bestand FROM tg_bestand ORDER BY tg_code"), (Rows{{"1A", "0"}, {"2B", "12"}}));
  EXPECT_EQ(query(out, "SELECT k, v FROM meta WHERE k IN ('rows', 'bestand_rows') ORDER BY k"),
            (Rows{{"bestand_rows", "2"}, {"rows", "5"}}));
  // Not-a-number is stored as 0, never as NULL; infinity is a number.
  EXPECT_EQ(query(out, "SELECT typeof(power_kw), power_kw, noise_driveby_db > 1e308 FROM tg_specs WHERE tg_code = '5E'"),
            (Rows{{"real", "0.0", "1"}}));
  EXPECT_EQ(value(out, "SELECT count(*) FROM tg_specs WHERE make IS NULL OR fuel IS NULL OR vin_prefix IS NULL OR "
                       "efficiency_class IS NULL OR vehicle_group IS NULL"),
            "0");
}

TEST(SpecDB, FailedBuildLeavesThePreviousFileUntouched) {
  TempDir dir;
  const std::string out = dir.file("tgdata.db");
  testing::writeFile(dir.file("TG-Automobil.txt"),
                     testing::tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ"}, {"1A", "VW", "GOLF"}}));
  auto first = BuildFriendly(dir.file("TG-Automobil.txt"), "", "", "", "", out, system_clock::now());
  ASSERT_TRUE(first) << first.error().message;
  const std::string before = testing::readFile(out);

  // The automobile rows are written, then the motorcycle file is missing.
  testing::writeFile(dir.file("TG-Automobil.txt"),
                     testing::tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ"}, {"9Z", "NEW", "ROW"}}));
  auto failed = BuildFriendly(dir.file("TG-Automobil.txt"), dir.file("TG-Moto.txt"), "", "", "", out,
                              system_clock::now() + hours(1));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("read TG-Moto: open " + dir.file("TG-Moto.txt")))
      << failed.error().message;
  EXPECT_EQ(testing::readFile(out), before);
  EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"TG-Automobil.txt", "tgdata.db"}));

  // A writer closed without finalize leaves nothing behind either.
  {
    auto db = openSpecDB(dir.file("other.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->add({.TGCode = "1A"}));
  }
  EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"TG-Automobil.txt", "tgdata.db"}));
}

TEST(SpecDB, BuildTimeFormat) {
  EXPECT_EQ(formatBuildTime(newYearsEveAtUTCPlus1()), "2025-12-31T22:30:00Z");
  EXPECT_EQ(formatBuildTime(sys_days(year(2026) / March / 1) + hours(10) + minutes(15)), "2026-03-01T10:15:00Z");
}

}  // namespace
}  // namespace movantra::tgbuild
