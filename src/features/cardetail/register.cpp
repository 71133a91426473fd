#include "features/cardetail/register.hpp"

#include "features/cardetail/value_commands.hpp"
#include "features/cardetail/value_dialogs.hpp"
#include "live/live.hpp"

namespace movantra::features::tco {

void RegisterCarDetail(Registry& r, const Services& s) {
  RegisterValueDialogs(s.live->catalogue(), {.reader = s.reader});
  ValueCommands(s.commands()).addTo(r);
  r.opener("/cars/{id}/valuations/new", "ui.valuation.new");
  r.opener("/cars/{id}/impairments/new", "ui.impairment.new", {"entry", &model::Event::EntryID});
}

}  // namespace movantra::features::tco
