// Text cells of a CSV file that a spreadsheet opens: a text that begins
// with =, +, -, @, a tab or a carriage return would be read as a formula,
// so it gets a leading apostrophe (OWASP's list for CSV injection).
#pragma once

#include <string>
#include <string_view>

namespace movantra {

inline bool spreadsheetFormulaStart(std::string_view s) {
  return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
}

inline std::string spreadsheetText(std::string_view s) {
  if (spreadsheetFormulaStart(s)) return "'" + std::string(s);
  return std::string(s);
}

}  // namespace movantra
