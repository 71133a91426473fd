#pragma once
// The reader of rarity.db: Swiss registrations of a vehicle generation, its
// stock in service at every vehicle census, and its worldwide production
// figure; with the survivor statistics of a range of first years.
//
//   auto rarity = tgdata::RarityReader();
//   if (auto s = rarity.Lookup(gen.GenKey); s && s->Preserved()) ...
//
// A default-constructed RarityDB is the absent reader: every method answers
// not found, the snapshot count is 0.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::tgdata {

class DB;

struct StockPoint {
  std::string Date;  // YYYYMMDD
  int64_t Count = 0;
};

struct RaritySignals {
  int64_t RegsTotal = 0;
  int64_t RegsNew = 0;
  int64_t RegYearFrom = 0, RegYearTo = 0;
  std::vector<StockPoint> Stock;  // in date order
  int64_t Produced = 0;
  std::string ProducedSource;  // Wikidata entity id
  std::string ProducedName;

  // The change between the first and the last census in percent; ok false
  // with fewer than two points or a first count of 0.
  std::pair<double, bool> StockDelta() const;
  // A production figure is known and the generation lost at most 10 %.
  bool Preserved() const;
  // 2 with a production figure, 1 with 1 to 25 registrations, else 0.
  int Badge() const;
};

struct Survivor {
  std::string GenKey, Make, Model;
  int64_t YearFrom = 0, YearTo = 0;
  int64_t StockFirst = 0, StockLast = 0;
  double SurvivalPct = 0;
  // "VW Golf (2004) 12000→8000 = 66.7%".
  std::string String() const;
};

struct SurvivorReport {
  std::string SnapshotFirst, SnapshotLast;
  int CohortFrom = 0, CohortTo = 0;
  int Considered = 0;
  std::vector<Survivor> Best, Worst;
};
// The years of the two census dates (their first four characters).
std::pair<std::string, std::string> CensusYears(const SurvivorReport& r);

struct CensusSeries {
  std::vector<std::string> Dates;  // ascending
  std::map<std::string, std::vector<std::optional<int64_t>>> Stock;
};

class RarityDB {
 public:
  RarityDB() = default;
  static Result<RarityDB> Open(const std::string& path);
  bool Available() const;
  Result<void> Close();

  std::optional<RaritySignals> Lookup(std::string_view genKey) const;
  std::optional<CensusSeries> StockSeriesFor(const std::vector<std::string>& genKeys) const;
  int StockSnapshotCount() const;

  struct State;
  db::Pool* pool() const;

 private:
  friend void PublishRarity(RarityDB reader);
  friend RarityDB RarityReader();
  explicit RarityDB(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::shared_ptr<const State> s_;
};

void PublishRarity(RarityDB reader);
RarityDB RarityReader();

// The generations of the first years from..to that kept the largest and the
// smallest share of their cars between the first and the last census. A
// limit ≤ 0 is 8, a minimum first stock ≤ 0 is 500.
std::optional<SurvivorReport> Survivors(const DB& tg, const RarityDB& rarity, int from, int to, int64_t minStock,
                                        int limit);

}  // namespace movantra::tgdata
