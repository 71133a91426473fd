#pragma once
// The cantonal tax routes of the public JSON API ("/cantontax", "/cantons"),
// the tax inputs of a type approval and of raw query parameters, and the tax
// board: the mean annual tax of every recent passenger-car model across the
// 26 cantons, lowest first, built once per reader and year.
//
//   auto in = publicapi::taxInputsFromSpec(approval);
//   publicapi::applyRawTaxInputs(in, req);
//   auto t = publicapi::taxFor(loc, 2026, publicapi::taxCurveRange(req, 2026), in);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "core/gojson.hpp"
#include "features/publicapi/frame.hpp"
#include "features/publicapi/reference.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {

// The 26 canton codes in the order of the "all" answer and the canton list.
const std::vector<std::string>& publicCantonCodes();

struct PubTaxPart {
  std::string Key, Label;
  double CHF = 0;
};
struct PubTaxNote {
  std::string Code, Text;
};
struct PubTaxPoint {
  int64_t Year = 0;
  std::optional<double> CHF;
};

struct PubTax {
  std::string Canton;
  std::optional<double> CHF;
  std::string Confidence;  // "high", "low", "none"
  std::string Reason;      // "no_rule", "input_missing"
  std::string Basis, BasisLabel;
  int64_t RuleFrom = 0, RuleTo = 0;
  std::string Source;
  bool Provisional = false, ReformPending = false;
  int64_t ReformYear = 0;
  std::vector<PubTaxPart> Components;
  std::vector<PubTaxNote> Notes;
  std::vector<PubTaxPoint> Curve;
};

struct PubTaxInputs {
  std::string Canton, Group;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t GrossWeightKg = 0, KerbWeightKg = 0, CO2Gkm = 0;
  bool CO2Known = false;
  int64_t EuroClass = 0;
  std::string EfficiencyClass;
  std::string FirstReg;  // YYYY-MM-DD
  bool IsHistorical = false;
};

struct PubTaxResponse {
  bool Found = false;
  PubQuery Query;
  std::optional<PubVehicle> Vehicle;
  int64_t Year = 0;
  std::optional<PubTaxInputs> Inputs;
  std::optional<PubTax> Tax;
  std::vector<PubTax> Cantons;
  std::string Disclaimer, Message;
  std::string SourceNote = std::string(kPublicSourceNote);
  PubProvenance Provenance;
  std::optional<PubSource> Source;
};

void writeJSON(gojson::Writer& j, const PubTax& t);
void writeJSON(gojson::Writer& j, const PubTaxInputs& in);
void writeJSON(gojson::Writer& j, const PubTaxResponse& r);

// The years of a curve; Wanted false when neither `from` nor `to` is given.
struct TaxCurveRange {
  int64_t From = 0, To = 0;
  bool Wanted = false;
};

// "1", "on", "yes", "true" in any case, blanks around ignored.
bool isTrue(std::string_view s);
// `year` when it is a whole number from 1901 to 2199, else the current year.
int publicTaxYear(const http::Request& req);
// `from` and `to` (unreadable is 0); a missing end is the other plus 10 (or
// the tax year for a missing start), put in order, at most 40 years apart.
TaxCurveRange taxCurveRange(const http::Request& req, int64_t taxYear);

// The drivetrain word of a record from its label fuels; "" without one.
std::string drivetrainOfSpec(const tgdata::Approval* approval);
// The drivetrain word of a decoded fuel text or a one-letter fuel code; "" for none.
std::string drivetrainFromFuelLabel(std::string_view fuel);
// Group, drivetrain, measures, CO2, class (the computed one where the label
// in force on 1 January of the first year classifies it) and that date.
cantontax::Inputs taxInputsFromSpec(const tgdata::Approval& approval);
// The raw parameters that read override the inputs; co2 0 clears CO2Known,
// an unknown drivetrain word sets none, historical only switches on.
void applyRawTaxInputs(cantontax::Inputs& in, const http::Request& req);
PubTaxInputs pubTaxInputsFrom(const cantontax::Inputs& in);

// One canton's result with labels and notes in the localizer's language.
PubTax taxFor(const i18n::Localizer& loc, int year, const TaxCurveRange& curve, const cantontax::Inputs& in);
// The amount of every year, null where no rule covers it.
std::vector<PubTaxPoint> taxCurve(int64_t first, int64_t last, const cantontax::Inputs& in);

void publicCantonTax(http::Request& req, http::ResponseWriter& w);
void publicCantonList(http::Request& req, http::ResponseWriter& w);

// One model on the tax board.
struct TaxBoardEntry {
  std::string Make, Model, SampleTG;
  int64_t FirstYear = 0;
  std::string Fuel;
  double MeanCHF = 0, MinCHF = -1, MaxCHF = 0;
  int Cantons = 0;
};
// Every candidate model counted in at least 20 cantons, lowest mean first.
std::vector<TaxBoardEntry> computeTaxBoard(const tgdata::DB& db, int year);
// The board from its cache (by reader and year, at most 9 boards); built on
// a miss without the lock. Empty and not cached without a reader.
std::vector<TaxBoardEntry> taxBoard(const tgdata::DB& db, int year);
// The board as "/top?by=tax" reads it.
std::vector<TaxBoardRow> taxBoardRows(const tgdata::DB& db, int year);
// Builds the current year's board of the published reader on a task of its
// own, so the first "/top?by=tax" finds it ready; the task is joined at exit.
void StartTaxBoardWarmUp();
// Empties the tax-board cache (tests).
void resetTaxBoardCache();
// Waits for a running warm-up to end (tests, before their reader goes away).
void joinTaxBoardWarmUp();

}  // namespace movantra::features::publicapi
