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
  Email e;
  e.Lang = std::string(lang);
  e.Tagline = loc.T("email.footer.tagline");
  e.FooterReason = loc.T("email.footer.reason_account");
  e.FooterAutomated = loc.T("email.footer.automated");
  e.LogoCID = std::string(kLogoCID);
  return e;
}

// Preheader, heading and the body paragraph of the group "email.<group>".
Email groupEmail(const i18n::Localizer& loc, std::string_view lang, const std::string& group) {
  Email e = baseEmail(loc, lang);
  e.Preheader = loc.T("email." + group + ".preheader");
  e.Heading = loc.T("email." + group + ".heading");
  e.Intro = {loc.T("email." + group + ".body")};
  return e;
}

Message composeLink(const std::string& to, std::string_view lang, const std::string& group, const std::string& link,
                    bool expiryOutro) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, group);
  e.Button = primaryButton(loc.T("email." + group + ".cta"), link);
  if (expiryOutro) e.Outro = {loc.T("email." + group + ".expiry"), loc.T("email." + group + ".ignore")};
  return finalize(to, loc.T("email." + group + ".subject"), e);
}

}  // namespace

Button primaryButton(std::string label, std::string url) {
  return Button{.Label = std::move(label), .URL = std::move(url), .Fill = "#1f4d3a", .MSOStroke = "#163a2b"};
}

Panel warnPanel(std::string text) { return Panel{.Text = std::move(text), .BG = "#f8efdb", .Border = "#e6cd95"}; }

InlineImage logoInline() {
  // Rendered from the app icon at build time.
  static const std::string data(embed::Find("email/logo.png").value_or(std::string_view()));
  return InlineImage{.CID = std::string(kLogoCID), .ContentType = "image/png", .Data = data};
}

Message finalize(const std::string& to, const std::string& subject, const Email& e) {
  std::string text = renderText(e);
  std::string html;
  try {
    html = renderLayout(e);
  } catch (const std::exception& ex) {
    log::Error("compose: render html, sending text-only", {{"error", std::string(ex.what())}, {"subject", subject}});
    return Message{.To = to, .Subject = subject, .Text = std::move(text)};
  }
  return Message{.To = to, .Subject = subject, .HTML = std::move(html), .Text = std::move(text),
                 .Inlines = {logoInline()}};
}

Message Verify(const std::string& to, std::string_view lang, const std::string& link) {
  return composeLink(to, lang, "verify", link, true);
}

Message PasswordReset(const std::string& to, std::string_view lang, const std::string& link) {
  return composeLink(to, lang, "reset", link, true);
}

Message Welcome(const std::string& to, std::string_view lang, const std::string& appURL) {
  return composeLink(to, lang, "welcome", appURL, false);
}

Message PasswordChanged(const std::string& to, std::string_view lang, const std::string& link) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, "pwchanged");
  e.Panel = warnPanel(loc.T("email.pwchanged.warn"));
  e.Button = primaryButton(loc.T("email.pwchanged.cta"), link);
  return finalize(to, loc.T("email.pwchanged.subject"), e);
}

Message ReminderDigest(const std::string& to, std::string_view lang, const std::vector<DigestItem>& items,
                       const std::string& baseURL, bool account) {
  auto loc = i18n::NewLocalizer(lang);
  Email e = groupEmail(loc, lang, "digest");
  if (!account) e.FooterReason = loc.T("email.footer.reason_local");
  e.Items = items;
  e.OverdueLabel = loc.T("email.digest.overdue");
  e.Button = primaryButton(loc.T("email.digest.cta"), baseURL + "/termine");
  Message m = finalize(to, loc.T("email.digest.subject"), e);
  m.ListUnsubscribe = "<" + baseURL + (account ? "/account/security" : "/settings?tab=notifications") + ">";
  return m;
}

Message NurtureNoCarYet(const std::string& to, std::string_view lang, const std::string& appURL) {
  Message m = composeLink(to, lang, "nurture_nocar", appURL, false);
  m.ListUnsubscribe = "<" + appURL + "/account/security>";
  return m;
}

Message NurtureNoEntryYet(const std::string& to, std::string_view lang, const std::string& car,
                          const std::string& appURL) {
  auto loc = i18n::NewLocalizer(lang);
  const i18n::Data data{{"Car", car}};
  Email e = groupEmail(loc, lang, "nurture_noentry");
  e.Intro = {loc.Tf("email.nurture_noentry.body", data)};
  e.Button = primaryButton(loc.T("email.nurture_noentry.cta"), appURL);
  Message m = finalize(to, loc.Tf("email.nurture_noentry.subject", data), e);
  m.ListUnsubscribe = "<" + appURL + "/account/security>";
  return m;
}

// ---- previews

std::vector<Sample> Samples(std::string_view lang) {
  const std::string to = "preview@example.com";
  const std::string base = "https://movantra.example.com";
  const std::vector<DigestItem> items = {
      {.Car = "VW Golf", .Item = "MFK", .Detail = "fällig am 15.03.2027 · in 21 Tagen"},
      {.Car = "VW Golf", .Item = "Ölwechsel", .Detail = "geschätzt: in 1'200 km oder 34 Tagen"},
      {.Car = "Audi Q4 e-tron", .Item = "Versicherung – Zahlung", .Detail = "fällig am 01.02.2027 · vor 12 Tagen",
       .Overdue = true},
  };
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

std::string BrowserHTML(const Message& m) {
  std::string html = m.HTML;
  if (html.empty()) return html;
  for (const auto& img : m.Inlines) {
    const std::string ref = "cid:" + img.CID;
    const std::string data = "data:" + img.ContentType + ";base64," + base64Encode(img.Data);
    for (size_t at = html.find(ref); at != std::string::npos; at = html.find(ref, at + data.size()))
      html.replace(at, ref.size(), data);
  }
  return html;
}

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
