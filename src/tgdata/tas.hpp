#pragma once
// The reader of tas.db, the rich type-approval records: a free set of named
// technical fields per code.
//
//   if (auto t = tgdata::TASReader().LookupSheet("1KC123A")) use(t->Fields["engineType"]);
//
// A default-constructed TASDB is the absent reader: not found.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::tgdata {

struct TASSheet {
  std::string TGCode;  // the code under which the row was found
  int64_t Version = 0;
  std::string Definitive;
  std::map<std::string, std::string, std::less<>> Fields;
};

class TASDB {
 public:
  TASDB() = default;
  static Result<TASDB> Open(const std::string& path);
  bool Available() const;
  Result<void> Close();
  // The record of a code, else of the code without a trailing letter. A row
  // whose fields are not an object of texts is not found.
  std::optional<TASSheet> LookupSheet(std::string_view code) const;

  struct State;

 private:
  friend void PublishTAS(TASDB reader);
  friend TASDB TASReader();
  explicit TASDB(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::optional<TASSheet> queryTAS(const std::string& code) const;
  std::shared_ptr<const State> s_;
};

void PublishTAS(TASDB reader);
TASDB TASReader();

// Opens every reference file in dir (tgdata.db, tas.db, ecoc.db,
// rarity.db, realworld.db) and publishes the readers. A missing file is
// skipped silently; any other failure is logged as a warning and the
// program runs without that reader.
void OpenAndPublishReferences(const std::string& dir);
// The folder of the reference databases: the one the main database file is
// in. The server and the mcp tool open them from there alike.
std::string ReferenceDir(const std::string& dbPath);

}  // namespace movantra::tgdata
