#include "features/insight/register.hpp"

namespace movantra::features::insight {

Result<std::string> SeedNarrativeFingerprint(db::Conn& tx, std::string_view carID) {
  return narrativeHashFor(tx, carID, "de");
}

}  // namespace movantra::features::insight
