#pragma once
// The cost journal's routes, dialogs and openers: entries, recurring
// charges, the energy log, CSV import and export, the fuel-log import.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::tco {

// The car page's journal and energy tabs.
inline constexpr std::string_view kJournalTab = "journal";
inline constexpr std::string_view kEnergyTab = "energie";
CarTab JournalTab();
CarTab EnergyTab();

// With the two tabs. retainInvoiceSources keeps the scanned sources of saved invoices (the
// document store's; empty: they are not kept).
void RegisterJournal(Registry& r, const Services& s, RetainInvoiceSources retainInvoiceSources);

}  // namespace movantra::features::tco
