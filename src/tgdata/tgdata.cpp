/*
 * Reads type approvals, their generations, variants and EU keys from the reference database and
 * shares one reader across the program. Open probes the optional columns and reads the metadata
 * once; the state is not changed afterwards, so copies of the reader can share it. Approval
 * lookups build their query with specSelect and read rows with scanSpec, which must agree on the
 * column order. A failed query or an unreadable row shows up as not found or as a shorter list,
 * not as an error. Publish swaps the shared state atomically and Reader picks up the current one.
 */
#include "tgdata/tgdata.hpp"

#include <atomic>
#include <charconv>
#include <filesystem>

#include "db/db.hpp"
#include "log/log.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/state.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgdata {

namespace {

// A whole decimal text; nullopt for anything else.
std::optional<int> parseInt(std::string_view s) {
  int v = 0;
  // from_chars stops at the first character that does not fit, so p must have reached the end:
  // "12a" is rejected. A leading minus is accepted, a plus is not.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.5+01:00": RFC 3339 with an
// offset; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
  // Reads exactly n digits at a fixed position. The digit check comes first because parseInt alone
  // would take "-5" as a two-character number.
  auto num = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return parseInt(s.substr(at, n));
  };
  // The shortest valid form, "2026-03-01T12:00:00Z", has 20 characters, so the length test also
  // covers the fixed positions read after it.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
  // ok() rejects days that do not exist, such as 30 February. A leap second written as 60 is
  // rejected too.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    int64_t v = 0, scale = 1'000'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // ".5" gives scale 100'000'000 and v 500'000'000 ns. After nine digits scale is 1, and
      // further digits are consumed but add nothing.
      if (scale > 1) {
        scale /= 10;
        v += (s[i] - '0') * scale;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds(v);
  }
  minutes offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign is applied to hours and minutes together, so "-01:30" is minus 90 minutes.
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 12:00:00.5+01:00 becomes 11:00:00.5.
  auto t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*sec) + frac - offset;
  return time_point_cast<system_clock::duration>(t);
}

// Best effort: when the query fails, the defaults stay, and unknown keys are ignored. The reader
// opens either way.
Meta readMeta(db::Pool& pool) {
  Meta m;
  auto rows = pool.query("SELECT k, v FROM meta");
  if (!rows) return m;
  while (true) {
    auto more = rows->next();
    // An error and the end of the rows both stop here; values read so far are kept.
    if (!more || !*more) break;
    std::string k, v;
    if (!rows->scan(k, v)) continue;
    if (k == "schema_version") {
      m.SchemaVersion = parseInt(v).value_or(0);
    } else if (k == "generated_at") {
      m.GeneratedAt = parseRFC3339(v).value_or(std::chrono::system_clock::time_point{});
    } else if (k == "source") {
      m.Source = v;
    } else if (k == "rows") {
      m.Rows = parseInt(v).value_or(0);
    }
  }
  return m;
}

// Holds null until the first Publish, which Reader turns into the absent reader.
std::atomic<std::shared_ptr<const DB::State>>& slot() {
  static std::atomic<std::shared_ptr<const DB::State>> s;
  return s;
}

}  // namespace

Result<DB> DB::Open(const std::string& path) {
  auto pool = MOVANTRA_TRY(openReference(path));
  if (!pool) return DB();
  auto st = std::make_shared<State>();
  st->pool = pool;
  // Probed once here because specSelect consults the flags for every query. A file without these
  // columns still opens and gets constants in their place.
  st->hasEnergy = hasColumn(*st->pool, "tg_specs", "efficiency_class");
  st->hasGroup = hasColumn(*st->pool, "tg_specs", "vehicle_group");
  st->meta = readMeta(*st->pool);
  return DB(std::move(st));
}

bool DB::Available() const { return s_ && s_->pool; }

// Null for the absent reader. lookupExact and collectSpecs use the result unchecked, so their
// callers test Available first.
db::Pool* DB::pool() const { return s_ ? s_->pool.get() : nullptr; }

Result<void> DB::Close() {
  if (!Available()) return ok();
  return s_->pool->close();
}

const Meta& DB::meta() const {
  // The method returns a reference, so the absent reader needs an object that outlives the call.
  static const Meta zero;
  return s_ ? s_->meta : zero;
}

