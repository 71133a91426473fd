#include "features/refdata/register.hpp"

#include "features/refdata/original_tg.hpp"

namespace movantra::features::tco {

void RegisterRefData(Registry& r, const Services& s) {
  r.api("GET", "/cars/{id}/tg-pdf", ViewOriginalTypenscheinHandler(s.reader, s.profileOf));
}

}  // namespace movantra::features::tco
