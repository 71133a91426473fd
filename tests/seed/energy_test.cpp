/*
 * Checks the generator that turns a car's energy series, a date window and a km range into fuel or
 * charging entries. The random stream is seeded by a label, so a test can open a second stream
 * with the same label, replay the draws made before the first quantity and predict the first km
 * step exactly. The other checks rely on bounds, rounding and counts. Tests that change a series
 * do so on a copy of the fleet row's data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

using testing::fleetRow;

Window years(std::string_view from, std::string_view to) {
  return Window{.start = *model::parseDate(from), .end = *model::parseDate(to)};
}

// The km step of the first fill, replayed from a twin of the stream.
std::int64_t firstStep(std::string_view label, const EnergySeries& s, double c, double share) {
  auto twin = seedRand(label);
  // These four draws precede the quantity in the stream. They must be discarded with the same
  // bounds and in the same order, or Float64 returns a different number from the one the generator
  // saw.
  for (std::uint64_t k : {10001u, 251u, 5001u, 251u}) twin.IntN(k);
  double q = std::round((s.qtyMin + (s.qtyMax - s.qtyMin) * twin.Float64()) * 10) / 10;
  // Turns the quantity into km and stretches it by the series' share of the driving: 40 units at 8
  // per 100 km give 500 km, and a share of 0.4 makes that 1250. The step is at least 1 km.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(std::round(q / c * 100) / share)));
}

TEST(SeedEnergy, NothingForDegenerateInput) {
  const CarSpec& saab = fleetRow("saab");
  Window w = years("2015-01-01", "2020-01-01");
  EnergySeries s = saab.energy[0];
  auto rng = seedRand("saab");
  EXPECT_TRUE(genEnergyFills(rng, w, 5000, 5000, saab, s).empty());
  EXPECT_TRUE(genEnergyFills(rng, w, 6000, 5000, saab, s).empty());
  EXPECT_TRUE(genEnergyFills(rng, years("2015-01-01", "2015-01-02"), 0, 5000, saab, s).empty());
  s.diligence = 0;
  EXPECT_TRUE(genEnergyFills(rng, w, 0, 5000, saab, s).empty());
  // Restores the diligence, so that the unit alone accounts for the next empty result.
  s = saab.energy[0];
  s.unit = "kWh";  // the saab has no electric consumption
  EXPECT_TRUE(genEnergyFills(rng, w, 0, 5000, saab, s).empty());
  // A first step beyond the end builds nothing.
  EXPECT_TRUE(genEnergyFills(rng, w, 0, 10, saab, saab.energy[0]).empty());
}

TEST(SeedEnergy, PluginHybridSharesAndFloor) {
  struct Case {
    double electricShare;
    std::size_t series;
    double share;
  };
  // Series 0 gets one minus the electric share and series 1 the share itself, with a floor of
  // 0.05. An electric share of 1.0 thus leaves series 0 at 0.05 instead of dividing by zero.
  const Case cases[] = {{0.6, 0, 0.4}, {0.6, 1, 0.6}, {0.0, 1, 0.05}, {1.0, 0, 0.05}, {1.0, 1, 1.0}};
  for (const auto& c : cases) {
    CarSpec car = fleetRow("superb");
    car.electricShare = c.electricShare;
    const auto& s = car.energy[c.series];
    double consumption = s.unit == "kWh" ? car.consumptionKwh100km : car.fuelConsumptionL100km;
    auto rng = seedRand("phev");
    auto all = s;
    all.diligence = 1;  // keep every fill early on
    auto fills = genEnergyFills(rng, years("2021-03-15", "2026-03-01"), 15, 62000, car, all);
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].km - 15, firstStep("phev", all, consumption, c.share))
        << c.electricShare << " series " << c.series;
  }
}

TEST(SeedEnergy, OneSeriesCoversEveryKm) {
  const CarSpec& saab = fleetRow("saab");
  auto s = saab.energy[0];
  s.diligence = 1;
  auto rng = seedRand("one");
  auto fills = genEnergyFills(rng, years("2012-06-27", "2026-03-01"), 194924, 318000, saab, s);
  ASSERT_FALSE(fills.empty());
  EXPECT_EQ(fills[0].km - 194924, firstStep("one", s, saab.fuelConsumptionL100km, 1.0));
  for (const auto& f : fills) {
    EXPECT_EQ(f.category, "fuel");
    EXPECT_EQ(f.description, "Tanken");
    EXPECT_EQ(f.unit, "L");
    ASSERT_TRUE(f.quantity && f.distance);
    EXPECT_GE(*f.quantity, 42);
    EXPECT_LE(*f.quantity, 58);
    EXPECT_EQ(std::round(*f.quantity * 10) / 10, *f.quantity);
    EXPECT_GE(*f.distance, 1);
    EXPECT_LT(f.km, 318000);
    EXPECT_EQ(std::round(f.amount * 100) / 100, f.amount);
  }
}

TEST(SeedEnergy, AllDroppedGivesTheFirstFill) {
  const CarSpec& saab = fleetRow("saab");
  auto s = saab.energy[0];
  // Above zero, so the series is not turned away as with diligence 0, but so small that the random
  // draws drop the fills. The first one is then kept.
  s.diligence = 1e-300;
  auto rng = seedRand("dropped");
  auto fills = genEnergyFills(rng, years("2012-06-27", "2026-03-01"), 194924, 318000, saab, s);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].km - 194924, firstStep("dropped", s, saab.fuelConsumptionL100km, 1.0));
}

TEST(SeedEnergy, RevivalPastEightyTwoPercent) {
  CarSpec car = fleetRow("530d");
  auto s = car.energy[0];
  s.diligence = 1;
  s.steady = false;
  Window w = years("2016-01-01", "2026-01-01");
  const std::int64_t startKm = 0, endKm = 300000;
  const std::int64_t revivalAt = endKm * 82 / 100;
  for (bool revival : {false, true}) {
    s.revival = revival;
    // The same label in both passes gives the same stream, so the flag is what separates the two
    // counts.
    auto rng = seedRand("revival");
    auto fills = genEnergyFills(rng, w, startKm, endKm, car, s);
    std::size_t late = 0;
    for (const auto& f : fills) late += f.km >= revivalAt ? 1 : 0;
    // About 54'000 km after the revival point at roughly 850 km a fill:
    // some 60 fills, of which 85 % are kept with revival and 11 % without.
    if (revival)
      EXPECT_GT(late, 40u);
    else
      EXPECT_LT(late, 15u);
  }
  // A steady log keeps the late fills as it kept the first ones.
  s.steady = true;
  auto rng = seedRand("revival");
  std::size_t late = 0;
  for (const auto& f : genEnergyFills(rng, w, startKm, endKm, car, s)) late += f.km >= revivalAt ? 1 : 0;
  EXPECT_GT(late, 50u);
}

TEST(SeedEnergy, WinterFillsRecordShorterDistances) {
  CarSpec car = fleetRow("saab");
  auto s = car.energy[0];
  s.diligence = 1;
  // With a fixed quantity the distance depends on consumption and not on how much was filled,
  // which lets the seasonal effect show.
  s.qtyMin = s.qtyMax = 50;
  auto rng = seedRand("seasons");
  auto fills = genEnergyFills(rng, years("2000-01-01", "2026-01-01"), 0, 2'000'000, car, s);
  double winter = 0, summer = 0;
  int nw = 0, ns = 0;
  for (const auto& f : fills) {
    int month = std::stoi(f.date.substr(5, 2));
    if (month == 1) winter += static_cast<double>(*f.distance), ++nw;
    if (month == 7) summer += static_cast<double>(*f.distance), ++ns;
  }
  ASSERT_GT(nw, 0);
  ASSERT_GT(ns, 0);
  EXPECT_LT(winter / nw, summer / ns);
}

}  // namespace
}  // namespace movantra::seed
