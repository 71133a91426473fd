/*
 * Adds the fixed-costs tab to the car page and supplies it with a reader for stored tax inputs,
 * which the panel calls while rendering.
 */
#include "features/tax/register.hpp"

#include "db/db.hpp"
#include "features/tax/panel.hpp"
#include "features/tax/tax.hpp"

namespace movantra::features::tax {

ledger::CarTab FixedCostsTab(InputsReader read) {
  return {.id = std::string(kFixedCostsTab),
          .position = 80,
          .groupKey = "cardetail.group.verwaltung",
          .icon = "receipt",
          .labelKey = "cardetail.tab.fixkosten",
          .count = [](const ledger::CarTabContext& c) { return int64_t(c.analysis.Charges.size()); },
          .panel =
              [read = std::move(read)](web::Html& h, const ledger::CarDetailInput& in) {
                carFixedCostsPanel(h, in.loc, *in.analysis, in.now, read);
              }};
}

void RegisterTax(ledger::Registry& r, const ledger::Services& s) {
  // The lambda keeps its own copy of reader and dereferences it on each call, so the connection
  // must stay valid as long as the tab is registered.
  r.carTab(FixedCostsTab([reader = s.reader](std::string_view carID) { return carTaxInputs(*reader, carID); }));
}

}  // namespace movantra::features::tax
