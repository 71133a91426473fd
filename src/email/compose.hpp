#pragma once
// The transactional e-mails: one model (Email) that the branded HTML layout
// and its plain-text twin both read, and the composers that fill it for each
// kind of mail and turn it into a Message with the inline logo. Composers
// only build; sending is the caller's business.
//
//   auto m = email::ReminderDigest("owner@example.ch", "de", items, "http://localhost:8080", false);
//   mailer->Send(m);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "email/message.hpp"

namespace movantra::email {

struct Panel {
  std::string Text;
  std::string BG;      // background colour, "#rrggbb"
  std::string Border;  // border colour
};

// One line of the reminder digest.
struct DigestItem {
  std::string Car;     // the vehicle's display name
  std::string Item;    // what is due
  std::string Detail;  // when it is due, as a ready sentence
  bool Overdue = false;
};

struct Button {
  std::string Label;
  std::string URL;
  std::string Fill;       // background colour
  std::string MSOStroke;  // outline colour of the Outlook rendering
};

struct Email {
  std::string Lang;
  std::string Preheader;  // the preview line beside the subject; hidden in the body
  std::string Heading;
  std::vector<std::string> Intro;
  std::optional<email::Panel> Panel;
  std::vector<DigestItem> Items;
  std::optional<email::Button> Button;
  std::vector<std::string> Outro;
  std::string OverdueLabel;
  std::string Tagline;
  std::string FooterReason;     // optional
  std::string FooterAutomated;  // optional
  std::string LogoCID;
  std::string UnsubscribeURL;  // optional footer link
  std::string UnsubscribeLabel;
};

inline constexpr std::string_view kLogoCID = "logo@movantra";

Button primaryButton(std::string label, std::string url);
Panel warnPanel(std::string text);
// The logo as an inline image (a 128 x 128 PNG, shown at 36 x 36).
InlineImage logoInline();

// The HTML document of the model; every value is escaped.
std::string renderLayout(const Email& e);
// The plain-text twin, LF line ends.
std::string renderText(const Email& e);
// The message of to and subject with both renderings and the logo; when the
// layout fails, a text-only message (logged).
Message finalize(const std::string& to, const std::string& subject, const Email& e);

Message Verify(const std::string& to, std::string_view lang, const std::string& link);
Message PasswordReset(const std::string& to, std::string_view lang, const std::string& link);
Message Welcome(const std::string& to, std::string_view lang, const std::string& appURL);
Message PasswordChanged(const std::string& to, std::string_view lang, const std::string& link);
// account: the recipient has an account (else a local installation, whose
// footer and List-Unsubscribe point at the notification settings).
Message ReminderDigest(const std::string& to, std::string_view lang, const std::vector<DigestItem>& items,
                       const std::string& baseURL, bool account);
Message NurtureNoCarYet(const std::string& to, std::string_view lang, const std::string& appURL);
Message NurtureNoEntryYet(const std::string& to, std::string_view lang, const std::string& car,
                          const std::string& appURL);

// ---- previews: every e-mail with fixed sample data, as a browser shows it

struct Sample {
  std::string Key;
  Message message;
};

// The seven sample e-mails of a locale, in catalogue order.
std::vector<Sample> Samples(std::string_view lang);
// The message's HTML with each inline image turned into a data: URL; empty
// for a message without HTML.
std::string BrowserHTML(const Message& m);
// "&", "<" and ">" as entities, nothing else.
std::string htmlEscape(std::string_view s);

}  // namespace movantra::email
