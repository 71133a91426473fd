// Rate and rounding functions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "cantontax/rates.hpp"

namespace movantra::cantontax {
namespace rates_test {

// The per-unit rate starts at first / slab and is multiplied by the factor for each further slab.
// In the first row that gives 120 for the first 1000, 103.2 for the second and 500 * 0.088752 =
// 44.376 for the half slab. A value or a slab width of zero or less has to give 0.
TEST(Rates, DegressiveSlabs) {
  struct Case {
    int decimals;
    double x, slab, first, factor, want;
  };
  const Case cases[] = {
      {0, 2500, 1000, 120, 0.86, 267.576},            // unrounded rates 0.12, 0.1032, 0.088752
      {4, 2500, 1000, 120, 0.86, 120 + 103.2 + 44.4},  // third rate rounded to 0.0888
      {4, 1800, 1000, 240, 0.86, 405.12},
      {4, 2500, 1000, 240, 0.86, 535.15},              // 0.177504 rounded to 0.1775
      {4, 1000, 1000, 240, 0.86, 240},                 // exactly one slab
      {4, 0, 1000, 240, 0.86, 0},
      {4, -5, 1000, 240, 0.86, 0},
      {4, 1800, 0, 240, 0.86, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "decimals " << c.decimals << " x " << c.x);
    EXPECT_NEAR(degressiveSlabsRounded(c.decimals, c.x, c.slab, c.first, c.factor), c.want, 1e-9);
  }
  // The variant without a decimals argument has to agree with the decimals 0 row, where 0 means no
  // rounding at all, not rounding to whole numbers.
  EXPECT_NEAR(degressiveSlabs(2500, 1000, 120, 0.86), 267.576, 1e-9);
}

// A tier's rate applies only to the part of the value inside that tier: 110 gives 100 * 1.6 + 10 *
// 4 = 200.
TEST(Rates, MarginalTiers) {
  const auto tiers = std::to_array<Tier>({{100, 1.6}, {kOpen, 4.0}});
  EXPECT_EQ(marginalTiers(tiers, 0), 0);
  EXPECT_EQ(marginalTiers(tiers, -10), 0);
  EXPECT_NEAR(marginalTiers(tiers, 100), 160, 1e-9);
  EXPECT_NEAR(marginalTiers(tiers, 110), 200, 1e-9);
  EXPECT_NEAR(marginalTiers(tiers, 1e6), 160 + (1e6 - 100) * 4, 1e-6);
  // A closed last tier charges nothing beyond its bound.
  const auto closed = std::to_array<Tier>({{10, 1}});
  EXPECT_EQ(marginalTiers(closed, 50), 10);
}

// Steps are counted from the lower bound of each tier, 800 for the first one here, and rounded up
// within it. For 4100 that makes 17 steps at 15, 15 at 18 and one started step at 21.
TEST(Rates, MarginalStartedTiers) {
  const auto tiers = std::to_array<StepTier>({{2500, 100, 15}, {4000, 100, 18}, {kOpen, 100, 21}});
  struct Case {
    double x, want;
  };
  const Case cases[] = {
      {800, 0},                   // at the start
      {500, 0},                   // below it
      {801, 15},                  // a started step counts in full
      {2500, 17 * 15},            // on a step boundary: counted once
      {2501, 17 * 15 + 18},
      {3000, 17 * 15 + 5 * 18},
      {4100, 17 * 15 + 15 * 18 + 21},
  };
  for (const Case& c : cases) EXPECT_NEAR(marginalStartedTiers(tiers, c.x, 800), c.want, 1e-9) << c.x;
  // A tier without a step width is skipped and the lower bound stays.
  const auto gap = std::to_array<StepTier>({{1000, 0, 99}, {kOpen, 100, 1}});
  // Counting from 0, the value 1050 takes 11 started steps of 100. Had the skipped tier moved the
  // lower bound to 1000, only one step would be charged.
  EXPECT_EQ(marginalStartedTiers(gap, 1050, 0), 11);
}

TEST(Rates, Brackets) {
  const auto bands = std::to_array<Band>({{1400, 0}, {1650, 50}, {kOpen, 1400}});
  EXPECT_EQ(flatBracket(bands, 1400), 0);  // a value on a bound falls in the lower band
  EXPECT_EQ(flatBracket(bands, 1401), 50);
  EXPECT_EQ(flatBracket(bands, 1e9), 1400);
  const auto closed = std::to_array<Band>({{10, 1}, {20, 2}});
  EXPECT_EQ(flatBracket(closed, 25), 2);  // past the last band: its amount
  EXPECT_EQ(flatBracket(std::span<const Band>{}, 5), 0);

  // The undivided value picks the band, then value / unit is multiplied by that band's rate: 1510
  // gives 151 * 2.00 = 302, while 1500 sits on its bound and stays at 1.80.
  const auto rates = std::to_array<Tier>({{1500, 1.80}, {2000, 2.00}, {kOpen, 2.20}});
  EXPECT_NEAR(wholeValueByBand(1500, 10, rates), 270, 1e-9);
  EXPECT_NEAR(wholeValueByBand(1510, 10, rates), 302, 1e-9);  // the whole value at the higher rate
  EXPECT_NEAR(wholeValueByBand(2010, 10, rates), 442.2, 1e-9);
}

// perStartedUnit charges only the excess over the threshold, in started units: 1990 - 1000 = 990
// makes 99 units of 10 at 3 each. At or below the threshold it gives 0.
TEST(Rates, LinearHelpers) {
  EXPECT_EQ(perStartedUnit(1000, 1000, 10, 3), 0);
  EXPECT_EQ(perStartedUnit(1001, 1000, 10, 3), 3);
  EXPECT_EQ(perStartedUnit(1990, 1000, 10, 3), 297);
  EXPECT_EQ(perStartedUnit(500, 1000, 10, 3), 0);
  EXPECT_NEAR(linear(2000, 0.288641), 577.282, 1e-9);
  EXPECT_NEAR(applyPercent(200, 15), 230, 1e-9);
  EXPECT_NEAR(applyPercent(200, -40), 120, 1e-9);
}

TEST(Rates, Roundings) {
  struct Case {
    double x, want;
  };
  // 12.325 lies midway between two steps and goes up. The first element spells out Case so that
  // the type of the braced list can be deduced.
  for (const Case& c : {Case{12.34, 12.35}, {12.32, 12.30}, {12.325, 12.35}, {93.75, 93.75}, {0, 0}})
    EXPECT_NEAR(roundRappen5(c.x), c.want, 1e-12) << "roundRappen5 " << c.x;
  // An excess of 1e-10 is taken as floating-point noise and dropped, while 0.01 costs a full
  // franc.
  for (const Case& c : {Case{250 + 1e-10, 250}, {250.01, 251}, {250, 250}, {442.2, 443}, {0.5, 1}})
    EXPECT_EQ(ceilFranc(c.x), c.want) << "ceilFranc " << c.x;
  for (const Case& c : {Case{2.5, 2}, {2.51, 3}, {2.49, 2}, {5.50044, 6}, {10.175814, 10}, {3, 3}})
    EXPECT_EQ(roundHalfDown(c.x), c.want) << "roundHalfDown " << c.x;
  EXPECT_EQ(truncToUnit(1508, 10), 1500);
  EXPECT_EQ(truncToUnit(1509.9, 10), 1500);
}

// The window counts calendar years with the registration year as the first, so a registration on
// 30 November uses up a whole year by December. Four years from 2024 cover 2024 to 2027.
TEST(Rates, WithinYearsOfRegistration) {
  const model::CivilDate reg2024{2024, 11, 30};
  EXPECT_TRUE(withinYearsOfReg(reg2024, 2024, 1));
  EXPECT_FALSE(withinYearsOfReg(reg2024, 2025, 1));
  EXPECT_FALSE(withinYearsOfReg(reg2024, 2023, 1));
  EXPECT_TRUE(withinYearsOfReg(reg2024, 2027, 4));
  EXPECT_FALSE(withinYearsOfReg(reg2024, 2028, 4));
  EXPECT_FALSE(withinYearsOfReg(reg2024, 2024, 0));
  EXPECT_FALSE(withinYearsOfReg(reg2024, 2024, -1));
  // A missing date is outside the window even for years 0 and 1, where a plain difference to a
  // zero year would be below 5.
  for (int year : {0, 1, 2024}) EXPECT_FALSE(withinYearsOfReg(model::CivilDate{}, year, 5)) << year;
  EXPECT_EQ(regYear(Inputs{}), 0);
  EXPECT_EQ(regYear(Inputs{.FirstRegistration = reg2024}), 2024);
}

}  // namespace
}  // namespace movantra::cantontax
