#pragma once
// The reader of realworld.db, the EU's on-board fuel-consumption figures
// grouped by commercial name, displacement, power, fuel and mode: the group
// that matches a type-approval record with a confidence grade, the median
// of a whole drivetrain class, and the record lists of the groups that beat
// or miss their class by the widest margin.
//
//   auto rw = tgdata::RealWorldReader();
//   if (auto m = rw.RealWorldFor("benzin", approval)) show(m->RealL100, String(m->Confidence));
//
// A default-constructed RealWorldDB is the absent reader: every question
// answers not found. A file without the official quartile columns works,
// with a spread of 0.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::tgdata {

struct Approval;
class DB;

struct RealWorldMeta {
  std::string SchemaVersion, GeneratedAt, Source, SourceSHA256, ReportingYears, Licence, Attribution, Citation,
      Groups;
};

enum class RWConfidence : int { None = 0, Low = 1, High = 2 };
// "none", "low", "high".
std::string_view String(RWConfidence c);

struct RealWorld {
  std::string Name;
  std::string Fuel;  // "PETROL", "DIESEL", "PETROL/ELECTRIC", ...
  std::string Mode;  // "M", "H", "P"
  int64_t N = 0;
  double OfficialL100 = 0;
  double RealL100 = 0;
  double P25L100 = 0, P75L100 = 0;
  double Factor = 0;  // median real / official
  double ElecKWh100 = 0;
  double ElectricSharePct = 0;
  std::vector<std::string> Makes;
  double OfficialGap = 0;     // |car WLTP − group official| / group official
  double OfficialSpread = 0;  // (official p75 − p25) / official median
  RWConfidence Confidence = RWConfidence::None;
  // How many percent the real consumption lies above the official figure.
  double ExcessPct() const;
};
double ExcessPct(const std::optional<RealWorld>& r);

// One group of a record list.
struct RealWorldRecord {
  std::string Name;
  int64_t CCM = 0, KW = 0;
  std::string Fuel, Mode;
  int64_t N = 0;
  double OfficialL100 = 0, RealL100 = 0, Ratio = 0, ClassRatio = 0;
  double VsClassPct = 0;  // (Ratio − ClassRatio) × 100, one decimal; negative beats the class
  double ElectricSharePct = 0;
  std::vector<std::string> Makes;
  std::string Make;  // filled by the caller with ResolveMake
  double ExcessPct() const { return (Ratio - 1) * 100; }
};

struct RealWorldRecords {
  std::vector<RealWorldRecord> Best, Worst, PlugIns;
  int Considered = 0;
  int MinN = 0;
  std::vector<std::string> Method;
};

class RealWorldDB {
 public:
  RealWorldDB() = default;
  static Result<RealWorldDB> Open(const std::string& path);
  bool Available() const;
  Result<void> Close();
  RealWorldMeta Meta() const;

  // drivetrain is the car's word ("benzin", "phev", ...; "" lets the
  // type-approval fuel decide).
  std::optional<RealWorld> RealWorldFor(std::string_view drivetrain, const Approval& approval) const;
  std::optional<RealWorld> RealWorldClass(std::string_view fuel, std::string_view mode) const;
  // Limit outside 1..50 is 10; a minimum population below 1000 is 1000.
  std::optional<RealWorldRecords> RealWorldRecordsAt(int minN, int limit) const;

  struct State;

 private:
  friend void PublishRealWorld(RealWorldDB reader);
  friend RealWorldDB RealWorldReader();
  explicit RealWorldDB(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::shared_ptr<const State> s_;
};

void PublishRealWorld(RealWorldDB reader);
RealWorldDB RealWorldReader();

// Model key (one to three leading words, upper case) → make (upper case).
class MakeIndex {
 public:
  MakeIndex() = default;
  explicit MakeIndex(std::map<std::string, std::string, std::less<>> m) : m_(std::move(m)) {}
  std::optional<std::string> Lookup(std::string_view key) const;
  size_t size() const { return m_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> m_;
};

struct MakeIndexes {
  std::shared_ptr<const MakeIndex> recent;  // models first registered 2018 or later
  std::shared_ptr<const MakeIndex> all;
};
// Built once per type-approval reader and cached; both none for an absent
// reader. The maps never change once returned.
MakeIndexes ModelMakeIndex(const DB& reader);
// The make of a group (title case), from the indexes, else from the first
// entity name; possibly empty.
std::string ResolveMake(const MakeIndex* recent, const MakeIndex* all, std::string_view groupName,
                        const std::vector<std::string>& entityNames);

// Building blocks, exposed for the tests.
std::vector<std::string> rwTokens(std::string_view name);
bool rwNameMatch(std::string_view group, std::string_view make, std::string_view model);
std::string titleCase(std::string_view s);
std::string makeFromEntities(const std::vector<std::string>& names);
// x rounded to one decimal, halves away from zero.
double round1(double x);

}  // namespace movantra::tgdata
