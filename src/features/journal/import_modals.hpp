#pragma once
// The CSV cost import dialog: the paste area with the analyse button
// (ImportModal, opened by "ui.import.show") and the preview fragment that
// the preview command sends back into it (ImportPreview), with the column
// mapping, the parsed rows, the messages and the import button.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/journal/csvimport.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

using ImportPreviewRow = ImportRow;

struct ImportPreviewData {
  std::vector<ImportPreviewRow> Rows;
  std::vector<std::string> Errors;
  int64_t TotalRows = 0;  // records, header excluded
  int64_t ValidRows = 0;
  int64_t ErrorCount = 0;
  std::string CarID;
  std::vector<std::vector<std::string>> SampleRows;  // up to three raw records
  int64_t NumCols = 0;
  ColumnMappingData Mapping;
};

// The badge colour of a kind in the list of recognized kinds.
std::string importCatTone(std::string_view kind);
// True when col is one of the mapping's five indexes.
bool isColAssigned(const ColumnMappingData& m, int64_t col);
// The text when it has at most n bytes, else its first n-3 bytes and "...",
// cut back to a character boundary.
std::string truncate(std::string_view s, size_t n);

// aiNote: the provider named in the AI-use note, shown before anything is
// sent; null when AI is off or no key is stored.
void ImportModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID,
                 const web::Provider* aiNote = nullptr);
void ImportPreview(web::Html& h, const i18n::Localizer& loc, const ImportPreviewData& d);

}  // namespace movantra::features::journal
