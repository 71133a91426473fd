#pragma once
// The builder of rarity.db: Swiss registrations per vehicle generation, the
// stock in service at every census date (also per first-registration year),
// an audit row per census file, and worldwide production figures.
//
//   auto b = RarityBuilder::New(tgdataPath, out, {"A"});
//   b->AddRegistrations(path);                  // any number
//   b->AddStock("20240101", "BEST-20240101.txt", path);
//   b->AddProduction(entries, genToEntity);     // at most once
//   auto stats = b->Finish(now);                // Close is then a no-op
//
// The file is written from scratch at out, on one connection with no
// journal: a failed build leaves an incomplete file that the caller throws
// away; the caller builds in a temporary place and swaps the file in.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/bulkdb.hpp"
#include "tgbuild/cold.hpp"

namespace movantra::tgbuild {

struct RarityStats {
  int64_t Registrations = 0, StockSnapshots = 0, Production = 0, ProductionMapped = 0;
};

struct WikidataProduction {
  std::string QID, Label;
  int64_t Produced = 0;
};

// An entity and the generations it covers: those of the make whose
// upper-cased model matches any of the LIKE patterns.
struct CuratedProduction {
  std::string QID, Label, Make;
  std::vector<std::string> ModelPatterns;
};

// What one census file held.
struct StockSnapshotStats {
  std::string Snapshot;
  int64_t FleetTotal = 0, Cars = 0, Mapped = 0;
  int64_t Generations = 0, CohortRows = 0;
  std::map<std::string, int64_t, std::less<>> Status;  // status code of passenger-car rows → rows
  std::map<std::string, int64_t, std::less<>> Unmapped;  // unmapped code of in-service cars → rows, at most 65 keys
};

struct RegAgg {
  int64_t total = 0, newN = 0, yearFrom = 0, yearTo = 0;
};

// The compact JSON object of the counts, keys in byte order, "{}" when empty.
std::string countsJSON(const std::map<std::string, int64_t, std::less<>>& counts);

class RarityBuilder {
 public:
  // usedCodes: the used-import code values ("A").
  static Result<RarityBuilder> New(const std::string& tgdataPath, const std::string& out,
                                   std::unordered_set<std::string> usedCodes);

  // Every in-service passenger-car row read from now on also goes to the
  // cold archive, flushed after each census file. The caller owns it.
  void WithColdArchive(ColdCensus* cold) { cold_ = cold; }

  Result<void> AddRegistrations(const std::string& path);
  // A failure returns the counts so far with the error.
  struct StockResult {
    StockSnapshotStats stats;
    std::optional<Error> error;
  };
  StockResult AddStock(const std::string& snapshot, const std::string& source, const std::string& path);
  Result<void> AddProduction(const std::vector<WikidataProduction>& entries,
                             const std::map<std::string, std::string>& genToQID);
  // Writes the registrations and the meta rows and closes the file; the
  // builder is finished afterwards whatever the outcome.
  Result<RarityStats> Finish(std::chrono::system_clock::time_point now);
  // Closes an unfinished build; nothing on a finished one.
  Result<void> Close();

  const RarityStats& Stats() const { return st_; }

 private:
  RarityBuilder() = default;
  Result<void> checkOpen() const;

  BulkDB db_;
  std::string out_;
  std::unordered_map<std::string, std::string> genMap_;
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, RegAgg> regs_;
  ColdCensus* cold_ = nullptr;
  RarityStats st_;
};

inline Result<RarityBuilder> NewRarityBuilder(const std::string& tgdataPath, const std::string& out,
                                              std::unordered_set<std::string> usedCodes) {
  return RarityBuilder::New(tgdataPath, out, std::move(usedCodes));
}

// Generation key → entity of the curated entries, read from tgdata.db; an
// earlier entry wins a generation over a later one.
Result<std::map<std::string, std::string>> ResolveProductionMap(const std::string& tgdataPath,
                                                                const std::vector<CuratedProduction>& curated);

}  // namespace movantra::tgbuild
