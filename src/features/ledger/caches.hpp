#pragma once
// The kept analyses the pages read: the profile's fleet with its rows, its
// vehicles without rows (what the frame around a page lists) and one
// vehicle. Each is kept until the next write that counts for it;
// StartAnalysisSweep drops what a write or its age made useless.
#include <memory>

#include "features/ledger/analysis_cache.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::ledger {

struct Caches {
  std::shared_ptr<AnalysisCache> fleet;
  std::shared_ptr<AnalysisCache> vehicles;
  std::shared_ptr<CarAnalysisCache> cars;
};

// The three caches over the read pool, with the program's limits. After a
// vehicle's journal write the fleet reads that vehicle again and takes the
// others over from the list it had.
Caches MakeCaches(const std::shared_ptr<db::Pool>& reader);

}  // namespace movantra::features::ledger
