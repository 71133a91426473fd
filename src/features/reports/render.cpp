// The report PDF: header, vehicle data, cost block, value curve, the
// appraisal section, the service table that continues over pages with its
// header repeated, and the type-approval pages, each page with its footer
// and number. Positions are millimetres from the top-left corner.
#include <fmt/format.h>

#include "features/refdata/original_tg.hpp"
#include "features/reports/report.hpp"
#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"
#include "imgcard/pdfpage.hpp"

namespace movantra::features::reports {
namespace {

using imgcard::Align;
using Face = imgcard::Family;

constexpr double kTop = 20;
// The limit for the running content. It lies 12 mm above the footer line, and this gap takes up a
// table row that begins right at the limit.
constexpr double kBreak = 267;
constexpr double kFooterY = 279;
constexpr uint32_t kWhite = 0xffffff;

// Draws the model from top to bottom with one cursor, y_. Each section starts at the cursor and
// leaves it where the next may begin, and a page break sets it back to the top. The document and
// the model are held by reference and must outlive the writer.
class ReportWriter {
 public:
  ReportWriter(imgcard::PdfDocument& doc, const ReportModel& m) : doc_(doc), m_(m) {}

  // The order of the calls is the order on paper. Each page gets its footer when the following one
  // is opened, so the last page needs the separate call at the end.
  void run() {
    newPage();
    header();
    vehicleData();
    costBlock();
    // A line needs two points; a shorter curve is left out with its heading.
    if (m_.Curve && m_.Curve->Points.size() >= 2) curve(*m_.Curve);
    if (m_.Appraisal) appraisal(*m_.Appraisal);
    services();
    for (const auto& img : m_.TGPages) {
      // Skipped before the page is opened, so an empty picture leaves no page with just a heading.
      if (img.empty()) continue;
      newPage();
      text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(m_.TGLabel), 8, 20, 20, 170);
      text(Face::Mono, pal().muted, Align::Right, std::string(refdata::kOriginalTGSourceNote), 7, 120, 20, 70);
      // The box runs from 28 to 277 mm and so ends 2 mm above the footer.
      image(img, 20, 28, 170, 249);
    }
    footer();
  }

 private:
  static const imgcard::Palette& pal() { return imgcard::kPalette; }

  void text(Face face, uint32_t rgb, Align align, const std::string& s, double pt, double x, double y, double w) {
    doc_.text(face, rgb, align, s, pt, x, y, w);
  }
  void image(const ReportImage& img, double x, double y, double w, double h) {
    if (!img.empty()) doc_.jpeg(img.JPEG, img.Width, img.Height, x, y, w, h);
  }
  void footer() {
    text(Face::Mono, pal().muted, Align::Left, m_.Footer, 7, 20, kFooterY, 154);
    text(Face::Mono, pal().muted, Align::Right, std::to_string(page_), 7, 174, kFooterY, 16);
  }
  // The footer has to be drawn before the page is shown and before the number rises, or it would
  // land on the wrong page or carry the next number. On the first call the number is still 0 and
  // there is no page to close.
  void newPage() {
    if (page_ > 0) {
      footer();
      doc_.showPage();
    }
    // Must come first on the page, because the fill would cover anything drawn before it.
    doc_.fill(kWhite, 0, 0, imgcard::PdfDocument::kPageW, imgcard::PdfDocument::kPageH);
    ++page_;
    y_ = kTop;
  }
  // Breaks the page unless a block of this height still fits: at 250 mm a block of 24 would reach
  // 274 and moves to a new page, while one of 12 ends at 262 and stays. The cursor may change, so
  // positions must be taken from it afterwards.
  void ensure(double h) {
    if (y_ + h > kBreak) newPage();
  }

  void header() {
    text(Face::Mono, pal().accent, Align::Left, imgcard::Upper(m_.Brand), 9, 20, 20, 80);
    // The photo takes the place of the creation date at the upper right; the footer still carries
    // that date. At 30 mm high it needs a larger step down than the single line of text.
    if (m_.Photo && !m_.Photo->empty()) {
      image(*m_.Photo, 132, y_ - 2, 58, 30);
      y_ += 32;
    } else {
      text(Face::Mono, pal().muted, Align::Right, m_.Generated, 7.5, 120, y_ + 1, 70);
      y_ += 10;
    }
    text(Face::Display, pal().ink, Align::Left, m_.Title, 22, 20, y_, 170);
    y_ += 9;
    text(Face::Display, pal().accent, Align::Left, m_.CarName, 13, 20, y_, 170);
    y_ += 7;
    doc_.rule(pal().ink, y_);
    y_ += 8;
  }

