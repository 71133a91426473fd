#include "tgbuild/tgwriter.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE tg_specs ("
    "tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, vehicle_class TEXT, vehicle_group TEXT, "
    "body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, gross_weight_kg INTEGER, "
    "trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT, noise_driveby_db REAL, "
    "noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT, "
    "efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, "
    "elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);"
    "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);"
    "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);"
    "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);"
    "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER, "
    "bestand_sum INTEGER, n_codes INTEGER);"
    "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);"
    "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER, bestand_sum INTEGER, "
    "n_codes INTEGER);"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

constexpr const char* kIndexes =
    "CREATE INDEX ix_tg_eu ON tg_eu(eu_gen);"
    "CREATE INDEX ix_tg_eu_code ON tg_eu(tg_code);"
    "CREATE INDEX ix_tg_vinpfx ON tg_specs(vin_prefix);"
    "CREATE INDEX ix_tg_make ON tg_specs(make, model);"
    "CREATE INDEX ix_tg_group ON tg_specs(vehicle_group);"
    "CREATE INDEX ix_tg_bestand ON tg_bestand(bestand);"
    "CREATE INDEX ix_tg_gen_key ON tg_gen(gen_key);"
    "CREATE INDEX ix_tg_var_key ON tg_variant_map(var_key);";

constexpr const char* kInsertSpec =
    "INSERT OR IGNORE INTO tg_specs (tg_code, make, model, fahrzeugart, vehicle_class, vehicle_group, body, "
    "displacement_ccm, power_kw, kerb_weight_kg, gross_weight_kg, trailer_load_kg, seats, fuel, emission_code, "
    "noise_driveby_db, noise_stationary_db, co2_wltp, first_year, vin_prefix, source_epoch, efficiency_class, "
    "cons_wltp, cons_nefz, cons2_wltp, cons2_nefz, elec_kwh100_wltp, elec_kwh100_nefz) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::unexpected<Error> sqlError(sqlite3* db) { return fail("{}", db ? sqlite3_errmsg(db) : "out of memory"); }

void bindText(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

// SQLite stores NaN as NULL, which the readers cannot scan into a number;
// a value that is not a number is stored as 0, like one not stated.
void bindReal(sqlite3_stmt* st, int i, double v) { sqlite3_bind_double(st, i, std::isnan(v) ? 0.0 : v); }

Result<int> step(sqlite3* db, sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return sqlError(db);
  return sqlite3_changes(db);
}

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

}  // namespace

std::string formatBuildTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

SpecDB::SpecDB(SpecDB&& o) noexcept { *this = std::move(o); }

SpecDB& SpecDB::operator=(SpecDB&& o) noexcept {
  if (this != &o) {
    close();
    n = o.n;
    nB = o.nB;
    db = std::exchange(o.db, nullptr);
    insSpec = std::exchange(o.insSpec, nullptr);
    insEU = std::exchange(o.insEU, nullptr);
    insBestand = std::exchange(o.insBestand, nullptr);
    out_ = std::move(o.out_);
    tmp_ = std::exchange(o.tmp_, std::string());
    finalized_ = o.finalized_;
  }
  return *this;
}

SpecDB::~SpecDB() { close(); }

