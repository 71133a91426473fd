// A server for the browser test of the car form's make and model type-ahead:
// the assembled program on a fresh database beside a small tgdata.db whose
// makes include one with a quote and a "$" in its name. It binds 127.0.0.1
// on a free port, prints "listening <port>" and serves until it is killed.
#include <sqlite3.h>

#include <cstdio>

#include "e2e/assembled.hpp"

using namespace movantra;

namespace {

// Returns true only if the whole script ran. The path must not hold these tables yet: the CREATE
// statements have no IF NOT EXISTS, so a second call on the same file fails.
bool writeReference(const std::string& path) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return false;
  // One transaction: sqlite3_exec stops at the first failing statement, COMMIT is not reached, and
  // closing the connection rolls everything back. The doubled quote is SQL escaping and the
  // backslashes are C++ escaping, so the stored make is MA'KE "$x". Both makes begin with MA. The
  // inserts name no columns, so a column added to tg_specs needs a value at the same position in
  // both rows.
  const char* sql =
      "BEGIN;"
      "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, vehicle_class "
      "TEXT, body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, gross_weight_kg INTEGER, "
      "trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT, noise_driveby_db REAL, "
      "noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT, "
      "vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, "
      "elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);"
      "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);"
      "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);"
      "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);"
      "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER, "
      "bestand_sum INTEGER, n_codes INTEGER);"
      "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);"
      "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER, bestand_sum INTEGER, "
      "n_codes INTEGER);"
      "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);"
      "INSERT INTO meta VALUES ('schema_version', '3');"
      "INSERT INTO tg_specs VALUES ('1MK1', 'MA''KE \"$x\"', 'ROADSTER', 'PERSONENWAGEN', 'M1', 'Cabriolet', 1984, "
      "110, 1400, 1900, 1500, 2, 'B', 'EURO6', 70, 68, 150, 2015, 'WMK123456', 'ab1995', 'car', 'C', 6.5, 7.1, 0, "
      "0, 0, 0);"
      "INSERT INTO tg_specs VALUES ('1MA1', 'MAZDA', 'MX-5', 'PERSONENWAGEN', 'M1', 'Cabriolet', 1998, 135, 1100, "
      "1400, 0, 2, 'B', 'EURO6', 70, 68, 155, 2016, 'JMZND1234', 'ab1995', 'car', 'D', 6.9, 7.1, 0, 0, 0, 0);"
      "COMMIT;";
  // Stays null unless sqlite3_exec has a message to report.
  char* err = nullptr;
  int rc = sqlite3_exec(raw, sql, nullptr, nullptr, &err);
  if (err) std::fprintf(stderr, "reference: %s\n", err);
  // The message is allocated by SQLite and has to go back through sqlite3_free, which ignores
  // null.
  sqlite3_free(err);
  sqlite3_close(raw);
  return rc == SQLITE_OK;
}

}  // namespace

// The command-line arguments are not used.
int autofillServer(int, char**) {
  return e2e::runAssembled(
      {.name = "autofill",
       .prepare = [](const std::string& dir) { return writeReference(dir + "/tgdata.db"); },
       .seed = [](db::Pool& w) {
         // This car's make and model match neither row of the reference data.
         return e2e::execAll(w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', "
                                 "'Test car', 'Make', 'Model', 'default')"});
       }});
}
