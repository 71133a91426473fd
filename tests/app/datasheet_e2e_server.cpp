// A server for the browser test of the data-sheet tab: the assembled program
// on a fresh database beside a type-approval database, a rarity database and
// a document mirror, with car C1 of the default profile (type 1VB123, class
// B at its first registration in 1988; class D on today's scale, a census
// series of January and July readings, a scanned document). It binds
// 127.0.0.1 on a free port, prints "listening <port>" and serves until it is
// killed.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/assembled.hpp"

using namespace movantra;

namespace {

// Runs the whole script through one sqlite3_exec call, which stops at the first failing statement,
// so a false return can leave a partly filled file behind. sqlite3_open creates the file when it
// does not exist yet.
bool writeSQLite(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return false;
  char* err = nullptr;
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
  if (err) std::fprintf(stderr, "%s: %s\n", path.c_str(), err);
  // The message is allocated by SQLite and has to go back through sqlite3_free, which accepts the
  // null left by a successful run.
  sqlite3_free(err);
  sqlite3_close(raw);
  return rc == SQLITE_OK;
}

// The one approved type carries class D while the seeded car carries B, so a page that mixes up
// the two sources shows the wrong letter. Its generation key g:golf2 must stay the same as in
// raritySQL, since that key is what links the two databases.
const char* kTG =
    "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, vehicle_class TEXT, "
    "body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, gross_weight_kg INTEGER, "
    "trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT, noise_driveby_db REAL, "
    "noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT, "
    "vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, "
    "elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);\n"
    "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);\n"
    "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);\n"
    "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);\n"
    "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER, "
    "bestand_sum INTEGER, n_codes INTEGER);\n"
    "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);\n"
    "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER, bestand_sum INTEGER, "
    "n_codes INTEGER);\n"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);\n"
    "INSERT INTO meta VALUES ('schema_version', '3'), ('generated_at', '2026-03-01T12:00:00+01:00'), "
    "('source', 'fixture'), ('rows', '1'), ('bestand_rows', '0');\n"
    "INSERT INTO tg_specs VALUES ('1VB123', 'VW', 'GOLF GTI', 'PERSONENWAGEN', 'M1', '163', 1781, 82, 1400, 1900, "
    "1500, 5, 'B', 'EURO6', 70, 68, 150, 1985, 'WVWZZZ1GZ', '1985-1995', 'car', 'D', 6.5, 7.1, 0, 0, 0, 0);\n"
    "INSERT INTO tg_gen VALUES ('1VB123', 'g:golf2');\n"
    "INSERT INTO tg_generation VALUES ('g:golf2', 'eu', 1983, 1992, 1234, 1);\n";

// Production is reached in two hops: g:golf2 maps to Q1, and Q1 holds the 6300000 built cars.
std::string raritySQL() {
  std::string sql =
      "CREATE TABLE gen_registrations (gen_key TEXT PRIMARY KEY, regs_total INTEGER, regs_new INTEGER, "
      "year_from INTEGER, year_to INTEGER);\n"
      "CREATE TABLE gen_stock (gen_key TEXT, snapshot TEXT, stock INTEGER, PRIMARY KEY (gen_key, snapshot));\n"
      "CREATE TABLE gen_production_map (gen_key TEXT PRIMARY KEY, q_id TEXT);\n"
      "CREATE TABLE wikidata_production (q_id TEXT PRIMARY KEY, label TEXT, produced INTEGER);\n"
      "INSERT INTO gen_registrations VALUES ('g:golf2', 1234, 800, 1983, 1992);\n"
      "INSERT INTO gen_production_map VALUES ('g:golf2', 'Q1');\n"
      "INSERT INTO wikidata_production VALUES ('Q1', 'Golf II', 6300000);\n";
  int n = 1500;
  // Both readings of a year come from the same n, and n falls by 25 a year. 2011 gives 1460 in
  // January and 1500 in July, 2012 gives 1435 and 1475, and 2025 ends at 1110 and 1150, which
  // makes 30 rows in all.
  for (int y = 2011; y <= 2025; ++y, n -= 25)
    sql += "INSERT INTO gen_stock VALUES ('g:golf2', '" + std::to_string(y) + "0101', " + std::to_string(n - 40) +
           "), ('g:golf2', '" + std::to_string(y) + "0701', " + std::to_string(n) + ");\n";
  return sql;
}

}  // namespace

int datasheetServer(int, char**) {
  return e2e::runAssembled(
      {.name = "datasheet",
       .prepare = [](const std::string& dir) {
         // The second database is written only if the first one succeeded.
         if (!writeSQLite(dir + "/tgdata.db", kTG) || !writeSQLite(dir + "/rarity.db", raritySQL())) return false;
         // The directory has to exist before the next line, because an ofstream does not create
         // missing parent directories.
         std::filesystem::create_directory(dir + "/tgpdf");
         // The file is named after the type code. The temporary stream is flushed and closed at
         // the end of this statement, so the document is complete before prepare returns.
         std::ofstream(dir + "/tgpdf/1VB123.pdf") << "%PDF-1.4\n%fixture\n";
         return true;
       },
       .seed = [](db::Pool& w) {
         // The type_approval value is the link to the row in tgdata.db and to the PDF's file name,
         // so all three have to change together.
         return e2e::execAll(
             w, {"INSERT INTO cars (id, name, make, model, owner_profile_id, type_approval, efficiency_class, "
                 "first_registration, model_year) VALUES ('C1', 'Golf', 'VW', 'Golf GTI', 'default', '1VB123', 'B', "
                 "'1988-04-01', 1988)"});
       }});
}
