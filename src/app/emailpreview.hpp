#pragma once
// The development pages that show every transactional e-mail in every
// language with sample data, as a browser renders it; nothing is sent.
// Routed only when MOVANTRA_EMAIL_PREVIEW is set.
#include "features/ledger/registry.hpp"

namespace movantra::app {

// GET /_email/preview and GET /_email/preview/{name} (name = key-locale),
// served only while previews are switched on.
void AddEmailPreviewHandlers(features::ledger::Registry& r);
// Whether previews are switched on: MOVANTRA_EMAIL_PREVIEW is set and not empty.
bool EmailPreviewsOn();

}  // namespace movantra::app
