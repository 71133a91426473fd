/*
 * Checks the data sheet PDF in three stages, from layout arithmetic to the finished download. The
 * layout, text and ornament helpers are called directly and compared with numbers worked out by
 * hand. The PDF tests render a sample sheet and read it back, as words with their positions and as
 * a grey picture in which the QR code is looked for. The download tests then send requests to the
 * handler on a real database, with a sheet built from the same sample. Rendering back needs the
 * pdftoppm, pdfinfo and pdftotext programs, and some of the PDFs are kept in the artefact folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "ai/qrbill.hpp"
#include "features/ledger/fixture.hpp"
#include "features/reports/readback.hpp"
#include "features/reports/report.hpp"
#include "features/reports/werksdatenblatt.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::reports {
namespace {

using namespace readback;
using ledger::testing::Recorder;

// Built on first use and kept until the program ends, so references to it stay valid.
const i18n::Localizer& wdbDe() {
  static const i18n::Localizer loc("de");
  return loc;
}

// Takes one row count per section. Titles are numbered within a call and labels within a section,
// so the texts are predictable.
std::vector<tgdata::SheetSection> sectionsOf(std::initializer_list<int> rows) {
  std::vector<tgdata::SheetSection> out;
  int n = 0;
  for (int r : rows) {
    tgdata::SheetSection s{fmt::format("section{}", n++), {}};
    for (int i = 0; i < r; ++i) s.Rows.push_back({fmt::format("label{}", i), fmt::format("value{}", i)});
    out.push_back(s);
  }
  return out;
}

// ---- the pure parts -----------------------------------------------------------

TEST(WDBLayout, PacksColumnsAndDecidesTheQR) {
  // Pages count from 0. x and y are the top left corner of a section in millimetres, with y
  // measured from the top edge of the page.
  struct Want {
    int page;
    double x, y;
  };
  // A section of n rows is 13 + 5.2 n mm high. Columns start at y 60 on the first page and at 24
  // on later ones. With 4, 10 and 3 rows the left column ends at 93.8 and the right at 125, so the
  // third section goes to the left at 93.8. A right column of 34 rows ends at 60 + 189.8 = 249.8
  // and one of 33 rows at 244.6, and the QR code's place is lost between the two.
  struct Case {
    std::string name;
    std::vector<int> rows;
    bool link;
    std::vector<Want> want;
    int pages;
    bool qr;
  } cases[] = {
      {"the lower column takes the next section, the left on a tie", {4, 10, 3}, true,
       {{0, 16, 60}, {0, 110, 60}, {0, 16, 93.8}}, 1, true},
      {"no link, no QR", {4, 10, 3}, false, {{0, 16, 60}, {0, 110, 60}, {0, 16, 93.8}}, 1, false},
      // 60 + 169 fills both columns to 229; 65 more fits in neither.
      {"a section fitting nowhere opens a page", {30, 30, 10}, true,
       {{0, 16, 60}, {0, 110, 60}, {1, 16, 24}}, 2, true},
      {"a right column ending at 249.8 drops the QR", {1, 34}, true, {{0, 16, 60}, {0, 110, 60}}, 1, false},
      {"one ending at 244.6 keeps it", {1, 33}, true, {{0, 16, 60}, {0, 110, 60}}, 1, true},
      {"a section taller than a page starts one anyway", {50}, true, {{1, 16, 24}}, 2, true},
      {"no sections", {}, true, {}, 1, true},
  };
  for (const auto& c : cases) {
    std::vector<tgdata::SheetSection> secs;
    // The vector is filled completely before the layout is made, because the layout points into it
    // and growing it later would leave those pointers dangling.
    for (int r : c.rows) secs.push_back(sectionsOf({r})[0]);
    auto l = layoutWDB(secs, c.link);
    EXPECT_EQ(l.pages, c.pages) << c.name;
    EXPECT_EQ(l.qr, c.qr) << c.name;
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(l.sections.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(l.sections[i].page, c.want[i].page) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(l.sections[i].x, c.want[i].x) << c.name << " #" << i;
      EXPECT_NEAR(l.sections[i].y, c.want[i].y, 1e-9) << c.name << " #" << i;
      // Compares addresses: the layout refers to the caller's sections and does not copy them.
      EXPECT_EQ(l.sections[i].sec, &secs[i]) << c.name;
    }
  }
  // The two heights fix both parts of the formula: 65 - 33.8 = 31.2 mm for six more rows is 5.2 a
  // row, which leaves 13 for the rest.
  EXPECT_NEAR(wdbSectionHeight(4), 33.8, 1e-9);
  EXPECT_NEAR(wdbSectionHeight(10), 65, 1e-9);
}

// The library measures y from the bottom of a page 297 mm high and turns the other way. So y
// becomes 297 - y, as 264 becomes 33, and the angle changes its sign. The middle of the page,
// 148.5, stays where it is.
TEST(WDBLayout, LibraryCoordinatesReachThePage) {
  struct Case {
    double x, y, angle;
    WdbPagePoint want;
  } cases[] = {
      {179, 264, 0, {179, 33, 0}},  // the seal, 33 mm below the top edge
      {8, 8, 90, {8, 289, -90}},
      {105, 148.5, -30, {105, 148.5, 30}},
  };
  for (const auto& c : cases) {
    auto p = wdbFromLibrary(c.x, c.y, c.angle);
    EXPECT_DOUBLE_EQ(p.x, c.want.x);
    EXPECT_DOUBLE_EQ(p.y, c.want.y);
    EXPECT_DOUBLE_EQ(p.angle, c.want.angle);
  }
}

TEST(WDBText, SerialFactsAndValues) {
  tgdata::SpecSheet s;
  s.TGCode = "1AB234";
  // Version 0: no "v" part, yet the fingerprint hashes "1AB234|0|".
  EXPECT_EQ(wdbSerial(s), "TG 1AB234 \u00b7 #5fad46");
  s.Version = 3;
  s.Definitive = "2019-04-01T10:00:00";
  // The version and the date enter the fingerprint, so it differs from the one above for the same
  // code. Of the timestamp just the first ten characters are printed.
  EXPECT_EQ(wdbSerial(s), "TG 1AB234 \u00b7 v3 \u00b7 2019-04-01 \u00b7 #116e8b");
  s.Definitive = "2019-04";  // shorter than 10 bytes: hashed, not shown
  EXPECT_EQ(wdbSerial(s).find("2019"), std::string::npos);

  // Texts are fixed here and not taken from the catalogue, so a changed translation cannot break
  // the comparison.
  WdbLabels l{.RarityLabel = "In CH",
              .BuildYears = "Baujahre",
              .ProducedWorldwide = "weltweit gebaut",
              .Rare = "Selten",
              .PreservedText = "erhalten"};
  tgdata::SpecSheet f;
  // Without facts the line is empty, with no separator left over.
  EXPECT_EQ(wdbFactsLine(f, l), "");
  f.GenYearFrom = 1968;
  f.GenYearTo = 1975;
  f.GenBestand = 40;
  f.Rarity = tgdata::RaritySignals{};
  f.Rarity->Produced = 12345;
  f.Rarity->Stock = {{"20110101", 100}, {"20240101", 95}};
  l.VersionText = "TAS \u00b7 v3";
  // The order is fixed: build years, number produced, preserved, stock, version. A part that has
  // no data drops out together with its separator, and thousands are set off with an apostrophe.
  EXPECT_EQ(wdbFactsLine(f, l), "Baujahre 1968\u20131975 \u00b7 \u224812'345 weltweit gebaut \u00b7 erhalten \u00b7 "
                                "In CH: 40 \u00b7 TAS \u00b7 v3");
  // find counts bytes, and so does the size of the expected start. The match therefore also shows
  // that the en dash and the middle dot keep their full length, while the "almost equal" sign
  // becomes a tilde.
  EXPECT_EQ(wdbReplace(wdbFactsLine(f, l)).find("~12'345 weltweit"), std::string("Baujahre 1968\u20131975 \u00b7 ").size());
  // A rare M1 without a production figure.
  tgdata::SpecSheet r;
  r.Category = "M1";
  r.Rarity = tgdata::RaritySignals{};
  r.Rarity->RegsTotal = 3;
  // The version text is appended whenever it is set, so it has to be emptied for "Selten" to stand
  // alone.
  l.VersionText.clear();
  EXPECT_EQ(wdbFactsLine(r, l), "Selten");

  // The limit is 22 characters: 22 stay whole, while 23 become 21 and an ellipsis, again 22. The
  // umlauts show that characters are counted and not bytes, since their 44 bytes pass uncut.
  struct Case {
    std::string in, want;
  } cut[] = {
      {std::string(22, 'a'), std::string(22, 'a')},
      {std::string(23, 'a'), std::string(21, 'a') + "\u2026"},
      {std::string(30, 'b'), std::string(21, 'b') + "\u2026"},
      {"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
       "\u00e4\u00e4\u00e4\u00e4",  // 22 characters, 44 bytes
       "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
       "\u00e4\u00e4\u00e4\u00e4"},
  };
  for (const auto& c : cut) EXPECT_EQ(wdbCutValue(c.in), c.want) << c.in;
  EXPECT_EQ(wdbReplace("CO\u2082 \u2080\u2089 \u2248 5"), "CO2 09 ~ 5");
}

TEST(WDBOrnaments, WavesStayOnTheirBaseLines) {
  auto w = wdbWave(true, 10.7, 199.3, 8, 0.8, 5.5, 0);
  // 188.6 mm in steps of 0.4 is 471.5, so 471 + 3 = 474 points. The wave must end exactly on
  // 199.3, though the length is no multiple of the step.
  ASSERT_EQ(w.size(), size_t(std::floor((199.3 - 10.7) / 0.4)) + 3);
  EXPECT_DOUBLE_EQ(w.front().first, 10.7);
  EXPECT_NEAR(w.back().first, 199.3, 1e-9);
  // The curve may leave its base line by the amplitude of 0.8 and no more. The tiny extra allows
  // for rounding.
  for (auto [s, o] : w) EXPECT_LE(std::abs(o - 8), 0.8 + 1e-12);
  auto v = wdbWave(false, 10.7, 286.3, 202, 0.8, 5.5, 3.14159);
  // Points are x and y in both directions, so on a vertical wave the distance from the base line
  // comes first and the position along it second.
  for (auto [o, s] : v) {
    EXPECT_LE(std::abs(o - 202), 0.8 + 1e-12);
    EXPECT_GE(s, 10.7 - 1e-9);
  }
}

// ---- the PDF ------------------------------------------------------------------

tgdata::SpecSheet sampleSheet(std::initializer_list<int> rows) {
  tgdata::SpecSheet s;
  s.Make = "Alba Motor";
  s.Model = "Nova GT";
  s.TGCode = "1AB234";
  s.Version = 3;
  s.Sections = sectionsOf(rows);
  // Needs at least one section with at least one row. The 30 letters are over the limit of 22
  // characters, so the printed value must be cut.
  s.Sections[0].Rows[0].Value = std::string(30, 'Q');
  s.GenYearFrom = 1968;
  s.Rarity = tgdata::RaritySignals{};
  s.Rarity->Produced = 12345;
  return s;
}

// An empty link means no QR block. The texts are those of the German catalogue, which is why the
// tests look for German words.
WdbLabels sampleLabels(std::string link = "") {
  const auto& loc = wdbDe();
  return {.Eyebrow = loc.T("specsheet.eyebrow"),
          .RarityLabel = loc.T("specsheet.rarity_label"),
          .BuildYears = loc.T("specsheet.build_years"),
          .ProducedWorldwide = loc.T("specsheet.produced_worldwide"),
          .Rare = loc.T("specsheet.rare"),
          .PreservedText = loc.T("specsheet.preserved"),
          .Source = loc.T("specsheet.source"),
          .VersionText = "TAS \u00b7 v3",
          .VerifyURL = std::move(link),
          .VerifyLabel = loc.T("specsheet.verify_online")};
}

std::string wdbT(std::string_view k) { return wdbDe().T(k); }

// The QR code on a page of the PDF, read from a grey rendering.
std::optional<std::string> qrOnPage(const std::string& pdf, int page, movantra::testing::TempDir& dir) {
  // The page is drawn at 300 dpi as a grey PGM file and searched for a code. pdftoppm counts pages
  // from 1, unlike the layout. The result is also empty when the drawing fails.
  std::ofstream(dir.file("q.pdf"), std::ios::binary) << pdf;
  std::string cmd = fmt::format("pdftoppm -gray -r 300 -f {0} -l {0} -singlefile '{1}' '{2}' 2>/dev/null", page,
                                dir.file("q.pdf"), dir.file("q"));
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(dir.file("q.pgm"), std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Exactly one white space byte separates the header from the pixels, and >> leaves it unread.
  // Without this step the picture would be shifted by one byte.
  in.get();
  // P5 is the binary grey format, which is what the raw read below expects.
  if (magic != "P5" || w <= 0 || h <= 0) return std::nullopt;
  std::string grey(size_t(w) * h, '\0');
  in.read(grey.data(), static_cast<std::streamsize>(grey.size()));
  return ai::readQR(grey, w, h);
}

// For words whose end is not spelled out in the test, such as the fingerprint after "#".
bool anyWordStarts(const std::vector<PdfWord>& ws, std::string_view prefix) {
  for (const auto& w : ws)
    if (w.text.starts_with(prefix)) return true;
  return false;
}

TEST(WDBPDF, TwoPagesWithTheirTextsAndTheQR) {
  movantra::testing::TempDir dir;
  // As in the layout test, the third section fits in neither column and opens page two. That
  // separates the head, which belongs to the first page, from the facts, source and QR code, which
  // belong to the last.
  auto sheet = sampleSheet({30, 30, 10});
  const std::string link = "https://example.test/public/tg/1AB234";
  auto pdf = renderDataSheetPDF(&sheet, sampleLabels(link), wdbT);
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_NE(
      runTool("pdfinfo", *pdf, dir.file("i.pdf"), false)
          .find("Title:           " + sampleLabels(link).Eyebrow + " \u2013 " + sheet.Make + " " + sheet.Model + "\n"),
      std::string::npos);
  auto pages = pdfWords(*pdf, dir);
  ASSERT_EQ(pages.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    // "1 / 2" and "2 / 2" right-aligned at the foot.
    const PdfWord* no = nullptr;
    // The height limit leaves out equal numbers elsewhere on the page, so that the match is the
    // one at the foot.
    for (const auto& w : pages[p])
      if (w.text == std::to_string(p + 1) && w.yMin > 275) no = &w;
    ASSERT_TRUE(no) << "page " << p + 1;
    EXPECT_EQ(countWords(pages[p], "/"), 1) << "page " << p + 1;
    bool firstPage = p == 0;
    EXPECT_EQ(countWords(pages[p], "Alba") > 0, firstPage) << "make on page " << p + 1;
    EXPECT_EQ(countWords(pages[p], "WERKSDATENBLATT") > 0, firstPage) << "eyebrow on page " << p + 1;
    EXPECT_EQ(countWords(pages[p], "Baujahre") > 0, !firstPage) << "facts on page " << p + 1;
    EXPECT_EQ(anyWordStarts(pages[p], "~12"), !firstPage) << "produced figure on page " << p + 1;
    EXPECT_EQ(anyWordStarts(pages[p], "opendata.swiss"), !firstPage) << "source on page " << p + 1;
  }
  std::string lastPage = runTool("pdftotext -f 2 -l 2", *pdf, dir.file("t.pdf"));
  EXPECT_NE(lastPage.find("Baujahre 1968 \u00b7 ~12'345 weltweit gebaut \u00b7 TAS \u00b7 v3"), std::string::npos)
      << lastPage;
  // The seal's code and check line on the first page, centred on x 179.
  const PdfWord* code = nullptr;
  // The code is printed in the serial line too. The band from 28 to 38 mm picks the one in the
  // seal, whose centre lies at y 33.
  for (const auto& w : pages[0])
    if (w.text == "1AB234" && w.yMin > 28 && w.yMax < 38) code = &w;
  ASSERT_TRUE(code);
  EXPECT_NEAR((code->xMin + code->xMax) / 2, 179, 1);
  EXPECT_EQ(countWords(pages[0], "v3"), 2);  // the serial line and the check line
  // The serial line.
  EXPECT_EQ(countWords(pages[0], "TG"), 1);
  EXPECT_TRUE(anyWordStarts(pages[0], "#"));
  // A 30-character value prints 21 characters and "…".
  EXPECT_EQ(countWords(pages[0], std::string(21, 'Q') + "\u2026"), 1);

  EXPECT_EQ(qrOnPage(*pdf, 2, dir), link);
  // The first page is checked as well, because the code belongs on the last page alone.
  EXPECT_EQ(qrOnPage(*pdf, 1, dir), std::nullopt);

  // Without a link there is no QR block.
  auto plain = renderDataSheetPDF(&sheet, sampleLabels(), wdbT);
  ASSERT_TRUE(plain);
  EXPECT_EQ(qrOnPage(*plain, 2, dir), std::nullopt);
  EXPECT_EQ(countWords(pdfWords(*plain, dir)[1], "prüfen"), 0);
}

TEST(WDBPDF, OnePageKeptForALookAndFailures) {
  movantra::testing::TempDir dir;
  auto sheet = sampleSheet({4, 10, 3});
  // Version 0 takes the "v" part out of the serial line and the check line out of the seal. The
  // version text is emptied below as well, since the facts line would still print "v3".
  sheet.Version = 0;
  auto labels = sampleLabels("https://example.test/public/tg/1AB234");
  labels.VersionText.clear();
  auto pdf = renderDataSheetPDF(&sheet, labels, wdbT);
  ASSERT_TRUE(pdf) << pdf.error().message;
  auto pages = pdfWords(*pdf, dir);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(countWords(pages[0], "/"), 0);  // no page numbers on a one-page sheet
  EXPECT_GE(countWords(pages[0], "Alba"), 1);
  EXPECT_GE(countWords(pages[0], "Baujahre"), 1);
  EXPECT_EQ(countWords(pages[0], "v3"), 0);  // version 0: no check line
  // On a single page, head, facts and QR code share the same sheet.
  EXPECT_EQ(qrOnPage(*pdf, 1, dir), "https://example.test/public/tg/1AB234");

  std::ofstream(std::string(MOVANTRA_REPORT_ARTEFACT_DIR) + "/werksdatenblatt.pdf", std::ios::binary) << *pdf;
  std::ofstream(dir.file("w.pdf"), std::ios::binary) << *pdf;
  std::string cmd = fmt::format("pdftoppm -png -r 100 -f 1 -l 1 -singlefile '{}' '{}/werksdatenblatt-page1' 2>/dev/null",
                                dir.file("w.pdf"), MOVANTRA_REPORT_ARTEFACT_DIR);
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  // A link too long for any QR version leaves the block out; the sheet is still drawn.
  auto tooLong = renderDataSheetPDF(&sheet, sampleLabels("https://example.test/" + std::string(3000, 'x')), wdbT);
  ASSERT_TRUE(tooLong) << tooLong.error().message;
  EXPECT_EQ(qrOnPage(*tooLong, 1, dir), std::nullopt);
  EXPECT_GE(countWords(pdfWords(*tooLong, dir)[0], "Alba"), 1);

  // A missing sheet gives an error with its own text, before anything is drawn.
  auto none = renderDataSheetPDF(nullptr, sampleLabels(), wdbT);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "werksdatenblatt: nil sheet");
  // The font loader can be replaced, and its message must reach the caller unchanged.
  auto broken = renderDataSheetPDF(&sheet, sampleLabels(), wdbT,
                                   []() -> Result<void> { return fail("load card fonts: broken face"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "load card fonts: broken face");
}

// Two word boxes that share more than a hair of the page.
bool wordsOverlap(const PdfWord& a, const PdfWord& b) {
  // Boxes count as overlapping when they share more than 0.05 mm in both directions. A word ending
  // at 50.04 beside one starting at 50.00 is still accepted.
  constexpr double kHair = 0.05;
  return a.xMin < b.xMax - kHair && b.xMin < a.xMax - kHair && a.yMin < b.yMax - kHair && b.yMin < a.yMax - kHair;
}

TEST(WDBPDF, LongLabelsAndTheSourceNeverOverprint) {
  movantra::testing::TempDir dir;
  // The longest labels of the catalogues, first in a column, with rows below them.
  const std::vector<std::string> keys = {"specsheet.efficiency_class", "specsheet.emission_treatment",
                                         "specsheet.trailer_unbraked", "specsheet.trailer_braked",
                                         "specsheet.lwh", "specsheet.elec_consumption", "specsheet.drivetrain",
                                         "specsheet.dimensions", "specsheet.noise_stationary"};
  for (std::string lang : {"de", "fr", "it", "en"}) {
    const i18n::Localizer loc(lang);
    const auto T = [&loc](std::string_view k) { return loc.T(k); };
    // The sample needs a first row to put its long value in, so it is made with one section, which
    // is then thrown away.
    tgdata::SpecSheet sheet = sampleSheet({1});
    sheet.Sections.clear();
    for (const char* title : {"specsheet.key_facts", "specsheet.engine", "specsheet.masses", "specsheet.chassis"}) {
      tgdata::SheetSection sec{title, {}};
      // Rows carry catalogue keys, and T supplies their text in the language under test. The value
      // is short, so the labels are what presses for space.
      for (const auto& k : keys) sec.Rows.push_back({k, "12.3"});
      sheet.Sections.push_back(sec);
    }
    WdbLabels labels = sampleLabels("https://example.test/public/tg/1AB234");
    // The source is replaced because the sample labels are German, and its length differs between
    // languages.
    labels.Source = loc.T("specsheet.source");
    auto pdf = renderDataSheetPDF(&sheet, labels, T);
    ASSERT_TRUE(pdf) << pdf.error().message;
    // Kept with the build for a look.
    std::ofstream(fmt::format("{}/werksdatenblatt-long-{}.pdf", MOVANTRA_REPORT_ARTEFACT_DIR, lang), std::ios::binary)
        << *pdf;
    auto pages = pdfWords(*pdf, dir);
    ASSERT_FALSE(pages.empty()) << lang;
    for (size_t p = 0; p < pages.size(); ++p) {
      // Below the head (the seal's ring letters are set one by one and may touch).
      std::vector<PdfWord> body;
      // Sections start at y 60 on the first page, so 55 keeps them and leaves out the head.
      for (const auto& w : pages[p])
        if (w.yMin > 55) body.push_back(w);
      for (size_t i = 0; i < body.size(); ++i) {
        EXPECT_LT(body[i].yMax, 285.4) << lang << " page " << p + 1 << ": \"" << body[i].text << "\" reaches the frame";
        // Starting at i + 1 tests each pair once and never a word against itself.
        for (size_t j = i + 1; j < body.size(); ++j)
          EXPECT_FALSE(wordsOverlap(body[i], body[j]))
              << lang << " page " << p + 1 << ": \"" << body[i].text << "\" over \"" << body[j].text << "\"";
      }
    }
    // The whole source sentence is printed on the last page.
    std::string last = runTool(fmt::format("pdftotext -f {0} -l {0}", pages.size()), *pdf, dir.file("s.pdf"));
    std::string flat;
    // Line breaks become spaces, so it does not matter where the wrapped source sentence breaks.
    for (char c : last) flat += c == '\n' ? ' ' : c;
    EXPECT_NE(flat.find("opendata.swiss"), std::string::npos) << lang;
    EXPECT_NE(flat.find("Movantra"), std::string::npos) << lang;
  }

  // A label of two lines lengthens its section by one line step, and the sections below move down.
  auto secs = sectionsOf({3, 5, 3});
  auto one = layoutWDB(secs, false);
  // Line counts are given for the first section alone, and the others are laid out with one line
  // per label.
  auto wrapped = layoutWDB(secs, false, {{2, 1, 1}});
  EXPECT_NEAR(wrapped.sections[2].y - one.sections[2].y, kWDBLabelLine, 1e-9);
  EXPECT_EQ(wrapped.sections[0].lines, (std::vector<int>{2, 1, 1}));
  // Lines beyond the first count: 2, 1 and 3 lines add 1 + 0 + 2 = 3 line steps to the height of
  // three rows.
  EXPECT_NEAR(wdbSectionHeight(std::vector<int>{2, 1, 3}), wdbSectionHeight(3) + 3 * kWDBLabelLine, 1e-9);
}

// ---- the download -------------------------------------------------------------

std::string wdbProfile(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// Calls the download handler directly, without a server. C1 has a type approval and C2 has none,
// and no public_url is set at first.
struct SheetDownload {
  SheetDownload() {
    g.must("INSERT INTO cars (id, name, make, model, owner_profile_id, type_approval) VALUES "
           "('C1', 'Nova', 'Alba', 'Nova GT', 'anna', '1AB234'), ('C2', 'Old', 'Alba', 'Old', 'anna', NULL)");
    h.db = g.writer;
    h.profileOf = wdbProfile;
    // The function reads make at the time of the request, so a test can change it between two
    // downloads. It holds a pointer to this object, which therefore must stay where it is.
    h.sheetOf = [this](const model::Car& car) -> std::optional<tgdata::SpecSheet> {
      if (!car.TypeApproval) return std::nullopt;
      // One page by the layout, so the tests can look for the QR code on page 1.
      auto s = sampleSheet({4, 10, 3});
      s.Make = make;
      s.TGCode = *car.TypeApproval;
      return s;
    };
  }
  Recorder get(const std::string& profile = "anna", const std::string& car = "C1") {
    http::Request req;
    req.method = "GET";
    req.pathParams = {{"id", car}};
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    h.DownloadDataSheet(req, w);
    return w;
  }

  ledger::testing::DB g;
  ReportHandlers h;
  std::string make = "Alba Motor";
  movantra::testing::TempDir tmp;
};

TEST(WDBDownload, AnswersAndNames) {
  SheetDownload d;
  auto w = d.get();
  ASSERT_EQ(w.status(), 200) << w.body;
  EXPECT_EQ(w.headers.get("Content-Type"), "application/pdf");
  EXPECT_EQ(w.headers.get("Content-Disposition"), "attachment; filename=\"Werksdatenblatt_Alba_Motor_1AB234.pdf\"");
  EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(qrOnPage(w.body, 1, d.tmp), std::nullopt);  // no public_url

  // Both trailing slashes must go, or the link would contain "//public". The same handler is used
  // again, so the setting has to be read on each request.
  d.g.setting("default", "public_url", "https://example.test//");
  EXPECT_EQ(qrOnPage(d.get().body, 1, d.tmp), "https://example.test/public/tg/1AB234");

  // The last case fixes the order of the checks: cleo learns that C2 is not found and not that it
  // lacks a type approval, so access is decided first.
  struct Case {
    std::string profile, car;
    int status;
    std::string body;
  } cases[] = {
      {"cleo", "C1", 404, "not found\n"},
      {"anna", "nope", 404, "not found\n"},
      {"anna", "C2", 404, "no type-approval data\n"},
      {"cleo", "C2", 404, "not found\n"},
  };
  for (const auto& c : cases) {
    auto r = d.get(c.profile, c.car);
    EXPECT_EQ(r.status(), c.status) << c.profile << " " << c.car;
    EXPECT_EQ(r.body, c.body) << c.profile << " " << c.car;
  }

  // Outside data reaches the file name only cleaned, with the exact name beside it.
  d.make = "B\u00e4r \"x\"\r\nSet-Cookie: y";
  std::string cd = d.get().headers.get("Content-Disposition");
  EXPECT_EQ(cd.find_first_of("\r\n"), std::string::npos) << cd;
  // The plain name has to be ASCII, so the umlaut is written as "ae". The second name keeps it as
  // the UTF-8 bytes C3 A4, percent-encoded.
  EXPECT_TRUE(cd.starts_with("attachment; filename=\"Werksdatenblatt_Baer_")) << cd;
  EXPECT_NE(cd.find("filename*=UTF-8''Werksdatenblatt_B%C3%A4r_"), std::string::npos) << cd;
}

TEST(WDBDownload, RenderFailureAnswers500) {
  SheetDownload d;
  // The capture starts before the request so that it sees the log line. The client gets a short
  // fixed answer without the font error, and the log gets one entry.
  ledger::testing::LogCapture logs;
  d.h.loadFonts = []() -> Result<void> { return fail("load card fonts: broken"); };
  auto w = d.get();
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body, "render failed\n");
  EXPECT_EQ(logs.count("§92: werksdatenblatt pdf render"), 1u);
}

}  // namespace
}  // namespace movantra::features::reports
