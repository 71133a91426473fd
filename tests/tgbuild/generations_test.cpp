/*
 * Checks how a built file groups type-approval codes: into generations, by EU approval or else by
 * make and model base, and into variants, by name line and era. The two name functions, whose
 * results show up in those keys, are tested first on their own. The later tests give their codes
 * to build, which adds them, finalizes the file and returns its path; query then reads the
 * grouping tables back as text, so numbers are compared as strings.
 */
#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "tgbuild/tgwriter.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::TempDir;
using testing::query;
using Rows = std::vector<std::vector<std::string>>;

// The make is dropped from the front whatever its case or accents; the base is the first word
// left, and the line keeps the later words except ones like Autom. or Mécanique. So "Mercedes-Benz
// 310 CDI Autom." gives 310 and 310 CDI. A name that is only the make or a gearbox word keeps it,
// as BMW and MANUELL do.
TEST(ModelNames, BaseAndLine) {
  struct Case {
    const char* make;
    const char* model;
    const char* base;
    const char* line;
  };
  for (auto c : {Case{"ALFA ROMEO", "ALFA ROMEO GIULIA 2.0", "GIULIA", "GIULIA 2 0"},
                 Case{"VW", "Golf GTI", "GOLF", "GOLF GTI"},
                 Case{"BMW", "BMW", "BMW", "BMW"},
                 Case{"MERCEDES-BENZ", "310 D 4x4", "310", "310 4X4"},
                 Case{"MERCEDES-BENZ", "Mercedes-Benz 310 CDI Autom.", "310", "310 CDI"},
                 Case{"FORD", "MANUELL", "MANUELL", "MANUELL"},
                 Case{"CITROËN", "Citroën Xsara Mécanique", "XSARA", "XSARA"},
                 Case{"RENAULT", "Mégane", "MEGANE", "MEGANE"},
                 Case{"VW", "Käfer 1200", "KAFER", "KAFER 1200"},
                 Case{"X", "  ", "", ""},
                 Case{"X", "--", "--", ""}}) {
    EXPECT_EQ(normModelBase(c.make, c.model), c.base) << c.make << " / " << c.model;
    EXPECT_EQ(normVariant(c.make, c.model), c.line) << c.make << " / " << c.model;
  }
  // Capitals are folded, small letters are not: Ü becomes U but ü comes back unchanged, so text
  // has to be in capitals before it is folded.
  EXPECT_EQ(foldAccents(U'Ü'), U'U');
  for (char32_t c : {U'Æ', U'Ð', U'×', U'Ø', U'Ý', U'ü'}) EXPECT_EQ(foldAccents(c), c);
}

// The tests fill this by position, so the order of the fields matters. A year of 0 means unknown,
// and an unset bestand writes no count at all.
struct Code {
  std::string code, make, model;
  int64_t year = 0;
  std::vector<std::string> eu;
  std::optional<int64_t> bestand;
};

// A built file of these codes.
std::string build(const TempDir& dir, const std::vector<Code>& codes) {
  const std::string out = dir.file("tgdata.db");
  auto db = openSpecDB(out);
  EXPECT_TRUE(db);
  for (const auto& c : codes) {
    EXPECT_TRUE(db->add({.TGCode = c.code, .Make = c.make, .Model = c.model, .FirstYear = c.year}));
    for (const auto& e : c.eu) EXPECT_TRUE(db->addEU(e, c.code));
    if (c.bestand) {
      EXPECT_TRUE(db->addBestand(c.code, *c.bestand));
    }
  }
  auto n = db->finalize("t", std::chrono::system_clock::now());
  EXPECT_TRUE(n) << n.error().message;
  return out;
}

TEST(Generations, KeysAndAggregates) {
  TempDir dir;
  auto out = build(dir, {
      // Two extensions of one approval: one generation.
      {"1A", "VW", "GOLF", 2001, {"e1*2001/116*0375*07"}, 10},
      {"1B", "VW", "Golf Variant", 2004, {"e1*2001/116*0375*09"}, 5},
      // Another approval.
      {"1C", "VW", "GOLF", 2003, {"e1*2001/116*0376*07"}},
      // Same approval, another model base.
      {"1D", "VW", "POLO", 0, {"e1*2001/116*0375*07"}},
      // The first link yields no key; the second does.
      {"2A", "VW", "PASSAT", 1999, {"e1*98/14", "e2*98/14-2001/116*0100*01"}},
      // No key at all: make and model base, the make as stored.
      {"3A", "Vw ", "Golf", 1990, {"e1*2001/116*000"}, 7},
      {"3B", "Vw ", "GOLF GTI", 0, {}},
  });
  // The key drops the extension and the leading zeros of the approval number: e1*2001/116*0375*07
  // becomes e1*2001/116*375, then the model base follows. In 2A the directive is also cut at its
  // hyphen. The prefix e: or m: tells which rule made the key.
  EXPECT_EQ(query(out, "SELECT tg_code, gen_key FROM tg_gen ORDER BY tg_code"),
            (Rows{{"1A", "e:e1*2001/116*375|GOLF"},
                  {"1B", "e:e1*2001/116*375|GOLF"},
                  {"1C", "e:e1*2001/116*376|GOLF"},
                  {"1D", "e:e1*2001/116*375|POLO"},
                  {"2A", "e:e2*98/14*100|PASSAT"},
                  {"3A", "m:Vw |GOLF"},
                  {"3B", "m:Vw |GOLF"}}));
  // Unknown years stay out of the range: 3B has year 0, yet its group runs from 1990 to 1990. Only
  // a group without a dated code, like POLO, shows 0. Counts add up, 10 + 5 = 15 for the first
  // group.
  EXPECT_EQ(query(out, "SELECT gen_key, kind, year_from, year_to, bestand_sum, n_codes FROM tg_generation "
                       "ORDER BY gen_key"),
            (Rows{{"e:e1*2001/116*375|GOLF", "eu", "2001", "2004", "15", "2"},
                  {"e:e1*2001/116*375|POLO", "eu", "0", "0", "0", "1"},
                  {"e:e1*2001/116*376|GOLF", "eu", "2003", "2003", "0", "1"},
                  {"e:e2*98/14*100|PASSAT", "eu", "1999", "1999", "0", "1"},
                  {"m:Vw |GOLF", "model", "1990", "1990", "7", "2"}}));
}