  void vehicleData() {
    if (m_.Data.empty()) return;
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(m_.DataLabel), 8, 20, y_, 120);
    y_ += 6;
    // Two entries share a line, at 20 and 109 mm. Five entries take three lines, 28.5 mm in all,
    // with the last right-hand cell left empty; the inner bound keeps the loop from reading past
    // the end.
    for (size_t i = 0; i < m_.Data.size(); i += 2) {
      for (size_t j = i; j < std::min(i + 2, m_.Data.size()); ++j) {
        double x = j == i ? 20 : 109;
        text(Face::Mono, pal().muted, Align::Left, m_.Data[j].Label, 7.5, x, y_, 81);
        text(Face::Mono, pal().ink, Align::Left, m_.Data[j].Value, 9, x, y_ + 3.4, 81);
      }
      y_ += 9.5;
    }
    y_ += 4;
  }

  void costBlock() {
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(m_.CostLabel), 8, 20, y_, 120);
    y_ += 7;
    text(Face::Display, pal().accent, Align::Left, m_.PerKm, 30, 20, y_, 90);
    // The large figure varies in width, so it is measured and the unit is set 4 mm to the right of
    // its end.
    double w = doc_.textWidth(Face::Display, m_.PerKm, 30);
    text(Face::Mono, pal().muted, Align::Left, m_.PerKmUnit, 10, 20 + w + 4, y_ + 8, 40);
    // The figure's whole box, descending old-style figures included, and a
    // gap below it.
    y_ += doc_.textHeight(Face::Display, m_.PerKm, 30, 90) + 2;
    text(Face::Mono, pal().ink, Align::Left, m_.TotalLine, 8.5, 20, y_, 170);
    y_ += 8;
    for (const auto& r : m_.Costs) {
      text(Face::Mono, pal().ink, Align::Left, r.Label, 9, 20, y_, 60);
      text(Face::Mono, pal().ink, Align::Right, r.Value, 9, 100, y_, 90);
      y_ += 6;
      // The cursor is already on the next row, so the rule lies 2 mm above that row's text.
      doc_.rule(pal().rule, y_ - 2);
    }
    y_ += 2;
    doc_.rule(pal().ink, y_);
    y_ += 5;
    text(Face::Display, pal().ink, Align::Left, m_.TotalLabel, 11, 20, y_, 60);
    text(Face::Mono, pal().accent, Align::Right, m_.TotalValue, 10, 100, y_ + 1, 90);
    y_ += 12;
    if (m_.Appreciation) {
      // Drawn 4 mm above the cursor, in the gap left below the total; the extra step afterwards
      // restores the distance to the next section.
      text(Face::Mono, pal().muted, Align::Left, m_.Appreciation->Label, 8.5, 20, y_ - 4, 80);
      text(Face::Mono, pal().muted, Align::Right, m_.Appreciation->Value, 8.5, 100, y_ - 4, 90);
      y_ += 4;
    }
  }

  void curve(const ReportCurve& c) {
    // Keeps heading, plot and year labels on one page; the labels begin 40 mm below the start of
    // the block.
    ensure(46);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(c.Title), 8, 20, y_, 120);
    text(Face::Mono, pal().accent, Align::Right, c.CurrentLabel, 8, 130, y_, 60);
    const double top = y_ + 6;
    doc_.rule(pal().rule, top);
    doc_.rule(pal().ink, top + 30);
    std::vector<imgcard::PdfPoint> pts;
    // The page's y grows downwards, so the value is inverted: 1 lies on the upper rule and 0 on
    // the lower one. The point 0.5 and 0.75 lands at x 105 and 7.5 mm below the upper rule.
    for (const auto& p : c.Points) pts.push_back({20 + 170 * p.X, top + 30 * (1 - p.Y)});
    doc_.polyline(pal().accent, 0.6, pts);
    doc_.dot(pal().accent, 20 + 170 * c.CurrentX, top + 30 * (1 - c.CurrentY), 0.9);
    y_ = top + 34;
    text(Face::Mono, pal().muted, Align::Left, c.StartLabel, 6.5, 20, y_, 30);
    text(Face::Mono, pal().muted, Align::Right, c.EndLabel, 6.5, 160, y_, 30);
    y_ += 8;
  }

  void list(const std::string& label, const std::string& empty, const std::vector<ReportKV>& rows) {
    // Heading and first row need 11 mm together, so a heading is not left alone at the foot of a
    // page.
    ensure(12);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(label), 7.5, 20, y_, 160);
    y_ += 5;
    if (rows.empty()) {
      text(Face::Mono, pal().muted, Align::Left, empty, 8.5, 20, y_, 170);
      y_ += 6;
      return;
    }
    for (const auto& r : rows) {
      // Checked for each row, so a long list runs on to the next page; its heading is not repeated
      // there.
      ensure(6);
      text(Face::Mono, pal().ink, Align::Left, r.Label, 8.5, 20, y_, 30);
      text(Face::Mono, pal().ink, Align::Left, r.Value, 8.5, 54, y_, 136);
      y_ += 6;
      doc_.rule(pal().rule, y_ - 2);
    }
  }

  void appraisal(const AppraisalData& d) {
    ensure(34);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(d.SectionLabel), 8, 20, y_, 160);
    y_ += 7;
    text(Face::Mono, pal().ink, Align::Left, d.ResidualLabel, 9, 20, y_, 90);
    text(Face::Mono, pal().accent, Align::Right, d.Residual, 10, 120, y_, 70);
    y_ += 5;
    if (!d.ResidualHedge.empty()) {
      text(Face::Mono, pal().muted, Align::Left, d.ResidualHedge, 7.5, 20, y_, 170);
      y_ += 5;
    }
    y_ += 3;
    list(d.ValLabel, d.ValEmpty, d.Valuations);
    y_ += 3;
    list(d.ImpLabel, d.ImpEmpty, d.Impairments);
    y_ += 3;
    // Makes room for the label, the provenance line and the start of the disclaimer, which begins
    // 11 mm further down.
    ensure(14);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(d.ProvLabel), 7.5, 20, y_, 160);
    y_ += 5;
    text(Face::Mono, pal().ink, Align::Left, d.Provenance, 8.5, 20, y_, 170);
    y_ += 6;
    text(Face::Mono, pal().muted, Align::Left, d.Disclaimer, 7, 20, y_, 170);
    y_ += 10;
  }

  // Draws the column titles at the same x positions as the rows in services(); a column moved in
  // one place must be moved in the other. It is called again after each page break within the
  // table.
  void serviceHeader() {
    const auto& h = m_.ServiceHeader;
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(h.Date), 7, 20, y_, 24);
    text(Face::Mono, pal().muted, Align::Right, imgcard::Upper(h.Km), 7, 48, y_, 18);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(h.Type), 7, 70, y_, 74);
    text(Face::Mono, pal().muted, Align::Right, imgcard::Upper(h.Vendor), 7, 144, y_, 46);
    y_ += 4;
    doc_.rule(pal().ink, y_);
    y_ += 5;
  }

  void services() {
    // Section title, column titles and one row take 21 mm, so the table does not begin with a
    // heading cut off from its first row.
    ensure(24);
    text(Face::Mono, pal().muted, Align::Left, imgcard::Upper(m_.ServiceLabel), 8, 20, y_, 120);
    y_ += 6;
    if (m_.Services.empty()) {
      text(Face::Mono, pal().muted, Align::Left, m_.NoServices, 9, 20, y_, 170);
      return;
    }
    serviceHeader();
    for (const auto& r : m_.Services) {
      // Tests where the row starts, not where it ends: a row beginning at 267 is still drawn and
      // ends at 273, above the footer.
      if (y_ > kBreak) {
        newPage();
        serviceHeader();
      }
      text(Face::Mono, pal().ink, Align::Left, r.Date, 8.5, 20, y_, 26);
      text(Face::Mono, pal().muted, Align::Right, r.Km, 8.5, 48, y_, 18);
      text(Face::Mono, pal().ink, Align::Left, r.Type, 8.5, 70, y_, 74);
      text(Face::Mono, pal().muted, Align::Right, r.Vendor, 8.5, 144, y_, 46);
      y_ += 6;
      doc_.rule(pal().rule, y_ - 2);
    }
  }

  imgcard::PdfDocument& doc_;
  const ReportModel& m_;
  // Number of the current page; 0 means that none has been opened yet.
  int page_ = 0;
  double y_ = kTop;
};

}  // namespace

// Opens the document with the given font loader, lets the writer draw everything and only then
// finishes it into bytes. An error on opening is passed on as it is, one on finishing gets the
// "report pdf" context.
Result<std::string> renderReportPDF(const ReportModel& m, const std::function<Result<void>()>& loadFonts) {
  auto doc = MOVANTRA_TRY(imgcard::PdfDocument::Open(loadFonts));
  // The document title leaves out the dash when the car has no name.
  doc->setTitle(m.CarName.empty() ? m.Title : m.Title + " \u2013 " + m.CarName);
  ReportWriter(*doc, m).run();
  auto out = (doc)->finish();
  if (!out) return std::unexpected(wrap(out.error(), "report pdf"));
  return out;
}

}  // namespace movantra::features::reports
