#pragma once
// The cold census archive: the census at a fine grain in a SQLite file of
// its own, the number of in-service passenger cars per census date,
// type-approval code, first year, canton, fuel, emission code, efficiency
// class, body and used-import code.
//
//   auto cold = ColdCensus::Open(path);
//   for each census file: cold->add(row) per kept row, then cold->flush(date);
//   cold->Finish(dates);   // indexes and meta rows; Close is then a no-op
//
// The cells of one file are counted in memory and written in one
// transaction; the program never reads the file back.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/bulkdb.hpp"
#include "tgbuild/census.hpp"

namespace movantra::tgbuild {

struct ColdKey {
  int64_t year = 0;
  std::string canton, fuel, emission, eff, body, used, tg;
  bool operator==(const ColdKey&) const = default;
};

struct ColdKeyHash {
  size_t operator()(const ColdKey& k) const;
};

class ColdCensus {
 public:
  static Result<ColdCensus> Open(const std::string& path);

  // Counts a row into its cell; nothing is written yet.
  void add(const CensusRow& row);
  // Writes the cells held under the census date and starts a new set; with
  // no cells held it does nothing. On failure the cells stay.
  Result<void> flush(const std::string& snapshot);
  // Rows of census_cold written so far.
  int64_t Cells() const { return rows_; }
  // Indexes the table, writes the meta rows and closes the file. Cells
  // added after the last flush are not written.
  Result<void> Finish(const std::vector<std::string>& snapshots);
  // Closes an unfinished file; nothing after Finish or Close.
  Result<void> Close();

 private:
  ColdCensus() = default;
  BulkDB db_;
  std::string path_;
  std::unordered_map<ColdKey, int64_t, ColdKeyHash> agg_;
  int64_t rows_ = 0;
};

inline Result<ColdCensus> OpenColdCensus(const std::string& path) { return ColdCensus::Open(path); }

}  // namespace movantra::tgbuild
