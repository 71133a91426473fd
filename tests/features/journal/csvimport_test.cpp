/*
 * Checks the steps that turn table text into rows for import: splitting it into records, choosing
 * the columns, telling whether the first record is a header, and reading dates, amounts,
 * kilometres and entry types from single cells. MapAndValidate brings these steps together and is
 * tested last, on a whole text. It returns good rows and error messages side by side, so one bad
 * row doesn't stop the others. Row numbers count parsed records, header included; empty lines are
 * dropped by the parser and so aren't counted.
 */
#include "features/journal/csvimport.hpp"

#include <gtest/gtest.h>

namespace movantra::features::journal {
namespace csvimport_test {

// Writes each record as [a|b], or the error message, so one string comparison covers the number of
// records, the cell borders and the empty cells. A record with a single empty cell shows as [].
std::string show(const Result<Records>& r) {
  if (!r) return "error: " + r.error().message;
  std::string out;
  for (const auto& rec : *r) {
    out += "[";
    for (size_t i = 0; i < rec.size(); ++i) out += (i ? "|" : "") + rec[i];
    out += "]";
  }
  return out;
}

TEST(ParseCSV, DelimiterAndCellRules) {
  // Blanks before a cell are dropped and those after it kept. An empty line vanishes, but a line
  // of blanks is a record with one empty cell. Error positions count from 1: in "Reifen 17" the
  // digits take columns 8 and 9, so the quote after them is column 10. For a quote that is never
  // closed, the message names both the line where the record began and the line where the text
  // ended.
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"semicolon header", "Datum;Beschreibung;Betrag;km\n2024-01-15;Service;100;5", "[Datum|Beschreibung|Betrag|km][2024-01-15|Service|100|5]"},
      {"one semicolon reads as comma", "a;b\nc;d", "[a;b][c;d]"},
      {"one tab reads as comma", "a\tb,c", "[a\tb|c]"},
      {"tabs", "a\tb\tc\n1\t2\t3", "[a|b|c][1|2|3]"},
      // Empty cells of tab-separated text keep their column.
      {"tab empty cell kept", "d\tdesc\ttype\tamount\n2024-01-15\tOil\t\t100", "[d|desc|type|amount][2024-01-15|Oil||100]"},
      {"tab leading blanks skipped", "a\tb\tc\n  x\t\t y", "[a|b|c][x||y]"},
      {"comma skips leading blanks and tabs", "a, \tb,c", "[a|b|c]"},
      {"trailing blanks stay", "a ,b", "[a |b]"},
      {"crlf and empty lines", "a,b\r\n\r\n\nc,d\r\n", "[a|b][c|d]"},
      {"lone cr inside a cell stays", "a\rb,c", "[a\rb|c]"},
      {"blank line is one empty cell", "a,b\n   \nc", "[a|b][][c]"},
      {"quoted delimiter, line break and quote", "\"a,b\",\"x\ny\",\"say \"\"hi\"\"\"", "[a,b|x\ny|say \"hi\"]"},
      {"quoted cell after blanks", "a,  \"b\"", "[a|b]"},
      {"trailing delimiter gives an empty cell", "a,b,\nc", "[a|b|][c]"},
      {"ragged records", "a,b,c\nd\ne,f", "[a|b|c][d][e|f]"},
      {"bare quote", "Reifen 17\" Sommer,100", "error: parse CSV: parse error on line 1, column 10: bare \" in non-quoted-field"},
      {"bare quote on line 2", "a,b\nc,d\"", "error: parse CSV: parse error on line 2, column 4: bare \" in non-quoted-field"},
      {"text after closing quote", "\"a\"b,c", "error: parse CSV: parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"quote never closed", "a,\"b\nc", "error: parse CSV: record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(ParseCSV(c.text)), c.want) << c.name;
  // Only the first line decides, so the tabs of the second line don't matter.
  EXPECT_EQ(detectDelimiter("a;b;c\nx\ty\tz"), ';');
  // Two tabs and two semicolons: the tab wins. A delimiter has to occur at least twice to be
  // chosen, so one of each, as in the next check, falls back to the comma.
  EXPECT_EQ(detectDelimiter("a\tb\tc;d;e"), '\t');
  EXPECT_EQ(detectDelimiter("a;b\tc"), ',');
}

TEST(ParseDate, Layouts) {
  // With slashes and the year last, the month comes first: 01/02/2024 is 2 January. Day and month
  // need two digits. Blanks aren't trimmed here, so a caller has to do that before. The year 0999
  // does parse, and is then refused with a message of its own.
  struct Case {
    const char* cell;
    const char* want;  // or the error
  } cases[] = {
      {"2024-01-15", "2024-01-15"},
      {"15.01.2024", "2024-01-15"},
      {"01/15/2024", "2024-01-15"},
      {"2024/01/15", "2024-01-15"},
      {"15-01-2024", "2024-01-15"},
      {"01/02/2024", "2024-01-02"},
      {"29.02.2024", "2024-02-29"},
      {"1.2.2024", "unrecognized date format"},
      {"2024-1-5", "unrecognized date format"},
      {"2024-01-15 10:30", "unrecognized date format"},
      {"2024-02-30", "unrecognized date format"},
      {"29.02.2023", "unrecognized date format"},
      {" 2024-01-15", "unrecognized date format"},
      {"0999-01-01", "year must be four digits (got 999)"},
      {"+024-01-01", "unrecognized date format"},
  };
  for (const auto& c : cases) {
    auto d = parseDate(c.cell);
    // Value and error text are compared through one column, so a date that is wrongly accepted
    // shows up in the failure message.
    EXPECT_EQ(d ? *d : d.error().message, c.want) << c.cell;
  }
}

TEST(ParseNumbers, AmountsAndKilometres) {
  // If both marks occur, the last one is the decimal mark: "1.234,50" and "1,234.50" are both
  // 1234.5. A single mark is always decimal, so "1,500" is 1.5. The currency is matched by case,
  // as "chf 12" fails. Hex, infinity and values too large for a double are refused.
  struct Amount {
    const char* cell;
    std::optional<double> want;
  } amounts[] = {
      {"CHF 1'234.50", 1234.5}, {"1'234.50 CHF", 1234.5}, {"Fr. 1234.50", 1234.5}, {"1.234,50", 1234.5},
      {"1,234.50", 1234.5},     {"1,500", 1.5},           {"1.500", 1.5},          {"-45.00", -45},
      {"EUR 12", 12},           {"12 €", 12},             {"$3.5", 3.5},           {"1e3", 1000},
      {"chf 12", std::nullopt}, {"", std::nullopt},       {"inf", std::nullopt},   {"NaN", std::nullopt},
      {"Infinity", std::nullopt}, {"0x1p3", std::nullopt}, {"1e400", std::nullopt}, {"12abc", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : amounts) {
    auto v = parseAmount(c.cell);
    if (c.want) {
      ASSERT_TRUE(v) << c.cell << ": " << v.error().message;
      EXPECT_DOUBLE_EQ(*v, *c.want) << c.cell;
    } else {
      // The streamed text is evaluated only if the check fails, so *v is read only when there is a
      // value.
      EXPECT_FALSE(v) << c.cell << " gave " << *v;
    }
  }
  // Unlike amounts, a mark followed by three digits groups thousands here: "45.000" is 45000.
  // Other fractions are rounded to whole kilometres, halves away from zero: 45.5 gives 46, -2.5
  // gives -3. The last two cases surround the int64 limit: 2^63 no longer fits, and 2^63 - 1024 is
  // the largest double below it.
  struct Km {
    const char* cell;
    std::optional<int64_t> want;
  } kms[] = {
      {"45'000", 45000},  {"45 000", 45000}, {"45.000", 45000},     {"45,000", 45000},         {"45.5", 46},
      {"1.234,5", 1235},  {"45,5", 46},      {"1.234.567", 1234567}, {"-2.5", -3},              {"0", 0},
      {"12.345.6", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt}, {"1e19", std::nullopt},
      {"9223372036854775807", std::nullopt},  // rounds to 2^63 as a double
      {"9223372036854774784", 9223372036854774784},
  };
  for (const auto& c : kms) {
    auto v = parseKm(c.cell);
    if (c.want) {
      ASSERT_TRUE(v) << c.cell << ": " << v.error().message;
      EXPECT_EQ(*v, *c.want) << c.cell;
    } else {
      EXPECT_FALSE(v) << c.cell << " gave " << *v;
    }
  }
  // Only the groups after a separator are checked, and each needs exactly three digits. The part
  // before the first separator may be empty or longer than three.
  EXPECT_TRUE(isThousandsGrouping(",000", ','));
  EXPECT_TRUE(isThousandsGrouping("1234,567,890", ','));
  EXPECT_FALSE(isThousandsGrouping("1,23", ','));
  EXPECT_FALSE(isThousandsGrouping("1,234,", ','));
}

TEST(NormalizeEntryType, Synonyms) {
  // Cells are trimmed and compared without regard to case, also for letters such as É and Ü. A
  // result isn't always valid as input: "Parken" gives parking_adhoc, but that word itself is
  // unknown. Empty text is an error here, so the "other" that MapAndValidate gives an empty type
  // cell is not decided by this function's result alone.
  struct Case {
    const char* cell;
    const char* want;  // nullptr: unknown
  } cases[] = {
      {"  Kauf Reifen ", "tires"}, {"TIRES", "tires"},        {" pneus\t", "tires"},
      {"Service", "werkstatt"},    {"repair", "werkstatt"},   {"ÉLECTRICITÉ", "electricity"},
      {"Gebühr", "fee"},           {"GEBÜHR", "fee"},         {"ÜBRIGE", "other"},
      {"Sachanlage", "other"},     {"Umbau/Invest", "upgrade"}, {"Transformation/Invest.", "upgrade"},
      {"Elettricità", "electricity"}, {"Parken", "parking_adhoc"}, {"Vente", "sell"},
      {"parking_adhoc", nullptr},  {"reifenwechsel", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto k = normalizeEntryType(c.cell);
    // value_or turns an unexpected error into an ordinary mismatch instead of reading a value that
    // isn't there.
    if (c.want) EXPECT_EQ(k.value_or("<error>"), c.want) << c.cell;
    else EXPECT_FALSE(k) << c.cell;
  }
}

TEST(ColumnMapping, HeaderWordsPositionsAndHeaderTest) {
  // The five numbers are the columns of date, description, type, amount and km, in that order,
  // with -1 for a column that wasn't found.
  EXPECT_EQ(AutoDetectColumns({"Date", "Description", "Type", "Amount", "km"}),
            (ColumnMappingData{0, 1, 2, 3, 4}));
  // Headers are trimmed, compared without case and matched by a part of their text, so "Betrag
  // CHF" is the amount. The result keeps its own order whatever the order of the columns.
  EXPECT_EQ(AutoDetectColumns({" DATUM ", "Betrag CHF", "Kilometer", "Beschreibung"}),
            (ColumnMappingData{0, 3, -1, 1, 2}));
  // "Startdatum" holds both "art" and "datum".
  EXPECT_EQ(AutoDetectColumns({"Startdatum", "Preis"}), (ColumnMappingData{0, -1, 0, 1, -1}));
  EXPECT_EQ(AutoDetectColumns({"foo", "bar"}), ColumnMappingData{});

  // With four columns the type is the one left out. With three or fewer, amount and km share the
  // last column, and with one column the description does too. Columns beyond the fifth are
  // ignored.
  struct Pos {
    size_t n;
    ColumnMappingData want;
  } positions[] = {
      {7, {0, 1, 2, 3, 4}}, {5, {0, 1, 2, 3, 4}}, {4, {0, 1, -1, 2, 3}}, {3, {0, 1, -1, 2, 2}},
      {2, {0, 1, -1, 1, 1}}, {1, {0, 0, -1, 0, 0}}, {0, {0, -1, -1, -1, -1}},
  };
  for (const auto& p : positions) EXPECT_EQ(positionalMapping(p.n), p.want) << p.n;
  Records headerless = {{"2024-01-01", "x", "5"}};
  EXPECT_EQ(genericMapping(headerless, 3), (ColumnMappingData{0, 1, -1, 2, 2}));
  Records named = {{"Betrag", "Datum"}, {"5", "2024-01-01"}};
  // Once header words are recognised, positions aren't used to fill the gaps: what has no header
  // stays -1.
  EXPECT_EQ(genericMapping(named, 2), (ColumnMappingData{1, -1, -1, 0, -1}));

  // A header needs two things: the first record has no date in the column, and some later record
  // has one. The record in between without a date does no harm.
  Records withHeader = {{"Datum", "x"}, {"not a date"}, {"2024-01-01", "y"}};
  EXPECT_TRUE(headerPresentByDateCol(withHeader, 0));
  EXPECT_FALSE(headerPresentByDateCol(withHeader, 1));   // no later record has a date in column 1
  EXPECT_FALSE(headerPresentByDateCol(withHeader, 2));   // outside the first record
  EXPECT_FALSE(headerPresentByDateCol(withHeader, -1));
  EXPECT_FALSE(headerPresentByDateCol({{"Datum"}}, 0));  // header only: read as data
  // The first cell is a date once its blanks are removed, so this record is data.
  EXPECT_FALSE(headerPresentByDateCol({{" 2024-01-01 "}, {"2024-01-02"}}, 0));

  EXPECT_EQ((ColumnMappingData{0, 1, -1, 2, 3}).ToJSON(),
            R"({"date_col":0,"description_col":1,"type_col":-1,"amount_col":2,"km_col":3})");
  // Keys that are absent become -1 and unknown keys are ignored. A fraction or a string in a known
  // key makes the whole mapping fail, as the last two checks show.
  auto m = columnMappingFromJSON(R"({"date_col":2,"km_col":7,"other":"x"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (ColumnMappingData{2, -1, -1, -1, 7}));
  EXPECT_FALSE(columnMappingFromJSON(R"({"date_col":1.5})"));
  EXPECT_FALSE(columnMappingFromJSON(R"({"date_col":"1"})"));
}

TEST(MapAndValidate, RowsMessagesAndNumbering) {
  auto loc = i18n::NewLocalizer("en");
  // The first amount is quoted, and the blanks before "Tyres" are there to be trimmed. The rows
  // from 5 on are each broken in one place.
  auto parsed = ParseCSV(
      "Date,Description,Type,Amount,km\n"
      "2024-01-15,Oil change,service,\"1'234.50\",45'000\n"  // row 2
      ",,,,\n"                                              // row 3, blank
      "15.02.2024,  Tyres  ,,80,45.500\n"                   // row 4: empty kind is other
      ",x,,1,1\n"                                           // 5
      "2024-01-01,,,1,1\n"                                  // 6
      "2024-01-01,x,,,1\n"                                  // 7
      "2024-01-01,x,,1\n"                                   // 8: too short for km
      "2024-13-01,x,,1,1\n"                                 // 9
      "2024-01-01,x,parking_adhoc,1,1\n"                    // 10
      "2024-01-01,x,fee,chf 1,1\n"                          // 11
      "2024-01-01,x,fee,1,12.345.6\n");                     // 12
  ASSERT_TRUE(parsed) << parsed.error().message;
  ColumnMappingData m{0, 1, 2, 3, 4};
  ASSERT_TRUE(headerPresentByDateCol(*parsed, 0));
  auto got = MapAndValidate(loc, *parsed, true, m);
  // Eleven records follow the header: two are good, eight give a message, and the blank one in row
  // 3 is passed over without either.
  ASSERT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(got.rows[0].ToJSON(),
            R"({"date":"2024-01-15","description":"Oil change","type":"werkstatt","amount":1234.5,"km":45000})");
  EXPECT_EQ(got.rows[1].ToJSON(),
            R"({"date":"2024-02-15","description":"Tyres","type":"other","amount":80.0,"km":45500})");
  std::vector<std::string> want = {
      "Row 5: Datum fehlt",
      "Row 6: Beschreibung fehlt",
      "Row 7: Amount missing",
      "Row 8: km missing",
      "Row 9: invalid date “2024-13-01”",
      "Row 10: unknown type “parking_adhoc”",
      "Row 11: invalid amount “chf 1”",
      "Row 12: invalid km “12.345.6”",
  };
  EXPECT_EQ(got.errors, want);

  // German messages; a header-only text is read as data and fails.
  auto de = i18n::NewLocalizer("de");
  Records headerOnly = {{"Date", "Description", "Type", "Amount", "km"}};
  auto only = MapAndValidate(de, headerOnly, headerPresentByDateCol(headerOnly, 0), m);
  EXPECT_TRUE(only.rows.empty());
  EXPECT_EQ(only.errors, std::vector<std::string>{"Zeile 1: ungültiges Datum «Date»"});
  // An index beyond every record reads as empty.
  auto far = MapAndValidate(loc, {{"2024-01-01", "x", "", "1", "1"}}, false, {0, 1, 2, 3, 9});
  // Without a header the first data record is row 1; in the text above it was row 2.
  EXPECT_EQ(far.errors, std::vector<std::string>{"Row 1: km missing"});
}

}  // namespace
}  // namespace movantra::features::journal
