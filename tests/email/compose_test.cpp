#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "email/compose.hpp"
#include "i18n/i18n.hpp"

namespace movantra::email {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

size_t count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

const std::vector<DigestItem> kItems = {
    {.Car = "Golf <GTI> & Co", .Item = "MFK", .Detail = "fällig am 15.03.2027 · in 21 Tagen"},
    {.Car = "Audi Q4", .Item = "Versicherung", .Detail = "fällig am 01.02.2027 · vor 12 Tagen", .Overdue = true},
};

TEST(Compose, DigestMarksTheOverdueItemInBothParts) {
  Message m = ReminderDigest("owner@example.ch", "de", kItems, "http://localhost:8080", false);
  EXPECT_EQ(m.Subject, "Anstehende Auto-Termine");
  EXPECT_EQ(m.To, "owner@example.ch");
  // One red border with its badge, one amber border and no second badge.
  EXPECT_EQ(count(m.HTML, "border-left:3px solid #b3261e"), 1u);
  EXPECT_EQ(count(m.HTML, "border-left:3px solid #b6792a"), 1u);
  EXPECT_EQ(count(m.HTML, ">Überfällig</span>"), 1u);
  auto amber = m.HTML.find("#b6792a"), red = m.HTML.find("border-left:3px solid #b3261e");
  EXPECT_LT(amber, red);
  EXPECT_TRUE(has(m.Text, "an:\n\n• Golf <GTI> & Co – MFK\n  fällig am 15.03.2027 · in 21 Tagen\n"
                          "• Audi Q4 – Versicherung (Überfällig)\n  fällig am 01.02.2027 · vor 12 Tagen\n\n"
                          "Alle Termine ansehen:"));
  // Markup characters are escaped in the HTML only.
  EXPECT_TRUE(has(m.HTML, "<strong>Golf &lt;GTI&gt; &amp; Co</strong>"));
  EXPECT_FALSE(has(m.HTML, "<GTI>"));
  EXPECT_TRUE(has(m.Text, "Alle Termine ansehen:\nhttp://localhost:8080/termine\n\n"));
  EXPECT_TRUE(has(m.HTML, "href=\"http://localhost:8080/termine\""));
  EXPECT_FALSE(m.ListUnsubscribePost);
  EXPECT_TRUE(m.ReplyTo.empty());
}

TEST(Compose, DigestFooterAndUnsubscribeFollowTheAccountFlag) {
  auto loc = i18n::NewLocalizer("de");
  struct Case {
    bool account;
    std::string reasonKey, unsubscribe;
  };
  for (const Case& c : {Case{false, "email.footer.reason_local", "<https://m.example.com/settings?tab=notifications>"},
                        Case{true, "email.footer.reason_account", "<https://m.example.com/account/security>"}}) {
    Message m = ReminderDigest("a@example.ch", "de", kItems, "https://m.example.com", c.account);
    SCOPED_TRACE(c.reasonKey);
    EXPECT_EQ(m.ListUnsubscribe, c.unsubscribe);
    EXPECT_TRUE(m.AutoSubmitted);
    EXPECT_TRUE(has(m.Text, "\n" + loc.T(c.reasonKey) + "\n"));
    EXPECT_TRUE(has(m.HTML, loc.T(c.reasonKey)));
  }
  EXPECT_TRUE(has(loc.T("email.footer.reason_local"), "Movantra-Installation"));
}

TEST(Compose, MessageCarriesTheLogoAsInlinePNG) {
  Message m = Welcome("a@example.ch", "en", "https://m.example.com");
  ASSERT_EQ(m.Inlines.size(), 1u);
  const InlineImage& logo = m.Inlines[0];
  EXPECT_EQ(logo.CID, "logo@movantra");
  EXPECT_EQ(logo.ContentType, "image/png");
  ASSERT_GT(logo.Data.size(), 24u);
  EXPECT_EQ(logo.Data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // IHDR: width and height, big-endian, right after the chunk header.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(logo.Data[at])) << 24) | (uint32_t(uint8_t(logo.Data[at + 1])) << 16) |
           (uint32_t(uint8_t(logo.Data[at + 2])) << 8) | uint32_t(uint8_t(logo.Data[at + 3]));
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_TRUE(has(m.HTML, "src=\"cid:logo@movantra\""));
  EXPECT_TRUE(has(m.HTML, "<html xmlns=\"http://www.w3.org/1999/xhtml\""));
  EXPECT_TRUE(has(m.HTML, "lang=\"en\""));
  EXPECT_TRUE(has(m.HTML, "<title>Your account is ready</title>"));
}

TEST(Compose, VerifyButtonInHtmlAndText) {
  const std::string link = "https://m.example.com/auth/verify-email?token=abc&x=1";
  Message m = Verify("a@example.ch", "de", link);
  EXPECT_EQ(m.Subject, "Bestätigen Sie Ihre E-Mail-Adresse");
  EXPECT_TRUE(has(m.Text, "E-Mail-Adresse bestätigen:\n" + link + "\n"));
  EXPECT_TRUE(has(m.HTML, ">E-Mail-Adresse bestätigen</a>"));
  EXPECT_TRUE(has(m.HTML, "href=\"https://m.example.com/auth/verify-email?token=abc&amp;x=1\""));
  // The Outlook button links to the same address and closes its comment.
  EXPECT_TRUE(has(m.HTML, "<v:roundrect"));
  EXPECT_TRUE(has(m.HTML, "arcsize=\"16%\" strokecolor=\"#163a2b\" fillcolor=\"#1f4d3a\""));
  EXPECT_EQ(count(m.HTML, "verify-email?token=abc&amp;x=1"), 2u);
  // Expiry and ignore lines come after the button.
  EXPECT_LT(m.Text.find(link), m.Text.find("Dieser Link ist 48 Stunden gültig."));
}

TEST(Compose, NurtureNoEntryNamesTheVehicle) {
  Message m = NurtureNoEntryYet("a@example.ch", "de", "VW Golf", "https://m.example.com");
  EXPECT_EQ(m.Subject, "VW Golf wartet auf den ersten Eintrag");
  EXPECT_TRUE(has(m.Text, "Ihr VW Golf ist angelegt"));
  EXPECT_EQ(m.ListUnsubscribe, "<https://m.example.com/account/security>");
  EXPECT_TRUE(PasswordChanged("a@example.ch", "de", "https://x.example").ListUnsubscribe.empty());
}

TEST(Compose, BareModelLeavesNoEmptySections) {
  Email e{.Lang = "de", .Preheader = "P", .Heading = "H", .Intro = {"one", "two"}, .Tagline = "T",
          .LogoCID = "logo@movantra"};
  EXPECT_EQ(renderText(e), "H\n\none\n\ntwo\n\n--\nMovantra\nT\n");
  std::string html = renderLayout(e);
  for (std::string_view absent : {"class=\"panel-n\"", "class=\"btn-a\"", "roundrect", "class=\"crit\"", "<a "})
    EXPECT_FALSE(has(html, absent)) << absent;
  e.Panel = warnPanel("careful");
  e.UnsubscribeURL = "https://x.example/u";
  e.UnsubscribeLabel = "Abmelden";
  EXPECT_EQ(renderText(e), "H\n\none\n\ntwo\n\ncareful\n\n--\nMovantra\nT\nAbmelden: https://x.example/u\n");
  html = renderLayout(e);
  EXPECT_TRUE(has(html, "background-color:#f8efdb;border:1px solid #e6cd95"));
  EXPECT_TRUE(has(html, ">Abmelden</a>"));
}

TEST(Compose, EveryMailOfEveryLanguageFindsItsTexts) {
  for (auto lang : i18n::kSupportedLocales) {
    auto samples = Samples(lang);
    ASSERT_EQ(samples.size(), 7u);
    for (const auto& s : samples) {
      SCOPED_TRACE(std::string(lang) + " " + s.Key);
      // A missing key would stand as itself ("email.<group>.<name>").
      for (const auto& part : {s.message.Text, s.message.Subject, s.message.HTML})
        EXPECT_FALSE(std::regex_search(part, std::regex(R"(email\.[a-z_]+\.[a-z_]+)"))) << part;
      EXPECT_FALSE(has(s.message.Text, "{{"));
      EXPECT_FALSE(s.message.HTML.empty());
    }
  }
  std::vector<std::string> keys;
  for (const auto& s : Samples("de")) keys.push_back(s.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"verify", "welcome", "reset", "pwchanged", "digest", "nurture_nocar",
                                            "nurture_noentry"}));
}

TEST(Compose, BrowserHTMLInlinesTheLogo) {
  auto samples = Samples("fr");
  const Message& digest = samples[4].message;
  std::string page = BrowserHTML(digest);
  EXPECT_FALSE(has(page, "cid:"));
  EXPECT_TRUE(has(page, "src=\"data:image/png;base64,iVBORw0KGgo"));
  EXPECT_TRUE(has(page, "Échéances à venir"));
  EXPECT_EQ(count(page, ">En retard</span>"), 1u);
  EXPECT_EQ(BrowserHTML(Message{.Text = "only text"}), "");
  EXPECT_EQ(htmlEscape("a & <b> \"c\" 'd'"), "a &amp; &lt;b&gt; \"c\" 'd'");
}

}  // namespace
}  // namespace movantra::email
