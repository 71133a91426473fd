#pragma once
// The journal download of one vehicle, GET /cars/{id}/export/csv: a summary
// of the cost analysis and every journal entry, as a UTF-8 CSV file.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "features/ledger/history.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::journal {

struct ExportHandlers {
  std::shared_ptr<db::Pool> db;
  ledger::ProfileOfRequest profileOf;
  // The current time; empty: the system clock.
  std::function<model::Time()> now;

  // Any role on the car; none (or no such car) answers 404 "not found".
  void ExportCarCSV(http::Request& req, http::ResponseWriter& w) const;
};

// The file's records after the byte-order mark; exportTime is the local
// time as YYYY-MM-DD HH:MM:SS.
std::string journalCSV(const i18n::Localizer& loc, const model::CarAnalysis& a, std::string_view exportTime);

// One CSV field: quoted when it holds a comma, a quote or a line break, or
// begins with white space, and for the field "\.".
std::string csvField(std::string_view s);
// A text cell of the user's data: one beginning with "=", "+", "-", "@", a
// tab or a carriage return gets a leading apostrophe, so that a spreadsheet
// reads it as text (spreadsheetText).
std::string textCell(std::string_view s);

// "<name>_journal_<date>.csv" with blanks as "_" and the characters a file
// name cannot hold as "-"; control characters are dropped.
std::string exportFileName(std::string_view carName, std::string_view localDate);
// attachment; filename="<ASCII form>"; filename*=UTF-8''<percent-encoded>
std::string contentDisposition(std::string_view fileName);

}  // namespace movantra::features::journal
