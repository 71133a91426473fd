#pragma once
// The reader of tgdata.db, the Swiss type-approval reference file beside the
// main database.
//
//   auto reader = tgdata::Reader();             // the process-wide reader
//   if (auto approval = reader.Lookup(" 1vc-123.a ")) use(approval->Make);
//
// DB is a handle: a default-constructed one is the absent reader (no file,
// or a file that failed to open), and every method of an absent reader
// answers "not found": an empty optional, an empty list. Query failures read
// the same way and are not logged. The file is opened read-only and
// query-only; readers are shared by all threads without a lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tgdata/codes.hpp"

namespace movantra::db {
class Pool;
class Rows;
}  // namespace movantra::db

namespace movantra::tgdata {

// Provenance of the file (its meta table).
struct Meta {
  int SchemaVersion = 0;
  std::chrono::system_clock::time_point GeneratedAt{};  // zero when absent or unparsable
  std::string Source;
  int Rows = 0;
};

// One type-approval record. Numbers that are not stated are 0, texts empty.
struct Approval {
  std::string TGCode;       // normal form (NormalizeTG)
  std::string Make;         // upper case, as stored
  std::string Model;
  std::string Fahrzeugart;  // vehicle kind, "PERSONENWAGEN" ...
  std::string VehicleClass; // M1, N1, ...
  std::string VehicleGroup; // car, moto, rv, trailer, truck; "" for none or an older file
  std::string Body;         // decoded
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0;
  int64_t GrossWeightKg = 0;
  int64_t TrailerLoadKg = 0;
  int64_t Seats = 0;
  std::string Fuel;  // decoded
  std::string EmissionCode;
  double NoiseDrivebyDB = 0;
  double NoiseStationaryDB = 0;
  int64_t CO2WLTP = 0;
  int64_t FirstYear = 0;
  std::string VINPrefix;
  std::string SourceEpoch;
  int64_t Bestand = 0;        // registered vehicles of the code
  bool BestandKnown = false;  // a registration row exists
  // The energy block; empty and 0 on a file without it.
  std::string EfficiencyClass;
  double ConsWLTP = 0;
  double ConsNEFZ = 0;
  double Cons2WLTP = 0;
  double Cons2NEFZ = 0;
  double ElecKWh100WLTP = 0;
  double ElecKWh100NEFZ = 0;
};

// The codes that share one EU whole-vehicle approval (or one make and model base).
struct Generation {
  std::string GenKey;  // "e:..." or "m:..."
  std::string Kind;    // "eu" or "model"
  int64_t YearFrom = 0, YearTo = 0, Bestand = 0, NCodes = 0;
};

// A model line of one make, split at production gaps.
struct Variant {
  int64_t YearFrom = 0, YearTo = 0, Bestand = 0, NCodes = 0;
};

struct CatalogEntry {
  std::string Make, Model;
  int64_t YearFrom = 0, YearTo = 0;
  int NCodes = 0;
  std::string SampleTG;
};

struct TopEntry {
  std::string Make, Model, SampleTG;
  int64_t FirstYear = 0;
  double Value = 0;
};

struct TaxCandidate {
  std::string Make, Model, SampleTG;
  int64_t FirstYear = 0;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0;
  int64_t GrossWeightKg = 0;
  int64_t CO2Gkm = 0;
  std::string EfficiencyClass;
  std::string Fuel;  // decoded
};

struct ModelRank {
  std::string Make, Model;
  int64_t RegisteredCH = 0;
  int64_t YearFrom = 0, YearTo = 0;
  int NCodes = 0;
  std::string Source;  // "registrations" or "records"
};

struct ModelVariant {
  std::string TGCode;
  int64_t FirstYear = 0;
  double PowerKw = 0;
  std::string Fuel;  // decoded
  int64_t RegisteredCH = 0;
};

struct ModelAgg {
  std::string Make, Model;
  std::string RepresentativeTG;
  int64_t RegisteredCH = 0;
  int64_t YearFrom = 0, YearTo = 0;
  int NCodes = 0;
  std::vector<ModelVariant> Variants;  // the 12 most registered codes
};

struct MakeSuggestion {
  std::string Make;
  int64_t RegisteredCH = 0;
  int NModels = 0;
};

struct VariantSuggestion {
  std::string TGCode;
  std::string Make, Model, Body, Fuel;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t YearFrom = 0, YearTo = 0;
  int64_t RegisteredCH = 0;
};

class DB {
 public:
  // The absent reader.
  DB() = default;

