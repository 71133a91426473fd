#pragma once
// The cost journal's routes, dialogs and openers: entries, recurring
// charges, the energy log, CSV import and export, the fuel-log import.
#include <functional>
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/ledger/views.hpp"

namespace movantra::features::journal {

// The car page's journal and energy tabs (kJournalTab in views.hpp).
inline constexpr std::string_view kEnergyTab = "energie";
ledger::CarTab JournalTab();
ledger::CarTab EnergyTab();

// What the journal's registration gives the features after it.
struct JournalParts {
  // Hands the journal's commands the keeping of the scanned sources of saved
  // invoices (the document store, which comes after the journal, hands it
  // over at its registration); until then they are not kept.
  std::function<void(ledger::RetainInvoiceSources)> keepInvoiceSources;
};

// With the two tabs.
JournalParts RegisterJournal(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::journal
