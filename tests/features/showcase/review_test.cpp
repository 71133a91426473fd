// The owner's review: Markdown to safe HTML, the address rule, the excerpt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "features/showcase/review.hpp"
#include "web/escape.hpp"

namespace movantra::features::showcase {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Attributes expected on every anchor that leaves for the web. Cases join this string directly
// behind the href, so the order and spacing of the attributes are pinned as well as their
// presence. Plain anchors are told apart by the absence of rel= or target=.
constexpr const char* kWebRel = "rel=\"nofollow ugc noopener noreferrer\" target=\"_blank\"";

// One input with the substrings its output must and must not hold. The absent list carries half of
// the proof: a refused link has to lose its anchor and its address, not merely keep its label.
struct MarkdownCase {
  const char* name;
  const char* markdown;
  std::vector<std::string> contains;
  std::vector<std::string> absent;
};

// A refused address drops the anchor and leaves the label as text. The href case shows the
// encoding: the space becomes %20, the quote %22 and the two UTF-8 bytes of ü become %C3%BC, while
// the valid escape %41 is kept and the stray percent sign in %zz turns into %25. Ampersands in an
// href are HTML-escaped on top of that.
TEST(ReviewHTML, RendersOnlySafeMarkup) {
  const MarkdownCase cases[] = {
      {"javascript link keeps its text", "[x](javascript:alert(1))", {"<p>x</p>"}, {"<a", "javascript"}},
      {"data link keeps its text", "[pic](data:text/html;base64,PHNjcmlwdD4=)", {"<p>pic</p>"}, {"<a", "data:"}},
      {"reference to a javascript address", "[x][r]\n\n[r]: javascript:alert(1)", {"<p>x</p>"}, {"<a", "javascript"}},
      {"ftp link keeps its text", "[files](ftp://host/x)", {"<p>files</p>"}, {"<a"}},
      {"https link opens apart without referrer",
       "[site](https://example.ch/a?b=1&c=2 \"Title\")",
       {std::string("<a href=\"https://example.ch/a?b=1&amp;c=2\" ") + kWebRel + ">site</a>"},
       {"Title"}},
      {"protocol-relative counts as web", "[h](//host.ch/p)", {std::string("<a href=\"//host.ch/p\" ") + kWebRel}, {}},
      {"digit before colon is a relative path", "[r](1x:y)", {"<a href=\"1x:y\">r</a>"}, {"target="}},
      {"relative path is a plain anchor", "[up](/g/anna)", {"<a href=\"/g/anna\">up</a>"}, {"rel="}},
      {"mailto is a plain anchor", "[mail](MAILTO:me@x.ch)", {"<a href=\"MAILTO:me@x.ch\">mail</a>"}, {"rel="}},
      {"e-mail autolink becomes mailto", "<a@b.c>", {"<a href=\"mailto:a@b.c\">a@b.c</a>"}, {"rel="}},
      {"web autolink", "<https://q.ch>", {std::string("<a href=\"https://q.ch\" ") + kWebRel + ">https://q.ch</a>"}, {}},
      {"autolink with another scheme is only its label", "<irc://chat/x>", {"irc://chat/x"}, {"<a"}},
      {"href is percent-encoded and escaped",
       "[q](<https://x.ch/a b\"ü%41%zz>)",
       {"href=\"https://x.ch/a%20b%22%C3%BC%41%25zz\""},
       {}},
      {"image becomes its alt text", "![Rear *view*](https://x.ch/i.png)", {"<p>Rear <em>view</em></p>"}, {"<img", "i.png"}},
      {"image inside a link", "[![alt](i.png)](/c/1)", {"<a href=\"/c/1\">alt</a>"}, {"<img"}},
      {"table renders, link in a cell too",
       "| a | b |\n|---|---|\n| [l](/p) | ![i](x.png) |",
       {"<table>", "<th>a</th>", "<td><a href=\"/p\">l</a></td>", "<td>i</td>"},
       {"<img"}},
      {"bare address stays text", "see https://example.ch now", {"<p>see https://example.ch now</p>"}, {"<a"}},
      {"script element is omitted",
       "<script>alert(1)</script>\n\ntext <b>bold</b>",
       {"<!-- raw HTML omitted -->", "text <!-- raw HTML omitted -->bold<!-- raw HTML omitted -->"},
       {"<script", "<b>"}},
      {"two lines of one paragraph", "line one\nline two", {"line one<br />\nline two"}, {}},
      {"no strikethrough", "~~gone~~", {"~~gone~~"}, {"<del"}},
      {"text is escaped", "a < b & \"c\"", {"a &lt; b &amp; &quot;c&quot;"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = renderReviewHTML(c.markdown);
    for (const auto& s : c.contains) EXPECT_THAT(html, HasSubstr(s));
    for (const auto& s : c.absent) EXPECT_THAT(html, Not(HasSubstr(s)));
  }
}

// Whitespace alone gives an empty string, not an empty paragraph. The threads then render one
// document with a heading, a link and a table at the same time, so state shared between calls
// would show up as differing output.
TEST(ReviewHTML, BlankIsEmptyAndConcurrentUseIsSafe) {
  EXPECT_EQ(renderReviewHTML(""), "");
  EXPECT_EQ(renderReviewHTML("  \n\t\n "), "");

  std::vector<std::thread> threads;
  // Sized before the threads start: each thread assigns to its own element, and the vector must
  // not grow and move them meanwhile.
  std::vector<std::string> out(8);
  for (size_t i = 0; i < out.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) out[i] = renderReviewHTML("# T\n\n[a](https://x.ch) | b\n---|---\n1 | 2\n");
    });
  for (auto& t : threads) t.join();
  // Equal results alone would also hold if all eight were empty, hence the check for the heading
  // after it.
  for (const auto& s : out) EXPECT_EQ(s, out[0]);
  EXPECT_THAT(out[0], HasSubstr("<h1>T</h1>"));
}

// A scheme is what precedes the first colon, compared without regard to case. In 1x:y and a b:c
// that part cannot be a scheme, so both count as relative paths, while :x with nothing before the
// colon is refused. Surrounding blanks are ignored.
TEST(ReviewHTML, ClassifiesAddresses) {
  struct Case {
    const char* address;
    bool allowed, web;
  } cases[] = {
      {"", false, false},          {"   ", false, false},         {"//host", true, true},
      {"  https://a.ch  ", true, true}, {"HTTP://A.CH", true, true}, {"mailto:x@y.z", true, false},
      {"MailTo:x@y.z", true, false},   {"/path", true, false},      {"page.html", true, false},
      {"1x:y", true, false},           {"a b:c", true, false},      {"#frag", true, false},
      {":x", false, false},            {"javascript:alert(1)", false, false}, {"JavaScript:x", false, false},
      {"data:text/html,x", false, false}, {"ftp://h", false, false}, {"tel:+41", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = classifyURL(c.address);
    EXPECT_EQ(got.allowed, c.allowed);
    EXPECT_EQ(got.web, c.web);
  }
}

// The ampersand of an entity already in the input is escaped like any other, so &amp; grows to
// &amp;amp;, but the entities written for the other characters are not escaped a second time.
TEST(ReviewHTML, EscapesInOnePass) { EXPECT_EQ(web::escapeHTML("&<>\"'x&amp;"), "&amp;&lt;&gt;&#34;&#39;x&amp;amp;"); }

TEST(ReviewExcerpt, CutsAtWordsAndWholeCharacters) {
  EXPECT_EQ(reviewExcerpt(""), "");
  EXPECT_EQ(reviewExcerpt("<p>Hello<br />\nworld</p>\n<ul><li>a &amp; b</li></ul>"), "Hello world a &amp; b");

  // 300 bytes of words: the cut falls on the last space before byte 160.
  std::string words;
  while (words.size() < 300) words += "wordy ";
  // The words fill exactly 300 bytes, with spaces at offsets 5, 11, 17 and so on. The last one
  // before 160 is at 155 and the next at 161, so the excerpt keeps 155 bytes.
  auto cut = reviewExcerpt("<p>" + words + "</p>");
  ASSERT_TRUE(cut.ends_with("\u2026"));
  // The ellipsis takes three bytes in UTF-8. The assertion before this line also keeps the
  // subtraction from wrapping around on a short result.
  std::string body = cut.substr(0, cut.size() - 3);
  EXPECT_LE(body.size(), 159u);
  EXPECT_EQ(body.size(), 155u);  // 26 words of "wordy" and 25 spaces
  EXPECT_FALSE(body.ends_with(" "));

  // Without a space to cut at, the full 160 bytes are kept.
  std::string letters(200, 'a');
  EXPECT_EQ(reviewExcerpt(letters), std::string(160, 'a') + "\u2026");

  // One long word of two-byte characters: byte 160 falls on a character
  // start here, byte 161 would not; either way the text stays valid UTF-8.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\u00e4";
  EXPECT_EQ(reviewExcerpt(umlauts), umlauts.substr(0, 160) + "\u2026");
  // The leading x moves the character starts to the odd offsets 1, 3 up to 159. Byte 160 is then
  // the second half of a character, so the cut steps back to 159.
  std::string shifted = "x" + umlauts;
  EXPECT_EQ(reviewExcerpt(shifted), shifted.substr(0, 159) + "\u2026");
}

}  // namespace
}  // namespace movantra::features::showcase
