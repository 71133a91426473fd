#pragma once
// The public garage pages and the owner's review editor (dialog, preview,
// save). The sale listing's public pages are the showcase's too, but the
// listing registers them (listing/register.cpp), with the sections it reads
// from the analysis.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::showcase {

void RegisterShowcase(ledger::Registry& r, const ledger::Services& s);

}  // namespace movantra::features::showcase
