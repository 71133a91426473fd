/*
 * Provides table definitions and a writer that turns collected SQL into a real SQLite file. A test
 * starts a RefFile with a schema, appends rows through sql and calls open, which runs the whole
 * script and returns the reader. Where a schema depends on the layout, its rows must be made for
 * the same one, because the inserts go by column position.
 */
#pragma once
// Small ecoc.db, realworld.db, rarity.db and tas.db files for the reader
// tests, each in the current and the older layout, written as SQL scripts.
#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support.hpp"

namespace movantra::tgdata::testing {

// The old layout lacks elec_range, hybrid_class, elec_power_kw and the whole ecoc_hybrid table.
// The measured values in ecoc are text in both, so a reader has to parse them.
inline std::string ecocSchema(Layout layout) {
  if (layout == Layout::Old)
    return "CREATE TABLE ecoc (eu_number TEXT, eu_key TEXT, vin_prefix TEXT, euro_class TEXT, emcod TEXT, "
           "co2_wltp TEXT, cons_wltp TEXT, elec_cons TEXT, noise_stat TEXT, noise_drive TEXT, "
           "PRIMARY KEY (eu_number, vin_prefix));\n"
           "CREATE INDEX idx_ecoc_key ON ecoc(eu_key, vin_prefix);\n";
  return "CREATE TABLE ecoc (eu_number TEXT, eu_key TEXT, vin_prefix TEXT, euro_class TEXT, emcod TEXT, "
         "co2_wltp TEXT, cons_wltp TEXT, elec_cons TEXT, elec_range TEXT, noise_stat TEXT, noise_drive TEXT, "
         "hybrid_class TEXT, elec_power_kw TEXT, PRIMARY KEY (eu_number, vin_prefix));\n"
         "CREATE INDEX idx_ecoc_key ON ecoc(eu_key, vin_prefix);\n"
         "CREATE TABLE ecoc_hybrid (name TEXT, make TEXT, kind TEXT, n INTEGER, elec_kw REAL, plugin_n INTEGER, "
         "PRIMARY KEY (make, name));\n"
         "CREATE INDEX idx_hybrid_name ON ecoc_hybrid(name);\n";
}

inline std::string realworldSchema(Layout layout) {
  // The two quartile columns sit between fc_off and fc_real; rwInsert splices its values in at the
  // same place, and the two must move together.
  std::string spread = layout == Layout::Current ? "off_p25 REAL, off_p75 REAL, " : "";
  return "CREATE TABLE rw_type (name TEXT, ccm INTEGER, kw INTEGER, fuel TEXT, mode TEXT, n INTEGER, fc_off REAL, " +
         spread +
         "fc_real REAL, fc_p25 REAL, fc_p75 REAL, ratio REAL, ec_real REAL, eds REAL, makes TEXT, "
         "PRIMARY KEY (name, ccm, kw, fuel, mode));\n"
         "CREATE TABLE rw_class (fuel TEXT, mode TEXT, n INTEGER, fc_off REAL, fc_real REAL, ratio REAL, "
         "PRIMARY KEY (fuel, mode));\n"
         "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);\n";
}

inline const std::string kRaritySchema =
    "CREATE TABLE gen_registrations (gen_key TEXT PRIMARY KEY, regs_total INTEGER, regs_new INTEGER, "
    "year_from INTEGER, year_to INTEGER);\n"
    "CREATE TABLE gen_stock (gen_key TEXT, snapshot TEXT, stock INTEGER, PRIMARY KEY (gen_key, snapshot));\n"
    "CREATE TABLE gen_production_map (gen_key TEXT PRIMARY KEY, q_id TEXT);\n"
    "CREATE TABLE wikidata_production (q_id TEXT PRIMARY KEY, label TEXT, produced INTEGER);\n";

inline const std::string kTASSchema =
    "CREATE TABLE tas_spec (tg_code TEXT PRIMARY KEY, version INTEGER, definitive TEXT, spec_json TEXT);\n";

// One reference file in its own temporary folder, written from SQL.
class RefFile {
 public:
  // The script begins with the schema, so the tables exist before any appended row is inserted.
  RefFile(std::string name, std::string schema) : name_(std::move(name)), sql_(std::move(schema)) {}
  // Collects text only and returns the object for chaining. Nothing reaches the disk before write,
  // and statements added after it are not in the file.
  RefFile& sql(const std::string& more) {
    sql_ += more;
    return *this;
  }
  std::string path() const { return dir_.file(name_); }
  const std::string& dir() const { return dir_.path(); }
  // Returns void because ASSERT_EQ can be used only in such functions. Run it once per object: a
  // second run would meet its own tables and fail on CREATE TABLE.
  void write() const {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    // One transaction saves a commit per row. If a statement fails, the run stops before COMMIT
    // and closing the connection rolls everything back, so the file is left without tables.
    int rc = sqlite3_exec(raw, ("BEGIN;\n" + sql_ + "COMMIT;").c_str(), nullptr, nullptr, &err);
    // Prints the script with the error, since SQLite's message alone does not show which row was
    // meant.
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql_;
    sqlite3_free(err);
    sqlite3_close(raw);
  }
  // Writes the file and opens it with the reader R.
  template <class R>
  R open() const {
    write();
    auto r = R::Open(path());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    EXPECT_TRUE(r && r->Available());
    // After a failed open the test goes on with an empty reader, so the recorded failure is
    // reported instead of a crash on a missing value.
    return r ? *r : R();
  }

 private:
  std::string name_;
  std::string sql_;
  movantra::testing::TempDir dir_;
};

// One rw_type row of the current layout.
struct RWRow {
  // Designated initialisers must follow the declaration order, so moving a field breaks the tests
  // that name several.
  std::string name = "GOLF";
  int64_t ccm = 1598, kw = 82;
  std::string fuel = "PETROL", mode = "M";
  int64_t n = 500;
  double fcOff = 6.0, offP25 = 5.9, offP75 = 6.1, fcReal = 7.0, ratio = 1.18;
  std::string makes = "VOLKSWAGEN AG";
  double eds = 0;
};

// fc_p25 and fc_p75 are fixed at 6.5 and 7.5 and ec_real at NULL. In the old layout offP25 and
// offP75 are silently ignored.
inline std::string rwInsert(const RWRow& r, Layout layout = Layout::Current) {
  std::string spread = layout == Layout::Current ? fmt::format("{}, {}, ", r.offP25, r.offP75) : "";
  return fmt::format("INSERT INTO rw_type VALUES ({}, {}, {}, {}, {}, {}, {}, {}{}, 6.5, 7.5, {}, NULL, {}, {});\n",
                     quoted(r.name), r.ccm, r.kw, quoted(r.fuel), quoted(r.mode), r.n, r.fcOff, spread, r.fcReal,
                     r.ratio, r.eds, quoted(r.makes));
}

}  // namespace movantra::tgdata::testing