// Ends after the joins so that callers can append a further JOIN or a WHERE. The left join keeps
// approvals without a tg_bestand row; their bestand is NULL.
std::string DB::specSelect() const {
  std::string sql =
      "SELECT s.tg_code, s.make, s.model, s.fahrzeugart, s.vehicle_class, s.body, s.displacement_ccm, s.power_kw, "
      "s.kerb_weight_kg, s.gross_weight_kg, s.trailer_load_kg, s.seats, s.fuel, s.emission_code, "
      "s.noise_driveby_db, s.noise_stationary_db, s.co2_wltp, COALESCE(s.first_year, 0), s.vin_prefix, "
      "s.source_epoch, b.bestand, ";
  // Both branches must yield seven columns, one text and six numbers, or the later columns shift
  // against the scan in scanSpec.
  sql += s_->hasEnergy ? "s.efficiency_class, s.cons_wltp, s.cons_nefz, s.cons2_wltp, s.cons2_nefz, "
                         "s.elec_kwh100_wltp, s.elec_kwh100_nefz, "
                       : "'', 0, 0, 0, 0, 0, 0, ";
  sql += s_->hasGroup ? "s.vehicle_group" : "''";
  sql += " FROM tg_specs s LEFT JOIN tg_bestand b ON b.tg_code = s.tg_code";
  return sql;
}

// Takes the columns by position, in the order specSelect lists them; a column added there needs
// its target at the same place here. Columns that may be NULL go through optionals first and end
// as 0 or an empty text.
Result<Approval> scanSpec(const db::Rows& row) {
  Approval s;
  std::optional<int64_t> bestand;
  std::optional<std::string> efficiency, group;
  std::optional<double> c1, c2, c3, c4, e1, e2;
  MOVANTRA_TRY(row.scan(s.TGCode, s.Make, s.Model, s.Fahrzeugart, s.VehicleClass, s.Body, s.DisplacementCcm, s.PowerKw,
                        s.KerbWeightKg, s.GrossWeightKg, s.TrailerLoadKg, s.Seats, s.Fuel, s.EmissionCode,
                        s.NoiseDrivebyDB, s.NoiseStationaryDB, s.CO2WLTP, s.FirstYear, s.VINPrefix, s.SourceEpoch,
                        bestand, efficiency, c1, c2, c3, c4, e1, e2, group));
  s.Bestand = bestand.value_or(0);
  // Tells a recorded stock of 0 from no record, since Bestand is 0 in both cases.
  s.BestandKnown = bestand.has_value();
  s.EfficiencyClass = efficiency.value_or("");
  s.ConsWLTP = c1.value_or(0);
  s.ConsNEFZ = c2.value_or(0);
  s.Cons2WLTP = c3.value_or(0);
  s.Cons2NEFZ = c4.value_or(0);
  s.ElecKWh100WLTP = e1.value_or(0);
  s.ElecKWh100NEFZ = e2.value_or(0);
  s.VehicleGroup = group.value_or("");
  s.Body = decodeBody(s.Body);
  s.Fuel = decodeFuel(s.Fuel);
  return s;
}

// Reads an integer leniently: 12.9 gives 12, -12.9 gives -12, and NULL or a text gives 0.
int64_t sqlNullInt(const db::Rows& row, int col) {
  switch (row.typeAt(col)) {
    case db::Value::Type::Int:
      return row.int64At(col);
    case db::Value::Type::Real: {
      double d = row.doubleAt(col);
      // Truncated toward zero; out of range reads as 0 like any other misfit.
      if (!(d > -9.2e18 && d < 9.2e18)) return 0;
      return static_cast<int64_t>(d);
    }
    default:
      return 0;
  }
}

// Expects a normalized code. A row that cannot be scanned counts as not found, so Lookup may go on
// to its shorter code.
std::optional<Approval> DB::lookupExact(const std::string& code) const {
  auto row = pool()->queryRow(specSelect() + " WHERE s.tg_code = ?", code);
  if (!row) return std::nullopt;
  auto approval = scanSpec(*row);
  if (!approval) return std::nullopt;
  return std::move(*approval);
}

std::optional<Approval> DB::Lookup(std::string_view code) const {
  if (!Available()) return std::nullopt;
  auto norm = NormalizeTG(code);
  if (norm.empty()) return std::nullopt;
  if (auto s = lookupExact(norm)) return s;
  // A code typed with one letter too many (a variant suffix): once more
  // without it. A trailing digit is part of the number and never dropped.
  if (norm.size() > 1 && norm.back() >= 'A' && norm.back() <= 'Z') return lookupExact(norm.substr(0, norm.size() - 1));
  return std::nullopt;
}

