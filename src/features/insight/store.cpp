/*
 * Keeps one narrative per vehicle and locale in the database and computes the hash that shows
 * whether its inputs have changed. Table aggregates, car fields and settings are gathered into one
 * struct, rendered as a single text line and digested; a caller compares that digest with the hash
 * in the cached row. Reading the aggregates is separate from assembling the struct, so figures
 * already at hand can be used again without a query. The one piece of shared state is an atomic
 * counter of aggregate reads.
 */
#include "features/insight/store.hpp"

#include <openssl/evp.h>

#include <atomic>

#include <fmt/format.h>

#include "db/db.hpp"

namespace movantra::features::insight {

namespace {

// A failed digest throws instead of returning a Result, so hash() can throw too. The two-digit
// padding keeps the length fixed: byte 10 becomes "0a", not "a".
std::string sha256Hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 failed");
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Rounding keeps floating-point noise out of the hash: 0.1 + 0.2 becomes "0.30".
std::string fixed2(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

// A missing row is a success holding an empty optional; an error means the query failed or the row
// could not be read.
Result<std::optional<CarInsight>> getCarInsight(db::Conn& db, std::string_view carID, std::string_view locale) {
  auto rows = MOVANTRA_TRY(db.query(
      "SELECT narrative, source, model, input_hash, generated_at FROM car_insights WHERE car_id = ? AND locale = ?",
      std::string(carID), std::string(locale)));
  auto has = MOVANTRA_TRY(rows.next());
  if (!has) return std::optional<CarInsight>{};
  CarInsight row;
  row.Narrative = rows.get<std::string>(0);
  row.Source = rows.get<std::string>(1);
  // NULL comes back as the empty string, the reverse of what upsertCarInsight writes.
  row.Model = rows.get<std::optional<std::string>>(2).value_or("");
  row.InputHash = rows.get<std::string>(3);
  auto at = rows.get<std::string>(4);
  auto t = model::parseSQLiteTime(at);
  // A bad timestamp fails the whole read, so a caller never gets a row with a default time.
  if (!t) return fail("car_insights: unreadable generated_at {}", at);
  row.GeneratedAt = *t;
  rows.close();
  return std::optional<CarInsight>{std::move(row)};
}

Result<void> upsertCarInsight(db::Conn& db, std::string_view carID, std::string_view locale, model::Time at,
                              const CarInsight& row) {
  std::optional<std::string> modelName;
  if (!row.Model.empty()) modelName = row.Model;
  // The time stored is the at argument; row.GeneratedAt is ignored. On conflict every non-key
  // column is replaced, so going from "llm" to "heuristic" with an empty Model also clears the old
  // model name.
  MOVANTRA_TRY(db.exec(
      "INSERT INTO car_insights (car_id, locale, input_hash, narrative, source, model, generated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (car_id, locale) DO UPDATE SET input_hash = excluded.input_hash, "
      "narrative = excluded.narrative, source = excluded.source, model = excluded.model, "
      "generated_at = excluded.generated_at",
      std::string(carID), std::string(locale), row.InputHash, row.Narrative, row.Source, modelName,
      model::formatSQLiteTime(at)));
  return {};
}

// Field order, number format and prefix all feed the hash, so changing any of them invalidates
// every stored narrative. An unset field still keeps its place between two bars.
std::string InsightFingerprint::line() const {
  return fmt::format("v3|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", Locale, Drivetrain,
                     ModelYear, NewPrice, CurrentKm, IsCollector ? "true" : "false", SellManual, DepMethod,
                     Rows.EntriesCount, fixed2(Rows.EntriesSum), Rows.EntriesMaxCreated, Rows.ChargesCount,
                     fixed2(Rows.ChargesSum), Rows.ImpairmentsCount, Rows.ImpairmentsMaxCreated, ClassAtReg, ClassToday,
                     Canton, FirstReg, DepYear1, DepAnnual, DepEVFactor, ImputedRate, Currency);
}

std::string InsightFingerprint::hash() const { return sha256Hex(line()); }

namespace {
std::atomic<uint64_t> gRowQueries{0};
}  // namespace

uint64_t fingerprintRowQueries() { return gRowQueries.load(std::memory_order_relaxed); }

Result<FingerprintRows> fingerprintRows(db::Conn& db, std::string_view carID) {
  // Counted before the first query, so a call that fails counts as well, and a full call adds one,
  // not three.
  gRowQueries.fetch_add(1, std::memory_order_relaxed);
  FingerprintRows fr;
  // SUM and MAX over no rows give NULL; COALESCE turns that into 0 and '' so that a car without
  // entries reads cleanly.
  auto entries = MOVANTRA_TRY(db.queryRow(
      "SELECT COUNT(*), COALESCE(SUM(amount), 0), COALESCE(MAX(created_at), '') FROM entries WHERE car_id = ?", carID));
  fr.EntriesCount = entries.get<int64_t>(0);
  fr.EntriesSum = entries.get<double>(1);
  fr.EntriesMaxCreated = entries.get<std::string>(2);
  entries.close();  // the writer has one connection
  auto charges = db.queryRow("SELECT COUNT(*), COALESCE(SUM(amount), 0) FROM recurring_charges WHERE car_id = ?",
                             carID);
  if (!charges) return std::unexpected(charges.error());
  fr.ChargesCount = charges->get<int64_t>(0);
  fr.ChargesSum = charges->get<double>(1);
  charges->close();
  auto imps = MOVANTRA_TRY(
      db.queryRow("SELECT COUNT(*), COALESCE(MAX(created_at), '') FROM value_impairments WHERE car_id = ?", carID));
  fr.ImpairmentsCount = imps.get<int64_t>(0);
  fr.ImpairmentsMaxCreated = imps.get<std::string>(1);
  imps.close();
  return fr;
}

InsightFingerprint fingerprintOf(const SettingsGet& settings, std::string_view locale, std::string_view currency,
                                 const model::Car& car, std::string_view classToday, const FingerprintRows& rows) {
  InsightFingerprint fp;
  fp.Locale = std::string(locale);
  fp.Drivetrain = car.Drivetrain;
  fp.ModelYear = car.ModelYear;
  // An unset price stays empty and so differs from a price of 0, which gives "0.00". An unset
  // mileage, by contrast, hashes the same as 0.
  if (car.NewPrice) fp.NewPrice = fixed2(*car.NewPrice);
  fp.CurrentKm = car.CurrentKm.value_or(0);
  fp.IsCollector = car.IsCollectorVehicle;
  if (car.EstimatedSellPrice) fp.SellManual = fixed2(*car.EstimatedSellPrice);
  fp.DepMethod = car.DepreciationMethod;
  fp.ClassAtReg = car.EfficiencyClass;
  fp.ClassToday = std::string(classToday);
  fp.Canton = car.MFKCanton.value_or("");
  if (car.FirstRegistration) fp.FirstReg = model::formatDate(*car.FirstRegistration);
  // The empty default lets an unset setting enter as "" rather than as an assumed rate.
  fp.DepYear1 = settings("depreciation_year1_drop", "");
  fp.DepAnnual = settings("depreciation_annual_rate", "");
  fp.DepEVFactor = settings("depreciation_ev_factor", "");
  fp.ImputedRate = settings("imputed_interest_rate", "");
  fp.Currency = std::string(currency);
  fp.Rows = rows;
  return fp;
}

Result<InsightFingerprint> buildFingerprint(db::Conn& db, const SettingsGet& settings, std::string_view locale,
                                            std::string_view currency, const model::Car& car,
                                            std::string_view classToday) {
  // Reads the aggregates anew on each call; a caller that already holds them can use fingerprintOf
  // directly.
  auto rows = MOVANTRA_TRY(fingerprintRows(db, car.ID));
  return fingerprintOf(settings, locale, currency, car, classToday, rows);
}

}  // namespace movantra::features::insight
