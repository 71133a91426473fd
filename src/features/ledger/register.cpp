/*
 * Hooks the ledger's role query into the live streams; the callback copies the reader handle, so
 * it holds no reference to s.
 */
#include "features/ledger/register.hpp"

#include "features/ledger/queries.hpp"

namespace movantra::features::ledger {

void RegisterLedger(Registry& r, const Services& s) {
  r.streamCarRole([reader = s.reader](std::string_view profileID, std::string_view carID) {
    return NewQueries(*reader).CarRole(profileID, carID);
  });
}

}  // namespace movantra::features::ledger
