#pragma once
// The data-privacy page, the data export with its job registry and their
// live parts.
#include <memory>

#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"
#include "features/privacy/privacy.hpp"

namespace movantra::features::privacy {

// saleDossier builds the archive of an export job of kind "sale" (the
// reports'; empty: such jobs fail). The registry of export jobs is returned.
std::shared_ptr<Handlers> Register(tco::Registry& r, const tco::Services& s, SaleDossierBuilder saleDossier);

}  // namespace movantra::features::privacy
