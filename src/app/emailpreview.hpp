#pragma once
// The development pages that show every transactional e-mail in every
// language with sample data, as a browser renders it; nothing is sent.
// Routed only when MOVANTRA_EMAIL_PREVIEW is set.
#include "features/ledger/package.hpp"

namespace movantra::app {

// "EmailPreviewIndex" (GET /_email/preview) and "EmailPreview"
// (GET /_email/preview/{name}, name = key-locale).
void AddEmailPreviewHandlers(features::tco::HandlerSet& set);

}  // namespace movantra::app
