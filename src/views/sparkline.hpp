#pragma once
// Small trend charts without axes, drawn on the server as inline SVG: the
// current series and, faintly behind it on the same scale, a prior one.
#include <string>
#include <vector>

namespace movantra::views {

inline constexpr int SparkLine = 0;
inline constexpr int SparkBar = 1;

struct Spark {
  std::vector<double> Values;  // the current series, oldest first
  std::vector<double> Prior;   // drawn faintly behind; may be empty
  int Kind = SparkLine;        // SparkBar draws bars, anything else a line
  int Elapsed = 0;             // bars: how many leading bars use the accent colour
  double Progress = 1;         // line: share of the width the series spans, in (0, 1]
  std::string Class;           // class attribute of the svg element

  // The SVG text; empty when there is nothing to draw.
  std::string SVG() const;
};

}  // namespace movantra::views
