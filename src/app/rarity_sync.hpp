#pragma once
// The rarity-sync tool: rebuilds rarity.db in -dir from the mirror's
// registration and census files (a census series downloaded from the
// archive) and the SPARQL endpoint's production figures.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "tgsync/sync.hpp"

namespace movantra::app {

struct RaritySyncIO {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The settled flags of one run.
struct RaritySyncFlags {
  std::string dir, mirror, cold;
  tgsync::CensusMode mode = tgsync::CensusMode::None;
  Duration timeout{};
};

// Parses the flags and settles the census mode; flag errors and help come
// back with the parser's kinds ("flag", "help") after the usage is printed.
Result<RaritySyncFlags> parseRaritySyncFlags(const std::vector<std::string>& args, std::FILE* err);

// The run's time in whole seconds, "43s" or "1h2m3s".
std::string raritySyncTook(Duration d);

Result<void> runRaritySync(const std::vector<std::string>& args, const RaritySyncIO& io = {});

}  // namespace movantra::app
