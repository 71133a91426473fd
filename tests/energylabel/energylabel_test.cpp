/*
 * Pins the energy class computed for a vehicle's inputs on a given date, mostly through one table
 * whose rows sit around the days on which the scale changes. Each row goes through ClassifyOn, and
 * one loop compares the outcome with the row. The later tests check the entry by label year, the
 * questions about years, ranks and units, and round2 on its own. They share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "energylabel/energylabel.hpp"

namespace movantra::energylabel {
namespace {

using namespace std::chrono;

// Rows are filled by position, so the field order matters. A refused row ends after ok; its
// remaining fields stay empty or zero and the loop does not read them.
struct Case {
  const char* name;
  sys_days date;
  LabelInputs in;
  bool ok;
  std::string cls;
  // Two decimals, as returned: 8 × 0.745 × 65400 / (4000 + 9 × 1200) = 26.337 is listed as 26.34.
  double score;
  // Filled on the rows with a second fuel; with a single fuel it must come back empty.
  std::string rule;
  // Reported even when the input names no cycle: nefz on such rows up to 2015, wltp on those from
  // 2023.
  std::string cycle;
};

TEST(Classify, Cases) {
  // Reused on several dates so that the date alone moves the result: B at 21.72 on 2003-01-01, C
  // at 21.72 on 2006-06-30, D at 30.69 on 2011-12-31.
  const LabelInputs petrol13{.Fuel = "petrol", .Consumption = 7.0, .KerbWeightKg = 1300};
  const std::vector<Case> cases{
      {"era 1 power set", sys_days(2010y / July / 1), petrol13, true, "D", 30.69, "", "nefz"},
      {"era 1 linear set 2003", sys_days(2003y / June / 1),
       {.Fuel = "petrol", .Consumption = 8.0, .KerbWeightKg = 1200}, true, "E", 26.34, "", "nefz"},
      {"era 1c 2015", sys_days(2015y / January / 1),
       {.Fuel = "petrol", .Consumption = 6.0, .KerbWeightKg = 1300}, true, "E", 506.69, "", "nefz"},
      {"plug-in 2021 wltp", sys_days(2021y / March / 1),
       {.Fuel = "petrol", .Consumption = 1.5, .Fuel2 = "electric", .Consumption2 = 15, .Cycle = "wltp"}, true, "A",
       4.05, "Anh. 4.1 Ziff. 8.2", "wltp"},
      {"plug-in 2021 nefz", sys_days(2021y / March / 1),
       {.Fuel = "petrol", .Consumption = 1.5, .Fuel2 = "electric", .Consumption2 = 15, .Cycle = "nefz"}, true, "A",
       4.05, "Anh. 4.1 Ziff. 8.2", "nefz"},
      // petrol 8 × 1.0 against cng 5 × 0.8: the smaller counts.
      {"bi-fuel takes the smaller energy", sys_days(2024y / May / 1),
       {.Fuel = "petrol", .Consumption = 8, .Fuel2 = "cng", .Consumption2 = 5}, true, "A", 4.0, "Anh. 4.1 Ziff. 8.1",
       "wltp"},
      {"hydrogen second fuel in 2015 fails", sys_days(2015y / May / 1),
       {.Fuel = "petrol", .Consumption = 6, .Fuel2 = "hydrogen", .Consumption2 = 1, .KerbWeightKg = 1300}, false},
      {"2002-09-30 has no scale", sys_days(2002y / September / 30), petrol13, false},
      {"2002-12-31 has no scale", sys_days(2002y / December / 31), petrol13, false},
      {"label year 2028", sys_days(2028y / January / 1), petrol13, false},
      // 7 × 0.745 × 65400 / (4000 + 11700) = 21.72: C on the linear set of 2004, B on the one of 2002.
      {"2006-06-30 linear set", sys_days(2006y / June / 30), petrol13, true, "C", 21.72, "", "nefz"},
      {"2006-07-01 first power set", sys_days(2006y / July / 1), petrol13, true, "C", 30.69, "", "nefz"},
      {"2003-01-01 set of 2002-10", sys_days(2003y / January / 1), petrol13, true, "B", 21.72, "", "nefz"},
      {"2011-12-31 still era 1", sys_days(2011y / December / 31), petrol13, true, "D", 30.69, "", "nefz"},
      {"era 1 refuses wltp", sys_days(2010y / July / 1),
       {.Fuel = "petrol", .Consumption = 7.0, .KerbWeightKg = 1300, .Cycle = "wltp"}, false},
      {"era 1c refuses wltp", sys_days(2015y / July / 1),
       {.Fuel = "petrol", .Consumption = 7.0, .KerbWeightKg = 1300, .Cycle = "wltp"}, false},
      {"era 1 needs a weight", sys_days(2010y / July / 1), {.Fuel = "petrol", .Consumption = 7.0}, false},
      {"era 1 has no lpg", sys_days(2010y / July / 1), {.Fuel = "lpg", .Consumption = 7.0, .KerbWeightKg = 1300},
       false},
      // 7 × 0.68 × 65400 / 15700 = 19.83 up to 2006-06-30; 0.654 afterwards.
      {"era 1 cng early factor", sys_days(2006y / June / 30), {.Fuel = "cng", .Consumption = 7, .KerbWeightKg = 1300},
       true, "B", 19.83, "", "nefz"},
      {"era 1 cng late factor", sys_days(2006y / July / 1), {.Fuel = "cng", .Consumption = 7, .KerbWeightKg = 1300},
       true, "B", 26.95, "", "nefz"},
      {"score on a bound takes its class", sys_days(2023y / January / 1), {.Fuel = "petrol", .Consumption = 6.1}, true,
       "C", 6.1, "", "wltp"},
      {"above the sixth bound is G", sys_days(2023y / January / 1), {.Fuel = "petrol", .Consumption = 9.17}, true,
       "G", 9.17, "", "wltp"},
      {"unknown cycle", sys_days(2023y / January / 1), {.Fuel = "petrol", .Consumption = 6, .Cycle = "epa"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [r, ok] = ClassifyOn(c.in, c.date);
    // A wrong outcome ends the whole test here, so later rows do not run; the trace names the row.
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(r.Class, "");
      continue;
    }
    EXPECT_EQ(r.Class, c.cls);
    // Tolerates only the last bits of a double, so the score itself has to be rounded, not just
    // its display.
    EXPECT_DOUBLE_EQ(r.Score, c.score);
    EXPECT_EQ(r.Rule, c.rule);
    EXPECT_EQ(r.Cycle, c.cycle);
    EXPECT_EQ(r.Year, int(year_month_day(c.date).year()));
  }
}

TEST(Classify, LabelYearIsItsFirstOfJanuary) {
  auto [r, ok] = Classify({.Fuel = "petrol", .Consumption = 8.0, .KerbWeightKg = 1200}, 2003);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.Class, "E");
  // Label year 2002 means 2002-01-01, which lies before the first scale.
  EXPECT_FALSE(Classify({.Fuel = "petrol", .Consumption = 8.0, .KerbWeightKg = 1200}, 2002).second);
}

TEST(Scale, YearQuestionsAndUnits) {
  EXPECT_FALSE(Covers(2002));
  EXPECT_TRUE(Covers(2003));
  EXPECT_TRUE(Covers(2027));
  EXPECT_FALSE(Covers(2028));
  EXPECT_TRUE(WeightRelative(2003));
  EXPECT_TRUE(WeightRelative(2019));
  EXPECT_FALSE(WeightRelative(2020));
  // False on both edges of the gap, 2012 and 2016, and true on the years next to it.
  EXPECT_FALSE(GroundTruthed(2012));
  EXPECT_FALSE(GroundTruthed(2016));
  EXPECT_TRUE(GroundTruthed(2011));
  EXPECT_TRUE(GroundTruthed(2017));
  // Blanks and case are ignored; ranks count from A, and 0 means no known class.
  EXPECT_EQ(ClassRank(" b "), 2);
  EXPECT_EQ(ClassRank("G"), 7);
  EXPECT_EQ(ClassRank("A+"), 0);
  EXPECT_EQ(ClassRank(""), 0);
  // The unit of cng depends on the year: volume up to 2024, mass from 2025.
  EXPECT_EQ(UnitFor("cng", 2024).first, "m3/100km");
  EXPECT_EQ(UnitFor("cng", 2025).first, "kg/100km");
  EXPECT_EQ(UnitFor("electric", 2003).first, "kWh/100km");
  EXPECT_EQ(UnitFor("diesel", 2010).first, "l/100km");
  EXPECT_FALSE(UnitFor("petrol", 2030).second);
  EXPECT_FALSE(UnitFor("steam", 2020).second);
}

TEST(Round2, HalvesAwayFromZero) {
  // 1.125 is exact in binary, so this is a true tie; rounding halves to even would give 1.12.
  EXPECT_DOUBLE_EQ(round2(1.125), 1.13);
  // Adding a half and flooring would give -1.12 here.
  EXPECT_DOUBLE_EQ(round2(-1.125), -1.13);
  EXPECT_DOUBLE_EQ(round2(30.6943), 30.69);
}

}  // namespace
}  // namespace movantra::energylabel
