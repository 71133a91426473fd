#include "tgbuild/rows.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::writeFile;

// Every row of a file as the named cells, joined with "|".
std::vector<std::string> rowsOf(Result<void> (*reader)(const std::string&, const RowCallback&),
                                const std::string& path, const std::vector<std::string>& names,
                                std::string* error = nullptr) {
  std::vector<std::string> out;
  auto r = reader(path, [&](const RowGetter& row) -> Result<void> {
    std::string line;
    for (size_t i = 0; i < names.size(); ++i) line += (i ? "|" : "") + std::string(row(names[i]));
    out.push_back(line);
    return ok();
  });
  if (error) {
    *error = r ? "" : r.error().message;
  } else {
    EXPECT_TRUE(r) << r.error().message;
  }
  return out;
}

TEST(ForEachRow, Latin1CellsByHeaderName) {
  TempDir dir;
  // Header and cells in Latin-1 (E4 for ä); the second file writes the same
  // header in UTF-8, which reads as other characters.
  writeFile(dir.file("latin1.txt"), testing::latin1("TG-Code\t Fahrgeräusch \tX\tX\n"
                                                    "1A\t 74,5 \tfirst\tsecond\r\n"
                                                    "\n"
                                                    "2B\n"
                                                    "3C\tMäx\t\tlast"));
  auto rows = rowsOf(forEachRow, dir.file("latin1.txt"), {"TG-Code", "Fahrgeräusch", "X", "Missing"});
  EXPECT_EQ(rows, (std::vector<std::string>{"1A|74,5|second|", "|||", "2B|||", "3C|Mäx|last|"}));

  writeFile(dir.file("utf8.txt"), "TG-Code\tFahrgeräusch\n1A\t70\n");
  EXPECT_EQ(rowsOf(forEachRow, dir.file("utf8.txt"), {"TG-Code", "Fahrgeräusch"}),
            std::vector<std::string>{"1A|"});

  writeFile(dir.file("empty.txt"), "");
  EXPECT_TRUE(rowsOf(forEachRow, dir.file("empty.txt"), {"A"}).empty());
}

TEST(ForEachRow, ErrorsStopTheRead) {
  TempDir dir;
  std::string error;
  rowsOf(forEachRow, dir.file("missing.txt"), {"A"}, &error);
  EXPECT_NE(error.find("open " + dir.file("missing.txt")), std::string::npos) << error;

  // A line beyond 16 MiB; the one before it still reaches the callback.
  writeFile(dir.file("long.txt"), "A\nfirst\n" + std::string((16u << 20) + 1, 'x') + "\nnever\n");
  auto rows = rowsOf(forEachRow, dir.file("long.txt"), {"A"}, &error);
  EXPECT_EQ(rows, std::vector<std::string>{"first"});
  EXPECT_NE(error.find("line longer than 16 MiB"), std::string::npos) << error;

  writeFile(dir.file("stop.txt"), "A\n1\n2\n");
  int calls = 0;
  auto r = forEachRow(dir.file("stop.txt"), [&](const RowGetter&) -> Result<void> {
    ++calls;
    return fail("stop here");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stop here");
  EXPECT_EQ(calls, 1);
}

TEST(ForEachCSVRow, QuotingAndBlankLines) {
  TempDir dir;
  writeFile(dir.file("a.csv"),
            "\xEF\xBB\xBF" "Code; Name ;Note\r\n"
            "1;\"a;b\";\"two\nlines\"\r\n"
            "\r\n"
            "2;say \"hi\";\"he said \"\"no\"\"\"\n"
            "3;\"lone \" quote\";x\n"
            "4");
  auto rows = rowsOf(forEachCSVRow, dir.file("a.csv"), {"Code", "Name", "Note"});
  EXPECT_EQ(rows, (std::vector<std::string>{"1|a;b|two\nlines", "2|say \"hi\"|he said \"no\"",
                                            "3|lone \" quote|x", "4||"}));

  std::string error;
  writeFile(dir.file("open.csv"), "A;B\n1;\"never closed\n2;3\n");
  rowsOf(forEachCSVRow, dir.file("open.csv"), {"A"}, &error);
  EXPECT_NE(error.find("quoted field never closed"), std::string::npos) << error;

  writeFile(dir.file("empty.csv"), "");
  rowsOf(forEachCSVRow, dir.file("empty.csv"), {"A"}, &error);
  EXPECT_TRUE(error.starts_with("read header: ")) << error;
}

TEST(ValueParsers, Table) {
  constexpr int64_t maxI = std::numeric_limits<int64_t>::max(), minI = std::numeric_limits<int64_t>::min();
  struct IntCase {
    const char* text;
    int64_t want;
  };
  for (auto c : {IntCase{"", 0}, IntCase{" 42 ", 42}, IntCase{"1 200", 0}, IntCase{"1'200", 0},
                 IntCase{"1200.7", 1200}, IntCase{"1,234", 1}, IntCase{"-5", -5}, IntCase{"+7", 7},
                 IntCase{"-", 0}, IntCase{"12a", 0}, IntCase{".5", 0}, IntCase{"99999999999999999999", maxI},
                 IntCase{"-99999999999999999999", minI}, IntCase{"9223372036854775807", maxI},
                 IntCase{"-9223372036854775808", minI}})
    EXPECT_EQ(toInt(c.text), c.want) << c.text;

  constexpr double inf = std::numeric_limits<double>::infinity();
  struct FloatCase {
    const char* text;
    double want;
  };
  for (auto c : {FloatCase{"", 0}, FloatCase{"7,4", 7.4}, FloatCase{" 1.5e3 ", 1500}, FloatCase{"1,234,5", 0},
                 FloatCase{"-0,5", -0.5}, FloatCase{"+.25", 0.25}, FloatCase{"abc", 0}, FloatCase{"1e", 0},
                 FloatCase{"0x10", 0}, FloatCase{"Inf", inf}, FloatCase{"-infinity", -inf},
                 FloatCase{"1e400", inf}, FloatCase{"-1e400", -inf}, FloatCase{"1e-400", 0}, FloatCase{"-nan", 0}})
    EXPECT_EQ(toFloat(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isnan(toFloat("NaN")));

  struct YearCase {
    const char* text;
    int64_t want;
  };
  for (auto c : {YearCase{"199", 0}, YearCase{"1995", 1995}, YearCase{" 1989-04-01 ", 1989},
                 YearCase{"19950412", 1995}, YearCase{"12.06.1995", 0}, YearCase{"-199x", -199},
                 YearCase{"19a5", 0}})
    EXPECT_EQ(yearOf(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace movantra::tgbuild