// A model name with an umlaut keeps its whole word: it does not share the
// generation of another model that begins with the same letter.
TEST(Generations, UmlautsStayInTheModelKey) {
  TempDir dir;
  auto out = build(dir, {{"K1", "VW", "KÄFER", 1960, {}, 40}, {"K2", "VW", "K 100", 1970, {}, 2}});
  // A key cut at the Ä would put both codes under m:VW|K with a sum of 42.
  EXPECT_EQ(query(out, "SELECT gen_key, bestand_sum, n_codes FROM tg_generation ORDER BY gen_key"),
            (Rows{{"m:VW|K", "2", "1"}, {"m:VW|KAFER", "40", "1"}}));
}

// A variant key is make, line and the first year of an era, and a new era starts where the years
// of a line lie too far apart: 1991 to 2006 and 2006 to 2013 split, 1990 to 1994 does not. Unlike
// in the generation key, the make is put in capitals here.
TEST(Variants, LinesSplitAtGaps) {
  TempDir dir;
  auto out = build(dir, {
      {"A1", "Fiat", "Uno 45", 1988, {}, 3},
      {"A2", "FIAT", "UNO 45 MAN", 1989},
      {"A3", "FIAT", "uno 45", 1991},
      {"A4", "FIAT", "UNO 45", 2006, {}, 4},
      {"A5", "FIAT", "UNO 45", 2013},
      {"A6", "FIAT", "UNO 45", 0, {}, 1},
      // A gap of exactly four years stays one era.
      {"B1", "FIAT", "PANDA", 1990},
      {"B2", "FIAT", "PANDA", 1994},
      // No year at all.
      {"C1", "FIAT", "DUCATO", 0},
      {"C2", "FIAT", "DUCATO AUTOMAT", 0},
      // Only a gearbox word: kept.
      {"D1", "FORD", "MANUELL", 2000},
      // A drive suffix stays apart from an engine one.
      {"E1", "MERCEDES-BENZ", "310 D 4x4", 1995},
      {"E2", "MERCEDES-BENZ", "310 CDI", 1995},
  });
  EXPECT_EQ(query(out, "SELECT tg_code, var_key FROM tg_variant_map ORDER BY tg_code"),
            (Rows{{"A1", "FIAT|UNO 45|1988"},
                  {"A2", "FIAT|UNO 45|1988"},
                  {"A3", "FIAT|UNO 45|1988"},
                  {"A4", "FIAT|UNO 45|2006"},
                  {"A5", "FIAT|UNO 45|2013"},
                  {"A6", "FIAT|UNO 45|1988"},
                  {"B1", "FIAT|PANDA|1990"},
                  {"B2", "FIAT|PANDA|1990"},
                  {"C1", "FIAT|DUCATO|0"},
                  {"C2", "FIAT|DUCATO|0"},
                  {"D1", "FORD|MANUELL|2000"},
                  {"E1", "MERCEDES-BENZ|310 4X4|1995"},
                  {"E2", "MERCEDES-BENZ|310 CDI|1995"}}));
  // The undated A6 joins the earliest era of its line: it adds its count, 3 + 1 = 4, and is the
  // fourth code, but leaves the years at 1988 to 1991.
  EXPECT_EQ(query(out, "SELECT var_key, year_from, year_to, bestand_sum, n_codes FROM tg_variant ORDER BY var_key"),
            (Rows{{"FIAT|DUCATO|0", "0", "0", "0", "2"},
                  {"FIAT|PANDA|1990", "1990", "1994", "0", "2"},
                  {"FIAT|UNO 45|1988", "1988", "1991", "4", "4"},
                  {"FIAT|UNO 45|2006", "2006", "2006", "4", "1"},
                  {"FIAT|UNO 45|2013", "2013", "2013", "0", "1"},
                  {"FORD|MANUELL|2000", "2000", "2000", "0", "1"},
                  {"MERCEDES-BENZ|310 4X4|1995", "1995", "1995", "0", "1"},
                  {"MERCEDES-BENZ|310 CDI|1995", "1995", "1995", "0", "1"}}));
}

}  // namespace
}  // namespace movantra::tgbuild
