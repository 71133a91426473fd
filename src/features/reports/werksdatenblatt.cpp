// The factory data sheet PDF: column packing, page texts, sections, the QR
// block and the certificate ornaments.
#include "features/reports/werksdatenblatt.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"
#include "imgcard/pdfpage.hpp"

namespace movantra::features::reports {
namespace {

using imgcard::Align;
using Face = imgcard::Family;
using imgcard::PdfDocument;
using imgcard::PdfPoint;

const imgcard::Palette& wdbPal() { return imgcard::kPalette; }

// Out of 255, so about 5% opaque: the rosettes stay faint behind the text.
constexpr uint8_t kWatermarkAlpha = 14;
// The width of a row's label, the left half of the column less a gap.
constexpr double kWDBLabelW = kWDBColumnW / 2 - 1;

// The lines the label takes in its width at 8 pt.
int wdbLabelLines(PdfDocument& doc, std::string_view label) {
  // Measured after the replacement, because wdbText draws the replaced text and a different width
  // could change the line breaks.
  const std::string text = wdbReplace(label);
  const double one = doc.textHeight(Face::Mono, "X", 8, kWDBLabelW);
  // Written as a negation so that NaN is caught as well as zero, before the division below.
  if (!(one > 0)) return 1;
  // The height over that of a single line, rounded: 6.4 over 3.2 gives 2. An empty label still
  // takes one line.
  return std::max(1, int(std::lround(doc.textHeight(Face::Mono, text, 8, kWDBLabelW) / one)));
}

// The number of code points of a UTF-8 text.
size_t wdbLength(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// The UTF-8 characters of a text, one string each.
std::vector<std::string> wdbChars(std::string_view s) {
  std::vector<std::string> out;
  for (unsigned char c : s) {
    // A new string starts at each byte that does not continue a character, so "·" stays in one
    // piece. The empty test covers a text that begins in the middle of a character, where back()
    // would have no element.
    if ((c & 0xc0) != 0x80 || out.empty()) out.emplace_back();
    out.back() += static_cast<char>(c);
  }
  return out;
}

void wdbText(PdfDocument& doc, Face face, uint32_t rgb, Align align, std::string_view s, double pt, double x,
             double y, double width) {
  doc.text(face, rgb, align, wdbReplace(s), pt, x, y, width);
}

// A one-line text centred on the library point (x, y), lower-case letters
// centred on it.
void wdbSealText(PdfDocument& doc, Face face, uint32_t rgb, std::string_view s, double pt, double x, double y) {
  auto p = wdbFromLibrary(x, y);
  doc.line(face, rgb, Align::Centre, s, pt, p.x, p.y);
}

// A check mark and a text, the pair centred on the library point (x, y).
void wdbSealCheck(PdfDocument& doc, Face face, uint32_t rgb, std::string_view s, double pt, double x, double y) {
  double w = doc.textWidth(face, s, pt);
  // The mark and its gap take 2 units before the text. With x = 100 and a text 6 wide, the pair
  // starts at 96 and the text runs from 98 to 104.
  double x0 = x - (2 + w) / 2;
  // Short stroke down, long stroke up; y grows upwards in library coordinates.
  wdbStroke(doc, rgb, {{x0, y + 0.05}, {x0 + 0.45, y - 0.55}, {x0 + 1.3, y + 0.65}}, 0.38);
  auto p = wdbFromLibrary(x0 + 2.0, y);
  doc.line(face, rgb, Align::Left, s, pt, p.x, p.y);
}

void drawWDBSection(PdfDocument& doc, const Placed& pl, const std::function<std::string(std::string_view)>& T) {
  const double w = kWDBColumnW, x = pl.x, y = pl.y;
  wdbText(doc, Face::Mono, wdbPal().muted, Align::Left, imgcard::Upper(T(pl.sec->TitleKey)), 7, x, y, w);
  doc.fill(wdbPal().rule, x, y + 3.4 - 0.2, w, 0.2);
  double r = y + 6;
  for (size_t i = 0; i < pl.sec->Rows.size(); ++i) {
    const auto& row = pl.sec->Rows[i];
    wdbText(doc, Face::Mono, wdbPal().muted, Align::Left, T(row.LabelKey), 8, x, r, kWDBLabelW);
    // Only the label may wrap. The value is cut to 22 characters instead, so the row's height
    // depends on the label alone.
    wdbText(doc, Face::Mono, wdbPal().ink, Align::Right, wdbCutValue(row.Value), 8, x + w / 2, r, w / 2);
    const int lines = i < pl.lines.size() ? std::max(pl.lines[i], 1) : 1;
    // Has to grow just as wdbSectionHeight does, or sections would overlap: a label of three lines
    // adds two label lines to the row step.
    r += kWDBRowStep + kWDBLabelLine * (lines - 1);
  }
}

void drawWDBQR(PdfDocument& doc, const std::string& link, const std::string& label) {
  // Version 0 leaves the symbol's size to the library. The highest error correction level is
  // needed because the disc below hides modules in the middle.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(QRcode_encodeString8bit(link.c_str(), 0, QR_ECLEVEL_H),
                                                     QRcode_free);
  // A link that cannot be encoded leaves out the block; the PDF is still made.
  if (!qr || qr->width <= 0) return;
  const int n = qr->width;
  // The symbol keeps its side of 16 whatever its module count: 33 modules are about 0.485 each.
  const double m = 16.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (qr->data[i * n + j] & 1) doc.fill(wdbPal().ink, 178 + j * m, 250 + i * m, m, m);
  // The centre of the square, 178 + 8 and 250 + 8. Drawn after the modules so that it covers them.
  doc.dot(wdbPal().paper, 186, 258, 3);
  auto centre = wdbFromLibrary(186, 258);  // the same formula takes a page point back to the library
  wdbMonogram(doc, centre.x, centre.y, 2.6, 7);
  wdbText(doc, Face::Mono, wdbPal().muted, Align::Right, label, 6, 148, 268.5, 46);
}

void drawWDBChrome(PdfDocument& doc, const tgdata::SpecSheet& sheet, const WdbLabels& l, int k, int n) {
  // The paper fill covers the whole page, so it comes first and the sections are drawn only after
  // this method.
  doc.fill(wdbPal().paper, 0, 0, PdfDocument::kPageW, PdfDocument::kPageH);
  drawWDBWatermark(doc);
  drawWDBFrame(doc);
  if (k == 0) {
    wdbText(doc, Face::Mono, wdbPal().accent, Align::Left, imgcard::Upper(l.Eyebrow), 7.5, 16, 22, 120);
    wdbText(doc, Face::Display, wdbPal().ink, Align::Left, sheet.Make, 23, 16, 27, 135);
    if (!sheet.Model.empty()) wdbText(doc, Face::Mono, wdbPal().muted, Align::Left, sheet.Model, 10.5, 16, 39, 135);
    wdbText(doc, Face::Mono, wdbPal().muted, Align::Left, wdbSerial(sheet), 6.5, 16, 48, 135);
    // Dashes every 4.2 units: the last starts at 192.4 and the next would start at 196.6, past the
    // limit of 194, which makes 43.
    for (int i = 0;; ++i) {
      double x = 16 + 4.2 * i;
      if (x >= 194) break;
      doc.fill(wdbPal().accent, x, 53.4, 2.4, 0.6);
    }
    // drawWDBSeal expects library coordinates, so the page position is turned back first.
    auto seal = wdbFromLibrary(179, 33);
    drawWDBSeal(doc, sheet, seal.x, seal.y);
  }
  if (k == n - 1) {
    // The source sentence ends above the inner frame (its lower line at
    // 285.4) however many lines it takes; the facts line stands above it.
    constexpr double kFootBottom = 284.6, kFootGap = 1.2;
    // Replaced before measuring, so the heights below belong to the very text that doc.text draws.
    const std::string facts = wdbReplace(wdbFactsLine(sheet, l)), source = wdbReplace(l.Source);
    const double sourceTop = std::min(281.0, kFootBottom - doc.textHeight(Face::Mono, source, 6.8, 178));
    const double factsTop = std::min(277.0, sourceTop - kFootGap - doc.textHeight(Face::Mono, facts, 6.8, 178));
    doc.text(Face::Mono, wdbPal().accent, Align::Left, facts, 6.8, 16, factsTop, 178);
    doc.text(Face::Mono, wdbPal().muted, Align::Left, source, 6.8, 16, sourceTop, 178);
  }
  if (n >= 2)
    wdbText(doc, Face::Mono, wdbPal().muted, Align::Right, fmt::format("{} / {}", k + 1, n), 6.8, 164, 277, 30);
}

}  // namespace

// A section without rows still takes 13, for its title and the space below.
double wdbSectionHeight(size_t rows) { return 8 + kWDBRowStep * double(rows) + 5; }

double wdbSectionHeight(const std::vector<int>& lines) {
  double h = wdbSectionHeight(lines.size());
  for (int l : lines) h += kWDBLabelLine * std::max(l - 1, 0);
  return h;
}

// Fills the columns in the order of the sections and goes only forward through the pages. The
// result points into the given sections, so that vector must outlive the layout.
WdbLayout layoutWDB(const std::vector<tgdata::SheetSection>& sections, bool withLink,
                    const std::vector<std::vector<int>>& labelLines) {
  WdbLayout out;
  double L = kWDBFirstTop, R = kWDBFirstTop;
  int p = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& sec = sections[i];
    // Counts missing from labelLines fall back to one line, so the layout also works without
    // measured labels.
    std::vector<int> lines(sec.Rows.size(), 1);
    if (i < labelLines.size())
      for (size_t j = 0; j < lines.size() && j < labelLines[i].size(); ++j) lines[j] = std::max(labelLines[i][j], 1);
    const double h = wdbSectionHeight(lines);
    // The shorter column takes the next section and a tie goes left, so the first section of a
    // page stands on the left.
    bool right = R < L;
    if ((right ? R : L) + h > kWDBBottom) {
      if ((right ? L : R) + h <= kWDBBottom) {
        right = !right;
      } else {
        // A section is not split: when it does not fit, both columns start again on a new page,
        // even if space is left below.
        ++p;
        L = R = kWDBNextTop;
        right = false;
      }
    }
    // A reference, so that adding the height below moves the chosen column's own cursor.
    double& cursor = right ? R : L;
    out.sections.push_back({&sec, p, right ? kWDBRightX : kWDBLeftX, cursor, std::move(lines)});
    cursor += h;
  }
  out.pages = p + 1;
  if (withLink) {
    // Finds the lowest end of the right column on the last page, where the code would stand. If it
    // passes the limit the code is left out; no page is added for it.
    double b = kWDBFirstTop;
    for (const auto& pl : out.sections)
      if (pl.page == p && pl.x == kWDBRightX) b = std::max(b, pl.y + wdbSectionHeight(pl.lines));
    out.qr = b <= kWDBQRLimit;
  }
  return out;
}

