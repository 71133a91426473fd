/*
 * Checks how a census text file becomes rows read by column name. The first test resolves header
 * lines alone and looks at which column each canonical name reads, or at the exact error text. The
 * second decodes single lines, and the fixture tests then run whole files through
 * ForEachCensusRow, where header resolution, decoding and the row callback meet. The fixture keeps
 * the rows of its last read, so a test can also see how many rows were delivered before an error.
 */
#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/census.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::writeFile;

// The field a resolved column reads from a row whose cells are "c0", "c1", ...
std::string cellOf(const CensusHeader& h, std::string_view canonical) {
  // Each cell names its own index and has a blank on both sides, so a result of "c1" shows both
  // which column was chosen and that get trims. The views are made only once the cells are
  // complete, since a growing vector would move the strings they point into. The result is copied
  // because those strings end with this function.
  std::vector<std::string> cells;
  for (size_t i = 0; i < h.Fields.size(); ++i) cells.push_back(" c" + std::to_string(i) + " ");
  std::vector<std::string_view> views(cells.begin(), cells.end());
  return std::string(h.get(views, canonical));
}

// Headings are matched after trimming, but Fields and the error text keep them as read, which is
// why " Marke " shows its blanks in the messages. The type-approval column is needed even when the
// required list is empty.
TEST(CensusHeader, ResolvesHeadingsOrNamesWhatIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> fields, required;
    std::string canonical, cell;  // the column looked at and the cell it reads
    std::string err;              // "" when the header resolves
  };
  // Precedence does not simply follow position. With the misspelt status heading at 0 and the
  // right one at 2, the cell read is c2, while two equal Marke headings at 1 and 2 also give c2
  // because the later one wins. Missing columns are listed by canonical name, so first_reg_year
  // comes before vehicle_kind_code although it was asked for second.
  const Case cases[] = {
      {"misspelt status heading", {"Typengenehmigungs-Nr", "Inverkehrsetung_Status_Code"}, {"reg_status_code"},
       "reg_status_code", "c1", ""},
      {"both status forms: the right spelling wins",
       {"Inverkehrsetung_Status_Code", "Typengenehmigungs-Nr", "Inverkehrsetzung_Status_Code"}, {"reg_status_code"},
       "reg_status_code", "c2", ""},
      {"misspelt canton heading", {"Erstinvekehrsetzung_Kanton", "Typengenehmigungs-Nr"}, {}, "first_reg_canton", "c0",
       ""},
      {"heading with blanks", {"Typengenehmigungs-Nr", " Marke "}, {"make"}, "make", "c1", ""},
      {"a repeated heading keeps its last column", {"Typengenehmigungs-Nr", "Marke", "Marke"}, {}, "make", "c2", ""},
      {"a column not required and absent reads empty", {"Typengenehmigungs-Nr"}, {}, "make", "", ""},
      {"an unknown required name has no effect", {"Typengenehmigungs-Nr"}, {"no_such_column"}, "type_approval", "c0",
       ""},
      {"the canonical name is no heading", {"Typengenehmigungs-Nr", "make"}, {"make"}, "", "",
       "census header: required column(s) unresolved: make (tried Marke); header has 2 columns: "
       "Typengenehmigungs-Nr, make"},
      {"no type-approval column, nothing else required", {" Marke "}, {}, "", "",
       "census header: required column(s) unresolved: type_approval (tried Typengenehmigungs-Nr); header has 1 "
       "columns:  Marke "},
      {"two missing columns, sorted",
       {" Marke ", "Typengenehmigungs-Nr"}, {"vehicle_kind_code", "first_reg_year"}, "", "",
       "census header: required column(s) unresolved: first_reg_year (tried Erstinverkehrsetzung_Jahr); "
       "vehicle_kind_code (tried Fahrzeugart_Code); header has 2 columns:  Marke , Typengenehmigungs-Nr"},
      {"status missing lists both headings", {"Typengenehmigungs-Nr"}, {"reg_status_code"}, "", "",
       "census header: required column(s) unresolved: reg_status_code (tried Inverkehrsetzung_Status_Code, "
       "Inverkehrsetung_Status_Code); header has 1 columns: Typengenehmigungs-Nr"},
  };
  for (const auto& c : cases) {
    auto h = NewCensusHeader(c.fields, c.required);
    // A case with an error text ends here, because there is no header to read cells from.
    if (!c.err.empty()) {
      ASSERT_FALSE(h) << c.name;
      EXPECT_EQ(h.error().message, c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(h) << c.name << ": " << h.error().message;
    EXPECT_EQ(cellOf(*h, c.canonical), c.cell) << c.name;
    EXPECT_EQ(h->Fields, c.fields) << c.name << ": fields stay as read";
  }
}

TEST(CensusLine, UTF8StaysAndAnythingElseIsLatin1) {
  EXPECT_EQ(decodeCensusLine("Z\xC3\xBCrich"), "Zürich");
  EXPECT_EQ(decodeCensusLine("Z\xFCrich"), "Zürich");
  // One stray byte makes the whole line Latin-1, the valid pair included.
  EXPECT_EQ(decodeCensusLine("\xC3\xBC \xFC"), "Ã¼ ü");
  // Overlong forms and surrogates are not UTF-8.
  EXPECT_EQ(decodeCensusLine("\xC0\xAF"), "À¯");
  // As Latin-1 each of the three bytes becomes a two-byte character: ED gives C3 AD, A0 gives C2
  // A0 and 80 gives C2 80.
  EXPECT_EQ(decodeCensusLine("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");
  EXPECT_EQ(decodeCensusLine(""), "");
}

struct CensusFiles : ::testing::Test {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  // Each call overwrites the same file and clears rows first, so rows hold the last read only. The
  // callback copies the three values into strings, and a column the header lacks is stored as "".
  Result<CensusHeader> read(const std::string& bytes, const std::vector<std::string>& required = {}) {
    const std::string path = dir.file("BEST.txt");
    writeFile(path, bytes);
    rows.clear();
    return ForEachCensusRow(path, required, [&](const CensusRow& row) -> Result<void> {
      rows.push_back({std::string(row.Get("type_approval")), std::string(row.Get("make")),
                      std::string(row.Get("canton"))});
      return ok();
    });
  }
};

// The Latin-1 and the UTF-8 spelling of one name must come out equal within one file, so the
// encoding is decided per line and not per file.
TEST_F(CensusFiles, EachLineDecodedOnItsOwnBlankLinesAreRows) {
  auto h = read(
      "Typengenehmigungs-Nr\tMarke\tInverkehrsetzung_Kanton\r\n"
      "1VA001\tM\xFCller\tZH\r\n"          // Latin-1
      "1VA002\tM\xC3\xBCller\tGR\n"        // UTF-8
      "\r\n"                               // blank: a row of empty values
      " 1VA003 \t\xC3\x89mile\n"           // short row, trimmed values
      "1VA004\tend\tBE");                  // no final line feed
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->Fields.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"1VA001", "Müller", "ZH"}, {"1VA002", "Müller", "GR"}, {"", "", ""}, {"1VA003", "Émile", ""},
      {"1VA004", "end", "BE"}};
  EXPECT_EQ(rows, want);
}