Result<SpecDB> openSpecDB(const std::string& out) {
  SpecDB s;
  s.out_ = out;
  s.tmp_ = out + ".tmp-" + std::to_string(::getpid());
  std::error_code ignored;
  std::filesystem::remove(s.tmp_, ignored);
  if (sqlite3_open_v2(s.tmp_.c_str(), &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return sqlError(s.db);
  MOVANTRA_TRY(s.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"));
  if (auto r = s.exec(kSchema); !r) return wrapErr(r.error(), "schema");
  MOVANTRA_TRY(s.exec("BEGIN"));
  if (sqlite3_prepare_v2(s.db, kInsertSpec, -1, &s.insSpec, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(s.db, "INSERT INTO tg_eu (eu_gen, tg_code) VALUES (?, ?)", -1, &s.insEU, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(s.db, "INSERT OR IGNORE INTO tg_bestand (tg_code, bestand) VALUES (?, ?)", -1,
                         &s.insBestand, nullptr) != SQLITE_OK)
    return sqlError(s.db);
  return s;
}

Result<void> SpecDB::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return ok();
  std::string text = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return fail("{}", text);
}

Result<void> SpecDB::add(const TgSpecRow& r) {
  if (r.TGCode.empty()) return ok();
  std::string group = r.VehicleGroup;
  if (group.empty()) group = tgdata::GroupOf(r.Fahrzeugart, tgdata::decodeBody(r.Body)).group;
  sqlite3_stmt* st = insSpec;
  int i = 1;
  for (std::string_view t : {std::string_view(r.TGCode), std::string_view(r.Make), std::string_view(r.Model),
                             std::string_view(r.Fahrzeugart), std::string_view(r.VehicleClass),
                             std::string_view(group), std::string_view(r.Body)})
    bindText(st, i++, t);
  sqlite3_bind_int64(st, i++, r.DisplacementCcm);
  bindReal(st, i++, r.PowerKw);
  for (int64_t v : {r.KerbWeightKg, r.GrossWeightKg, r.TrailerLoadKg, r.Seats}) sqlite3_bind_int64(st, i++, v);
  bindText(st, i++, r.Fuel);
  bindText(st, i++, r.EmissionCode);
  bindReal(st, i++, r.NoiseDrivebyDB);
  bindReal(st, i++, r.NoiseStationaryDB);
  sqlite3_bind_int64(st, i++, r.CO2WLTP);
  sqlite3_bind_int64(st, i++, r.FirstYear);
  bindText(st, i++, r.VINPrefix);
  bindText(st, i++, r.SourceEpoch);
  bindText(st, i++, r.Energy.Class);
  for (double v : {r.Energy.consWLTP, r.Energy.consNEFZ, r.Energy.cons2WLTP, r.Energy.cons2NEFZ, r.Energy.elecWLTP,
                   r.Energy.elecNEFZ})
    bindReal(st, i++, v);
  auto changed = MOVANTRA_TRY(step(db, st));
  if (changed == 1) ++n;
  return ok();
}

Result<void> SpecDB::addEU(std::string_view euNumber, std::string_view code) {
  std::string_view number = tgdata::trimSpace(euNumber);
  if (number.empty()) return ok();
  bindText(insEU, 1, number);
  bindText(insEU, 2, code);
  MOVANTRA_TRY(step(db, insEU));
  return ok();
}

Result<void> SpecDB::addBestand(std::string_view code, int64_t count) {
  if (code.empty()) return ok();
  bindText(insBestand, 1, code);
  sqlite3_bind_int64(insBestand, 2, count);
  auto changed = MOVANTRA_TRY(step(db, insBestand));
  if (changed == 1) ++nB;
  return ok();
}

Result<int64_t> SpecDB::finalize(std::string_view source, std::chrono::system_clock::time_point builtAt) {
  if (auto r = buildGenerations(); !r) return wrapErr(r.error(), "build generations");
  if (auto r = buildVariants(); !r) return wrapErr(r.error(), "build variants");
  {
    Stmt meta;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", -1, &meta.st, nullptr) !=
        SQLITE_OK)
      return sqlError(db);
    const std::string rows = std::to_string(n), bestandRows = std::to_string(nB), at = formatBuildTime(builtAt);
    const std::pair<std::string_view, std::string_view> entries[] = {{"schema_version", "8"},
                                                                     {"generated_at", at},
                                                                     {"source", source},
                                                                     {"rows", rows},
                                                                     {"bestand_rows", bestandRows}};
    for (auto [k, v] : entries) {
      bindText(meta.st, 1, k);
      bindText(meta.st, 2, v);
      MOVANTRA_TRY(step(db, meta.st));
    }
  }
  for (sqlite3_stmt** st : {&insSpec, &insEU, &insBestand}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  MOVANTRA_TRY(exec("COMMIT"));
  if (auto r = exec(kIndexes); !r) return wrapErr(r.error(), "index");
  if (sqlite3_close(db) != SQLITE_OK) return sqlError(db);
  db = nullptr;
  std::error_code ec;
  std::filesystem::rename(tmp_, out_, ec);
  if (ec) return fail("replace {}: {}", out_, ec.message());
  finalized_ = true;
  return n;
}

void SpecDB::close() {
  for (sqlite3_stmt** st : {&insSpec, &insEU, &insBestand}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (db) sqlite3_close(db);
  db = nullptr;
  if (!finalized_ && !tmp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(tmp_, ignored);
  }
  tmp_.clear();
}

Result<void> SpecDB::scanKV(const char* sql, const std::function<void(std::string_view, int64_t)>& fn) {
  Stmt q;
  if (sqlite3_prepare_v2(db, sql, -1, &q.st, nullptr) != SQLITE_OK) return sqlError(db);
  while (true) {
    int rc = sqlite3_step(q.st);
    if (rc == SQLITE_DONE) return ok();
    if (rc != SQLITE_ROW) return sqlError(db);
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0));
    std::string_view key = text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(q.st, 0)))
                                : std::string_view();
    fn(key, sqlite3_column_int64(q.st, 1));
  }
}

}  // namespace movantra::tgbuild
