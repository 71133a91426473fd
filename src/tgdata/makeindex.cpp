// The model-to-make index of the type approvals and the make of a
// real-world group.
#include <algorithm>
#include <mutex>
#include <set>

#include "db/db.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

namespace {

// Legal forms, countries and general trade words that makeFromEntities removes from a company
// name. The comparison is with upper-case whole words, so a new entry has to be upper case.
const std::set<std::string, std::less<>>& makeFillerWords() {
  static const std::set<std::string, std::less<>> s{
      "AG",     "GMBH",    "SE",     "SA",         "SPA",    "NV",          "BV",       "LTD",
      "LIMITED", "PLC",    "INC",    "CO",         "KG",     "AB",          "AS",       "MOTOR",
      "MOTORS", "CORPORATION", "CORP", "COMPANY",  "WERKE",  "AUTOMOBILES", "AUTOMOBILE", "AUTO",
      "GROUP",  "EUROPE",  "EUROPA", "SPORT",      "TRUCKS", "HUNGARIA",    "SLOVAKIA", "MAGYAR",
      "CZECH",  "DEUTSCHLAND", "ITALIA", "FRANCE", "ESPANA", "POLSKA",      "PORTUGAL"};
  return s;
}

// Names that cover several makes and so cannot name one. They are compared with the first word
// left and with the whole remaining name, which is how an entry of several words can match.
const std::set<std::string, std::less<>>& makeGroupNames() {
  static const std::set<std::string, std::less<>> s{"STELLANTIS", "PSA", "FIAT", "FCA", "VW", "JAGUAR LAND ROVER"};
  return s;
}

std::vector<std::string> upperWords(std::string_view s) {
  std::vector<std::string> out;
  std::string up = toUpper(trimSpace(s));
  for (auto w : splitFields(up)) out.emplace_back(w);
  return out;
}

std::string joinWords(const std::vector<std::string>& w, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < w.size(); ++i) {
    if (i) out += ' ';
    out += w[i];
  }
  return out;
}

// Counts, for every leading run of one to three model words, how many records each make has. The
// model "A B C D" adds one to "A", "A B" and "A B C". A fromYear of 0 also takes in records
// without a first year, while 2018 leaves them out.
std::shared_ptr<const MakeIndex> buildIndex(const DB& reader, int64_t fromYear) {
  std::map<std::string, std::map<std::string, int64_t>, std::less<>> counts;
  auto rows = reader.pool()->query(
      "SELECT make, model FROM tg_specs WHERE fahrzeugart LIKE 'PERSONENWAGEN%' AND make <> '' AND model <> '' "
      "AND coalesce(first_year,0) >= ?",
      fromYear);
  if (rows) {
    while (true) {
      auto more = rows->next();
      if (!more || !*more) break;
      std::string make, model;
      if (!rows->scan(make, model)) continue;
      make = toUpper(trimSpace(make));
      auto words = upperWords(model);
      for (size_t n = 1; n <= 3 && n <= words.size(); ++n) ++counts[joinWords(words, n)][make];
    }
  }
  std::map<std::string, std::string, std::less<>> m;
  for (const auto& [key, makes] : counts) {
    int64_t total = 0, best = 0;
    const std::string* leader = nullptr;
    // The map is in byte order, so a tie keeps the make that sorts first.
    for (const auto& [make, n] : makes) {
      total += n;
      if (n > best) {
        best = n;
        leader = &make;
      }
    }
    // A key needs two records of its leading make and a share of at least 90 percent, tested in
    // whole numbers: 9 of 10 passes (90 >= 90), 8 of 9 does not (80 < 81). Keys that several makes
    // share are left out, so Lookup finds nothing for them.
    if (leader && best >= 2 && best * 10 >= total * 9) m.emplace(key, *leader);
  }
  return std::make_shared<const MakeIndex>(std::move(m));
}

struct IndexCache {
  std::mutex mu;
  // Holding the pointer keeps the identity object alive, so a later reader cannot come to the same
  // address and be taken for the cached one.
  std::shared_ptr<const void> reader;
  MakeIndexes indexes;
};

IndexCache& cache() {
  static IndexCache c;
  return c;
}

}  // namespace

std::optional<std::string> MakeIndex::Lookup(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

MakeIndexes ModelMakeIndex(const DB& reader) {
  if (!reader.Available()) return {};
  auto& c = cache();
  // The lock is held while building, so callers that arrive together wait for one build instead of
  // each reading the table. A reader with another identity replaces the cached pair.
  std::lock_guard lock(c.mu);
  if (c.reader == reader.identity() && c.indexes.all) return c.indexes;
  c.indexes = {buildIndex(reader, 2018), buildIndex(reader, 0)};
  c.reader = reader.identity();
  return c.indexes;
}

std::string makeFromEntities(const std::vector<std::string>& names) {
  // Only the first entity name is used; the others have no influence on the make.
  if (names.empty()) return "";
  std::vector<std::string> kept;
  for (auto& w : upperWords(names.front()))
    if (!makeFillerWords().contains(w)) kept.push_back(std::move(w));
  if (kept.empty()) return "";
  std::string candidate = joinWords(kept, kept.size());
  if (makeGroupNames().contains(kept.front()) || makeGroupNames().contains(candidate)) return "";
  return candidate;
}

std::string titleCase(std::string_view s) {
  std::string out;
  for (auto word : splitFields(s)) {
    if (!out.empty()) out += ' ';
    size_t start = 0;
    while (true) {
      size_t dash = word.find('-', start);
      std::string_view part = word.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
      // Each part between hyphens is judged alone, and only pure A–Z parts of four or more letters
      // change: "ABCD-EF" becomes "Abcd-EF". Short parts stay as abbreviations, and parts with
      // digits or other letters stay as written.
      bool upperWord = part.size() > 3 && std::all_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (upperWord) {
        out += part.front();
        for (char c : part.substr(1)) out += char(c - 'A' + 'a');
      } else {
        out += part;
      }
      if (dash == std::string_view::npos) break;
      out += '-';
      start = dash + 1;
    }
  }
  return out;
}

std::string ResolveMake(const MakeIndex* recent, const MakeIndex* all, std::string_view groupName,
                        const std::vector<std::string>& entityNames) {
  // The index holds keys of at most three words, so the group name is cut to three. The key is not
  // shortened further when it is missing: the recent index is asked, then the full one, then the
  // entity names.
  std::string key = joinWords(upperWords(groupName), 3);
  std::optional<std::string> make;
  if (recent) make = recent->Lookup(key);
  if (!make && all) make = all->Lookup(key);
  return titleCase(make ? *make : makeFromEntities(entityNames));
}

}  // namespace movantra::tgdata
