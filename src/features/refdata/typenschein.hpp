#pragma once
// The scanned type certificate ("Typenschein") of a pre-1985 type approval as
// one step of the car auto-fill chain: the mirror's PDF goes to OCR, its text
// to one chat call with the certificate prompt, and the record fills the
// request's still empty technical fields. The OCR text and the extracted
// record are cached per code in tg_typenschein_cache, each layer with its
// version, so a changed prompt re-runs only the cheap extraction.
//
//   auto filled = refdata::enrichCarRequest(
//       req, [&] { return refdata::enrichCarFromTypenschein(*writer, &req, key, outcomes); });
//
// Outcomes are counted in rur_odo_typenschein_ocr_total{result} (typenscheinOutcomes).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
}
namespace movantra::metrics {
class CounterVec;
class Registry;
}
namespace movantra::tgpdf {
class Mirror;
}

namespace movantra::features::ledger {
struct CreateCarRequest;
}  // namespace movantra::features::ledger

namespace movantra::features::refdata {

struct TypenscheinVariant {
  std::string Label;
  std::string Note;
  bool operator==(const TypenscheinVariant&) const = default;
};

// The certificate's fields; integers are read leniently, PowerPS, SteuerPS
// and Confidence only as numbers.
struct Typenschein {
  std::string TypeApproval;
  std::string Make;
  std::string Model;
  std::string Body;
  int64_t SeatsTotal = 0;
  int64_t SeatsFront = 0;
  int64_t KerbWeightKg = 0;
  int64_t GrossWeightKg = 0;
  int64_t GrossGuarantee = 0;
  int64_t TrailerLoadKg = 0;
  int64_t TrainWeightKg = 0;
  int64_t DisplacementCcm = 0;
  int64_t Cylinders = 0;
  double PowerPS = 0;
  std::string PowerStandard;
  int64_t PowerRPM = 0;
  double SteuerPS = 0;
  std::string Fuel;
  std::string Drive;
  std::string Gearbox;
  std::string ApprovalDate;
  int64_t WheelbaseMm = 0;
  int64_t LengthMm = 0;
  int64_t WidthMm = 0;
  int64_t TopSpeedKmh = 0;
  std::vector<TypenscheinVariant> Variants;
  double Confidence = 0;
  std::string Notes;

  double PowerKw() const { return 0.7355 * PowerPS; }
  bool operator==(const Typenschein&) const = default;
};

// rur_odo_typenschein_ocr_total{result} on the registry: the outcomes of
// the pre-1985 certificate enrichment (cache_hit, reextract, filled, empty,
// error). A registry asked again gives the same counter.
std::shared_ptr<metrics::CounterVec> typenscheinOutcomes(metrics::Registry& registry);

inline constexpr int typenscheinOCRVersion = 1;
inline constexpr int typenscheinExtractVersion = 1;

// Displacement, power, kerb or gross weight, seats or trailer load above 0.
bool typenscheinUsable(const Typenschein& t);

// The certificate prompt sent after the OCR text.
const std::string& typenscheinPrompt();

// The step: for a "bis1985" code whose request lacks power or kerb weight,
// the cached or freshly read certificate's fields; the JSON names of the
// request fields it filled (none on any failure, which is only logged).
// Each outcome is counted in outcomes (none: not counted).
std::vector<std::string> enrichCarFromTypenschein(db::Conn& db, ledger::CreateCarRequest* req, std::string_view apiKey,
                                                  metrics::CounterVec* outcomes);
// The extraction re-run over cached OCR text.
std::vector<std::string> reextractAndMerge(db::Conn& db, ledger::CreateCarRequest& req, std::string_view code,
                                           std::string_view ocrText, std::string_view apiKey,
                                           metrics::CounterVec* outcomes);

// One chat call (90 s, 2000 tokens) over the OCR text and the parse of its answer.
Result<Typenschein> callTypenscheinExtract(std::string_view key, std::string_view ocrText);
// The answer fenced or bare, wrapped in {"typenschein": ...} or not.
Result<Typenschein> parseTypenscheinResult(std::string_view answer);
std::string stripCodeFence(std::string_view text);
// Fills the request's empty fields from the record; their JSON names.
std::vector<std::string> mergeTypenscheinSpec(ledger::CreateCarRequest* req, const Typenschein* t);
// A fiscal rating mistaken for the output: PowerPS not above SteuerPS
// clears the power, its standard and speed.
void applyPowerCheck(Typenschein& t);

// The whole object's bytes; none without a mirror, for an empty key, on any
// read failure or for an empty file.
std::optional<std::string> readMirrorPDF(const tgpdf::Mirror* mirror, std::string_view key);

struct TypenscheinCacheRow {
  bool found = false;
  std::string ocrMarkdown;
  std::optional<Typenschein> record;  // the decoded usable record, when ok
  bool ok = false;
  bool ocrCurrent = false;
  bool extractCurrent = false;
};
TypenscheinCacheRow readTypenscheinCache(db::Conn& db, std::string_view code);
// Upserts the row with the build's OCR version. extracted false (the
// extraction failed) stores extract version 0, so the next scan re-extracts
// from the stored OCR text; otherwise the build's extract version.
void writeTypenscheinCache(db::Conn& db, std::string_view code, std::string_view ocrText, const Typenschein* record,
                           bool usable, bool extracted = true);

// JSON of a record with the keys of the certificate answer.
std::string encodeTypenschein(const Typenschein& t);

}  // namespace movantra::features::refdata
