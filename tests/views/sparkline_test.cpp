/*
 * Checks the SVG text that Spark::SVG returns for its two kinds, lines and bars. Both put the
 * current values and an optional prior series on one common scale, and give an empty string when
 * there is nothing to scale. Most expectations are exact coordinates, so they depend on the
 * margins, the bar spacing and the number of decimals printed.
 */
#include <gtest/gtest.h>

#include "views/sparkline.hpp"

namespace movantra::views {
namespace {

// Moves on by one character after each hit, so overlapping matches would count separately. The
// needle must not be empty, as that matches at every position.
size_t count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(Sparkline, NothingToDraw) {
  for (int kind : {SparkLine, SparkBar}) {
    // Designated initializers have to follow the order in which Spark declares its members, so
    // reordering those members breaks these tests.
    EXPECT_EQ((Spark{.Values = {}, .Kind = kind}).SVG(), "");
    // A single value is too few, even beside a prior that could be drawn.
    EXPECT_EQ((Spark{.Values = {5}, .Prior = {1, 9}, .Kind = kind}).SVG(), "");
  }
  // A flat line, with a prior that is too short or flat itself, has no scale.
  EXPECT_EQ((Spark{.Values = {3, 3, 3}}).SVG(), "");
  EXPECT_EQ((Spark{.Values = {3, 3, 3}, .Prior = {1}}).SVG(), "");
  EXPECT_EQ((Spark{.Values = {3, 3, 3}, .Prior = {7, 7}}).SVG(), "");
  // Bars need something above zero.
  EXPECT_EQ((Spark{.Values = {0, -2, 0}, .Kind = SparkBar}).SVG(), "");
  // A prior above zero does not help when no bar is.
  EXPECT_EQ((Spark{.Values = {0, -2, 0}, .Prior = {3, 3}, .Kind = SparkBar}).SVG(), "");
}

TEST(Sparkline, LineWithPrior) {
  Spark s{.Values = {0, 10}, .Prior = {5, 20}, .Class = "kpi-spark__svg"};
  // Both series share the range 0 to 20, mapped to y from 28 up to 2: 5 gives 28 - 26 * 5/20 =
  // 21.50, and 10 gives 15.00. The prior comes first so that the current line is painted over it.
  // The closing path has no length; its round cap draws the end dot.
  EXPECT_EQ(s.SVG(),
            "<svg class=\"kpi-spark__svg\" viewBox=\"0 0 100 30\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
            "<polyline class=\"spark__base\" points=\"2.00,21.50 98.00,2.00\" fill=\"none\" stroke=\"var(--text-4)\" "
            "stroke-width=\"1.25\" stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-opacity=\"0.7\" "
            "vector-effect=\"non-scaling-stroke\"></polyline>"
            "<polyline points=\"2.00,28.00 98.00,15.00\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"1.5\" "
            "stroke-linejoin=\"round\" stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"></polyline>"
            "<path d=\"M98.00 15.00l0 0\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"3.6\" "
            "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"></path></svg>");

  // A flat current series is drawn on the scale of a prior that varies.
  auto flat = Spark{.Values = {10, 10}, .Prior = {0, 20}}.SVG();
  EXPECT_NE(flat.find("points=\"2.00,15.00 98.00,15.00\""), std::string::npos) << flat;
}

TEST(Sparkline, ProgressSpreadsTheLine) {
  Spark s{.Values = {1, 2, 3, 4, 5}, .Progress = 0.5};
  auto svg = s.SVG();
  // Half the progress takes half of the 96 units between the margins, so five points run from 2 to
  // 50 in steps of 12.
  EXPECT_NE(svg.find("points=\"2.00,28.00 14.00,21.50 26.00,15.00 38.00,8.50 50.00,2.00\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("d=\"M50.00 2.00l0 0\""), std::string::npos);
  // A prior that does not vary is ignored: no faint line, no say in the scale.
  s.Prior = {100, 100, 100};
  // Had the prior of 100 counted, the scale would reach 100 and flatten the line.
  EXPECT_EQ(s.SVG(), svg);
  EXPECT_EQ(count(svg, "spark__base"), 0u);

  // One means the full width, and zero or a value outside the range is treated the same way: steps
  // of 24, ending at 98.
  for (double p : {1.0, 0.0, -0.5, 1.5}) {
    s.Progress = p;
    svg = s.SVG();
    EXPECT_NE(svg.find("points=\"2.00,28.00 26.00,21.50 50.00,15.00 74.00,8.50 98.00,2.00\""), std::string::npos)
        << p;
    EXPECT_NE(svg.find("d=\"M98.00 2.00l0 0\""), std::string::npos) << p;
  }
}

TEST(Sparkline, BarsWithElapsedAndPrior) {
  Spark twelve{.Values = std::vector<double>(12, 5), .Kind = SparkBar, .Elapsed = 3, .Class = "haupt-spark"};
  auto svg = twelve.SVG();
  // Bars are 7 wide with a gap of 3, so twelve need 12 * 10 - 3 = 117 and the last starts at 110.
  // Elapsed colours the first three; the other nine are faint.
  EXPECT_TRUE(svg.starts_with("<svg class=\"haupt-spark\" viewBox=\"0 0 117.0 38.0\" preserveAspectRatio=\"none\" "
                              "aria-hidden=\"true\"><rect "))
      << svg;
  EXPECT_EQ(count(svg, "style=\"fill:var(--accent)\""), 3u);
  EXPECT_EQ(count(svg, "style=\"fill:var(--text-4);opacity:0.5\""), 9u);
  EXPECT_NE(svg.find("<rect x=\"110.0\" y=\"0.00\" width=\"7.0\" height=\"38.00\""), std::string::npos);

  Spark s{.Values = {2, 0, -1}, .Prior = {4, 1}, .Kind = SparkBar, .Elapsed = 1};
  // The prior's 4 is the largest value and sets the scale, so the bar for 2 is half of 38, or 19
  // high. The prior's points sit at the bar centres, 3.5 and 13.5, and its 1 lands at 38 - 9.5 =
  // 28.50.
  EXPECT_EQ(s.SVG(),
            "<svg class=\"\" viewBox=\"0 0 27.0 38.0\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
            "<rect x=\"0.0\" y=\"19.00\" width=\"7.0\" height=\"19.00\" rx=\"1.5\" style=\"fill:var(--accent)\"></rect>"
            "<rect x=\"10.0\" y=\"38.00\" width=\"7.0\" height=\"0.00\" rx=\"1.5\" "
            "style=\"fill:var(--text-4);opacity:0.5\"></rect>"
            "<rect x=\"20.0\" y=\"47.50\" width=\"7.0\" height=\"-9.50\" rx=\"1.5\" "
            "style=\"fill:var(--text-4);opacity:0.5\"></rect>"
            "<polyline class=\"spark__base\" points=\"3.50,0.00 13.50,28.50\" fill=\"none\" stroke=\"var(--text-4)\" "
            "stroke-width=\"1.25\" stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-opacity=\"0.75\" "
            "vector-effect=\"non-scaling-stroke\"></polyline></svg>");

  // A tiny positive bar keeps a visible minimum height.
  auto tiny = Spark{.Values = {0.01, 100}, .Kind = SparkBar, .Elapsed = 2}.SVG();
  // By scale the bar would be 0.0038 high; it is raised to 1.5 and its top set to 38 - 1.5.
  EXPECT_NE(tiny.find("<rect x=\"0.0\" y=\"36.50\" width=\"7.0\" height=\"1.50\""), std::string::npos) << tiny;
  // Kinds other than the bar kind draw a line.
  EXPECT_NE((Spark{.Values = {1, 2}, .Kind = 7}).SVG().find("<polyline"), std::string::npos);
}

TEST(Sparkline, ClassIsEscaped) {
  auto svg = Spark{.Values = {1, 2}, .Class = "a\"><script>"}.SVG();
  EXPECT_TRUE(svg.starts_with("<svg class=\"a&#34;&gt;&lt;script&gt;\"")) << svg;
}

}  // namespace
}  // namespace movantra::views
