#pragma once
// The rarity sync run: rebuilds rarity.db in a data directory from the
// new-registration and census files of the open-data archive (from the
// mirror, census files between the endpoints downloaded from the archive)
// and the production figures of the SPARQL endpoint, then swaps the new
// file in with one rename, unless the live file holds more census
// snapshots than the rebuild.
//
//   auto rarity = tgsync::SyncRarity({.run = run, .dataDir = dir, .mirrorRoot = root, .mode = CensusMode::Series, ...});
//   if (rarity) rarity->StockSnapshotCount();  // the live file, opened read-only
#include <string>
#include <string_view>
#include <vector>

#include "astramirror/store.hpp"
#include "core/error.hpp"
#include "tgbuild/raritybuild.hpp"
#include "tgdata/rarity.hpp"
#include "tgsync/client.hpp"

namespace movantra::tgsync {

enum class CensusMode : int { None = 0, Endpoints = 1, Series = 2 };
// "none", "endpoints", "series".
std::string_view censusModeName(CensusMode m);

struct CensusFile {
  std::string snapshot;  // YYYYMMDD
  std::string rel;       // path below the archive root
};

// The 16 new-registration files, current year first.
const std::vector<std::string>& neuzuRels();
// The 29 census files in date order.
const std::vector<CensusFile>& censusSeries();
// None: no file; endpoints: the first and the last; series: all.
std::vector<CensusFile> censusFilesFor(CensusMode mode);
// The nine curated production entries.
const std::vector<tgbuild::CuratedProduction>& curatedProduction();

struct SyncOptions {
  RunContext run;
  std::string dataDir;
  std::string mirrorRoot;
  CensusMode mode = CensusMode::None;
  std::string coldPath;  // empty: no cold archive
  std::string archiveBase;      // the archive's address, no trailing slash
  std::string sparqlEndpoint;   // the SPARQL query address
  std::string contact;          // the operator's address in the User-Agent
  Duration perRequest = std::chrono::hours(1);
};

// Downloads base + "/" + rel to dest. dest is removed first and created
// anew, so a link left there to a mirror blob is never written through.
Result<void> fetch(const RunContext& run, Client& client, const std::string& base, const std::string& rel,
                   const std::string& dest);

// The error kind of a rebuild that the swap guard refused: the current
// rarity.db stays, and the run fails.
inline constexpr const char* kSwapRefused = "swap_refused";

Result<tgdata::RarityDB> SyncRarity(const SyncOptions& opts);

}  // namespace movantra::tgsync
