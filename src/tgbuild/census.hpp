#pragma once
// The reader of the vehicle census files: one tab-separated line per
// registered vehicle, the first line the header. Published files name some
// columns differently (two headings exist with a letter missing), so each
// column the code needs has a canonical name and a list of accepted
// headings.
//
//   auto header = ForEachCensusRow(path, {"vehicle_kind_code"}, [&](const CensusRow& row) -> Result<void> {
//     if (row.Get("vehicle_kind_code") == "001") ...
//     return ok();
//   });
//
// Each line is decoded on its own: valid UTF-8 stays as it is, any other
// line is read as Latin-1.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/rows.hpp"

namespace movantra::tgbuild {

struct CensusColumn {
  std::string_view canonical;
  std::vector<std::string_view> aliases;  // tried in this order
};

// The census columns, in the order they are resolved.
const std::vector<CensusColumn>& censusColumns();

class CensusHeader {
 public:
  // The header fields and the canonical names the caller needs beside
  // type_approval, which is always required.
  static Result<CensusHeader> New(const std::vector<std::string>& fields, const std::vector<std::string>& required);

  // The trimmed field of that column, "" when the header lacks it or the
  // row is shorter.
  std::string_view get(const std::vector<std::string_view>& fields, std::string_view canonical) const;
  bool has(std::string_view canonical) const { return idx_.find(canonical) != idx_.end(); }

  std::vector<std::string> Fields;  // as read, untrimmed

 private:
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> idx_;
};

inline Result<CensusHeader> NewCensusHeader(const std::vector<std::string>& fields,
                                            const std::vector<std::string>& required) {
  return CensusHeader::New(fields, required);
}

class CensusRow {
 public:
  CensusRow(const CensusHeader& header, const std::vector<std::string_view>& fields)
      : header_(header), fields_(fields) {}
  std::string_view Get(std::string_view canonical) const { return header_.get(fields_, canonical); }

 private:
  const CensusHeader& header_;
  const std::vector<std::string_view>& fields_;
};

// The text of one line: the bytes themselves when they are valid UTF-8,
// otherwise each byte as the Latin-1 character of that code.
std::string decodeCensusLine(std::string_view bytes);

using CensusCallback = std::function<Result<void>(const CensusRow&)>;

// Streams the data lines of a census file, blank lines included, to fn. An
// error of fn ends the read and comes back unchanged, with the header.
Result<CensusHeader> ForEachCensusRow(const std::string& path, const std::vector<std::string>& required,
                                      const CensusCallback& fn);

}  // namespace movantra::tgbuild
