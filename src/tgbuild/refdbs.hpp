#pragma once
// The builders of tas.db (the rich TAS records of passenger cars, by code)
// and ecoc.db (the EU certificate-of-conformity values and the per-model
// hybrid verdicts). Both take the source CSV, the output path and the build
// time, and replace out only when the build succeeds.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/builders.hpp"
#include "tgbuild/reffile.hpp"
#include "tgdata/codes.hpp"

namespace movantra::tgbuild {

// The TAS columns kept in a record's spec_json.
const std::array<std::string_view, 49>& tasSheetFields();

// Returns the data records with a code, repeated codes included.
Result<int64_t> BuildTAS(const std::string& src, const std::string& out, BuildTime now);

// The running hybrid aggregate of one make and commercial name.
struct HybridAgg {
  std::array<int64_t, 5> kinds{};  // count per HybridKind
  std::vector<double> kw;          // positive motor powers of the non-plug-in records
  int64_t n = 0;                   // non-plug-in hybrid records
  int64_t plugin = 0;              // plug-in records

  struct Verdict {
    tgdata::HybridKind kind = tgdata::HybridKind::None;  // None: no verdict
    double elecKW = 0;
  };
  // Mild or strong when at least 3 records say so 9 times in 10.
  Verdict verdict() const;
};

// (make, name), both ecocNameKey forms.
using HybridKey = std::pair<std::string, std::string>;

// The upper middle element of the sorted values; 0 for none.
double medianOf(std::vector<double> values);
Result<void> writeHybridAgg(RefFileWriter& f, const std::map<HybridKey, HybridAgg>& aggs);

// Returns the ecoc rows inserted.
Result<int64_t> BuildECOC(const std::string& src, const std::string& out, BuildTime now);

}  // namespace movantra::tgbuild
