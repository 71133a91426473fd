#pragma once
// Pasted cost tables: reading the delimited text, finding which column holds
// which field, and turning every record into a validated journal row. Pure
// functions; nothing here touches the database, the bus or the request.
//
//   auto records = ParseCSV(text);                        // "parse CSV: ..." on a fault
//   ColumnMappingData m = genericMapping(*records, (*records)[0].size());
//   bool header = headerPresentByDateCol(*records, m.DateCol);
//   auto [rows, errors] = MapAndValidate(loc, *records, header, m);
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::journal {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

// Column indexes from 0; -1 when no column holds the field. An index outside
// a record reads as an empty cell of that record.
struct ColumnMappingData {
  int64_t DateCol = -1;
  int64_t DescriptionCol = -1;
  int64_t TypeCol = -1;
  int64_t AmountCol = -1;
  int64_t KmCol = -1;

  // {"date_col":0,"description_col":1,"type_col":-1,"amount_col":2,"km_col":3}
  std::string ToJSON() const;
  bool operator==(const ColumnMappingData&) const = default;
};

// Reads the five keys of a JSON object; a missing key stays -1, a value that
// is not a whole number fails.
Result<ColumnMappingData> columnMappingFromJSON(std::string_view json);

// One validated record.
struct ImportRow {
  std::string Date;  // YYYY-MM-DD
  std::string Description;
  std::string Type;  // entry kind code
  double Amount = 0;
  int64_t Km = 0;

  // {"date":...,"description":...,"type":...,"amount":...,"km":...}
  std::string ToJSON() const;
};

// Tab for two or more tabs in the first line, else semicolon for two or more
// semicolons, else comma.
char detectDelimiter(std::string_view text);

// The records of the text, read with the detected delimiter. Lines that are
// entirely empty are no records; a carriage return before a line feed is
// dropped; leading white space of a cell is skipped, but never the
// delimiter, so empty cells of tab-separated text keep their column. Quoted
// cells may hold delimiters, line breaks and doubled quotes. A bare quote in
// an unquoted cell, or a quoted cell not closed properly, refuses the whole
// text with "parse CSV: ..." naming the line and column.
Result<Records> ParseCSV(std::string_view text);

// True when the first record's date cell is no date but a later record's is.
bool headerPresentByDateCol(const Records& records, int64_t dateCol);

// The mapping a header record's names suggest (substring match of the
// lowercased, trimmed cells; the first cell with a word takes the field).
ColumnMappingData AutoDetectColumns(const Record& header);

// The fixed positions for a first record of n cells, clamped to its last
// column.
ColumnMappingData positionalMapping(size_t n);

// Header words of the first record when they name a date column, else the
// fixed positions. The language-model step runs in front of this in the
// commands (Commands::detectGenericMapping).
ColumnMappingData genericMapping(const Records& records, size_t n);

// "YYYY-MM-DD" of a cell in one of YYYY-MM-DD, DD.MM.YYYY, MM/DD/YYYY,
// YYYY/MM/DD or DD-MM-YYYY (two-digit day and month, four-digit year, a day
// that exists); the cell is not trimmed.
Result<std::string> parseDate(std::string_view cell);

// The entry kind code of a kind word (trimmed, lowercased, exact lookup).
Result<std::string> normalizeEntryType(std::string_view cell);

// An amount with currency marks, thousands marks and a decimal comma or
// point; a lone separator is the decimal mark.
Result<double> parseAmount(std::string_view cell);

// A kilometre reading, rounded half away from zero; a lone separator before
// groups of three digits is a thousands mark.
Result<int64_t> parseKm(std::string_view cell);

// True when every part after the first, split at sep, has three bytes.
bool isThousandsGrouping(std::string_view s, char sep);

// One record as an import row, or the localized message of its first fault.
Result<ImportRow> mapRow(const i18n::Localizer& loc, const Record& record, int64_t rowNum,
                         const ColumnMappingData& m);

struct MappedRecords {
  std::vector<ImportRow> rows;
  std::vector<std::string> errors;  // "Row 3: ..." in the reader's language
};
// Every record after the header (when there is one), blank records skipped;
// row numbers count from 1 with the header and blank records included.
MappedRecords MapAndValidate(const i18n::Localizer& loc, const Records& records, bool hasHeader,
                             const ColumnMappingData& m);

// Text helpers of the import, exposed for the fuel-log reader.
// Without leading and trailing Unicode white space.
std::string_view trimUnicodeSpace(std::string_view s);
// Full Unicode lowercasing; invalid bytes become U+FFFD.
std::string lowerUnicode(std::string_view s);

}  // namespace movantra::features::journal
