#include <gtest/gtest.h>

#include "core/goquote.hpp"

namespace movantra {
namespace {

TEST(GoQuote, EscapesLikeTheFormatVerb) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"Grüezi \xE2\x82\xAC", "\"Grüezi \xE2\x82\xAC\""},  // printable text stays as it is
      {"\xC2\x85\xC2\xA0", R"("\u0085\u00a0")"},           // C1 control, no-break space
      {"\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF", R"("\u200b\u2028\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xff\xC3", R"("\xff\xc3")"},           // not UTF-8
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},   // a surrogate's encoding
      {"\xC0\xAF", R"("\xc0\xaf")"},           // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace movantra
