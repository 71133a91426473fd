/*
 * Composes the account, reminder and nurture mails as localized Messages ready for the mailer.
 * Each composer takes a localizer for the language, fills an Email from a set of translation keys,
 * adds its button and extras, and hands it to finalize, which renders text and HTML. Everything
 * shown in the mail must be in the Email before finalize; headers such as ListUnsubscribe are set
 * on the Message afterwards. Samples runs the same composers with fixed data, and BrowserHTML
 * makes the result viewable outside a mail client.
 */
#include "email/compose.hpp"

#include <exception>

#include "core/base64.hpp"
#include "embed/embed.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra::email {
namespace {

// The common start of every e-mail of a locale.
Email baseEmail(const i18n::Localizer& loc, std::string_view lang) {
  // The footer reason assumes a recipient with an account; ReminderDigest replaces it for the
  // others.
  Email e;
  e.Lang = std::string(lang);
  e.Tagline = loc.T("email.footer.tagline");
  e.FooterReason = loc.T("email.footer.reason_account");
  e.FooterAutomated = loc.T("email.footer.automated");
  e.LogoCID = std::string(kLogoCID);
  return e;
}

// The keys of one kind of e-mail.
struct GroupKeys {
  // The views point at string literals, so the constants below stay valid for the whole run.
  std::string_view subject, preheader, heading, body, cta;
};

// Preheader, heading and the body paragraph of the group.
Email groupEmail(const i18n::Localizer& loc, std::string_view lang, const GroupKeys& k) {
  // Subject and button label are left to the caller, since the subject belongs to the Message and
  // the button needs a link.
  Email e = baseEmail(loc, lang);
  e.Preheader = loc.T(k.preheader);
  e.Heading = loc.T(k.heading);
  e.Intro = {loc.T(k.body)};
  return e;
}

Message composeLink(const std::string& to, std::string_view lang, const GroupKeys& k, const std::string& link,
                    std::vector<std::string_view> outro = {}) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, k);
  e.Button = primaryButton(loc.T(k.cta), link);
  // Outro paragraphs keep the order of the keys given.
  for (auto key : outro) e.Outro.push_back(loc.T(key));
  return finalize(to, loc.T(k.subject), e);
}

constexpr GroupKeys kVerify{"email.verify.subject", "email.verify.preheader", "email.verify.heading",
                            "email.verify.body", "email.verify.cta"};
constexpr GroupKeys kReset{"email.reset.subject", "email.reset.preheader", "email.reset.heading", "email.reset.body",
                           "email.reset.cta"};
constexpr GroupKeys kWelcome{"email.welcome.subject", "email.welcome.preheader", "email.welcome.heading",
                             "email.welcome.body", "email.welcome.cta"};
constexpr GroupKeys kPWChanged{"email.pwchanged.subject", "email.pwchanged.preheader", "email.pwchanged.heading",
                               "email.pwchanged.body", "email.pwchanged.cta"};
constexpr GroupKeys kDigest{"email.digest.subject", "email.digest.preheader", "email.digest.heading",
                            "email.digest.body", "email.digest.cta"};
constexpr GroupKeys kNoCar{"email.nurture_nocar.subject", "email.nurture_nocar.preheader",
                           "email.nurture_nocar.heading", "email.nurture_nocar.body", "email.nurture_nocar.cta"};
constexpr GroupKeys kNoEntry{"email.nurture_noentry.subject", "email.nurture_noentry.preheader",
                             "email.nurture_noentry.heading", "email.nurture_noentry.body",
                             "email.nurture_noentry.cta"};

}  // namespace

Button primaryButton(std::string label, std::string url) {
  return Button{.Label = std::move(label), .URL = std::move(url), .Fill = "#1f4d3a", .MSOStroke = "#163a2b"};
}

Panel warnPanel(std::string text) { return Panel{.Text = std::move(text), .BG = "#f8efdb", .Border = "#e6cd95"}; }

// The bytes are looked up once and kept for the life of the process. A missing file gives an image
// with empty data, not an error. The CID is the one baseEmail puts into LogoCID, and the two have
// to agree for the layout to refer to this image.
InlineImage logoInline() {
  // Rendered from the app icon at build time.
  static const std::string data(embed::Find("email/logo.png").value_or(std::string_view()));
  return InlineImage{.CID = std::string(kLogoCID), .ContentType = "image/png", .Data = data};
}

Message finalize(const std::string& to, const std::string& subject, const Email& e) {
  // Rendered outside the try: the text part is what remains when the HTML fails, so an exception
  // from renderText goes to the caller.
  std::string text = renderText(e);
  std::string html;
  try {
    html = renderLayout(e);
  } catch (const std::exception& ex) {
    log::Error("compose: render html, sending text-only", {{"error", std::string(ex.what())}, {"subject", subject}});
    // The logo is left out here because without HTML nothing refers to it.
    return Message{.To = to, .Subject = subject, .Text = std::move(text)};
  }
  return Message{.To = to, .Subject = subject, .HTML = std::move(html), .Text = std::move(text),
                 .Inlines = {logoInline()}};
}

// The link is used as the button target exactly as given, so it must already be complete, token
// included.
Message Verify(const std::string& to, std::string_view lang, const std::string& link) {
  return composeLink(to, lang, kVerify, link, {"email.verify.expiry", "email.verify.ignore"});
}

