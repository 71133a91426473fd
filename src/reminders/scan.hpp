#pragma once
// The journal scan behind a vehicle's last completions. One scan serves
// every interval of a vehicle: descriptions are lower-cased and the tyre sets
// derived at most once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/analysis.hpp"
#include "model/tyres.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders::detail {

// Text lower-cased code point by code point after composing it (NFC);
// a byte that is not UTF-8 stands as U+FFFD.
std::u32string lowerText(std::string_view utf8);
// Whether a word of text (letters, marks and digits make words) equals the
// keyword or begins with it: "oil" misses "spoiler", "öl" finds "ölfilter"
// but not "getriebeöl".
bool containsKeyword(std::u32string_view text, std::u32string_view keyword);
// The lower-case words that identify an untagged entry as the item; empty
// for items without keywords.
const std::vector<std::u32string>& serviceKeywords(std::string_view item);

class JournalScan {
 public:
  explicit JournalScan(const model::CarAnalysis& a) : a_(a) {}

  struct Found {
    int64_t km = 0;
    Time date{};
  };
  // The latest entry tagged with the item; without one, the latest
  // operating entry of kind "tires" (for "tires") or with a keyword of the
  // item in its description.
  std::optional<Found> lastServiceDone(std::string_view item);
  // The km of the first mounted set whose km are known.
  std::optional<int64_t> activeTyreSetUsedKm();
  const std::vector<model::TyreSet>& tyreSets();
  LastDone intervalLastDone(const EffInterval& iv);

 private:
  const std::u32string& lowered(size_t i);
  // The positions of the entries with service items and of the operating
  // entries, in journal order; taken once for all the items asked about.
  void index();
  const model::CarAnalysis& a_;
  bool indexed_ = false;
  std::vector<size_t> tagged_, operating_;
  std::vector<std::optional<std::u32string>> lowered_;
  std::optional<std::vector<model::TyreSet>> sets_;
};

}  // namespace movantra::reminders::detail
