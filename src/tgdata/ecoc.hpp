#pragma once
// The reader of ecoc.db, the EU certificate-of-conformity values beside the
// main database: the certificate of one EU approval (narrowed to a variant
// by the VIN prefix) and the per-model verdict whether a name is a mild or a
// full hybrid.
//
//   auto ecoc = tgdata::ECOCReader();
//   if (auto r = ecoc.LookupECOC("e1*2007/46*0123*05", "WVWZZZ1KZA")) use(r->CO2WLTP);
//
// A default-constructed ECOCDB is the absent reader: every lookup answers
// not found. An older file without the range and hybrid columns still
// answers lookups, with those values empty, and never gives a verdict.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "tgdata/codes.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::tgdata {

// The certificate values, texts exactly as the data has them (a decimal
// comma is possible).
struct ECOCRecord {
  std::string EUNumber;
  std::string VINPrefix;  // first 10 characters of the VIN
  std::string EuroClass;
  std::string Emcod;
  std::string CO2WLTP;
  std::string ConsWLTP;
  std::string ElecCons;     // Wh/km
  std::string ElecRangeKm;  // empty on an older file
  std::string NoiseStationary;
  std::string NoiseDriveby;
  std::string HybridClass;  // "", "NOVC-HEV", "OVC-HEV"
  std::string ElecPowerKW;
  bool VINMatched = false;  // found by EU key and VIN prefix together
};

struct HybridVerdict {
  HybridKind kind = HybridKind::None;
  bool found = false;
  double elecKW = 0;
};

class ECOCDB {
 public:
  ECOCDB() = default;
  // An empty path or a missing file gives the absent reader and no error.
  static Result<ECOCDB> Open(const std::string& path);
  bool Available() const;
  Result<void> Close();

  // The caller cuts the VIN prefix to 10 characters, or passes "".
  std::optional<ECOCRecord> LookupECOC(std::string_view euNumber, std::string_view vinPrefix) const;
  // The hybrid kind of a commercial name of a make, with the typical power
  // of its electric motor in kW.
  HybridVerdict HybridForModel(std::string_view name, std::string_view make) const;

  struct State;

 private:
  friend void PublishECOC(ECOCDB reader);
  friend ECOCDB ECOCReader();
  explicit ECOCDB(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::shared_ptr<const State> s_;
};

void PublishECOC(ECOCDB reader);
// The process-wide reader; the absent one until published.
ECOCDB ECOCReader();

// The join key of Swiss and EU approval numbers: "e1*2007/46*5" for
// "E1*2007/46*0123*05" with the last part as sequence, "e1*2007/46*123"
// with the third; "" when the number lacks the form.
std::string canonicalEUKey(std::string_view number, bool lastIsSequence);
// Upper case, runs of white space as one blank, trimmed.
std::string ecocNameKey(std::string_view s);
// "mild", "strong", "plugin", "hybrid"; anything else is None.
HybridKind ParseHybridKind(std::string_view s);
// The name without the make's tokens in front; unchanged when the make does
// not lead it or is at least as long as the name.
std::string dropLeadingTokenAny(std::string_view name, std::string_view make);

}  // namespace movantra::tgdata
