/*
 * Builds the sign-in page as a complete HTML document. renderLoginRequired gathers texts from the
 * localizer and the profile, LoginRequired writes the page's main part into one Html buffer, and
 * Shell wraps the finished markup into a document in a second buffer. Shell writes that content
 * unescaped, so whoever builds it must have escaped it already. The functions share no state; what
 * they need travels in the two data structs.
 */
#include "auth/pages.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"

namespace movantra::auth {
namespace {

using web::flag;
using web::TrustedHtml;
using web::url;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A style attribute value made of declarations only: letters, digits,
// blanks and the punctuation of lengths, colours and functions such as
// calc(); no quotes, escapes, comments, at-rules or url()/expression().
bool plainStyle(std::string_view s) {
  // The list has no slash, so the permitted asterisk can't open a comment, and no backslash, so a
  // function name appears only in its literal spelling for the search below.
  bool chars = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" \t:;.,%#()-+*").find(c) != std::string_view::npos;
  });
  if (!chars) return false;
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  // Letters and parentheses are permitted for calc(), so background:URL(x) passes the character
  // test; it is refused here, on the lowered copy, because CSS function names ignore case.
  for (std::string_view bad : {"url(", "expression(", "image(", "image-set(", "element("})
    if (l.find(bad) != std::string::npos) return false;
  return true;
}

// Must itself pass plainStyle, or Shell leaves out the whole style attribute; a quote or a slash
// added here would do that.
constexpr std::string_view kLoginBodyStyle = "display:flex; align-items:center; justify-content:center; min-height:100vh;";

}  // namespace

void Shell(web::Html& h, const ShellData& d, const TrustedHtml& content) {
  h.raw(TrustedHtml("<!DOCTYPE html>"));
  h.open("html", {{"lang", d.Lang.empty() ? std::string("de") : d.Lang}});
  h.el("head", {}, [&] {
    // Stays first in the head: browsers look for the encoding in the first 1024 bytes, and the
    // title after it may hold non-ASCII text.
    h.voidEl("meta", {{"charset", "utf-8"}});
    h.voidEl("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
    h.voidEl("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
    h.el("title", {}, d.Title);
    h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.svg")}, {"type", "image/svg+xml"}});
    h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.ico")}, {"sizes", "any"}});
    for (std::string_view font : {"/static/fonts/playfair-display-latin-wght-normal.woff2",
                                  "/static/fonts/inter-latin-wght-normal.woff2"}) {
      // Fonts are fetched in anonymous CORS mode even from the same origin; without crossorigin
      // the preload would not match and the font would be fetched twice.
      h.voidEl("link", {{"rel", "preload"}, {"href", url(font)}, {"as", "font"}, {"type", "font/woff2"}, flag("crossorigin")});
    }
    h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/movantra.css")}});
    if (d.ChallengeCSS) h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/challenge.css")}});
    if (d.MainJS) {
      // Module scripts are deferred and run in document order, so the library is set up before
      // main.js and passkey.js run.
      h.el("script", {{"type", "module"}, {"src", url("/static/vendor/datastar-rocket.js")}});
      h.el("script", {{"type", "module"}, {"src", url("/static/main.js")}});
      h.el("script", {{"type", "module"}, {"src", url("/static/passkey.js")}});
    }
  });
  // ExportInit alone decides about both attributes: ExportSignals set without it is not written.
  bool exports = !d.ExportInit.empty();
  h.el("body",
       {web::when(!d.BodyClass.empty(), {"class", d.BodyClass}),
        web::when(!d.BodyStyle.empty() && plainStyle(d.BodyStyle), {"style", d.BodyStyle}),
        web::when(exports, {std::string(web::ds::kSignalsIfMissing), d.ExportSignals}),
        web::when(exports, {std::string(web::ds::kInit), d.ExportInit})},
       [&] { h.raw(content); });
  h.close("html");
}

void LoginRequired(web::Html& h, const LoginRequiredData& d) {
  h.open("main", {{"style", "width:100%; max-width:360px"}});
  h.el("div", {{"class", "form-section"}, {"style", "max-width:360px; width:100%"}}, [&] {
    h.el("h1", {{"class", "form-section-title"}}, d.Title);
    h.el("p", {{"class", "form-hint"}}, d.ProtectedText);
    if (!d.LoginError.empty()) h.el("p", {{"class", "login-error"}, {"role", "alert"}}, d.LoginError);
    h.el("form", {{"method", "post"}, {"action", url("/api/profiles/" + d.ProfileID + "/login")}}, [&] {
      h.el("div", {{"class", "form-field"}}, [&] {
        h.el("label", {{"class", "form-label"}, {"for", "login-password"}}, d.PasswordLabel);
        // SignInRoutes::Login reads the field by the name "password", and the label above points
        // to the id; change either in both places.
        h.voidEl("input", {{"type", "password"},
                           {"id", "login-password"},
                           {"name", "password"},
                           {"class", "form-input"},
                           flag("autofocus"),
                           flag("required")});
      });
      h.el("div", {{"class", "form-actions"}},
           [&] { h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}}, d.Title); });
    });
    // The button stands outside the form, so the required password field doesn't hold up a passkey
    // sign-in.
    if (d.HasPasskey) {
      h.el("div", {{"class", "form-actions"}, {"style", "margin-top:0.75rem;"}}, [&] {
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--secondary"},
              {web::ds::kOnClick, "window.__passkeyLogin(" + web::jsString(d.ProfileID) + ")"}},
             d.PasskeyLabel);
      });
    }
  });
  h.close("main");
  h.raw(d.WebAuthnI18n);
  h.raw(d.UIDialog);
}

void renderLoginRequired(http::ResponseWriter& w, const i18n::Localizer& loc, const Profile& profile, bool hasPasskey,
                         bool wrongPassword, std::string scriptNonce) {
  LoginRequiredData d;
  d.ProfileID = profile.ID;
  d.HasPasskey = hasPasskey;
  d.Lang = loc.locale();
  d.Title = loc.T("layout.profile_login_button");
  d.ProtectedText = loc.Tf("login_required.protected", {{"Name", profile.Name}});
  d.PasswordLabel = loc.T("login_required.password_label");
  d.PasskeyLabel = loc.T("layout.profile_passkey_login_title");
  if (wrongPassword) d.LoginError = loc.T("settings.security.login_error");
  // Both fragments are the localizer's own markup with every text escaped.
  d.WebAuthnI18n = TrustedHtml(loc.PasskeyI18nSpan());
  d.UIDialog = TrustedHtml(loc.UIDialogHTML());

  web::Html body;
  LoginRequired(body, d);
  web::Html page;
  Shell(page,
        {.Lang = d.Lang,
         .Title = d.Title + " – Movantra",
         .MainJS = true,
         .BodyStyle = std::string(kLoginBodyStyle),
         .ScriptNonce = std::move(scriptNonce)},
        body.take());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  w.write(page.str());
}

}  // namespace movantra::auth
