#pragma once
// Small tgdata.db files for the reader tests: the current layout and the
// older one without the energy block and vehicle_group, written with plain
// SQLite to a temporary folder, then opened through the reader.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata::testing {

enum class Layout { Current, Old };

inline std::string schema(Layout layout) {
  std::string energy = layout == Layout::Current
                           ? ", vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, "
                             "cons2_wltp REAL, cons2_nefz REAL, elec_kwh100_wltp REAL, elec_kwh100_nefz REAL"
                           : "";
  return "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, "
         "fahrzeugart TEXT, vehicle_class TEXT, body TEXT, "
         "displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, "
         "gross_weight_kg INTEGER, trailer_load_kg INTEGER, seats INTEGER, "
         "fuel TEXT, emission_code TEXT, noise_driveby_db REAL, "
         "noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, "
         "vin_prefix TEXT, source_epoch TEXT" +
         energy +
         ");\n"
         "CREATE INDEX idx_specs_vin ON tg_specs(vin_prefix);\n"
         "CREATE INDEX idx_specs_make_model ON tg_specs(make, model);\n"
         "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);\n"
         "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);\n"
         "CREATE INDEX idx_eu_gen ON tg_eu(eu_gen);\nCREATE INDEX idx_eu_tg ON tg_eu(tg_code);\n"
         "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);\n"
         "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER, "
         "bestand_sum INTEGER, n_codes INTEGER);\n"
         "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);\n"
         "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER, "
         "bestand_sum INTEGER, n_codes INTEGER);\n"
         "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);\n";
}

// One tg_specs row; bestand, when set, goes to tg_bestand.
struct Row {
  std::string code, make = "VW", model = "GOLF", kind = "PERSONENWAGEN", body = "163";
  int64_t ccm = 1984;
  double kw = 110;
  std::string fuel = "B";
  std::optional<int64_t> year = 2015;
  std::optional<int64_t> bestand;
  double noise = 70, driveby = 68;
  int64_t co2 = 150, gross = 1900;
  std::string group = "car", efficiency = "C";
  double consWltp = 6.5, elecWltp = 0;
  std::string vin = "WVWZZZ1KZ";
};

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

inline std::string insert(const Row& r, Layout layout) {
  std::string year = r.year ? std::to_string(*r.year) : "NULL";
  std::string sql = fmt::format(
      "INSERT INTO tg_specs VALUES ({}, {}, {}, {}, 'M1', {}, {}, {}, 1400, {}, 1500, 5, {}, 'EURO6', {}, {}, {}, "
      "{}, {}, 'ab1995'",
      quoted(r.code), quoted(r.make), quoted(r.model), quoted(r.kind), quoted(r.body), r.ccm, r.kw, r.gross,
      quoted(r.fuel), r.driveby, r.noise, r.co2, year, quoted(r.vin));
  if (layout == Layout::Current)
    sql += fmt::format(", {}, {}, {}, 7.1, 0, 0, {}, 0", quoted(r.group), quoted(r.efficiency), r.consWltp,
                       r.elecWltp);
  sql += ");\n";
  if (r.bestand) sql += fmt::format("INSERT INTO tg_bestand VALUES ({}, {});\n", quoted(r.code), *r.bestand);
  return sql;
}

// A tgdata.db in a temporary folder.
class TGFile {
 public:
  explicit TGFile(Layout layout = Layout::Current) : layout_(layout) {
    sql_ = schema(layout) +
           "INSERT INTO meta VALUES ('schema_version', '3'), ('generated_at', '2026-03-01T12:00:00+01:00'), "
           "('source', 'fixture'), ('rows', '42'), ('bestand_rows', '7');\n";
  }
  TGFile& add(const Row& r) {
    sql_ += insert(r, layout_);
    return *this;
  }
  TGFile& sql(const std::string& more) {
    sql_ += more;
    return *this;
  }
  std::string path() const { return dir_.file("tgdata.db"); }
  const std::string& dir() const { return dir_.path(); }

  // Writes the file and opens it with the reader.
  DB open() {
    write();
    auto db = DB::Open(path());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    EXPECT_TRUE(db && db->Available());
    return db ? *db : DB();
  }
  void write() {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(raw, ("BEGIN;\n" + sql_ + "COMMIT;").c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(raw);
  }

 private:
  Layout layout_;
  std::string sql_;
  movantra::testing::TempDir dir_;
};

}  // namespace movantra::tgdata::testing
