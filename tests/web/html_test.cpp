#include <gtest/gtest.h>

#include <stdexcept>

#include "web/escape.hpp"
#include "web/html.hpp"

namespace movantra::web {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(Escape, HTMLText) {
  const Case cases[] = {
      {"plain", "plain"},
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {"\"double\" 'single'", "&#34;double&#34; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"line\xE2\x80\xA8sep", "line\xE2\x80\xA8sep"},  // harmless in HTML
      {"Grüezi 🚗", "Grüezi 🚗"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHTML(c.in), c.want) << c.in;
  EXPECT_EQ(escapeHTML(std::string_view("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

TEST(Escape, JSStringLiteral) {
  const Case cases[] = {
      {"plain", "'plain'"},
      {"Peter's car", "'Peter\\'s car'"},
      {"say \"hi\"", "'say \\x22hi\\x22'"},
      {"</script><b>", "'\\x3C/script\\x3E\\x3Cb\\x3E'"},
      {"a & b", "'a \\x26 b'"},
      {"back\\slash\\", "'back\\x5Cslash\\x5C'"},
      {"two\nlines\r", "'two\\nlines\\r'"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "'sep\\u2028par\\u2029'"},
      {"$_busy @post(", "'\\x24_busy \\x40post('"},
      {"tab\tbell\x07", "'tab\\tbell\\x07'"},
      {"Zürich", "'Zürich'"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsString(c.in), c.want) << c.in;
}

TEST(Escape, JSONString) {
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" 'x'", "\"say \\\"hi\\\" 'x'\""},
      {"</script>&", "\"\\u003c/script\\u003e\\u0026\""},
      {"a\\b\n", "\"a\\\\b\\n\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\x01", "\"\\u0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(Escape, URL) {
  const Case cases[] = {
      {"/static/icons.svg#i-car", "/static/icons.svg#i-car"},
      {"/settings?tab=ocr&x=1", "/settings?tab=ocr&x=1"},
      {"https://example.org/a%20b", "https://example.org/a%20b"},
      {"mailto:a@b.ch", "mailto:a@b.ch"},
      {"HTTP://EXAMPLE.ORG", "HTTP://EXAMPLE.ORG"},
      {"javascript:alert(1)", "about:invalid#blocked"},
      {"JavaScript:alert(1)", "about:invalid#blocked"},
      {" javascript:alert(1)", "about:invalid#blocked"},
      {"java\tscript:alert(1)", "about:invalid#blocked"},
      {"data:text/html,x", "about:invalid#blocked"},
      {"/a:b", "/a:b"},  // a colon after a slash is no scheme
      {"/x?q=a b\"<>'", "/x?q=a%20b%22%3C%3E%27"},
      {"/fahrzeuge/Zürich", "/fahrzeuge/Z%C3%BCrich"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeURL(c.in), c.want) << c.in;
}

TEST(Html, EscapesTextAndAttributesByDefault) {
  Html h;
  std::string name = "<b>\"Bob's\" & co</b>";
  h.el("div", {{"class", "card"}, {"title", name}, {"data-x", "a'b"}}, [&] {
    h.el("p", {}, name);
    h.voidEl("input", {{"type", "text"}, {"value", name}, flag("disabled")});
  });
  EXPECT_EQ(h.str(),
            "<div class=\"card\" title=\"&lt;b&gt;&#34;Bob&#39;s&#34; &amp; co&lt;/b&gt;\" data-x=\"a&#39;b\">"
            "<p>&lt;b&gt;&#34;Bob&#39;s&#34; &amp; co&lt;/b&gt;</p>"
            "<input type=\"text\" value=\"&lt;b&gt;&#34;Bob&#39;s&#34; &amp; co&lt;/b&gt;\" disabled></div>");
}

TEST(Html, URLAndJSONAttributes) {
  Html h;
  h.el("a", {{"href", url("javascript:alert('x')")}}, "x");
  h.el("a", {{"href", url("/a?b=1&c=\"2\"")}}, "y");
  h.el("div", {{"data-signals", Json::Of(R"({"name": "O'Neil <3>", "n": 2,
      "sep": "a)" "\xE2\x80\xA8" R"(b"})")}});
  h.el("div", {{"data-v", Json::String("it's")}});
  EXPECT_EQ(h.str(),
            "<a href=\"about:invalid#blocked\">x</a>"
            "<a href=\"/a?b=1&amp;c=%222%22\">y</a>"
            "<div data-signals=\"{&#34;name&#34;:&#34;O&#39;Neil &lt;3&gt;&#34;,&#34;n&#34;:2,&#34;sep&#34;:&#34;a\\u2028b&#34;}\"></div>"
            "<div data-v=\"&#34;it&#39;s&#34;\"></div>");
  EXPECT_THROW(Json::Of("{bad"), std::invalid_argument);
}

TEST(Html, SplicesAttributeListsAndTrustedMarkup) {
  Attrs shared{{"data-a", "1"}, {"data-b", "<2>"}};
  TrustedHtml inner = render([](Html& h) { h.el("span", {}, "in"); });
  Html h;
  h.el("button", {{"type", "button"}, shared, {"class", "btn"}, when(true, flag("disabled")), when(false, flag("hidden"))},
       [&] { h.raw(inner); });
  EXPECT_EQ(h.str(),
            "<button type=\"button\" data-a=\"1\" data-b=\"&lt;2&gt;\" class=\"btn\" disabled><span>in</span></button>");
  TrustedHtml all = h.take();
  EXPECT_TRUE(h.str().empty());
  EXPECT_EQ(all.str().substr(0, 7), "<button");
}

TEST(Html, RejectsNamesThatAreNotPlain) {
  Html h;
  EXPECT_THROW(h.open("di v"), std::invalid_argument);
  EXPECT_THROW(h.open("div", {{"onclick=\"x\" a", "1"}}), std::invalid_argument);
  EXPECT_THROW(h.open("div", {{"", "1"}}), std::invalid_argument);
  EXPECT_NO_THROW(h.open("div", {{"data-on-click__stop__prevent", "1"}, {"aria-label", "x"}}));
}

}  // namespace
}  // namespace movantra::web
