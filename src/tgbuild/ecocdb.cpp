// ecoc.db: the certificate values of every EU approval number and VIN
// prefix, and the hybrid verdict of each make and commercial name.
#include <algorithm>
#include <optional>

#include "tgbuild/refdbs.hpp"
#include "tgdata/ecoc.hpp"

namespace movantra::tgbuild {

namespace {

// The pair of eu_number and vin_prefix is the primary key that the OR IGNORE of the insert below
// relies on. The index on eu_key is not created here but in BuildECOC, after the rows are in.
constexpr const char* kECOCSchema =
    "CREATE TABLE ecoc (eu_number TEXT, eu_key TEXT, vin_prefix TEXT, euro_class TEXT, emcod TEXT, "
    "co2_wltp TEXT, cons_wltp TEXT, elec_cons TEXT, elec_range TEXT, noise_stat TEXT, noise_drive TEXT, "
    "hybrid_class TEXT, elec_power_kw TEXT, PRIMARY KEY (eu_number, vin_prefix));"
    "CREATE TABLE ecoc_hybrid (name TEXT, make TEXT, kind TEXT, n INTEGER, elec_kw REAL, plugin_n INTEGER, "
    "PRIMARY KEY (make, name));"
    "CREATE INDEX ix_ecoc_hybrid_name ON ecoc_hybrid(name);"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

// The first row of an eu_number and vin_prefix pair wins; a later one is dropped without an error.
// The 13 columns are bound by position, so their order must match the cells array in BuildECOC.
constexpr const char* kECOCInsert =
    "INSERT OR IGNORE INTO ecoc (eu_number,eu_key,vin_prefix,euro_class,emcod,co2_wltp,cons_wltp,elec_cons,"
    "elec_range,noise_stat,noise_drive,hybrid_class,elec_power_kw) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";

constexpr std::string_view kEUNumber = "0.2. TypeApprovalNumber";

}  // namespace

// Takes its own copy, so the caller's values keep their order. An even count gives the upper of
// the two middle values: 10, 20, 30, 40 picks index 2, which is 30. No values give 0.
double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Finds the most frequent kind and accepts it only with at least three counted cars and a share of
// 90 percent: 9 of 10 passes, 8 of 9 (0.89) does not. In each other case the default verdict is
// returned, which writeHybridAgg leaves out when its kind is None.
HybridAgg::Verdict HybridAgg::verdict() const {
  if (n < 3) return {};
  size_t dominant = 0;
  for (size_t k = 1; k < kinds.size(); ++k)
    if (kinds[k] > kinds[dominant]) dominant = k;  // a tie keeps the lower kind
  auto kind = static_cast<tgdata::HybridKind>(dominant);
  // A dominant kind of plain Hybrid gives no verdict either, however large its share.
  if (kind == tgdata::HybridKind::None || kind == tgdata::HybridKind::Hybrid) return {};
  if (static_cast<double>(kinds[dominant]) / static_cast<double>(n) < 0.9) return {};
  // The power list holds positive values only, so the median is not pulled down by rows without a
  // power; it is 0 when no row had one.
  return {kind, medianOf(kw)};
}

// Must run before the commit of BuildECOC so that the verdicts land in the same transaction as the
// rows. The map key is make first, name second, while the statement binds the name first.
Result<void> writeHybridAgg(RefFileWriter& f, const std::map<HybridKey, HybridAgg>& aggs) {
  auto st = MOVANTRA_TRY(
      f.prepare("INSERT OR REPLACE INTO ecoc_hybrid (name,make,kind,n,elec_kw,plugin_n) VALUES (?,?,?,?,?,?)"));
  for (const auto& [key, agg] : aggs) {
    auto v = agg.verdict();
    if (v.kind == tgdata::HybridKind::None) continue;
    RefFileWriter::bindText(st, 1, key.second);
    RefFileWriter::bindText(st, 2, key.first);
    RefFileWriter::bindText(st, 3, tgdata::String(v.kind));
    sqlite3_bind_int64(st, 4, agg.n);
    RefFileWriter::bindReal(st, 5, v.elecKW);
    // The plug-in count is stored next to the verdict but has no part in it, and n does not
    // include it.
    sqlite3_bind_int64(st, 6, agg.plugin);
    MOVANTRA_TRY(f.step(st));
  }
  return ok();
}

// Streams the CSV: onHeader creates the database and the insert, onRow stores a row and tallies
// its hybrid kind. The verdicts need the complete tallies, so they are written after the last row,
// followed by meta, commit, index and install. The result counts the rows added.
Result<int64_t> BuildECOC(const std::string& src, const std::string& out, BuildTime now) {
  std::optional<RefFileWriter> file;
  sqlite3_stmt* insert = nullptr;
  // Lets the code after the read tell errors raised in the callbacks from those of the CSV reader,
  // which get a prefix naming the header or the row count.
  std::optional<Error> own;  // an error of this builder, returned as it is
  bool headerRead = false;
  int64_t count = 0;
  std::map<HybridKey, HybridAgg> aggs;

  auto onHeader = [&](const HeaderMap& header) -> Result<void> {
    headerRead = true;
    // Checked before the output is created, so a CSV with other columns fails without starting a
    // database.
    if (!header.contains(kEUNumber)) {
      own = Error("eCOC: missing 0.2. TypeApprovalNumber column");
      return std::unexpected(*own);
    }
    auto f = RefFileWriter::create(out);
    if (!f) return std::unexpected(*(own = f.error()));
    file.emplace(std::move(*f));
    if (auto r = file->exec(kECOCSchema); !r) return std::unexpected(*(own = wrap(r.error(), "ecoc schema")));
    // One transaction spans all rows, the hybrid verdicts and meta; without it SQLite would commit
    // each insert on its own.
    if (auto r = file->exec("BEGIN"); !r) return std::unexpected(*(own = r.error()));
    auto st = file->prepare(kECOCInsert);
    if (!st) return std::unexpected(*(own = st.error()));
    insert = *st;
    return ok();
  };

  auto onRow = [&](const RowGetter& row) -> Result<void> {
    std::string_view eu = row(kEUNumber);
    if (eu.empty()) return ok();
    std::string_view range = row("49. WLTPAllElectricRangeExternCharg");
    if (range.empty()) range = row("49. WLTPElectricRangePureElectric");
    std::string_view hybridClass = row("23.1. ClassOfHybridVehicleCode");
    std::string_view power = row("27.3. MaximumNetPowerElectricEngine");
    double kw = tgdata::parseECOCFloat(power);
    auto kind = tgdata::ClassifyHybrid(hybridClass, kw);
    if (kind != tgdata::HybridKind::None) {
      // A row without a commercial name is left out of the tally but still stored below. The tally
      // comes before the insert, so a row dropped there as a duplicate has been counted here.
      std::string name = tgdata::ecocNameKey(row("0.2.1. CommercialName"));
      if (!name.empty()) {
        auto& agg = aggs[{tgdata::ecocNameKey(row("0.1. Make")), std::move(name)}];
        // Plug-ins stay out of n and kinds, so they cannot dilute the share: nine cars of one kind
        // and five plug-ins still give 9 of 9.
        if (kind == tgdata::HybridKind::Plugin) {
          ++agg.plugin;
        } else {
          ++agg.kinds[static_cast<size_t>(kind)];
          ++agg.n;
          if (kw > 0) agg.kw.push_back(kw);
        }
      }
    }
    const std::string key = tgdata::canonicalEUKey(eu, false);
    const std::string_view cells[] = {eu,
                                      key,
                                      row("0.10. VehicleIdentificationNumber"),
                                      row("47. ExhaustEmissionLevelEuro"),
                                      row("N9 Emcod"),
                                      row("49. WLTPCombinedCO2"),
                                      row("49. WLTPCombinedFuelCons"),
                                      row("49. WLTPElecEnergyConsPureElectric"),
                                      range,
                                      row("46. SoundLevelStationary"),
                                      row("46. SoundLevelDriveBy"),
                                      hybridClass,
                                      power};
    int i = 1;
    for (std::string_view c : cells) RefFileWriter::bindText(insert, i++, c);
    auto added = file->step(insert);
    if (!added) return std::unexpected(*(own = added.error()));
    // A row ignored as a duplicate does not report one added row and is not counted.
    if (*added == 1) ++count;
    return ok();
  };

  auto read = forEachCSVRow(src, onHeader, onRow);
  if (!read) {
    if (own) return std::unexpected(*own);
    if (read.error().is("csv_header")) return wrapErr(Error(read.error().message), "read eCOC header");
    if (!headerRead) return std::unexpected(read.error());
    return fail("read eCOC row {}: {}", count, read.error().message);
  }
  MOVANTRA_TRY(writeHybridAgg(*file, aggs));
  if (auto r = file->writeMeta({{"schema_version", "4"},
                                {"generated_at", formatBuildTime(now)},
                                {"source", "3000-eDatenblatt/eDatenblatt.csv"},
                                {"rows", std::to_string(count)}});
      !r)
    return std::unexpected(r.error());
  MOVANTRA_TRY(file->exec("COMMIT"));
  // Built once over the finished table rather than updated with each insert. If it fails, install
  // is not reached.
  if (auto r = file->exec("CREATE INDEX ix_ecoc_key ON ecoc(eu_key);"); !r) return wrapErr(r.error(), "ecoc index");
  MOVANTRA_TRY(file->install());
  return count;
}

}  // namespace movantra::tgbuild