TEST_F(CensusFiles, HeaderOnlyEmptyAndBrokenFiles) {
  auto only = read("Typengenehmigungs-Nr\tMarke\n");
  ASSERT_TRUE(only) << only.error().message;
  EXPECT_TRUE(rows.empty());

  // The same path that read writes to, needed here because file and header errors start with it.
  const std::string path = dir.file("BEST.txt");
  auto empty = read("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, path + ": empty file, no header row");

  auto header = read("Marke\n1VA\n", {"vehicle_kind_code"});
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message,
            path + ": census header: required column(s) unresolved: type_approval (tried Typengenehmigungs-Nr); "
                   "vehicle_kind_code (tried Fahrzeugart_Code); header has 1 columns: Marke");
  // The header is resolved before the first callback, so the data line "1VA" is not delivered.
  EXPECT_TRUE(rows.empty());

  EXPECT_FALSE(ForEachCensusRow(dir.file("missing.txt"), {}, [](const CensusRow&) { return ok(); }));
}

TEST_F(CensusFiles, CallbackErrorAndOverlongLineEndTheRead) {
  writeFile(dir.file("BEST.txt"), "Typengenehmigungs-Nr\nA\nB\nC\n");
  int seen = 0;
  auto stopped = ForEachCensusRow(dir.file("BEST.txt"), {}, [&](const CensusRow& row) -> Result<void> {
    // Counts calls, including the one that fails: A and B make 2, and C is not reached. The
    // callback's error comes back unchanged, without the path in front.
    ++seen;
    if (row.Get("type_approval") == "B") return fail("stop at B");
    return ok();
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop at B");
  EXPECT_EQ(seen, 2);

  // A line of 16 MiB still reads; one byte more is a read error after the
  // rows before it.
  std::string big = "Typengenehmigungs-Nr\nfirst\n" + std::string(16u << 20, 'x') + "\n";
  auto fits = read(big);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(rows.size(), 2u);
  // 16 MiB is 16,777,216 bytes without the line feed, and this line has one more. "first" was
  // already delivered and stays in rows, while "last" behind the long line is not read.
  auto tooLong = read("Typengenehmigungs-Nr\nfirst\n" + std::string((16u << 20) + 1, 'x') + "\nlast\n");
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message.find("line longer than 16 MiB"), std::string::npos) << tooLong.error().message;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "first");
}

}  // namespace
}  // namespace movantra::tgbuild
