#pragma once
// The view and car tab ids that several features name. A view id also
// stands in the page's signals and is the id of its menu item; the sections
// and tabs of one feature alone declare theirs in that feature.
#include <string_view>

namespace movantra::features::ledger {

inline constexpr std::string_view kOverviewView = "uebersicht";   // the cockpit, also "/"
inline constexpr std::string_view kVehiclesView = "fahrzeuge";    // the vehicle list, the car page's menu item
inline constexpr std::string_view kCarView = "fahrzeug-detail";   // one vehicle's page
// The settings' menu item, which the data-privacy page marks too.
inline constexpr std::string_view kSettingsMenu = "einstellungen";

// The car tabs other features link to or add panels below: the journal's
// (the documents list links an invoice to its entry) and the service
// booklet's (its scans; the impairments below it).
inline constexpr std::string_view kJournalTab = "journal";
inline constexpr std::string_view kBookletTab = "serviceheft";

}  // namespace movantra::features::ledger
