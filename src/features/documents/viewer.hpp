#pragma once
// The document viewer dialog (kind "ui.document.view"): the document's file,
// its facts, the previous and next entries of the document list and, for
// uploaded documents, the edit form.
//
//   documents::RegisterDocumentViewer(live->catalogue(), [](std::string_view profileID) { ... });
#include <functional>
#include <utility>
#include <vector>

#include "features/documents/page.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {

void DocumentViewerModal(web::Html& h, const i18n::Localizer& loc, const documents::DocumentView& v);

// The profile's vehicles and the document list of the documents section.
using ViewerData = std::function<std::pair<std::vector<model::CarAnalysis>, std::vector<model::UserDocument>>(
    std::string_view profileID)>;
// "ui.document.view": opens the viewer when the document is in the profile's
// list under the event's filter; nothing otherwise.
void RegisterDocumentViewer(live::UICatalogue& catalogue, ViewerData data);

}  // namespace movantra::features::documents
