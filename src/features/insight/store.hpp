#pragma once
// The narrative cache (car_insights, one row per vehicle and locale) and the
// fingerprint of everything a narrative is written from: a stored text is
// valid while the fingerprint's hash equals the row's input_hash.
//
//   auto fp = insight::buildFingerprint(db, settingsGet, "de", "CHF", car, classToday);
//   auto row = insight::getCarInsight(db, car.ID, "de");   // none: no row
//   if (fp && row && *row && (*row)->InputHash == fp->hash()) ...
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::insight {

struct CarInsight {
  std::string Narrative;
  std::string Source;  // "llm" or "heuristic"
  std::string Model;   // empty for heuristic
  std::string InputHash;
  model::Time GeneratedAt{};
};

Result<std::optional<CarInsight>> getCarInsight(db::Conn& db, std::string_view carID, std::string_view locale);
// Insert or replace the row of car and locale; an empty model is stored as NULL.
Result<void> upsertCarInsight(db::Conn& db, std::string_view carID, std::string_view locale, model::Time at,
                              const CarInsight& row);

// The fingerprint's figures of a car's rows: every entry, recurring charge
// and value impairment of the car, counted or not by its analysis; the
// latest created_at as stored.
struct FingerprintRows {
  int64_t EntriesCount = 0;
  double EntriesSum = 0;
  std::string EntriesMaxCreated;
  int64_t ChargesCount = 0;
  double ChargesSum = 0;
  int64_t ImpairmentsCount = 0;
  std::string ImpairmentsMaxCreated;
};

struct InsightFingerprint {
  std::string Locale;
  std::string Drivetrain;
  int64_t ModelYear = 0;
  std::string NewPrice;  // two decimals; empty when unset
  int64_t CurrentKm = 0;
  bool IsCollector = false;
  std::string SellManual;  // two decimals; empty when unset
  std::string DepMethod;
  FingerprintRows Rows;
  std::string ClassAtReg;
  std::string ClassToday;
  std::string Canton;
  std::string FirstReg;
  std::string DepYear1;
  std::string DepAnnual;
  std::string DepEVFactor;
  std::string ImputedRate;
  std::string Currency;

  // "v3|" and the 24 fields joined by "|".
  std::string line() const;
  // SHA-256 of the line as 64 lower-case hex digits.
  std::string hash() const;
};

using SettingsGet = std::function<std::string(std::string_view key, std::string_view def)>;

// The rows' figures from three aggregate queries; the first failing query
// ends it with its error.
Result<FingerprintRows> fingerprintRows(db::Conn& db, std::string_view carID);
// How many times fingerprintRows has queried since the process started;
// for tests.
uint64_t fingerprintRowQueries();

// The fingerprint of the car, the settings and the rows' figures.
InsightFingerprint fingerprintOf(const SettingsGet& settings, std::string_view locale, std::string_view currency,
                                 const model::Car& car, std::string_view classToday, const FingerprintRows& rows);

// Fills the fingerprint from the car, the settings and three aggregate
// queries; the first failing query ends it with its error.
Result<InsightFingerprint> buildFingerprint(db::Conn& db, const SettingsGet& settings, std::string_view locale,
                                            std::string_view currency, const model::Car& car,
                                            std::string_view classToday);

}  // namespace movantra::features::insight
