#pragma once
// A small reader of one sheet of an Office Open XML workbook (.xlsx): the
// cell texts of each row, in sheet order, nothing else.
//
//   forEachXLSXRow(path, "Sheet 1", [&](const std::vector<std::string>& row) -> Result<void> {
//     ...  // row[0] is column A; valid only during the call
//   });
//
// Package members are found by their exact name (the first entry of a
// name); a member that unpacks to more than kMaxMemberBytes is refused.
// The XML is read without a document type definition and without entity
// expansion beyond the five predefined entities.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

typedef struct zip Zip_t;

namespace movantra::tgbuild {

inline constexpr uint64_t kMaxMemberBytes = 512ull << 20;

using XLSXRowCallback = std::function<Result<void>(const std::vector<std::string>&)>;

// Calls fn once per row element of the named sheet, with the cells at their
// column positions (A is 0) and "" in the gaps. The list is reused for the
// next row. A callback error ends the read unchanged.
Result<void> forEachXLSXRow(const std::string& path, const std::string& sheet, const XLSXRowCallback& fn);

// The shared-string table; empty when the package has none.
Result<std::vector<std::string>> readSharedStrings(Zip_t* z);
// The member name of the sheet's part, through the workbook and its
// relationships.
Result<std::string> resolveSheetPath(Zip_t* z, const std::string& sheet);
// The whole member; "<name> not in archive" when the package lacks it.
Result<std::string> readAll(Zip_t* z, const std::string& name);
// The five predefined entities replaced, in one pass; numeric character
// references are left as they are.
std::string unescapeXML(std::string_view s);
// The zero-based column of a cell reference ("AB12" is 27); -1 when it does
// not begin with a capital letter or lies beyond the last sheet column.
int64_t columnOf(std::string_view ref);

}  // namespace movantra::tgbuild
