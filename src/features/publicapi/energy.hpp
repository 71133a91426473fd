#pragma once
// The energy-label routes of the public JSON API: the class of a type
// approval or of raw inputs ("/energylabel"), the label card image
// ("/energylabel/card.png") and the drift of a class across the label years
// ("/energylabel/drift").
//
//   ledger::Registry set({});
//   publicapi::AddPublicAPIHandlers(set);  // puts the three handlers in with the others
//   auto png = publicapi::renderEnergyCard({.title = "VW GOLF", .labelYear = 2015, .classLabelYear = "C"});
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "energylabel/energylabel.hpp"
#include "features/publicapi/frame.hpp"
#include "http/http.hpp"
#include "imgcard/canvas.hpp"

namespace movantra::features::publicapi {

// The label years the answers cover.
inline constexpr int kLabelCoveredFrom = 2003;
inline constexpr int kLabelCoveredTo = 2027;

struct PubEnergyResponse {
  int APIVersion = 1;
  bool Found = false;
  PubQuery Query;
  std::optional<PubVehicle> Vehicle;
  std::optional<PubEnergy> Energy;
  int CoveredFrom = kLabelCoveredFrom;
  int CoveredTo = kLabelCoveredTo;
  std::string Message;
  std::string SourceNote = std::string(kPublicSourceNote);
  PubProvenance Provenance;
  std::optional<PubSource> Source;
};
void writeJSON(gojson::Writer& j, const PubEnergyResponse& r);

struct PubDriftRow {
  double Consumption = 0;
  std::vector<std::string> Classes;
  // Type-approval mode only; left out of the JSON when Typed is false.
  bool Typed = false;
  std::vector<std::string> Cycles;
  std::vector<double> Figures;
  std::vector<std::string> Units;
  std::vector<bool> Hedged;
  int64_t GradesLost = 0;
};

struct PubDriftResponse {
  int APIVersion = 1;
  std::string Cycle;
  std::string Fuel = "petrol";
  std::optional<PubVehicle> Vehicle;
  std::vector<int> Years;
  std::vector<PubDriftRow> Rows;
  std::vector<int> Recalibrations;
  std::string Message;
  std::string SourceNote = std::string(kPublicSourceNote) + "; Energieetikette-Skala: BFE";
};
void writeJSON(gojson::Writer& j, const PubDriftRow& r);
void writeJSON(gojson::Writer& j, const PubDriftResponse& r);

// The handlers.
void publicEnergyLabel(http::Request& req, http::ResponseWriter& w);
void publicEnergyCard(http::Request& req, http::ResponseWriter& w);
void publicEnergyLabelDrift(http::Request& req, http::ResponseWriter& w);

// The registration date a request names for a type whose first year is
// firstYear: `first_reg` as YYYY-MM-DD, else `year` in 1901..2199, else
// 1 January of the first year; none when that is not above 0.
std::optional<std::chrono::sys_days> publicRegDate(const http::Request& req, int64_t firstYear);

// The label inputs of the raw path.
struct RawEnergyInputs {
  energylabel::LabelInputs inputs;
  int year = 0;
  std::string failure;  // a reason code; empty when the inputs are complete
};
RawEnergyInputs rawEnergyInputs(const http::Request& req);

// The label fuel of a word in any case, after trimming; none for another word.
std::optional<std::string> parsePublicFuel(std::string_view text);

// The label years with an absolute yearly scale (2020..2027 with the current tables).
std::vector<int> driftYears();
// The consumptions of a comma-separated list, rounded to two decimals,
// without repeats, ascending; the defaults for an empty list; else
// "bad_consumption" or "too_many_rows".
std::variant<std::vector<double>, std::string> driftConsumptions(std::string_view text);
// Rank of the last known class minus rank of the first; 0 when none is known.
int64_t driftSpan(const std::vector<std::string>& classes);
// The years in which the class fell two grades or more against the year before.
std::vector<int> driftReanchors(const std::vector<int>& years, const std::vector<std::string>& classes);

// The label card.
struct EnergyCard {
  std::string title, eyebrow, at, now;
  int64_t labelYear = 0;
  std::string drift, classLabelYear, classCurrent;
};
inline constexpr int kEnergyCardW = 1200, kEnergyCardH = 630;
// The card as PNG bytes; fails when the fonts do not load or encoding fails.
Result<std::string> renderEnergyCard(const EnergyCard& card);
// The arrow bar with its letters; an index is 0 for A … 6 for G, −1 for none.
void drawEffCardBar(imgcard::Canvas& c, imgcard::Family mono, int marked1, int marked2);
void drawEffCardArrow(imgcard::Canvas& c, uint32_t colour, double x, double y, double w, double h);
void drawEffCardPointer(imgcard::Canvas& c, bool up, uint32_t colour, double x, double y);
// The text centred on x; nothing for an empty text.
void effCardCentred(imgcard::Canvas& c, const imgcard::Face& face, std::string_view text, double x, double y);
// share of the colour over (1 − share) of paper, channel by channel.
uint32_t effCardWash(uint32_t colour, double share);
// The text when it fits in width; else its longest leading run of whole
// characters (at least one) that fits with "…"; the first character alone
// when not even that fits.
std::string effCardFit(const imgcard::Face& face, std::string_view text, double width);
// The class colours A to G.
inline constexpr uint32_t kEffCardRamp[7] = {0x215e24, 0x477825, 0x6b791d, 0x8a7019, 0x995e17, 0xa1441a, 0xa21f1f};

}  // namespace movantra::features::publicapi
