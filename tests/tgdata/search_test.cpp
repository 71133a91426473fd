/*
 * Checks the search for makes and variants on small approval files, then the two helpers behind
 * it. A variant query is split into words and a model year, and approvals that share a rounded
 * signature are merged into one variant, shown by its most registered code. The helper tests at
 * the end pin down the parsing and rounding that the search results depend on.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {
namespace {

using testing::Row;
using testing::TGFile;

TEST(SearchMakes, PrefixRankingAndLimits) {
  TGFile f;
  // Twelve makes of equal weight, VO00 to VO11, leave the alphabet to decide between them.
  for (int i = 0; i < 12; ++i)
    f.add({.code = fmt::format("V{}", i), .make = fmt::format("VO{:02}", i), .model = "X", .bestand = 10});
  f.add({.code = "W1", .make = "VOLVO", .model = "V70", .bestand = 400})
      .add({.code = "W2", .make = "VOLVO", .model = "V70", .bestand = 100})
      .add({.code = "W3", .make = "VOLVO", .model = "XC90"})
      .add({.code = "T1", .make = "VOLVO TRUCKS", .model = "FH", .kind = "LASTWAGEN", .bestand = 9000})
      .add({.code = "A1", .make = "AUDI", .model = "A4", .bestand = 9000});
  auto db = f.open();
  // The query is trimmed and matched in any letter case. VOLVO leads with 400 + 100 registrations
  // over two models; the truck make and AUDI stay out despite 9000 each, one for its kind, the
  // other for its prefix.
  auto top = db.SearchMakes(" vo ", 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].Make, "VOLVO");
  EXPECT_EQ(top[0].RegisteredCH, 500);
  EXPECT_EQ(top[0].NModels, 2);
  EXPECT_EQ(top[1].Make, "VO00");  // equal registrations: alphabetical
  EXPECT_EQ(top[2].Make, "VO01");
  // Limits outside 1 to 50 fall back to 8 instead of being cut to the nearest bound.
  for (int limit : {0, 51, -1}) EXPECT_EQ(db.SearchMakes("VO", limit).size(), 8u) << limit;
  // The twelve small makes and VOLVO.
  EXPECT_EQ(db.SearchMakes("VO", 50).size(), 13u);
  // A blank prefix finds nothing, although every make would start with it.
  EXPECT_TRUE(db.SearchMakes("  ", 8).empty());
  EXPECT_TRUE(db.SearchMakes("", 8).empty());
}

TEST(SearchVariants, TenCodesFormOneVariant) {
  TGFile f;
  // 1984/1995 cm³ and 148/152 kW round to 2000 cm³ and 150 kW.
  for (int i = 0; i < 10; ++i)
    f.add({.code = fmt::format("G{}", i), .make = "VW", .model = "GOLF GTI", .ccm = i % 2 ? 1984 : 1995,
           .kw = i % 3 ? 148.0 : 152.0, .year = 2013 + i % 3, .bestand = i == 7 ? 900 : 10});
  // 153 kW rounds to 155, so this code is a variant of its own although its displacement equals
  // that of half the group.
  f.add({.code = "H1", .make = "VW", .model = "GOLF GTI", .ccm = 1984, .kw = 153, .year = 2014, .bestand = 5})
      .add({.code = "J1", .make = "VW", .model = "GOLF GTI", .kind = "LIEFERWAGEN", .bestand = 50000})
      .add({.code = "K1", .make = "VW", .model = "POLO", .bestand = 20000});
  auto db = f.open();
  // The word may stand anywhere in the model name, here at its end.
  auto v = db.SearchVariants("vw", "gti", 8);
  ASSERT_EQ(v.size(), 2u);
  // G7 has 900 of the 990 registrations (nine others with 10 each) and so represents the variant,
  // while the years span all ten codes. The van J1 is not a passenger car and does not show up
  // despite 50000.
  EXPECT_EQ(v[0].TGCode, "G7");
  EXPECT_EQ(v[0].RegisteredCH, 990);
  EXPECT_EQ(v[0].YearFrom, 2013);
  EXPECT_EQ(v[0].YearTo, 2015);
  EXPECT_EQ(v[0].Body, "Limousine");
  EXPECT_EQ(v[0].Fuel, "Benzin");
  EXPECT_EQ(v[1].TGCode, "H1");
  EXPECT_DOUBLE_EQ(v[1].PowerKw, 153);
  EXPECT_TRUE(db.SearchVariants("", "gti", 8).empty());
  // Without a model query all variants of the make are listed: the two GTI ones and the Polo.
  EXPECT_EQ(db.SearchVariants(" Vw ", "", 8).size(), 3u);
  EXPECT_EQ(db.SearchVariants("VW", "", 1).size(), 1u);
}

TEST(SearchVariants, YearsInTheQuery) {
  TGFile f;
  // The first two codes share a signature and form one variant from 1996 to 1997, represented by
  // G98. G00 has no known year: a query with a year leaves it out, one without a year ranks it
  // first by its 40 registrations.
  f.add({.code = "G97", .make = "VW", .model = "GOLF", .ccm = 1600, .year = 1996, .bestand = 10})
      .add({.code = "G98", .make = "VW", .model = "GOLF", .ccm = 1600, .year = 1997, .bestand = 20})
      .add({.code = "G05", .make = "VW", .model = "GOLF", .ccm = 2000, .year = 2005, .bestand = 30})
      .add({.code = "G00", .make = "VW", .model = "GOLF", .ccm = 3000, .year = 0, .bestand = 40})
      .add({.code = "P1", .make = "PEUGEOT", .model = "2008", .year = 2020, .bestand = 5})
      .add({.code = "P2", .make = "PEUGEOT", .model = "208", .year = 2008, .bestand = 6})
      .add({.code = "P3", .make = "PEUGEOT", .model = "308", .year = 2011, .bestand = 7});
  auto db = f.open();
  struct C {
    std::string make, query;
    std::vector<std::string> want;  // representatives, best first
  };
  // A variant fits if the year lies in its span widened by one at both ends, so 1995 still finds
  // the Golf of 1996 and 1994 does not. A bare 2008 is both a year and a possible model name. In
  // the last case 2012 reaches the 308 of 2011, and the bare token still finds the model 2008.
  const C cases[] = {
      {"VW", "golf '98", {"G98"}},  // 1996–1997 reaches 1998 within a year
      {"VW", "golf 1998", {"G98"}},
      {"VW", "golf \u201906", {"G05"}},
      {"VW", "'05", {"G05"}},       // a year alone lists the make's variants of the year
      {"VW", "golf 1995", {"G98"}},
      {"VW", "golf 1994", {}},
      {"VW", "golf", {"G00", "G05", "G98"}},
      {"PEUGEOT", "2008", {"P2", "P1"}},  // and a model named like the year, far from it
      {"PEUGEOT", "'08", {"P2"}},
      {"PEUGEOT", "2008 '12", {"P3", "P1"}},  // the later year counts, the bare token stays
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : db.SearchVariants(c.make, c.query, 8)) got.push_back(s.TGCode);
    // Compares the order as well as the members.
    EXPECT_EQ(got, c.want) << c.query;
  }
}

TEST(SearchVariants, RowThatDoesNotReadEndsTheList) {
  TGFile f;
  f.add({.code = "A1", .make = "VW", .model = "GOLF", .ccm = 1000})
      .add({.code = "A2", .make = "VW", .model = "GOLF", .ccm = 2000})
      .sql("UPDATE tg_specs SET fuel = NULL WHERE tg_code = 'A2';");
  auto db = f.open();
  // The NULL fuel makes A2 unreadable and ends the list without an error. At most one result is
  // certain, because A1 appears only if it is read first.
  EXPECT_LE(db.SearchVariants("VW", "", 8).size(), 1u);
  EXPECT_FALSE(db.Lookup("A2"));
}

TEST(ModelQuery, Tokens) {
  struct C {
    std::string in;
    int year;
    std::string bare, words;
  };
  // Two digits after an apostrophe up to 35 belong to the 2000s, from 36 to the 1900s. Of several
  // years the last one counts, but a bare four-digit year is also kept as text because a model may
  // be called that. Numbers such as 1949 and 2101 are outside the accepted years and stay ordinary
  // words, as do malformed apostrophe forms.
  const C cases[] = {
      {"golf '98", 1998, "", "golf"},
      {"  golf   gti  2004 ", 2004, "2004", "golf gti"},
      {"'35", 2035, "", ""},
      {"'36", 1936, "", ""},
      {"\u201905 polo", 2005, "", "polo"},
      {"2008 '98", 1998, "2008", ""},   // an apostrophe year keeps the bare token
      {"'98 2008", 2008, "2008", ""},
      {"1949 2101", 0, "", "1949 2101"},
      {"'9 '098 ''98", 0, "", "'9 '098 ''98"},
      {"'-5", 0, "", "'-5"},
  };
  for (const auto& c : cases) {
    auto q = parseModelQuery(c.in);
    EXPECT_EQ(q.year, c.year) << c.in;
    EXPECT_EQ(q.bareYear, c.bare) << c.in;
    EXPECT_EQ(q.words, c.words) << c.in;
  }
}

TEST(ModelQuery, VariantSignatureRounds) {
  Approval s;
  s.Model = " golf ";
  s.Body = "Limousine";
  s.Fuel = "Benzin";
  // Displacement goes to the nearest 100 and power to the nearest 5, halves upwards: 1949 gives
  // 1900 and 1950 gives 2000, 147.4 gives 145 and 147.5 gives 150. Two nearly equal cars on either
  // side of such an edge are different variants.
  s.DisplacementCcm = 1949;
  s.PowerKw = 147.4;
  EXPECT_EQ(variantSig(s), "GOLF|Limousine|Benzin|1900|145");
  s.DisplacementCcm = 1950;
  s.PowerKw = 147.5;
  EXPECT_EQ(variantSig(s), "GOLF|Limousine|Benzin|2000|150");
}

}  // namespace
}  // namespace movantra::tgdata
