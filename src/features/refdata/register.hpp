#pragma once
// The reference data's route: the scanned type-approval document of a car;
// and its start-up: the document mirror.
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::config {
struct Config;
}

namespace movantra::features::tco {

// Installs the type-approval document mirror, TGPDFDir or else "tgpdf"
// beside the database, with its download offload (DLBaseURL and
// DLSigningSecret, links valid for five minutes); without the directory the
// original documents are not shown. Runs once at start, before any request.
void StartRefData(const config::Config& cfg);

void RegisterRefData(Registry& r, const Services& s);

}  // namespace movantra::features::tco
