#pragma once
// The builder of realworld.db from the EU's on-board fuel-consumption
// monitoring file (one row per passenger car): vehicles grouped by
// commercial name, engine capacity, power, fuel and mode, each group written
// with its medians and quartiles, its interpolation families and the
// population medians per drivetrain class.
//
//   auto stats = tgbuild::BuildRealWorld("obfcm.csv", "realworld.db", now);
//   if (!stats) ...;  // the file is replaced only by a build that succeeds
//
// Every input check (file, header, required columns, records) runs before
// the output is touched; the file is then written as "<out>.tmp-<pid>" and
// renamed over out, like the other reference files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/builders.hpp"

namespace movantra::tgbuild {

// What a build read, used, skipped and wrote.
struct RealWorldStats {
  int64_t RowsRead = 0, RowsUsed = 0, RowsSkipped = 0;
  int64_t Types = 0, Families = 0, Classes = 0;  // rows of rw_type, rw_vfn, rw_class
  std::string SourceSHA256;                      // 64 lower-case hex digits
  int64_t SourceBytes = 0;                       // 0 when the size cannot be read
  std::map<std::string, int64_t> SkipReasons;    // count per reason, in byte order
};

// One shared copy of each distinct text; the views it hands out live as
// long as the interner.
class Interner {
 public:
  std::string_view intern(std::string_view s);
  size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
};

// The group of a vehicle; its texts are interned (or, in tests, literals).
struct RealWorldKey {
  std::string_view Name;
  int64_t CCM = 0, KW = 0;
  std::string_view Fuel, Mode;
  bool operator==(const RealWorldKey&) const = default;
  // Name, then ccm, then kw, then fuel, then mode; texts in byte order.
  bool operator<(const RealWorldKey& o) const;
};

struct RealWorldKeyHash {
  size_t operator()(const RealWorldKey& k) const;
};

// A make (or family) and the vehicles of a group that name it.
struct MakeCount {
  std::string_view Make;
  int64_t N = 0;
};

// The values of one group in file order, one per accepted vehicle for fc,
// off and ratio.
struct RealWorldAcc {
  std::vector<float> fc, off, ratio, ec, eds;
  std::vector<MakeCount> makes;  // upper-cased EEA_Mh
  std::vector<MakeCount> vfn;    // EEA_VFN
};

using RealWorldGroups = std::unordered_map<RealWorldKey, RealWorldAcc, RealWorldKeyHash>;

// The statistics are also returned with an error, as far as they were
// counted.
struct RealWorldBuild {
  RealWorldStats stats;
  std::optional<Error> error;
};
RealWorldBuild BuildRealWorld(const std::string& src, const std::string& out, BuildTime now);

// Trimmed, upper-cased, white space collapsed to single blanks.
std::string normName(std::string_view text);
// A decimal number with a point; empty, unparsable, infinite and NaN
// values (and a decimal comma) give none.
std::optional<double> parseFloat(std::string_view text);

// Writes out from the groups; fills the types, families and classes counts.
Result<void> writeRealWorld(const std::string& out, RealWorldGroups& groups, RealWorldStats& stats, BuildTime now);

// Sorts the values ascending; none for an empty list.
std::optional<double> median(std::vector<float>& values);
// The q-quantile of ascending values by linear interpolation between the
// two nearest ranks; none for an empty list.
std::optional<double> quantile(const std::vector<float>& sorted, double q);
// x rounded to three decimals, halves away from zero.
double round3(double x);

// The archive key of the file in the mirror.
inline constexpr std::string_view kOBFCMArchiveKey =
    "9000-EU-OBFCM/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv";

}  // namespace movantra::tgbuild
