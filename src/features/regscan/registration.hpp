#pragma once
// Reading a Swiss registration document (Fahrzeugausweis) with the language
// model: the document's text (OCR, or a PDF's own text layer) goes to one
// chat call with the extraction prompt, the JSON answer becomes a
// VehicleRegistration, which is checked field by field, turned into notices
// for the car form and mapped onto a car request.
//
//   auto reg = regscan::callRegistrationWithDoc(key, "image_url", "data:image/jpeg;base64," + b64, "");
//   regscan::validateRegistration(*reg);
//   auto req = regscan::registrationToCarRequest(*reg);
//   auto filled = regscan::scanFilledFields(*reg);   // {"make", "model", "vin", ...}
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::features::ledger {
struct CreateCarRequest;
}  // namespace movantra::features::ledger

namespace movantra::features::regscan {

// A remark of the validation: the car-form field it concerns ("" for the
// whole vehicle), its message key and the values of the message's
// placeholders.
struct RegistrationNotice {
  std::string Field;
  std::string Key;
  std::map<std::string, std::string> Data;
  bool operator==(const RegistrationNotice&) const = default;
};

// The fields of the document; integers are read leniently ("2'800" is
// 2800, null is 0, 1850.7 is 1850), PowerKw and Confidence only as numbers.
struct VehicleRegistration {
  std::string Make;
  std::string Model;
  std::string VIN;
  std::string LicensePlate;
  std::string Canton;
  std::string FirstRegistration;
  std::string MFKLastDate;
  int64_t GrossWeightKg = 0;
  int64_t KerbWeightKg = 0;
  int64_t PayloadKg = 0;
  int64_t TrailerLoadKg = 0;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t Seats = 0;
  std::string Color;
  std::string Stammnummer;
  std::string TypeApproval;
  std::string Fuel;
  std::string EmissionCode;
  std::string VehicleGenre;
  std::string BodyType;
  std::string SpecialUse;
  double Confidence = 0;
  std::vector<RegistrationNotice> Warnings;  // set by validateRegistration, never JSON
};

// The 26 canton codes, AG to ZH.
bool isCantonCode(std::string_view code);

// The extraction prompt sent after the document text.
const std::string& registrationPrompt();

// One chat call over the document text (60 s, 1500 tokens) and the parse
// of its answer.
Result<VehicleRegistration> callRegistrationExtract(std::string_view key, std::string_view text);
// OCR of the document first; "OCR step: ..." when that fails.
Result<VehicleRegistration> callRegistrationWithDoc(std::string_view key, std::string_view docType,
                                                    std::string_view imageURL, std::string_view documentURL);
// The PDF's text layer when usable (its extraction is then final), else as
// callRegistrationWithDoc.
Result<VehicleRegistration> callRegistrationPDF(std::string_view key, std::string_view pdfBytes,
                                                std::string_view docType, std::string_view imageURL,
                                                std::string_view documentURL);

// The answer fenced or bare, wrapped in {"registration": ...} or not. Member
// names match without regard to case, unknown members are ignored.
Result<VehicleRegistration> parseRegistrationResult(std::string_view answer);
// Make, VIN or plate is non-empty after trimming.
bool registrationHasFields(const VehicleRegistration* r);

// A date of the document: YYYY-MM-DD, DD.MM.YYYY or D.M.YYYY (first layout
// that matches decides; a year below 1000 rejects the text).
std::optional<std::chrono::year_month_day> parseRegDate(std::string_view text);
// YYYY-MM-DD, or "" when the text does not parse.
std::string normalizeRegDate(std::string_view text);
// The year of the date, 0 when it does not parse.
int regYear(std::string_view text);
// A first-registration year at least 30 years before the current year.
bool isVeteranCandidate(std::string_view firstRegistration, int currentYear);
// The special-use entry names a veteran vehicle.
bool hasVeteranMarker(std::string_view specialUse);

// Normalises VIN and canton in place, clears an unknown canton and fills
// Warnings; never fails.
void validateRegistration(VehicleRegistration& r,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The warnings, then at most one veteran notice.
std::vector<RegistrationNotice> registrationNotices(const VehicleRegistration& r, int currentYear);
std::vector<RegistrationNotice> registrationNotices(const VehicleRegistration& r);
// The car-form fields the scan filled, in form order.
std::vector<std::string> scanFilledFields(const VehicleRegistration& r);
// A fresh car request holding the document's fields.
ledger::CreateCarRequest registrationToCarRequest(const VehicleRegistration& r);
// The group of a vehicle kind and body as printed; none outside car, moto,
// rv, truck and trailer.
std::optional<std::string> vehicleGroupOf(std::string_view genre, std::string_view body);

// The error text without the parts that quote the document or the model's
// answer (" (raw: ...", " (body: ...", "; last read: ..."), which may hold a
// VIN or a plate: what a page or a log above DEBUG may show.
std::string redactedReason(std::string_view errorText);

}  // namespace movantra::features::regscan
