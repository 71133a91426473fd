#include "tgbuild/xlsx.hpp"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::Workbook;
using testing::cellXML;

struct SheetRead {
  std::vector<std::vector<std::string>> rows;
  std::string error;  // "" on success
};

SheetRead readSheet(const std::string& path, const std::string& sheet) {
  SheetRead out;
  auto r = forEachXLSXRow(path, sheet, [&](const std::vector<std::string>& row) -> Result<void> {
    out.rows.push_back(row);
    return ok();
  });
  if (!r) out.error = r.error().message;
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(XLSX, CellsAtTheirColumns) {
  TempDir dir;
  Workbook wb;
  wb.sheetNameXML = "TG &amp; Co";
  // Five shared strings; the third is made of two formatted runs.
  wb.sharedStrings = "<si><t>zero</t></si><si><t> one </t></si><si><r><t>Ty</t></r><r><rPr/><t>p</t></r></si>"
                     "<si><t xml:space=\"preserve\"> three </t></si><si><t>four</t></si>";
  wb.rows = "<row r=\"1\">" + cellXML("A1", "s", "0") + cellXML("D1", "", " 12.5 ") + "</row>" +
            "<row r=\"2\">" + cellXML("A2", "s", "7") + cellXML("B2", "s", " 3 ") + cellXML("C2", "s", "2") +
            cellXML("D2", "str", "raw") + cellXML("E2", "n", "4") + "</row>" +
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t> inline </t></is></c>"
            "<c r=\"B3\" t=\"inlineStr\"><is><r><t>Ty</t></r><r><t>p</t></r><rPh><t>x</t></rPh></is></c></row>" +
            "<row r=\"12\">" + cellXML("AB12", "", "far") + "<c r=\"B12\"><f>1+1</f><v>2</v></c></row>" +
            "<row r=\"13\">" + cellXML("A13", "", "first") + cellXML("A13", "", "second") +
            cellXML("XFE13", "", "beyond") + "</row>";
  wb.write(dir.file("a.xlsx"));
  auto read = readSheet(dir.file("a.xlsx"), "TG & Co");
  ASSERT_EQ(read.error, "");
  std::vector<std::string> far(28);
  far[1] = "2";
  far[27] = "far";
  EXPECT_EQ(read.rows, (Rows{{"zero", "", "", "12.5"},
                             {"7", "three", "Typ", "raw", "4"},
                             {"inline", "Typ"},
                             far,
                             {"second"}}));
}

TEST(XLSX, TargetsAndMissingSharedStrings) {
  TempDir dir;
  // Absolute and relative targets name the same member; without a
  // shared-string part, type "s" keeps its index text.
  for (std::string target : {"/xl/worksheets/sheet1.xml", "worksheets/sheet1.xml"}) {
    Workbook wb;
    wb.target = target;
    wb.rows = "<row>" + cellXML("A1", "s", "0") + cellXML("B1", "", "x") + "</row>";
    wb.write(dir.file("t.xlsx"));
    auto read = readSheet(dir.file("t.xlsx"), "Sheet1");
    EXPECT_EQ(read.error, "") << target;
    EXPECT_EQ(read.rows, (Rows{{"0", "x"}})) << target;
  }
}

TEST(XLSX, Failures) {
  TempDir dir;
  testing::writeFile(dir.file("not.xlsx"), "not a zip");
  EXPECT_TRUE(readSheet(dir.file("not.xlsx"), "Sheet1").error.starts_with("open ")) << readSheet(dir.file("not.xlsx"), "Sheet1").error;

  struct Case {
    std::string name;
    Workbook wb;
    std::string sheet, want;
  };
  Workbook ok;
  ok.rows = "<row><c r=\"A1\"><v>1</v></c></row>";
  Workbook broken = ok;
  broken.rows = "<row><c r=\"A1\"><v>1</v></row>";
  Workbook noPart = ok;
  noPart.member = "xl/worksheets/elsewhere.xml";
  Workbook badStrings = ok;
  badStrings.sharedStrings = "<si><t>open";
  for (const auto& c : {Case{"unknown sheet", ok, "Nope", "sheet \"Nope\" not found"},
                        Case{"sheet XML", broken, "Sheet1", "xl/worksheets/sheet1.xml: "},
                        Case{"sheet part", noPart, "Sheet1", "xl/worksheets/sheet1.xml not in archive"},
                        Case{"shared strings", badStrings, "Sheet1", "sharedStrings: xl/sharedStrings.xml: "}}) {
    c.wb.write(dir.file("f.xlsx"));
    auto read = readSheet(dir.file("f.xlsx"), c.sheet);
    EXPECT_TRUE(read.error.starts_with(c.want)) << c.name << ": " << read.error;
  }
  testing::writeZip(dir.file("empty.xlsx"), {{"other.xml", "<a/>"}});
  EXPECT_EQ(readSheet(dir.file("empty.xlsx"), "Sheet1").error, "xl/workbook.xml not in archive");
}

// A member of blanks produced while the package is written, so the test
// holds no more than a chunk of it.
struct Blanks {
  uint64_t size = 0, pos = 0;
  zip_error_t error;
};

zip_int64_t blanks(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* b = static_cast<Blanks*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      b->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      uint64_t n = std::min<uint64_t>(len, b->size - b->pos);
      std::memset(data, ' ', n);
      b->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = b->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&b->error, data, len);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

TEST(XLSX, RefusesAMemberThatUnpacksTooLarge) {
  TempDir dir;
  Workbook wb;
  wb.member = "xl/worksheets/unused.xml";
  wb.write(dir.file("big.xlsx"));
  int err = 0;
  zip_t* z = zip_open(dir.file("big.xlsx").c_str(), 0, &err);
  ASSERT_NE(z, nullptr);
  Blanks b;
  b.size = kMaxMemberBytes + 1;
  zip_error_init(&b.error);
  zip_source_t* src = zip_source_function(z, blanks, &b);
  zip_int64_t at = zip_file_add(z, "xl/worksheets/sheet1.xml", src, 0);
  ASSERT_GE(at, 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
  ASSERT_EQ(zip_close(z), 0);
  auto read = readSheet(dir.file("big.xlsx"), "Sheet1");
  EXPECT_NE(read.error.find("unpacks to more than 512 MiB"), std::string::npos) << read.error;
  EXPECT_TRUE(read.rows.empty());
}

TEST(XLSX, CallbackErrorEndsTheRead) {
  TempDir dir;
  Workbook wb;
  wb.rows = "<row><c><v>1</v></c></row><row><c><v>2</v></c></row>";
  wb.write(dir.file("a.xlsx"));
  int calls = 0;
  auto r = forEachXLSXRow(dir.file("a.xlsx"), "Sheet1", [&](const std::vector<std::string>&) -> Result<void> {
    ++calls;
    return fail("enough");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "enough");
  EXPECT_EQ(calls, 1);
}

TEST(XLSX, HelperForms) {
  EXPECT_EQ(unescapeXML("a &amp;lt; b &lt; c &#38; &quot;&apos;&gt;&bogus;"), "a &lt; b < c &#38; \"'>&bogus;");
  struct Case {
    const char* ref;
    int64_t col;
  };
  for (auto c : {Case{"A1", 0}, Case{"Z9", 25}, Case{"AA1", 26}, Case{"AB12", 27}, Case{"XFD1", 16383},
                 Case{"XFE1", -1}, Case{"a1", -1}, Case{"12", -1}, Case{"AAAAAAAAAAAAAAAAAAAAAA1", -1}})
    EXPECT_EQ(columnOf(c.ref), c.col) << c.ref;
}

}  // namespace
}  // namespace movantra::tgbuild
