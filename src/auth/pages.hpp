#pragma once
// The stand-alone sign-in pages: their own page shell (no layout, no
// navigation, no live stream) and the page that asks for a sign-in when
// every profile is locked.
//
//   web::Html h;
//   auth::Shell(h, {.Lang = "fr", .Title = "Se connecter – Movantra", .MainJS = true}, content);
#include <string>

#include "auth/local_auth.hpp"
#include "http/http.hpp"
#include "web/html.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::auth {

struct ShellData {
  std::string Lang;           // the page's lang attribute; "de" when empty
  std::string Title;          // the document title
  bool MainJS = false;        // loads the front-end library, the page script and the passkey functions
  std::string BodyClass;      // written only when not empty
  std::string BodyStyle;      // written only when not empty and a plain style value
  std::string ExportSignals;  // signals declared (if missing) on the body, together with ExportInit
  std::string ExportInit;     // expression run when the body loads; ExportSignals goes with it
  bool ChallengeCSS = false;  // one more stylesheet
  std::string ScriptNonce;    // carried by every script (http::scriptNonce)
};

// Writes the whole document with content as its body.
void Shell(web::Html& h, const ShellData& d, const web::TrustedHtml& content);

struct LoginRequiredData {
  std::string ProfileID;
  bool HasPasskey = false;
  std::string Lang;
  std::string Title;
  std::string ProtectedText;
  std::string PasswordLabel;
  std::string PasskeyLabel;
  std::string LoginError;  // the refusal of the last attempt, shown above the form; empty: none
  web::TrustedHtml WebAuthnI18n;  // the hidden span with the passkey notice texts
  web::TrustedHtml UIDialog;      // the shared dialog
};

// The body of the login-required page: the password form for the profile
// and, when it has a passkey, the passkey button.
void LoginRequired(web::Html& h, const LoginRequiredData& d);

// Answers 200 with the login-required page for profile in loc's language;
// wrongPassword shows that the last password was refused; scriptNonce goes on its scripts.
void renderLoginRequired(http::ResponseWriter& w, const i18n::Localizer& loc, const Profile& profile, bool hasPasskey,
                         bool wrongPassword = false, std::string scriptNonce = {});

}  // namespace movantra::auth
