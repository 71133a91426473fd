#pragma once
// What the program starts and stops of the written insight: the service
// that rewrites the overview's narratives in the background (made with the
// car page, stopped before the databases close), and the fingerprint the
// demo data writes its narratives under.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/insight/service.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::insight {

// The hash the car page serves the German narrative of the stored car
// under; the seed writes its narratives with it.
Result<std::string> SeedNarrativeFingerprint(db::Conn& tx, std::string_view carID);

}  // namespace movantra::features::insight
