// Figures kept with an analysis: worked out once only once the analysis is
// marked kept; a copy starts afresh, a move takes them along.
#include <gtest/gtest.h>

#include "model/analysis.hpp"

namespace movantra::model {
namespace {

const char kCountTag = 0, kOtherTag = 0;

TEST(KeptFigures, WorkedOutOnceOnlyOnAKeptAnalysis) {
  int made = 0;
  auto count = [&](const CarAnalysis& a) { return *a.Kept.get<int>(&kCountTag, [&] { return ++made; }); };

  CarAnalysis a;
  EXPECT_EQ(count(a), 1);
  EXPECT_EQ(count(a), 2);  // not kept: afresh on every ask

  a.Kept.keep();
  EXPECT_EQ(count(a), 3);
  EXPECT_EQ(count(a), 3);
  // Another tag is another figure; a figure may ask for another one.
  EXPECT_EQ(*a.Kept.get<int>(&kOtherTag, [&] { return count(a) * 10; }), 30);

  CarAnalysis copy = a;
  EXPECT_FALSE(copy.Kept.kept());
  EXPECT_EQ(count(copy), 4);
  copy = a;
  EXPECT_FALSE(copy.Kept.kept());

  CarAnalysis moved = std::move(a);
  EXPECT_TRUE(moved.Kept.kept());
  EXPECT_EQ(count(moved), 3);
  std::vector<CarAnalysis> grown;
  grown.push_back(std::move(moved));
  grown.resize(40);  // moved on reallocation
  EXPECT_EQ(count(grown.front()), 3);
}

}  // namespace
}  // namespace movantra::model