std::vector<Approval> DB::collectSpecs(const std::string& sql, const std::string& a, const std::string* b) const {
  std::vector<Approval> out;
  // b is bound to a second placeholder when given; the number of placeholders in sql has to match.
  auto rows = b ? pool()->query(sql, a, *b) : pool()->query(sql, a);
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    auto s = scanSpec(*rows);
    // An unreadable row ends the list, and the approvals before it are still returned.
    if (!s) break;
    out.push_back(std::move(*s));
  }
  return out;
}

// One EU key can belong to several codes, hence a list. The key is trimmed but otherwise compared
// as given.
std::vector<Approval> DB::LookupEU(std::string_view euKey) const {
  if (!Available()) return {};
  std::string key(trimSpace(euKey));
  if (key.empty()) return {};
  return collectSpecs(specSelect() + " JOIN tg_eu e ON e.tg_code = s.tg_code WHERE e.eu_gen = ?", key);
}

// Unlike the lookups by code, this one does not normalize: tgCode must already be written as it is
// stored.
std::vector<std::string> DB::EUForTG(std::string_view tgCode) const {
  std::vector<std::string> out;
  if (!Available() || tgCode.empty()) return out;
  auto rows = pool()->query("SELECT eu_gen FROM tg_eu WHERE tg_code = ?", tgCode);
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    std::string key;
    if (!rows->scan(key)) continue;
    // Blank keys are dropped; the others are returned untrimmed.
    if (trimSpace(key).empty()) continue;
    out.push_back(std::move(key));
  }
  return out;
}

std::vector<Approval> DB::CandidatesByVIN(std::string_view vin) const {
  if (!Available()) return {};
  auto prefix = vinPrefix(vin);
  // A prefix under three bytes yields no candidates. A longer one must equal the stored vin_prefix
  // exactly.
  if (prefix.size() < 3) return {};
  return collectSpecs(specSelect() + " WHERE s.vin_prefix = ?", prefix);
}

// Goes from the code through tg_gen to its generation key and from there to the figures. There is
// no second try without a trailing letter, as there is in Lookup.
std::optional<Generation> DB::LookupGeneration(std::string_view code) const {
  if (!Available()) return std::nullopt;
  auto norm = NormalizeTG(code);
  if (norm.empty()) return std::nullopt;
  auto row = pool()->queryRow(
      "SELECT g.gen_key, g.kind, g.year_from, g.year_to, g.bestand_sum, g.n_codes FROM tg_gen m "
      "JOIN tg_generation g ON g.gen_key = m.gen_key WHERE m.tg_code = ?",
      norm);
  if (!row) return std::nullopt;
  Generation g;
  if (!row->scan(g.GenKey, g.Kind, g.YearFrom, g.YearTo, g.Bestand, g.NCodes)) return std::nullopt;
  return g;
}

// Same path as LookupGeneration, through tg_variant_map to tg_variant.
std::optional<Variant> DB::LookupVariant(std::string_view code) const {
  if (!Available()) return std::nullopt;
  auto norm = NormalizeTG(code);
  if (norm.empty()) return std::nullopt;
  auto row = pool()->queryRow(
      "SELECT v.year_from, v.year_to, v.bestand_sum, v.n_codes FROM tg_variant_map m "
      "JOIN tg_variant v ON v.var_key = m.var_key WHERE m.tg_code = ?",
      norm);
  if (!row) return std::nullopt;
  Variant v;
  if (!row->scan(v.YearFrom, v.YearTo, v.Bestand, v.NCodes)) return std::nullopt;
  return v;
}

// Readers handed out earlier hold their own reference to the old state and keep working on it
// after the swap.
void Publish(DB reader) { slot().store(reader.s_); }

DB Reader() { return DB(slot().load()); }

void OpenAndPublish(const std::string& dir) {
  auto opened = DB::Open((std::filesystem::path(dir) / "tgdata.db").string());
  if (!opened) {
    log::Warn("§89: tgdata reference failed to open; TG auto-fill disabled", {{"error", opened.error()}});
    return;
  }
  // Without a pool there is no error and nothing is published, so a reader published before
  // remains in use.
  if (opened->Available()) Publish(std::move(*opened));
}

}  // namespace movantra::tgdata
