#pragma once
// The live engine's page sections and the frame around them, assembled from
// the features that draw them.
#include <memory>

#include "features/ledger/services.hpp"
#include "features/vehicles/register.hpp"
#include "live/sections.hpp"

namespace movantra::features::insight {
class InsightService;
}

namespace movantra::app {

struct PageAssembly {
  live::PageDeps deps;
  // The overview's cost narratives, rewritten in the background: started
  // here, stopped before the databases close.
  std::shared_ptr<features::insight::InsightService> insights;
};

PageAssembly AssemblePages(const features::tco::Services& s, const features::tco::VehicleParts& vehicles);

}  // namespace movantra::app