  // Opens the file read-only. An empty path or a missing file gives the
  // absent reader and no error; a file that cannot be examined, opened or
  // read gives the error.
  static Result<DB> Open(const std::string& path);

  // A reader is present and holds a pool.
  bool Available() const;
  // Releases the pool; the running server never does.
  Result<void> Close();
  // Provenance read at open; the zero record for an absent reader.
  const Meta& meta() const;

  // Lookups.
  std::optional<Approval> Lookup(std::string_view code) const;
  std::vector<Approval> LookupEU(std::string_view euKey) const;
  std::vector<std::string> EUForTG(std::string_view tgCode) const;
  std::vector<Approval> CandidatesByVIN(std::string_view vin) const;
  std::optional<Generation> LookupGeneration(std::string_view code) const;
  std::optional<Variant> LookupVariant(std::string_view code) const;

  // Whole-file questions.
  std::vector<CatalogEntry> Catalog() const;
  // The best type of each make and model for a dimension ("power", "noise",
  // ...), within a vehicle group ("" is car) and a decade (0 for all).
  std::vector<TopEntry> TopBy(std::string_view dimension, std::string_view group, int64_t fromYear,
                              int limit) const;
  std::vector<TaxCandidate> TaxCandidates(int64_t fromYear) const;
  std::vector<ModelRank> CuratedModels(int n) const;
  std::optional<ModelAgg> ModelAggregate(std::string_view make, std::string_view model) const;

  // Suggestions while typing (passenger cars only).
  std::vector<MakeSuggestion> SearchMakes(std::string_view prefix, int limit) const;
  std::vector<VariantSuggestion> SearchVariants(std::string_view make, std::string_view query, int limit) const;

  struct State;

  // The pool, for the other readers of this folder that join its tables;
  // null for the absent reader.
  db::Pool* pool() const;
  // The same for every copy of one opened reader, different for another.
  std::shared_ptr<const void> identity() const { return s_; }

 private:
  friend void Publish(DB reader);
  friend DB Reader();
  explicit DB(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::string specSelect() const;
  std::optional<Approval> lookupExact(const std::string& code) const;
  std::vector<Approval> collectSpecs(const std::string& sql, const std::string& a,
                                     const std::string* b = nullptr) const;
  struct Figures {
    int64_t reg = 0, yearFrom = 0, yearTo = 0;
    int codes = 0;
  };
  std::optional<Figures> modelMeta(const std::string& make, const std::string& model) const;

  std::shared_ptr<const State> s_;
};

void Publish(DB reader);
DB Reader();

// The process-wide reader: published once at start-up, before requests are
// served, and read by everyone afterwards (Publish and Reader, above). Until
// then it is the absent reader.
// Opens tgdata.db in dir and publishes it. A missing file publishes nothing
// and logs nothing; any other failure is logged as a warning and the program
// runs without the reader.
void OpenAndPublish(const std::string& dir);

// Building blocks, exposed for the tests.

// A row as an Approval (decoding body and fuel), from the column list of specSelect.
Result<Approval> scanSpec(const db::Rows& row);
// An integer column that tolerates what aggregates give: an integer as it is,
// a real truncated toward zero, anything else (NULL, text) 0.
int64_t sqlNullInt(const db::Rows& row, int col);

struct ModelQuery {
  int year = 0;          // 0 for none
  std::string bareYear;  // the four-digit token that set the year
  std::string words;     // the other tokens, joined with single blanks
};
ModelQuery parseModelQuery(std::string_view query);
// '98 → 1998, ’05 → 2005 (above 35 is 19xx).
std::optional<int> apostropheYear(std::string_view token);
bool isBareYear(std::string_view token);
// Model, body, fuel, displacement to 100 cm³ and power to 5 kW, joined by "|".
std::string variantSig(const Approval& approval);

}  // namespace movantra::tgdata
