#pragma once
// The writer of tgdata.db, the type-approval reference file, and the
// derivation of its generation and variant tables.
//
//   auto db = openSpecDB(out);                  // a fresh file beside out
//   if (!db) return std::unexpected(db.error());
//   db->add(row); db->addEU(number, code); db->addBestand(code, n);
//   auto rows = db->finalize("source text", startedAt);
//   db->close();
//
// The file is written as "<out>.tmp-<pid>" and renamed over out only when
// finalize succeeds, so a failed build leaves the previous file as it was.
// It is a bulk load: no journal, no synchronous writes, one transaction,
// the indexes after the commit.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgbuild {

// The energy block of a type: efficiency class and consumption per cycle.
struct EnergyCols {
  std::string Class;
  double consWLTP = 0, consNEFZ = 0, cons2WLTP = 0, cons2NEFZ = 0, elecWLTP = 0, elecNEFZ = 0;
};

// One tg_specs row. A field a parser does not set stays empty or 0; an
// empty VehicleGroup lets add classify the row.
struct TgSpecRow {
  std::string TGCode, Make, Model, Fahrzeugart, VehicleClass, Body, Fuel, EmissionCode, VINPrefix, SourceEpoch;
  int64_t DisplacementCcm = 0, KerbWeightKg = 0, GrossWeightKg = 0, TrailerLoadKg = 0, Seats = 0, CO2WLTP = 0,
          FirstYear = 0;
  double PowerKw = 0, NoiseDrivebyDB = 0, NoiseStationaryDB = 0;
  EnergyCols Energy;
  std::string VehicleGroup;
};

class SpecDB {
 public:
  SpecDB(const SpecDB&) = delete;
  SpecDB& operator=(const SpecDB&) = delete;
  SpecDB(SpecDB&& o) noexcept;
  SpecDB& operator=(SpecDB&& o) noexcept;
  ~SpecDB();

  // A row with an empty code is skipped; the first row of a code wins.
  Result<void> add(const TgSpecRow& row);
  // A link of an EU whole-vehicle approval (trimmed; empty is skipped).
  Result<void> addEU(std::string_view euNumber, std::string_view code);
  // The registered count of a code; the first count of a code wins.
  Result<void> addBestand(std::string_view code, int64_t count);
  // Derives generations and variants, writes the meta rows, commits,
  // indexes, and puts the file in place. Returns the tg_specs rows inserted.
  Result<int64_t> finalize(std::string_view source, std::chrono::system_clock::time_point builtAt);
  // Closes the connection; a file that was not finalized is deleted.
  void close();

  Result<void> buildGenerations();
  Result<void> buildVariants();

  int64_t n = 0;   // tg_specs rows inserted
  int64_t nB = 0;  // tg_bestand rows inserted

 private:
  friend Result<SpecDB> openSpecDB(const std::string& out);
  SpecDB() = default;
  // Reads (text, integer) rows of a query.
  Result<void> scanKV(const char* sql, const std::function<void(std::string_view, int64_t)>& fn);
  Result<void> exec(const char* sql);
  Result<std::unordered_map<std::string, int64_t>> loadBestand();

  sqlite3* db = nullptr;
  sqlite3_stmt* insSpec = nullptr;
  sqlite3_stmt* insEU = nullptr;
  sqlite3_stmt* insBestand = nullptr;
  std::string out_, tmp_;
  bool finalized_ = false;
};

// A fresh, empty tgdata.db being written for out, its transaction begun.
Result<SpecDB> openSpecDB(const std::string& out);

// The RFC 3339 form of a build time in UTC, whole seconds.
std::string formatBuildTime(std::chrono::system_clock::time_point t);

// The model base of a make's model ("ALFA ROMEO", "ALFA ROMEO GIULIA 2.0" →
// "GIULIA"): the first word after the repeated make words.
std::string normModelBase(std::string_view make, std::string_view model);
// The model line: accents folded, the make words and gearbox words dropped
// ("MERCEDES-BENZ", "310 D 4x4" → "310 4X4").
std::string normVariant(std::string_view make, std::string_view model);
std::vector<int64_t> sortedYears(const std::set<int64_t>* years);
char32_t foldAccents(char32_t c);
char32_t nonAlnumToSpace(char32_t c);

}  // namespace movantra::tgbuild
