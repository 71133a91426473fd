/*
 * Checks the mail text built for sending, piece by piece and then as whole messages. Encoders are
 * tested in two ways: against exact strings for short inputs, and by decoding long output with the
 * small decoders below and comparing it with the input. Whole messages from RenderMIME are taken
 * apart with crlfLines, header and boundaries, which look at line ends, the top header block and
 * the multipart structure. The remaining tests cover how sender and recipient values are parsed,
 * converted for headers and judged.
 */
#include "email/mime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "core/base64.hpp"
#include "email/address.hpp"

namespace movantra::email {
namespace {

// Lines of a CR LF text (the text must end with CR LF).
std::vector<std::string> crlfLines(const std::string& s) {
  // A final CR LF adds no extra entry: "a\r\nb\r\n" gives two lines, "\r\n" gives one empty line,
  // and an empty text gives none.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    auto e = s.find("\r\n", at);
    if (e == std::string::npos) {
      // The marker makes an unfinished last line differ from the expected one instead of passing
      // as complete.
      out.push_back(s.substr(at) + "<no CR LF>");
      break;
    }
    out.push_back(s.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

// Decodes quoted-printable with CR LF line ends.
std::string decodeQP(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A soft line break vanishes from the output. It has to be tested before the hex case, since
    // std::stoi would throw on CR LF.
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size()) {
      // Turns two hex digits into one byte, so "=C3=BC" becomes the two bytes of ü.
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Decodes one header of "Q" encoded words separated by blanks.
std::string decodeQWords(const std::string& s) {
  std::string out;
  // Captures only the text inside each word. Blanks between words fall away, as they do for a mail
  // reader, and so would any unencoded text, so this suits only fully encoded values.
  std::regex word(R"(=\?utf-8\?q\?([^?]*)\?=)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), word); it != std::sregex_iterator(); ++it) {
    std::string w = (*it)[1];
    for (size_t i = 0; i < w.size(); ++i) {
      // In the Q encoding an underscore stands for a space; a real underscore arrives as =5F.
      if (w[i] == '_') out += ' ';
      else if (w[i] == '=') {
        out += char(std::stoi(w.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else out += w[i];
    }
  }
  return out;
}

// Returns the value of the first header with exactly this name, upper and lower case included.
// Continuation lines are not joined.
std::string header(const std::string& msg, const std::string& name) {
  for (const auto& l : crlfLines(msg)) {
    // The empty line ends the top headers, so those of the inner parts are never found.
    if (l.empty()) break;
    // The colon and blank are part of the match, so "List-Unsubscribe" does not find
    // "List-Unsubscribe-Post".
    if (l.rfind(name + ": ", 0) == 0) return l.substr(name.size() + 2);
  }
  // Keeps an absent header apart from one with an empty value.
  return "<missing>";
}

// An empty label, "prod" and "production" in whatever case leave the subject alone; other labels
// are put in front as written. "produktion" shows that a mere resemblance is not enough.
TEST(MIME, LabelsPrefixTheSubjectOutsideProduction) {
  struct Case {
    std::string label, want;
  } cases[] = {{"", "Hello"},         {"prod", "Hello"},       {"Prod", "Hello"},
               {"PROD", "Hello"},     {"PRODUCTION", "Hello"}, {"production", "Hello"},
               {"test", "[test] Hello"}, {"Staging", "[Staging] Hello"}, {"produktion", "[produktion] Hello"}};
  for (const auto& c : cases) EXPECT_EQ(prefixSubject(c.label, "Hello"), c.want) << c.label;
}

TEST(MIME, SubjectsStandOrBecomeQWordsSplitBetweenCharacters) {
  EXPECT_EQ(encodeHeaderText("Anstehende Auto-Termine"), "Anstehende Auto-Termine");
  // A tab does not force encoding.
  EXPECT_EQ(encodeHeaderText("a\tb"), "a\tb");
  EXPECT_EQ(encodeHeaderText("Fällig: MFK"), "=?utf-8?q?F=C3=A4llig:_MFK?=");
  // The characters =, ? and _ have a meaning inside an encoded word, so they are escaped
  // themselves once the ü forces encoding.
  EXPECT_EQ(encodeHeaderText("a=b?_ ü"), "=?utf-8?q?a=3Db=3F=5F_=C3=BC?=");

  // A long subject of two-byte characters: words of at most 75 characters,
  // none cut inside a character, together the subject again.
  std::string longSubject;
  // Each "Grüße " takes 16 encoded characters, 640 in all. A word of 75 has 12 for its frame and
  // 63 for text, so at least 11 words are needed.
  for (int i = 0; i < 40; ++i) longSubject += "Grüße ";
  auto enc = encodeHeaderText(longSubject);
  std::regex word(R"(=\?utf-8\?q\?[^?]*\?=)");
  size_t words = 0;
  for (auto it = std::sregex_iterator(enc.begin(), enc.end(), word); it != std::sregex_iterator(); ++it) {
    ++words;
    EXPECT_LE(it->length(), 75);
    std::string body = (*it)[0];
    // C3 is the first byte of both ü and ß, so a word ending in =C3 would have split one of them.
    EXPECT_EQ(body.find("=C3?="), std::string::npos) << "cut inside ü/ß: " << body;
  }
  EXPECT_GT(words, 3u);
  EXPECT_EQ(decodeQWords(enc), longSubject);
  // The words are separated without a line break, so the value stays on one header line.
  EXPECT_EQ(enc.find('\r'), std::string::npos);
}

TEST(MIME, Base64LinesOf76) {
  // 57 bytes make exactly 76 base64 characters, so 57 and 114 fill their lines and one byte more
  // opens a new line of 4.
  struct Case {
    size_t bytes;
    std::vector<size_t> lineLengths;  // then one empty line
  } cases[] = {{0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}}};
  for (const auto& c : cases) {
    std::string data(c.bytes, '\xfe');
    auto out = writeBase64(data);
    auto lines = crlfLines(out);
    // One more than the data lines, for the closing empty line. It must stop the test here because
    // the loop indexes lines.
    ASSERT_EQ(lines.size(), c.lineLengths.size() + 1) << c.bytes << ": " << out;
    std::string joined;
    for (size_t i = 0; i < c.lineLengths.size(); ++i) {
      EXPECT_EQ(lines[i].size(), c.lineLengths[i]) << c.bytes;
      joined += lines[i];
    }
    EXPECT_EQ(lines.back(), "") << c.bytes;
    EXPECT_EQ(base64Decode(joined), data) << c.bytes;
  }
  // Empty data still yields the closing empty line.
  EXPECT_EQ(writeBase64(""), "\r\n");
}

TEST(MIME, QuotedPrintableKeepsLinesShortAndBreaksAsCRLF) {
  // The second case has all three line ends, LF, CR LF and a lone CR, which each become CR LF.
  // Blanks and tabs right before a line end are written as =20 and =09, because mail transport may
  // strip them there. A final CR LF is added in each case.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Grüße = 1", "Gr=C3=BC=C3=9Fe =3D 1\r\n"},
      {"a \nb\t\r\nc\rd", "a=20\r\nb=09\r\nc\r\nd\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeQP(c.in), c.want) << c.in;

  std::string longText;
  // Gives a line of 1170 bytes, with two-byte characters that may fall near a break and a trailing
  // blank before the line feed.
  for (int i = 0; i < 30; ++i) longText += "Überfällig: Service beim Garagisten, ";
  longText += "\nzweite Zeile";
  auto out = writeQP(longText);
  for (const auto& l : crlfLines(out)) {
    // The limit of 76 includes the = of a soft line break.
    EXPECT_LE(l.size(), 76u) << l;
    EXPECT_EQ(l.find('\n'), std::string::npos);
  }
  auto decoded = decodeQP(out);
  // Soft breaks must leave no trace: what remains is the input with CR LF line ends and one more
  // at the end.
  EXPECT_EQ(decoded, std::regex_replace(longText, std::regex("\n"), "\r\n") + "\r\n");
}

TEST(MIME, EnvelopeSenderAndMessageIDDomainFromTheFromValue) {
  // A value that is not one single mailbox gives no address, yet the domain may still be found:
  // the list of two yields that of its last address, d.ch. Without a domain, or with only a blank
  // after the @, the fallback is used.
  struct Case {
    std::string from, address, domain;
  } cases[] = {
      {"Movantra <noreply@movantra.ch>", "noreply@movantra.ch", "movantra.ch"},
      {"noreply@movantra.ch", "noreply@movantra.ch", "movantra.ch"},
      {"\"Garage, Muster\" <info@garage.ch>", "info@garage.ch", "garage.ch"},
      {"Movantra", "", std::string(kFallbackMessageIDDomain)},
      {"Movantra Team", "", std::string(kFallbackMessageIDDomain)},
      {"a@b.ch, c@d.ch", "", "d.ch"},
      {"Movantra <noreply@ >", "", std::string(kFallbackMessageIDDomain)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseAddress(c.from), c.address) << c.from;
    EXPECT_EQ(messageIDDomain(c.from), c.domain) << c.from;
  }
}

TEST(MIME, DateInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied at once because setenv may invalidate the pointer. The null check also keeps an unset
  // TZ apart from an empty one.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Zurich", 1);
  // Makes the C library take up the changed zone.
  tzset();
  using namespace std::chrono;
  // Winter time: 14:15 UTC is 15:15 in Zurich.
  EXPECT_EQ(formatDate(sys_days{2026y / January / 5} + 14h + 15min), "Mon, 05 Jan 2026 15:15:00 +0100");
  // Summer time adds two hours, so 22:00:05 UTC on 1 July passes midnight; day, date and weekday
  // must all move on together.
  EXPECT_EQ(formatDate(sys_days{2026y / July / 1} + 22h + 5s), "Thu, 02 Jul 2026 00:00:05 +0200");
  // Puts the zone back for later tests in the same process, removing the variable if it was not
  // set before.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

std::set<std::string> boundaries(const std::string& msg) {
  // A set, so a boundary named twice counts once and the size gives the number of different ones.
  std::set<std::string> out;
  std::regex b(R"(boundary="([^"]+)\")");
  for (auto it = std::sregex_iterator(msg.begin(), msg.end(), b); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(MIME, ThreeBodyShapes) {
  auto now = std::chrono::system_clock::now();
  // 58 bytes need a second base64 line, so the image part is more than one line long.
  InlineImage logo{"logo", "image/png", std::string(58, 'x')};

  // Plain text: inline images are ignored without HTML.
  auto a = RenderMIME("Movantra <noreply@movantra.ch>", now,
                      Message{.To = "max@example.ch", .Subject = "Hallo", .Text = "Text", .Inlines = {logo}});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(header(*a, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a->find("multipart"), std::string::npos);
  EXPECT_EQ(a->find("Content-ID"), std::string::npos);
  // The body is the text alone, with the missing line end added.
  EXPECT_TRUE(a->ends_with("\r\n\r\nText\r\n"));

  // HTML without images: one boundary, text before HTML.
  auto b = RenderMIME("noreply@movantra.ch", now, Message{.To = "max@example.ch", .Subject = "S", .HTML = "<p>H</p>",
                                                          .Text = "T"});
  ASSERT_TRUE(b.has_value());
  auto bb = boundaries(*b);
  ASSERT_EQ(bb.size(), 1u);
  const std::string alt = *bb.begin();
  EXPECT_TRUE(std::regex_match(alt, std::regex("movantra-[0-9a-f]{32}")));
  EXPECT_EQ(header(*b, "Content-Type"), "multipart/alternative; boundary=\"" + alt + "\"");
  auto plainAt = b->find("text/plain"), htmlAt = b->find("text/html");
  // Readers show the last alternative they can handle, so HTML has to follow the plain text.
  EXPECT_LT(plainAt, htmlAt);
  EXPECT_TRUE(b->ends_with("--" + alt + "--\r\n"));

  // HTML with an image: related (written first) around alternative.
  auto c = RenderMIME("noreply@movantra.ch", now,
                      Message{.To = "max@example.ch", .Subject = "S", .HTML = "<img src=\"cid:logo\">", .Text = "T",
                              .Inlines = {logo}});
  ASSERT_TRUE(c.has_value());
  std::smatch m;
  // The multiline flag lets ^ match at the start of a line inside the message, so the type must
  // stand in a header line of its own.
  ASSERT_TRUE(std::regex_search(*c, m, std::regex(R"re(^Content-Type: multipart/related; boundary="([^"]+)")re",
                                                  std::regex::multiline)));
  // Copied out before m is used for the second search.
  std::string related = m[1];
  ASSERT_TRUE(std::regex_search(*c, m, std::regex(R"re(multipart/alternative; boundary="([^"]+)")re")));
  std::string inner = m[1];
  EXPECT_NE(related, inner);
  EXPECT_LT(c->find("--" + related + "\r\n"), c->find("--" + inner + "\r\n"));
  // The alternative part closes before the image starts, which puts the image in the related part
  // beside the HTML, not among the alternatives.
  EXPECT_LT(c->find("--" + inner + "--"), c->find("Content-ID: <logo>"));
  EXPECT_NE(c->find("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <logo>\r\n"
                    "Content-Disposition: inline\r\n\r\n"),
            std::string::npos);
  // The base64 body ends with an empty line, which comes before the closing delimiter.
  EXPECT_TRUE(c->ends_with("\r\n\r\n--" + related + "--\r\n"));
}

TEST(MIME, HeadersInOrderAndNoLineBreakFromOutside) {
  Message msg{.To = "max@example.ch\r\nBcc: all@example.ch",
              .Subject = "Hi\nBcc: x@example.ch",
              .Text = "T",
              .ReplyTo = "reply@example.ch\r\nX-Evil: 1",
              .ListUnsubscribe = "<https://movantra.ch/u>\nX-Evil: 2",
              .ListUnsubscribePost = true};
  auto out = RenderMIME("Movantra <noreply@movantra.ch>\r\nX-Evil: 3", std::chrono::system_clock::now(), msg);
  ASSERT_TRUE(out.has_value());
  auto lines = crlfLines(*out);
  std::vector<std::string> names;
  for (const auto& l : lines) {
    if (l.empty()) break;
    names.push_back(l.substr(0, l.find(':')));
  }
  // The exact list proves that no Bcc or X-Evil line of its own came out of the values above.
  EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "Reply-To",
                                             "List-Unsubscribe", "List-Unsubscribe-Post", "MIME-Version",
                                             "Content-Type", "Content-Transfer-Encoding"}));
  // CR and LF are removed and the rest stays, joined onto the same line.
  EXPECT_EQ(header(*out, "To"), "max@example.chBcc: all@example.ch");
  EXPECT_EQ(header(*out, "List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
  // The domain runs on past the address, so the added text ends up inside the identifier, still on
  // one line.
  EXPECT_TRUE(std::regex_match(header(*out, "Message-ID"), std::regex(R"(<[0-9a-f]{32}@movantra\.ch>X-Evil: 3>)")))
      << header(*out, "Message-ID");

  // Without the one-click flag, and without optional values, no such lines.
  auto bare = RenderMIME("noreply@movantra.ch", std::chrono::system_clock::now(),
                         Message{.To = "a@b.ch", .Subject = "S", .Text = "T", .ListUnsubscribe = "<u>"});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(header(*bare, "Reply-To"), "<missing>");
  EXPECT_EQ(header(*bare, "List-Unsubscribe"), "<u>");
  EXPECT_EQ(header(*bare, "List-Unsubscribe-Post"), "<missing>");
}

TEST(MIME, AddressHeadersUseEncodedNamesAndALabels) {
  // Domains outside ASCII become A-labels and names become encoded words, where the quotes go and
  // the comma is written as =2C. A quoted ASCII name stays as it is. A local part such as jürg has
  // no ASCII form and is left unchanged.
  struct Case {
    std::string value, header;
  } cases[] = {
      {"Movantra <noreply@example.ch>", "Movantra <noreply@example.ch>"},
      {"Garage Müller <post@exämple.ch>", "=?utf-8?q?Garage_M=C3=BCller?= <post@xn--exmple-cua.ch>"},
      {"\"Müller, Hans\" <h@example.ch>", "=?utf-8?q?M=C3=BCller=2C_Hans?= <h@example.ch>"},
      {"\"Meier, Hans\" <h@example.ch>", "\"Meier, Hans\" <h@example.ch>"},
      {"hans.muster@exämple.ch", "hans.muster@xn--exmple-cua.ch"},
      {"jürg@example.ch", "jürg@example.ch"},
  };
  for (const auto& c : cases) EXPECT_EQ(headerAddress(c.value), c.header) << c.value;
  EXPECT_EQ(messageIDDomain("Garage Müller <post@exämple.ch>"), "xn--exmple-cua.ch");

  auto out = RenderMIME("Garage Müller <post@exämple.ch>", std::chrono::system_clock::now(),
                        Message{.To = "hans.muster@exämple.ch",
                                .Subject = "Grüezi",
                                .Text = "T",
                                .ReplyTo = "Käufer <k@exämple.ch>",
                                .AutoSubmitted = true});
  ASSERT_TRUE(out.has_value());
  std::string head = out->substr(0, out->find("\r\n\r\n"));
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass.
  for (unsigned char c : head) ASSERT_LT(c, 0x80) << head;
  EXPECT_EQ(header(*out, "Reply-To"), "=?utf-8?q?K=C3=A4ufer?= <k@xn--exmple-cua.ch>");
  EXPECT_EQ(header(*out, "Auto-Submitted"), "auto-generated");
  EXPECT_TRUE(header(*out, "Message-ID").ends_with("@xn--exmple-cua.ch>")) << header(*out, "Message-ID");
}

TEST(MIME, TypedAddressesTheMailerCanUse) {
  // Blanks around the address are accepted and a name only when withName is set, but a list is
  // refused even then. An umlaut is fine in the domain but a fault of its own in the local part,
  // also when a name precedes it. The last case has a slash-like character that a domain may not
  // contain.
  struct Case {
    std::string value;
    bool withName;
    AddressFault want;
  } cases[] = {
      {"hans@example.ch", false, AddressFault::None},
      {" hans@exämple.ch ", false, AddressFault::None},
      {"079 123 45 67", false, AddressFault::NotAnAddress},
      {"hans", false, AddressFault::NotAnAddress},
      {"Hans <hans@example.ch>", false, AddressFault::NotAnAddress},
      {"Hans <hans@example.ch>", true, AddressFault::None},
      {"a@b.ch, c@d.ch", true, AddressFault::NotAnAddress},
      {"hans.müller@example.ch", false, AddressFault::NonASCIILocal},
      {"Garage <jürg@example.ch>", true, AddressFault::NonASCIILocal},
      {"hans@ex\u2044ample.ch", false, AddressFault::Domain},
  };
  for (const auto& c : cases) EXPECT_EQ(checkAddress(c.value, c.withName), c.want) << c.value;
}

}  // namespace
}  // namespace movantra::email
