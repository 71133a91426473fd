#pragma once
// The document upload dialog (kind "ui.document.upload") and the metadata
// fields it shares with the document viewer's edit form.
//
//   documents::RegisterDocumentDialogs(live->catalogue(), [](std::string_view profileID) { ... });
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {

struct DocumentFormValues {
  std::string Title;
  std::string Kind = "other";
  std::string DocDate, ValidFrom, ValidTo;
  std::set<std::string, std::less<>> CarIDs;
};

void DocumentMetaFields(web::Html& h, const i18n::Localizer& loc, std::string_view prefix,
                        const DocumentFormValues& v, const std::vector<model::CarAnalysis>& cars);
void DocumentUploadModal(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                         std::string_view carID);

using ListCars = std::function<Result<std::vector<model::CarAnalysis>>(std::string_view profileID)>;
// "ui.document.upload": without a car every time, with a car only when the
// profile may edit it.
void RegisterDocumentDialogs(live::UICatalogue& catalogue, ListCars listCars);

}  // namespace movantra::features::documents
