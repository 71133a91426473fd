#pragma once
// The factory data sheet of a type approval as an A4 PDF dressed like a
// certificate: make and model, a serial line, the sheet's sections packed
// into two columns over as many pages as they need, the production and
// rarity line, the source, a QR link to check the data online, and on every
// page a guilloche frame and a watermark, with a seal on the first.
//
//   WdbLabels l{.Eyebrow = T("specsheet.eyebrow"), ...};
//   auto pdf = reports::renderDataSheetPDF(&sheet, l, T);   // the file's bytes
//
// The page texts are placed from the top-left corner (y down); the ornaments
// are laid out in the drawing library's bottom-left coordinates (y up,
// angles counter-clockwise) and reach the page through wdbFromLibrary.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::imgcard {
class PdfDocument;
}

namespace movantra::features::reports {

// The localized texts the renderer draws besides the sheet's own.
struct WdbLabels {
  std::string Eyebrow;
  std::string RarityLabel;
  std::string BuildYears;
  std::string ProducedWorldwide;
  std::string Rare;
  std::string PreservedText;
  std::string Source;
  std::string VersionText;  // "TAS · v3", or empty
  std::string VerifyURL;    // the public check link, or empty: no QR block
  std::string VerifyLabel;
};

// One section placed by the column packing.
struct Placed {
  const tgdata::SheetSection* sec = nullptr;
  int page = 0;
  double x = 0, y = 0;
  std::vector<int> lines;  // the lines of each row's label; empty: one each
};

// The packing of a sheet's sections and the QR decision.
struct WdbLayout {
  std::vector<Placed> sections;
  int pages = 1;
  bool qr = false;
};

inline constexpr double kWDBLeftX = 16, kWDBRightX = 110, kWDBColumnW = 84;
inline constexpr double kWDBFirstTop = 60, kWDBNextTop = 24, kWDBBottom = 267, kWDBQRLimit = 248;

// A row is 5.2 mm tall; each further line of a label that wraps in its half
// of the column adds 3.7 mm.
inline constexpr double kWDBRowStep = 5.2, kWDBLabelLine = 3.7;

// A section of n rows is 13 + 5.2 n mm tall.
double wdbSectionHeight(size_t rows);
// The same with the label lines of each row (at least one each).
double wdbSectionHeight(const std::vector<int>& lines);
// Packs the sections in their order into the two columns, a new page when one
// fits in neither; the QR block only with a link and a right column on the
// last page that ends at 248 or above. labelLines holds, per section, the
// lines of each row's label; a section it does not reach has one line a row.
WdbLayout layoutWDB(const std::vector<tgdata::SheetSection>& sections, bool withLink,
                    const std::vector<std::vector<int>>& labelLines = {});

// A point and an angle of the library's frame on the page: (x, 297 − y), −angle.
struct WdbPagePoint {
  double x = 0, y = 0, angle = 0;
};
WdbPagePoint wdbFromLibrary(double x, double y, double angleDeg = 0);

// "TG 1AB234 · v3 · 2019-04-01 · #a1b2c3": the code, the version above 0, the
// first 10 bytes of the definitive date, and the first 3 bytes of the SHA-256
// of code|version|definitive.
std::string wdbSerial(const tgdata::SpecSheet& sheet);
// The production and rarity line of the last page, its parts joined by " · ".
std::string wdbFactsLine(const tgdata::SpecSheet& sheet, const WdbLabels& l);
// Subscript digits as plain digits and "≈" as "~".
std::string wdbReplace(std::string_view s);
// A value longer than 22 characters cut to 21 and "…".
std::string wdbCutValue(std::string_view s);

// The PDF bytes of the sheet. translate turns the sections' message keys into
// texts. The card fonts come from loadFonts (imgcard::loadShareFonts when
// empty); their error is returned unchanged.
Result<std::string> renderDataSheetPDF(const tgdata::SpecSheet* sheet, const WdbLabels& labels,
                                       const std::function<std::string(std::string_view)>& translate,
                                       const std::function<Result<void>()>& loadFonts = {});

// The ornaments, in library coordinates.
using WdbPath = std::vector<std::pair<double, double>>;
// A wave of points 0.4 mm apart or closer: horizontal through (s, o), else
// vertical through (o, s).
WdbPath wdbWave(bool horizontal, double start, double end, double base, double amplitude, double wavelength,
                double phase);
void wdbStroke(imgcard::PdfDocument& doc, uint32_t rgb, const WdbPath& path, double width, double x = 0, double y = 0,
               uint8_t alpha = 255);
void drawWDBFrame(imgcard::PdfDocument& doc);
void drawWDBWatermark(imgcard::PdfDocument& doc);
void drawWDBSeal(imgcard::PdfDocument& doc, const tgdata::SpecSheet& sheet, double cx, double cy);
void wdbRingText(imgcard::PdfDocument& doc, std::string_view text, bool top, double cx, double cy, double radius,
                 double centreDeg);
void wdbMonogram(imgcard::PdfDocument& doc, double x, double y, double radius, double letterPt);

}  // namespace movantra::features::reports
