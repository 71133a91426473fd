#pragma once
// The portrait share cards of a vehicle (1080 × 1920 PNG): one renderer per
// template, the comparison card and the chronicle page, drawn on the image
// card canvas with the two card faces and the card palette.
//
//   auto png = sharecards::renderShareCardPNG(loc, "kennzahl", hideAmounts, photo ? &*photo : nullptr, analysis);
//   auto cmp = sharecards::renderComparePNG(loc, mine, theirs, a, b);
//   auto page = sharecards::renderChronikPNG(loc, tiles, total, "2009–2024");
//
// Every text comes from the catalogues of the localizer, every figure from
// its Formatter. The arithmetic behind the figures is exposed below for the
// story slides and for tests; it draws nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "i18n/i18n.hpp"
#include "imgcard/canvas.hpp"
#include "model/analysis.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::features::sharecards {

inline constexpr double kCardW = 1080;
inline constexpr double kCardH = 1920;

// One vehicle on a chronicle page.
struct ChronikTile {
  std::string name;
  std::string dateRange;
  std::optional<imgcard::Photo> photo;
};

// Entry points: the PNG bytes of one card, or the font load's error (then
// nothing is drawn), the unknown template's error or the encoder's error.
// Templates: kennzahl, jahresbilanz, trend, effizienz, rueckblick,
// steckbrief, meilenstein, auszeichnung. hideAmounts leaves out the money
// figures the cards name. The foot of every card names the host of
// publicBaseURL, the public site's address (PUBLIC_BASE_URL); empty: the
// product site's (footDomain).
Result<std::string> renderShareCardPNG(const i18n::Localizer& loc, std::string_view templateID, bool hideAmounts,
                                       const imgcard::Photo* photo, const model::CarAnalysis& a,
                                       std::string_view publicBaseURL);
Result<std::string> renderComparePNG(const i18n::Localizer& loc, const imgcard::Photo* photoThis,
                                     const imgcard::Photo* photoOther, const model::CarAnalysis& self,
                                     const model::CarAnalysis& other, std::string_view publicBaseURL);
Result<std::string> renderChronikPNG(const i18n::Localizer& loc, const std::vector<ChronikTile>& tiles, int total,
                                     std::string_view span, std::string_view publicBaseURL);

// Loads the card fonts through shareFontLoader (the one load of the
// process) and returns its result.
Result<void> loadShareFonts();
// The load behind loadShareFonts; tests replace it to fail the load.
extern std::function<Result<void>()> shareFontLoader;

// The data sheet of a vehicle record; resolveSheet of its type approval and
// VIN unless replaced.
extern std::function<std::optional<tgdata::SpecSheet>(const model::Car&)> steckbriefSheet;

// The host of the URL upper-cased; the product site's host when the URL has
// none.
std::string footDomain(std::string_view publicBaseURL);

// ---- Figures -------------------------------------------------------------

struct CardStat {
  std::string num;
  std::string caption;
  friend bool operator==(const CardStat&, const CardStat&) = default;
};

struct CostShare {
  std::string label;
  double annual = 0;
  double frac = 0;
  int pct = 0;
};

// YearsHeld rounded half up.
int64_t years(const model::CarAnalysis& a);

// The annual cost buckets above 0, largest first (ties in table order).
std::vector<CostShare> jahresbilanzBuckets(const i18n::Localizer& loc, const model::CarAnalysis& a);
// The amounts of the entries dated in the calendar year, purchase and sale excluded.
double yearOperatingCost(int year, const model::CarAnalysis& a);
// The change from prev to cur as "+12%" or "−25%" (U+2212); "–" when prev <= 0.
std::string trendText(double cur, double prev);
// The measured consumption per 100 km and its unit, from the fuel or the
// electricity stream; ("", 0) when none is measured.
std::pair<std::string, double> effizienzMeasured(const model::CarAnalysis& a);
// The charging sources above 0 %, largest share first (stable).
std::vector<model::ChargeMixEntry> effizienzChargeBars(const model::CarAnalysis& a);
// The energy cost in CHF per 100 km, and whether it is only estimated.
double compareEnergyCost(const model::CarAnalysis& a);
bool compareEstimated(const model::CarAnalysis& a);
// The comparison card's percentage of a against b: "−20%", "+5%"; empty
// unless both are above 0.
std::string compareText(double a, double b);

int64_t powerPS(double kw);
int64_t steckbriefYear(const model::Car& c);
// At most nine figures from the vehicle record, at most three from the sheet.
std::vector<CardStat> steckbriefSpecs(const i18n::Localizer& loc, const model::Car& c);
std::vector<CardStat> ecocSpecs(const i18n::Localizer& loc, const std::optional<tgdata::SpecSheet>& sheet);

// The data-sheet card's layout for n figures (n >= 1).
struct SteckbriefLayout {
  int rows = 0;
  double gridTop = 0;
  double rule = 0;
  double photoHeight = 0;
  friend bool operator==(const SteckbriefLayout&, const SteckbriefLayout&) = default;
};
SteckbriefLayout steckbriefLayoutFor(int n);

// A text's width at a size, as the sizing rules below measure it.
using WidthAt = std::function<double(const std::string& text, double size)>;
// The one size of a row's figures in columns of column px: 84, 80, ... 48,
// the first at which every figure is at most column - 20 wide; else 44.
double statRowSize(const std::vector<CardStat>& stats, double column, const WidthAt& width);
// The size of one data-sheet figure: 50, 47, ... 32, the first at most
// 904 / 3 - 16 wide; 32 at the least.
double specFigureSize(const std::string& num, const WidthAt& width);
// The text itself when width(text) <= maxWidth, else the longest prefix
// (trailing spaces trimmed) with "…" that fits, else "…".
std::string truncWith(const std::string& text, double maxWidth, const std::function<double(const std::string&)>& width);
std::string truncTracked(const imgcard::Face& face, const std::string& text, double tracking, double maxWidth);

}  // namespace movantra::features::sharecards
