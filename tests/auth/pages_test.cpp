/*
 * Renders the sign-in page and the page shell into memory and compares the HTML as text. Long
 * pieces are matched in one go, so a change in attribute order or an element slipped in between
 * fails as well as changed wording. The other concern is text from outside, such as names, ids and
 * style values, which must not turn into markup or script.
 */
#include <gtest/gtest.h>

#include "auth/pages.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::auth {
namespace {

using testing::Recorder;

// Returns the place of the first match, so callers can compare the order of two pieces. A miss
// marks the test as failed but lets it run on, and then returns npos, which is larger than any
// real position.
std::size_t at(const std::string& s, std::string_view what) {
  auto pos = s.find(what);
  EXPECT_NE(pos, std::string::npos) << what;
  return pos;
}

// The other fields keep their defaults; the page is told separately whether there is a passkey.
Profile profile(std::string id, std::string name) {
  Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  return p;
}

TEST(LoginRequiredPage, SpeaksTheLanguageAndOffersThePasskeyOnlyWhenThereIsOne) {
  // The name in the expected text is already escaped: "Anna & Ben" goes in and "Anna &amp; Ben"
  // must come out, once and not twice.
  struct Case {
    const char* lang;
    const char* title;
    const char* text;
    const char* label;
    const char* passkey;
  };
  const Case cases[] = {
      {"de", "Anmelden", "Profil «Anna &amp; Ben» ist geschützt.", "Passwort", "Mit Passkey anmelden"},
      {"fr", "Se connecter", "Le profil «Anna &amp; Ben» est protégé.", "Mot de passe", "Se connecter avec un passkey"},
      {"it", "Accedi", "Il profilo «Anna &amp; Ben» è protetto.", "Password", "Accedi con passkey"},
      {"en", "Log in", "Profile “Anna &amp; Ben” is protected.", "Password", "Log in with passkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    for (bool passkey : {false, true}) {
      Recorder rec;
      renderLoginRequired(rec, i18n::NewLocalizer(c.lang), profile("01J0PROFILE", "Anna & Ben"), passkey);
      EXPECT_EQ(rec.code, 200);
      EXPECT_EQ(rec.h.get("Content-Type"), "text/html; charset=utf-8");
      const std::string& b = rec.body;
      EXPECT_TRUE(b.starts_with(fmt::format("<!DOCTYPE html><html lang=\"{}\"><head><meta charset=\"utf-8\">", c.lang)));
      at(b, fmt::format("<title>{} – Movantra</title>", c.title));
      at(b, "<body style=\"display:flex; align-items:center; justify-content:center; min-height:100vh;\">");
      at(b, fmt::format("<main style=\"width:100%; max-width:360px\"><div class=\"form-section\" "
                        "style=\"max-width:360px; width:100%\"><h1 class=\"form-section-title\">{}</h1>"
                        "<p class=\"form-hint\">{}</p>",
                        c.title, c.text));
      // An ordinary form with a fixed address, so signing in with a password works without any
      // script.
      at(b, fmt::format("<form method=\"post\" action=\"/api/profiles/01J0PROFILE/login\"><div class=\"form-field\">"
                        "<label class=\"form-label\" for=\"login-password\">{}</label><input type=\"password\" "
                        "id=\"login-password\" name=\"password\" class=\"form-input\" autofocus required></div>"
                        "<div class=\"form-actions\"><button type=\"submit\" class=\"btn btn--primary\">{}</button>"
                        "</div></form>",
                        c.label, c.title));
      std::string button = fmt::format(
          "<div class=\"form-actions\" style=\"margin-top:0.75rem;\"><button type=\"button\" class=\"btn btn--secondary\" "
          "data-on-click=\"window.__passkeyLogin(&#39;01J0PROFILE&#39;)\">{}</button></div>",
          c.passkey);
      // One comparison covers both directions: the button must be there with a passkey and must be
      // missing without one.
      EXPECT_EQ(b.find(button) != std::string::npos, passkey);
      // The notice texts and the dialog follow the form section.
      EXPECT_LT(at(b, "</form>"), at(b, "<span id=\"webauthn-i18n\" hidden"));
      EXPECT_LT(at(b, "<span id=\"webauthn-i18n\""), at(b, "<dialog id=\"ui-dialog\""));
      EXPECT_TRUE(b.ends_with("</dialog></body></html>"));
    }
  }
}

TEST(LoginRequiredPage, OutsideTextStaysText) {
  Recorder rec;
  // The id tries to close the string in the click expression, and the name tries to open a script
  // element. A quote in the id is escaped twice, first as \' for the script and then as \&#39; for
  // the HTML. The browser undoes only the outer layer before running the expression, so the inner
  // one still keeps the quote inside the string.
  auto p = profile("x');alert(1);('", "<script>alert(1)</script>");
  renderLoginRequired(rec, i18n::NewLocalizer("en"), p, true);
  EXPECT_EQ(rec.body.find("<script>alert"), std::string::npos);
  at(rec.body, "&lt;script&gt;alert(1)&lt;/script&gt;");
  // The id is a string literal inside the click expression.
  at(rec.body, "window.__passkeyLogin(&#39;x\\&#39;);alert(1);(\\&#39;&#39;)");
}

TEST(Shell, WritesTheHeadInOrderAndOnlyTheOptionsGiven) {
  web::Html h;
  // With no options the language falls back to German, the title element stays but is empty, and
  // the page loads no script. The body is marked as trusted and goes in unescaped.
  Shell(h, {}, web::TrustedHtml("<main>x</main>"));
  EXPECT_EQ(h.str(),
            "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
            "<meta name=\"color-scheme\" content=\"light dark\"><title></title>"
            "<link rel=\"icon\" href=\"/static/favicon.svg\" type=\"image/svg+xml\">"
            "<link rel=\"icon\" href=\"/static/favicon.ico\" sizes=\"any\">"
            "<link rel=\"preload\" href=\"/static/fonts/playfair-display-latin-wght-normal.woff2\" as=\"font\" "
            "type=\"font/woff2\" crossorigin>"
            "<link rel=\"preload\" href=\"/static/fonts/inter-latin-wght-normal.woff2\" as=\"font\" type=\"font/woff2\" "
            "crossorigin>"
            "<link rel=\"stylesheet\" href=\"/static/movantra.css\"></head><body><main>x</main></body></html>");

  web::Html all;
  Shell(all,
        {.Lang = "it",
         .Title = "A <b>",
         .MainJS = true,
         .BodyClass = "page \"x\"",
         .BodyStyle = "color: rgb(1, 2, 3); margin:0",
         .ExportSignals = "{a: 1}",
         .ExportInit = "$a = 2",
         .ChallengeCSS = true},
        {});
  // A reference into all, which therefore has to live until the last check.
  const std::string& s = all.str();
  at(s, "<html lang=\"it\">");
  at(s, "<title>A &lt;b&gt;</title>");
  // The extra stylesheet follows the main one, so its rules win where both are equally specific.
  // Module scripts run in document order, so the vendor script runs before main.js and passkey.js.
  at(s, "<link rel=\"stylesheet\" href=\"/static/movantra.css\"><link rel=\"stylesheet\" href=\"/static/challenge.css\">"
        "<script type=\"module\" src=\"/static/vendor/datastar-rocket.js\"></script>"
        "<script type=\"module\" src=\"/static/main.js\"></script>"
        "<script type=\"module\" src=\"/static/passkey.js\"></script></head>");
  // Quotes inside the class become &#34; and cannot end the attribute.
  at(s, "<body class=\"page &#34;x&#34;\" style=\"color: rgb(1, 2, 3); margin:0\" data-signals__ifmissing=\"{a: 1}\" "
        "data-on-load=\"$a = 2\"></body>");

  // Signals without an init expression are left out; so is a style value
  // that could load or run anything.
  for (std::string style : {"background:url(javascript:x)", "color:red\" onload=\"x", "width:expression(alert(1))",
                            "color:red; /* */", "background:URL(x)", "@import x"}) {
    // A fresh page for each value, so one style cannot hide the result of another.
    web::Html o;
    Shell(o, {.BodyStyle = style, .ExportSignals = "{a: 1}"}, {});
    // A bare tag proves that the style was dropped whole, not repaired, and that the signals went
    // too. "URL(" in capitals shows that the check ignores case.
    EXPECT_NE(o.str().find("<body>"), std::string::npos) << style;
  }
}

}  // namespace
}  // namespace movantra::auth
