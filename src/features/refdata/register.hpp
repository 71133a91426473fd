#pragma once
// The reference data's route (the scanned type-approval document of a car),
// the car page's factory data tab, and its start-up: the document mirror.
#include <string_view>

#include "features/ledger/car_panel.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::config {
struct Config;
}

namespace movantra::features::refdata {

// Installs the type-approval document mirror, TGPDFDir or else "tgpdf"
// beside the database, with its download offload (DLBaseURL and
// DLSigningSecret, links valid for five minutes); without the directory the
// original documents are not shown. Runs once at start, before any request.
void StartRefData(const config::Config& cfg);

inline constexpr std::string_view kDataSheetTab = "werksdatenblatt";
// Shown for a vehicle with a factory data sheet; asked for without one, it
// shows its panel with no sheet.
ledger::CarTab DataSheetTab();

void RegisterRefData(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::refdata
