/*
 * Checks the option helpers, the element that carries an option into the page, and the colour
 * lint. Single values are compared with their exact JSON text first. The lint then runs on small
 * options against a two-token set, and last on the registered fixtures against the tokens read
 * from the stylesheet. That last test relies on the fixture sources being linked into the same
 * binary, because their static registrations fill the registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "chart_testing.hpp"

namespace movantra::testing {
namespace {

TEST(ChartOption, Round2HalvesAwayFromZero) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.125 is exact in binary and so a true tie: 0.13 shows rounding away from zero, where rounding
  // to even would give 0.12.
  struct Case {
    double in, want;
  } cases[] = {{2.345, 2.35}, {-2.345, -2.35}, {0.125, 0.13}, {-0.125, -0.13}, {0.004, 0},    {-0.004, 0},
               {1199.1786, 1199.18}, {91.9918, 91.99}, {7, 7},     {1e12 + 0.5, 1e12 + 0.5}, {inf, inf}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(charts::round2(c.in), c.want) << c.in;
  // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(charts::round2(-0.004)));  // never "-0" in an option
  EXPECT_TRUE(std::isnan(charts::round2(std::nan(""))));
}

TEST(ChartOption, MissingValuesAreNull) {
  EXPECT_EQ(charts::value2(std::nullopt).dump(), "null");
  EXPECT_EQ(charts::value2(std::nan("")).dump(), "null");
  EXPECT_EQ(charts::value2(std::numeric_limits<double>::infinity()).dump(), "null");
  // A real zero stays a number, distinct from a missing value.
  EXPECT_EQ(charts::value2(0.0).dump(), "0.0");
  EXPECT_EQ(charts::datedPoint("2024-05-06", 12.345).dump(), R"(["2024-05-06",12.35])");
  EXPECT_EQ(charts::datedPoint("2024-05-06", std::nullopt).dump(), R"(["2024-05-06",null])");
}

TEST(ChartOption, TextIsEmptyObjectWhenNothingToDrawOrUnwritable) {
  EXPECT_EQ(charts::optionText(charts::Option()), "{}");
  EXPECT_EQ(charts::optionText(charts::Option::object()), "{}");
  EXPECT_EQ(charts::optionText(charts::Option::array({1, 2})), "{}");
  charts::Option bad;
  bad["title"] = {{"text", std::string("caf\xC3")}};  // cut UTF-8
  EXPECT_EQ(charts::optionText(bad), "{}");
  charts::Option ok;
  ok["b"] = 1;
  ok["a"] = "x";
  EXPECT_EQ(charts::optionText(ok), R"({"b":1,"a":"x"})");  // members in the order set
}

TEST(ChartComponent, WritesTheOptionEscapedIntoOneElement) {
  web::Html h;
  charts::chartComponent(h, R"({"title":{"text":"<b>R&D's \"best\"</b>"}})");
  // The backslashes of the JSON stay as they are and just the quotes after them become entities,
  // so decoding the attribute gives back the original JSON.
  EXPECT_EQ(h.str(),
            "<qv-echarts option=\"{&#34;title&#34;:{&#34;text&#34;:&#34;&lt;b&gt;R&amp;D&#39;s "
            "\\&#34;best\\&#34;&lt;/b&gt;&#34;}}\"></qv-echarts>");
}

TEST(ChartLint, FlagsColoursThatAreNotStylesheetTokensAndNonFiniteNumbers) {
  const std::set<std::string> tokens{"--accent", "--clr-fuel-fill"};
  nlohmann::json ok = {{"color", {"var(--accent)"}},
                       {"series", {{{"itemStyle", {{"color", "var(--clr-fuel-fill)"}}}, {"name", "Fuel #1"}}}}};
  EXPECT_TRUE(lintOption(ok, tokens).empty());

  // The cases reach the lint by different ways: "shadowColor" by its key, "fill" by its literal
  // value, and "text" because it contains "var(". The spaces inside the brackets make that last
  // one no token.
  struct Case {
    nlohmann::json option;
    std::string want;
  } cases[] = {
      {{{"itemStyle", {{"color", "#ff0000"}}}}, "/itemStyle/color: colour \"#ff0000\""},
      {{{"lineStyle", {{"shadowColor", "red"}}}}, "/lineStyle/shadowColor: colour \"red\""},
      {{{"label", {{"rich", {{"a", {{"fill", "rgb(1,2,3)"}}}}}}}}, "/label/rich/a/fill: colour \"rgb(1,2,3)\""},
      {{{"color", {"var(--accent)", "var(--nope)"}}}, "/color/1: --nope is not declared"},
      {{{"text", "var( --accent )"}}, "/text: colour \"var( --accent )\""},
      {{{"data", {1.0, std::numeric_limits<double>::infinity()}}}, "/data/1: number is not finite"},
  };
  for (const auto& c : cases) {
    auto faults = lintOption(c.option, tokens);
    // Exactly one fault also proves that the valid "var(--accent)" beside "--nope" is not
    // reported.
    ASSERT_EQ(faults.size(), 1u) << c.option.dump();
    EXPECT_TRUE(faults[0].starts_with(c.want)) << faults[0];
  }
}

TEST(ChartLint, StylesheetDeclaresTheChartTokens) {
  const auto& tokens = stylesheetTokens();
  for (std::string cat : {"buy", "sell", "fixed", "fuel", "service", "repair", "upgrade", "asset"}) {
    EXPECT_TRUE(tokens.contains("--clr-" + cat + "-fill")) << cat;
    EXPECT_TRUE(tokens.contains("--clr-" + cat)) << cat;
  }
  for (const char* t : {"--accent", "--text-2", "--text-3", "--text-4", "--surface-raised"})
    EXPECT_TRUE(tokens.contains(t)) << t;
}

// Every fixture option of every chart: JSON, something to draw, clean colours.
TEST(ChartLint, EveryFixtureOptionPasses) {
  // With an empty registry the loop below would pass without checking anything.
  ASSERT_FALSE(chartFixtures().empty());
  for (const auto& f : chartFixtures()) {
    auto text = f.option();
    auto option = parseOption(text);
    ASSERT_FALSE(option.is_discarded()) << f.name << ": " << text;
    EXPECT_TRUE(option.is_object() && !option.empty()) << f.name;
    // A fault starts with its JSON pointer, so the name and the fault join without a separator.
    for (const auto& fault : lintOption(option, stylesheetTokens())) ADD_FAILURE() << f.name << fault;
  }
}

}  // namespace
}  // namespace movantra::testing
