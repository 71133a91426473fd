#pragma once
// What a reader of tgdata.db holds; fixed at open.
#include <memory>

#include "db/db.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

struct DB::State {
  std::shared_ptr<db::Pool> pool;
  Meta meta;
  bool hasEnergy = false;  // tg_specs has efficiency_class and the consumption columns
  bool hasGroup = false;   // tg_specs has vehicle_group
};

}  // namespace movantra::tgdata