Message PasswordReset(const std::string& to, std::string_view lang, const std::string& link) {
  return composeLink(to, lang, kReset, link, {"email.reset.expiry", "email.reset.ignore"});
}

Message Welcome(const std::string& to, std::string_view lang, const std::string& appURL) {
  return composeLink(to, lang, kWelcome, appURL);
}

// Built step by step because composeLink renders at once and leaves no place to add the warning
// panel.
Message PasswordChanged(const std::string& to, std::string_view lang, const std::string& link) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, kPWChanged);
  e.Panel = warnPanel(loc.T("email.pwchanged.warn"));
  e.Button = primaryButton(loc.T(kPWChanged.cta), link);
  return finalize(to, loc.T(kPWChanged.subject), e);
}

// The account flag decides both the footer reason and where the unsubscribe header leads: the
// account's security page, or the notification tab of the settings. An empty item list is not
// refused, so callers decide whether a digest is worth sending.
Message ReminderDigest(const std::string& to, std::string_view lang, const std::vector<DigestItem>& items,
                       const std::string& baseURL, bool account) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, kDigest);
  if (!account) e.FooterReason = loc.T("email.footer.reason_local");
  e.Items = items;
  e.OverdueLabel = loc.T("email.digest.overdue");
  // Paths are appended directly, so baseURL must not end in a slash, or the link gets two.
  e.Button = primaryButton(loc.T(kDigest.cta), baseURL + "/termine");
  Message m = finalize(to, loc.T(kDigest.subject), e);
  m.ListUnsubscribe = "<" + baseURL + (account ? "/account/security" : "/settings?tab=notifications") + ">";
  // Marks the mail as sent by a program; it is a field of the Message, so setting it after
  // rendering loses nothing.
  m.AutoSubmitted = true;
  return m;
}

// The unsubscribe header points at the account's security page, as in the digest for accounts.
// appURL serves as the button target and as the base of that path, so here too it must not end in
// a slash.
Message NurtureNoCarYet(const std::string& to, std::string_view lang, const std::string& appURL) {
  Message m = composeLink(to, lang, kNoCar, appURL);
  m.ListUnsubscribe = "<" + appURL + "/account/security>";
  return m;
}

Message NurtureNoEntryYet(const std::string& to, std::string_view lang, const std::string& car,
                          const std::string& appURL) {
  auto loc = i18n::NewLocalizer(lang);
  const i18n::Data data{{"Car", car}};
  Email e = groupEmail(loc, lang, kNoEntry);
  // groupEmail has filled Intro without the car, so the paragraph is replaced by one with "Car"
  // put in. The subject takes the same data, which is why composeLink doesn't fit here.
  e.Intro = {loc.Tf(kNoEntry.body, data)};
  e.Button = primaryButton(loc.T(kNoEntry.cta), appURL);
  Message m = finalize(to, loc.Tf(kNoEntry.subject, data), e);
  m.ListUnsubscribe = "<" + appURL + "/account/security>";
  return m;
}

// ---- previews

std::vector<Sample> Samples(std::string_view lang) {
  const std::string to = "preview@example.com";
  const std::string base = "https://movantra.example.com";
  // The detail texts are fixed German strings and stay so whichever language is asked for; only
  // the texts around them follow lang. One item is overdue so that both states appear in the
  // preview.
  const std::vector<DigestItem> items = {
      {.Car = "VW Golf", .Item = "MFK", .Detail = "fällig am 15.03.2027 · in 21 Tagen"},
      {.Car = "VW Golf", .Item = "Ölwechsel", .Detail = "geschätzt: in 1'200 km oder 34 Tagen"},
      {.Car = "Audi Q4 e-tron", .Item = "Versicherung – Zahlung", .Detail = "fällig am 01.02.2027 · vor 12 Tagen",
       .Overdue = true},
  };
  // Each sample is paired with a short name and goes through the real composer, so a preview shows
  // the same layout and texts as a sent mail.
  return {
      {"verify", Verify(to, lang, base + "/auth/verify-email?token=SAMPLE-TOKEN-7e5f4a9b")},
      {"welcome", Welcome(to, lang, base)},
      {"reset", PasswordReset(to, lang, base + "/auth/reset-password?token=SAMPLE-TOKEN-3b6a1e8d")},
      {"pwchanged", PasswordChanged(to, lang, base + "/account/security")},
      {"digest", ReminderDigest(to, lang, items, base, true)},
      {"nurture_nocar", NurtureNoCarYet(to, lang, base)},
      {"nurture_noentry", NurtureNoEntryYet(to, lang, "VW Golf", base)},
  };
}

// Replaces each "cid:" reference with a data URL, because a browser can't resolve references to
// mail parts. A text-only message gives an empty string.
std::string BrowserHTML(const Message& m) {
  std::string html = m.HTML;
  if (html.empty()) return html;
  for (const auto& img : m.Inlines) {
    const std::string ref = "cid:" + img.CID;
    const std::string data = "data:" + img.ContentType + ";base64," + base64Encode(img.Data);
    // The search goes on behind the inserted data, so the long base64 text is not scanned again
    // and the loop moves forward with each replacement.
    for (size_t at = html.find(ref); at != std::string::npos; at = html.find(ref, at + data.size()))
      html.replace(at, ref.size(), data);
  }
  return html;
}

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again, while
// an entity already in the input is: "&lt;" becomes "&amp;lt;". Quotes pass unchanged, so the
// result is meant for text between tags, not for attribute values.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace movantra::email
