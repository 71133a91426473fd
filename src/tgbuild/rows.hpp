#pragma once
// Row readers of the roads office's source files and the value parsers the
// builders share.
//
//   forEachRow("TG-Automobil.txt", [&](const RowGetter& row) -> Result<void> {
//     auto code = NormalizeTG(row("Typengenehmigungsnummer"));
//     ...
//   });
//
// Cells are looked up by the header's column name; a name the header lacks,
// or a row too short for it, reads as "". Cells come back trimmed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgbuild {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Trimmed header name to its zero-based column; a repeated name keeps its
// last column.
using HeaderMap = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

class RowGetter {
 public:
  RowGetter(const HeaderMap& header, const std::vector<std::string_view>& cells)
      : header_(header), cells_(cells) {}
  // The trimmed cell under that header name, "" when there is none.
  std::string_view operator()(std::string_view name) const;

 private:
  const HeaderMap& header_;
  const std::vector<std::string_view>& cells_;
};

using RowCallback = std::function<Result<void>(const RowGetter&)>;

// A tab-separated file, one byte per character (ISO 8859-1, read into
// UTF-8), lines up to 16 MiB, a carriage return before the line feed
// dropped. The first line is the header; every later line, empty ones
// included, goes to the callback. A callback error ends the read unchanged.
Result<void> forEachRow(const std::string& path, const RowCallback& fn);

// A ";"-separated UTF-8 file (a leading byte-order mark skipped) with
// lenient quoting: quoted fields may hold separators, line breaks and
// doubled quotes; a stray quote is text. Blank lines are skipped. A quote
// that is never closed is an error.
Result<void> forEachCSVRow(const std::string& path, const RowCallback& fn);

using HeaderCallback = std::function<Result<void>(const HeaderMap&)>;
// The same, with the header handed to onHeader before the first row (an
// error of onHeader ends the read unchanged). A header that cannot be read
// gives its cause unwrapped, of kind "csv_header"; an error opening the file
// comes back as it is.
Result<void> forEachCSVRow(const std::string& path, const HeaderCallback& onHeader, const RowCallback& fn);

// The header map of a row of names.
HeaderMap headerMap(const std::vector<std::string_view>& names);

// The integer before the first "." or ","; 0 for text that is not a whole
// number, the nearest 64-bit limit beyond the range.
int64_t toInt(std::string_view text);
// A decimal with the first "," read as the point; inf, infinity and nan in
// any case; 0 for anything else, ±inf beyond the range.
double toFloat(std::string_view text);
// The first four bytes of the trimmed text as a number ("1995-04-01" and
// "19950401" give 1995); 0 when shorter or not a number.
int64_t yearOf(std::string_view text);

}  // namespace movantra::tgbuild
