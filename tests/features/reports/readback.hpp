#pragma once
// The PDF read back with the poppler tools: the words of every page with
// their boxes in millimetres from the top-left corner (pdftotext
// -bbox-layout), and the page count (pdfinfo).
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace movantra::features::reports::readback {

// What a poppler tool prints for the PDF; toStdout adds the "-" output
// argument of pdftotext.
inline std::string runTool(const std::string& cmd, const std::string& pdf, const std::string& path, bool toStdout = true) {
  std::ofstream(path, std::ios::binary) << pdf;
  std::string out;
  FILE* p = ::popen((cmd + " '" + path + "'" + (toStdout ? " -" : "") + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct PdfWord {
  double xMin, yMin, xMax, yMax;  // mm
  std::string text;
};
inline std::vector<std::vector<PdfWord>> pdfWords(const std::string& pdf, movantra::testing::TempDir& dir) {
  std::string html = runTool("pdftotext -bbox-layout", pdf, dir.file("r.pdf"));
  std::vector<std::vector<PdfWord>> pages;
  std::regex page("<page "),
      word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::istringstream in(html);
  std::smatch m;
  constexpr double mm = 25.4 / 72;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, page)) pages.emplace_back();
    else if (std::regex_search(line, m, word) && !pages.empty())
      pages.back().push_back({std::stod(m[1]) * mm, std::stod(m[2]) * mm, std::stod(m[3]) * mm,
                              std::stod(m[4]) * mm, m[5]});
  }
  return pages;
}
inline int countWords(const std::vector<PdfWord>& ws, std::string_view text) {
  int n = 0;
  for (const auto& w : ws) n += w.text == text;
  return n;
}
inline const PdfWord* findWord(const std::vector<PdfWord>& ws, std::string_view text) {
  for (const auto& w : ws)
    if (w.text == text) return &w;
  return nullptr;
}

}  // namespace movantra::features::reports::readback
