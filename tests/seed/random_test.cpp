#include <gtest/gtest.h>

#include <numeric>

#include "seed/random.hpp"

namespace movantra::seed {
namespace {

TEST(SeedRandom, LabelHashAndFirstWord) {
  EXPECT_EQ(fnv1a64("saab"), 0x09893B18BF9FF13EULL);
  EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ULL);
  auto rng = seedRand("saab");
  EXPECT_EQ(rng.hi(), 0x09893B18BF9FF13EULL);
  EXPECT_EQ(rng.lo(), 0xC0FFEEULL);
  EXPECT_EQ(rng.Uint64(), 0xE876282F9E7610DAULL);
}

TEST(SeedRandom, PowerOfTwoTakesLowBitsOfOneWord) {
  auto a = seedRand("saab");
  auto b = seedRand("saab");
  for (int i = 0; i < 64; ++i) {
    std::uint64_t word = a.Uint64();
    EXPECT_EQ(b.IntN(8), word & 7);
  }
}

TEST(SeedRandom, NonPowerOfTwoKeepsHighWordAndRedrawsOnlyUnderThreshold) {
  // The threshold of 10 is (2^64 - 10) mod 10 = 6.
  EXPECT_EQ((0 - std::uint64_t{10}) % 10, 6u);
  auto a = seedRand("e30");
  auto b = seedRand("e30");
  for (int i = 0; i < 1000; ++i) {
    unsigned __int128 product = static_cast<unsigned __int128>(a.Uint64()) * 10;
    // A low word below 6 needs a word in the first few of 2^64: never seen in
    // a thousand draws, so every draw consumes exactly one word.
    ASSERT_GE(static_cast<std::uint64_t>(product), 6u);
    EXPECT_EQ(b.IntN(10), static_cast<std::uint64_t>(product >> 64));
  }
  EXPECT_EQ(a.hi(), b.hi());
  EXPECT_EQ(a.lo(), b.lo());
}

TEST(SeedRandom, FractionIsLow53BitsOverTwoTo53) {
  auto a = seedRand("9000");
  auto b = seedRand("9000");
  for (int i = 0; i < 100; ++i) {
    double want = static_cast<double>(a.Uint64() & ((std::uint64_t{1} << 53) - 1)) / 9007199254740992.0;
    double got = b.Float64();
    EXPECT_EQ(got, want);
    EXPECT_GE(got, 0.0);
    EXPECT_LT(got, 1.0);
  }
}

TEST(SeedRandom, ShuffleOfZeroOrOneItemDrawsNothing) {
  for (std::size_t m : {0u, 1u}) {
    auto rng = seedRand("saab");
    std::vector<int> items(m, 7);
    rng.Shuffle(items);
    EXPECT_EQ(rng.Uint64(), 0xE876282F9E7610DAULL) << m;
  }
}

TEST(SeedRandom, ShuffleDrawsFromTheBack) {
  auto a = seedRand("alpina");
  auto b = seedRand("alpina");
  std::vector<int> items(5);
  std::iota(items.begin(), items.end(), 0);
  auto want = items;
  for (std::size_t i = want.size() - 1; i >= 1; --i) std::swap(want[i], want[a.IntN(i + 1)]);
  b.Shuffle(items);
  EXPECT_EQ(items, want);
  EXPECT_EQ(a.Uint64(), b.Uint64());
}

TEST(SeedRandom, StreamsOfOneLabelAgreeAndIgnoreOrderOfMaking) {
  auto x1 = seedRand("x");
  auto y = seedRand("y");
  auto x2 = seedRand("x");
  y.Uint64();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(x1.Uint64(), x2.Uint64());
  auto y2 = seedRand("y");
  auto x3 = seedRand("x");
  EXPECT_NE(y2.Uint64(), x3.Uint64());
}

}  // namespace
}  // namespace movantra::seed