// The y axis is flipped, and with it the sense of rotation. Applied twice it gives back the same
// point, so it serves both directions.
WdbPagePoint wdbFromLibrary(double x, double y, double angleDeg) { return {x, PdfDocument::kPageH - y, -angleDeg}; }

std::string wdbSerial(const tgdata::SpecSheet& sheet) {
  std::vector<std::string> parts{"TG " + sheet.TGCode};
  if (sheet.Version > 0) parts.push_back(fmt::format("v{}", sheet.Version));
  if (sheet.Definitive.size() >= 10) parts.push_back(sheet.Definitive.substr(0, 10));
  // The hash covers the full fields, not the shortened ones shown, so sheets that look alike in
  // the visible parts can still differ. Three bytes give six hex digits, the same for the same
  // sheet each time.
  const std::string hashed = fmt::format("{}|{}|{}", sheet.TGCode, sheet.Version, sheet.Definitive);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
  parts.push_back(fmt::format("#{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2]));
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::string wdbFactsLine(const tgdata::SpecSheet& sheet, const WdbLabels& l) {
  std::vector<std::string> parts;
  // Parts without a value are not added at all, so the joined line has no doubled separators.
  if (auto span = sheet.YearSpan(); !span.empty()) parts.push_back(l.BuildYears + " " + span);
  const int mark = sheet.RarityMark();
  if (mark == 2) {
    if (auto grouped = sheet.ProducedGrouped(); !grouped.empty())
      parts.push_back("\u2248" + grouped + " " + l.ProducedWorldwide);
    if (sheet.Rarity && sheet.Rarity->Preserved()) parts.push_back(l.PreservedText);
  }
  // The count does not depend on the mark, and stands between the additions for mark 2 and the one
  // for mark 1.
  if (auto [count, known] = sheet.RarityCount(); known) parts.push_back(fmt::format("{}: {}", l.RarityLabel, count));
  if (mark == 1) parts.push_back(l.Rare);
  if (!l.VersionText.empty()) parts.push_back(l.VersionText);
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::string wdbReplace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // "₀" … "₉" are E2 82 80 … E2 82 89, "≈" is E2 89 88.
    if (i + 2 < s.size() && s[i] == '\xe2') {
      // Unsigned, because a plain char may be negative and would then never equal 0x82 or 0x89.
      unsigned char b1 = s[i + 1], b2 = s[i + 2];
      if (b1 == 0x82 && b2 >= 0x80 && b2 <= 0x89) {
        // "₂" ends in the byte 82, so "CO₂" becomes "CO2": three bytes turn into one digit.
        out += static_cast<char>('0' + (b2 - 0x80));
        i += 3;
        continue;
      }
      if (b1 == 0x89 && b2 == 0x88) {
        out += '~';
        i += 3;
        continue;
      }
    }
    // Other bytes pass unchanged, including the rest of characters that also begin with E2, such
    // as the ellipsis from wdbCutValue.
    out += s[i++];
  }
  return out;
}

std::string wdbCutValue(std::string_view s) {
  // 22 characters stay whole; 23 become 21 and an ellipsis, so the result is again 22 wide.
  // Characters are counted, not bytes, so none is cut in half.
  if (wdbLength(s) <= 22) return std::string(s);
  auto chars = wdbChars(s);
  std::string out;
  for (size_t i = 0; i < 21; ++i) out += chars[i];
  return out + "\u2026";
}

Result<std::string> renderDataSheetPDF(const tgdata::SpecSheet* sheet, const WdbLabels& labels,
                                       const std::function<std::string(std::string_view)>& translate,
                                       const std::function<Result<void>()>& loadFonts) {
  if (!sheet) return fail("werksdatenblatt: nil sheet");
  // Opened before the layout, because the labels can only be measured with the loaded fonts.
  auto doc = MOVANTRA_TRY(PdfDocument::Open(loadFonts));
  {
    std::string car = sheet->Make + (sheet->Model.empty() ? "" : " " + sheet->Model);
    doc->setTitle(labels.Eyebrow.empty() ? car : car.empty() ? labels.Eyebrow : labels.Eyebrow + " \u2013 " + car);
  }
  // Without a translator the keys themselves are printed.
  const auto T = translate ? translate : [](std::string_view k) { return std::string(k); };
  std::vector<std::vector<int>> labelLines;
  for (const auto& sec : sheet->Sections) {
    auto& lines = labelLines.emplace_back();
    // Translated as in drawWDBSection, so the measured label is the drawn one. The lists run
    // parallel to the sections by index.
    for (const auto& row : sec.Rows) lines.push_back(wdbLabelLines(*doc, T(row.LabelKey)));
  }
  const WdbLayout layout = layoutWDB(sheet->Sections, !labels.VerifyURL.empty(), labelLines);
  for (int k = 0; k < layout.pages; ++k) {
    // Called between pages only; finish completes the last one, so no blank page follows.
    if (k > 0) (doc)->showPage();
    drawWDBChrome(*doc, *sheet, labels, k, layout.pages);
    for (const auto& pl : layout.sections)
      if (pl.page == k) drawWDBSection(*doc, pl, T);
    if (k == layout.pages - 1 && layout.qr) drawWDBQR(*doc, labels.VerifyURL, labels.VerifyLabel);
  }
  auto bytes = (doc)->finish();
  if (!bytes) return std::unexpected(wrap(bytes.error(), "werksdatenblatt pdf"));
  return bytes;
}

// ---- the ornaments, in library coordinates ------------------------------------

void wdbStroke(PdfDocument& doc, uint32_t rgb, const WdbPath& path, double width, double x, double y, uint8_t alpha) {
  std::vector<PdfPoint> points;
  points.reserve(path.size());
  for (auto [px, py] : path) {
    // The offset is added before the flip, so a positive y moves the path up the page.
    auto p = wdbFromLibrary(px + x, py + y);
    points.push_back({p.x, p.y});
  }
  doc.stroke(rgb, width, points, false, alpha);
}

WdbPath wdbWave(bool horizontal, double start, double end, double base, double amplitude, double wavelength,
                double phase) {
  // Keeps the points at most 0.4 apart: a length of 188.6 gives 473 steps of about 0.399.
  const int n = static_cast<int>(std::floor((end - start) / 0.4)) + 2;
  WdbPath out;
  out.reserve(n + 1);
  for (int i = 0; i <= n; ++i) {
    double s = start + (end - start) * i / n;
    double o = base + amplitude * std::sin(2 * std::numbers::pi * (s - start) / wavelength + phase);
    out.push_back(horizontal ? std::pair{s, o} : std::pair{o, s});
  }
  return out;
}

void drawWDBFrame(PdfDocument& doc) {
  const uint32_t accent = wdbPal().accent;
  // Two waves half a period apart cross again and again and form a braid along each edge.
  for (double phase : {0.0, std::numbers::pi}) {
    wdbStroke(doc, accent, wdbWave(true, 10.7, 199.3, 289, 0.8, 5.5, phase), 0.22);
    wdbStroke(doc, accent, wdbWave(true, 10.7, 199.3, 8, 0.8, 5.5, phase), 0.22);
    wdbStroke(doc, accent, wdbWave(false, 10.7, 286.3, 8, 0.8, 5.5, phase), 0.22);
    wdbStroke(doc, accent, wdbWave(false, 10.7, 286.3, 202, 0.8, 5.5, phase), 0.22);
  }
  for (double v : {11.0, 11.6}) {
    const double w = PdfDocument::kPageW - 2 * v, h = PdfDocument::kPageH - 2 * v;
    // The first corner is repeated to bring the line back to its start.
    wdbStroke(doc, accent, {{v, v}, {v + w, v}, {v + w, v + h}, {v, v + h}, {v, v}}, 0.18);
  }
  for (auto [x, y] : {std::pair{8.0, 8.0}, {202.0, 8.0}, {8.0, 289.0}, {202.0, 289.0}}) {
    auto p = wdbFromLibrary(x, y);
    // The radii are 1, 0.68 and 0.36 times 2.2; the rings cover the places where the braids meet.
    for (double r : {2.2, 1.496, 0.792}) doc.circle(accent, 0.2, p.x, p.y, r);
    doc.dot(accent, p.x, p.y, 0.35);
  }
}

void drawWDBWatermark(PdfDocument& doc) {
  for (auto [a, k] : {std::pair{58.0, 6.0}, {44.0, 12.0}}) {
    WdbPath rose;
    rose.reserve(721);
    // Half-degree steps, with the end point included so that the curve closes.
    for (int j = 0; j <= 720; ++j) {
      double theta = 2 * std::numbers::pi * j / 720;
      // A negative radius lands on the opposite side. As both k are even, this doubles the petals
      // to 12 and 24.
      double r = a * std::cos(k * theta);
      rose.push_back({105 + r * std::cos(theta), 148.5 + r * std::sin(theta)});
    }
    wdbStroke(doc, wdbPal().accent, rose, 0.3, 0, 0, kWatermarkAlpha);
  }
}

void drawWDBSeal(PdfDocument& doc, const tgdata::SpecSheet& sheet, double cx, double cy) {
  const auto c = wdbFromLibrary(cx, cy);
  // Each disc covers the middle of the one before, leaving rings 0.5 and 0.35 wide, so the order
  // is fixed. The ring texts run between them at radius 12.4.
  doc.dot(wdbPal().accent, c.x, c.y, 15);
  doc.dot(wdbPal().paper, c.x, c.y, 14.5);
  doc.dot(wdbPal().accent, c.x, c.y, 10.2);
  doc.dot(wdbPal().paper, c.x, c.y, 9.85);
  wdbRingText(doc, "MOVANTRA \u00b7 WERKSDATEN", true, cx, cy, 12.4, 90);
  wdbRingText(doc, "QUELLE ASTRA OPENDATA \u00b7 CH", false, cx, cy, 12.4, -90);
  for (double dx : {12.4, -12.4}) {
    auto d = wdbFromLibrary(cx + dx, cy);
    doc.dot(wdbPal().accent, d.x, d.y, 0.45);
  }
  wdbMonogram(doc, cx, cy + 5.4, 2.6, 8);
  wdbSealText(doc, Face::Mono, wdbPal().accent, sheet.TGCode, 8.5, cx, cy + 0.6);
  if (sheet.Version > 0)
    wdbSealCheck(doc, Face::Mono, wdbPal().accent, fmt::format("TAS v{}", sheet.Version), 5, cx, cy - 4.6);
}

void wdbRingText(PdfDocument& doc, std::string_view text, bool top, double cx, double cy, double radius,
                 double centreDeg) {
  constexpr double kPt = 5;
  // One advance serves for each character because the font is monospaced; 0.35 is added as
  // spacing.
  const double advance = doc.textWidth(Face::Mono, "W", kPt) + 0.35;
  const double step = advance / radius;
  const auto chars = wdbChars(text);
  const double half = double(chars.size()) * step / 2;
  const double theta0 = centreDeg * std::numbers::pi / 180;
  for (size_t i = 0; i < chars.size(); ++i) {
    const double o = (double(i) + 0.5) * step;
    // The upper text runs clockwise and the lower one counter-clockwise, so both read from left to
    // right. Three characters at the top stand one step before the centre, on it and one step
    // after.
    const double theta = top ? theta0 + half - o : theta0 - half + o;
    // Turns the letter along the circle: it is upright at 90 degrees above and at -90 below.
    const double turn = theta * 180 / std::numbers::pi + (top ? -90 : 90);
    auto p = wdbFromLibrary(cx + radius * std::cos(theta), cy + radius * std::sin(theta), turn);
    doc.line(Face::Mono, wdbPal().accent, Align::Centre, chars[i], kPt, p.x, p.y, p.angle);
  }
}

void wdbMonogram(PdfDocument& doc, double x, double y, double radius, double letterPt) {
  auto p = wdbFromLibrary(x, y);
  // The disc comes first, since the letter is drawn on it in the paper colour.
  doc.dot(wdbPal().accent, p.x, p.y, radius);
  wdbSealText(doc, Face::Display, wdbPal().paper, "M", letterPt, x, y);
}

}  // namespace movantra::features::reports
