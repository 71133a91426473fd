// The account widgets: the avatar menu and the profile switcher.
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::ui {

using web::flag;
using web::Html;
using web::Icon;
using web::jsString;
using web::url;

namespace {

// A bare member of a fetch options object, without braces, so it has to be pasted between the
// other options of a call.
constexpr std::string_view kJSONHeaders = "headers: {'Content-Type': 'application/json'}";

// A click that asks for a name with the page's prompt dialog and, for a
// non-blank answer, sends {name} with method to the URL expression urlExpr;
// then reloads on success and runs onFail with the answer otherwise.
std::string promptAndSend(std::string_view prompt, std::string_view preset, std::string_view method, std::string_view urlExpr,
                          std::string_view onFail) {
  // A cancelled prompt gives null, which (n || '') turns into an empty string, and the && then
  // skips the fetch. prompt and preset are quoted by jsString, but urlExpr and onFail are pasted
  // in as JavaScript: a fixed path must bring its own quotes, as "'/api/profiles'" does, and
  // onFail may refer to the response as r.
  return "window.__prompt(" + jsString(prompt) + ", " + jsString(preset) +
         ").then(n => (n = (n || '').trim()) && fetch(" + std::string(urlExpr) + ", {method: '" + std::string(method) + "', " +
         std::string(kJSONHeaders) + ", body: JSON.stringify({name: n})}).then(r => r.ok ? location.reload() : " +
         std::string(onFail) + "))";
}

// This expression reads a variable named r, so it works only where it is pasted into a callback
// that calls its response r, as in promptAndSend and the feedback form.
constexpr std::string_view kNotifyAnswer = "r.text().then(t => window.__notify(t, 'error'))";

// The result is a JavaScript expression, not a URL: the browser joins the pieces and escapes the
// id when the click runs. Use it for fetch calls; attributes such as action need a finished path.
std::string profileURL(std::string_view id, std::string_view rest = {}) {
  return "'/api/profiles/' + encodeURIComponent(" + jsString(id) + ")" + (rest.empty() ? "" : " + " + jsString(rest));
}

// The counterpart of profileURL for form actions: a finished path with the id escaped on the
// server. Both the avatar menu and the profile switcher post to it.
std::string switchAction(std::string_view id) { return "/api/profiles/" + web::sanitizeURL(id) + "/switch"; }

// The current language is a disabled button marked with aria-current and carries no click. The
// comparison is exact, so a current locale of "de-CH" would leave the "de" button enabled.
void langBtn(Html& h, std::string_view code, std::string_view current, std::string_view label) {
  if (code == current) {
    h.el("button",
         {{"type", "button"}, {"class", "avatar-menu__lang avatar-menu__lang--active"}, flag("disabled"), {"aria-current", "true"}},
         label);
    return;
  }
  // The page is rendered on the server, so the new language shows only after the reload. An answer
  // that is not ok leaves the page as it was, without a message.
  std::string click = "fetch('/api/settings', {method: 'POST', " + std::string(kJSONHeaders) +
                      ", body: JSON.stringify({locale: " + jsString(code) + "})}).then(r => r.ok && location.reload())";
  h.el("button", {{"type", "button"}, {"class", "avatar-menu__lang"}, {web::ds::kOnClick, click}}, label);
}

// Unlike a form query, a mailto link does not read "+" as a blank, so a blank has to become "%20"
// here and a newline "%0A".
std::string percentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      // The unsigned byte splits into two indexes from 0 to 15: 0xC3 gives 12 and 3, hence "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// A details element opens and closes by itself, so the menu needs no script for that. The panel is
// always rendered, and the browser hides it while the element is closed.
void AvatarMenu(Html& h, const Frame& f, std::string_view name, const LayoutOpts& o) {
  h.el("details", {{"class", "avatar-menu"}}, [&] {
    // The initials stand for the name, which is read out in their place.
    h.el("summary", {{"class", "avatar-menu__trigger"}, {"title", name}}, [&] {
      h.el("span", {{"class", "avatar"}, {"aria-hidden", "true"}}, Initials(name));
      h.el("span", {{"class", "visually-hidden"}}, std::string(name) + ", " + f.loc.T("layout.profile_menu_aria"));
    });
    avatarMenuPanel(h, f, name, o);
  });
}

void avatarMenuPanel(Html& h, const Frame& f, std::string_view name, const LayoutOpts& o) {
  const auto& loc = f.loc;
  h.el("div", {{"class", "avatar-menu__panel"}}, [&] {
    h.el("div", {{"class", "avatar-menu__id"}}, [&] {
      h.el("span", {{"class", "avatar avatar--lg"}}, Initials(name));
      h.el("div", {{"class", "avatar-menu__id-text"}}, [&] {
        h.el("span", {{"class", "avatar-menu__id-name"}}, name);
        h.el("span", {{"class", "avatar-menu__id-sub"}}, loc.T("layout.profile_active"));
      });
    });
    // With fewer than two profiles there is nothing to switch to, so the heading and the list are
    // both left out.
    if (o.Profiles.size() >= 2) {
      h.el("p", {{"class", "avatar-menu__section"}}, loc.T("layout.profile_section"));
      for (const auto& p : o.Profiles) {
        // The three kinds of row below share this content and differ only in the element around it
        // and in the icon. An empty icon name draws none.
        auto inner = [&](std::string_view icon) {
          h.el("span", {{"class", "avatar avatar--xs"}}, Initials(p.Name));
          h.el("span", {{"class", "avatar-menu__item-label"}}, p.Name);
          if (!icon.empty()) Icon(h, icon);
        };
        std::string title = loc.Tf("layout.profile_switch_to", {{"Name", p.Name}});
        // The active profile is tested before protection, so a protected profile that is already
        // active shows the check mark instead of the link to the settings.
        if (p.ID == o.ActiveProfileID) {
          h.el("div", {{"class", "avatar-menu__item avatar-menu__item--current"}, {"aria-current", "true"}}, [&] { inner("check"); });
        } else if (p.Protected) {
          // A protected profile gets no switch form here; its row leads to the account tab of the
          // settings instead.
          h.el("a", {{"class", "avatar-menu__item"}, {"href", url("/settings?tab=account")}, {"title", title}},
               [&] { inner("key-round"); });
        } else {
          // Switching changes state, so it is a POST form rather than a link, and it works without
          // script.
          h.el("form", {{"class", "avatar-menu__form"}, {"method", "post"}, {"action", url(switchAction(p.ID))}}, [&] {
            h.el("button", {{"type", "submit"}, {"class", "avatar-menu__item"}, {"title", title}}, [&] { inner({}); });
          });
        }
      }
    }
    // Demo mode offers no new profile. Elsewhere a refused name shows the server's answer through
    // window.__notify, and a success reloads the page with the new profile.
    if (!o.DemoMode) {
      h.el("button",
           {{"type", "button"},
            {"class", "avatar-menu__item"},
            {web::ds::kOnClick, promptAndSend(loc.T("layout.new_profile_prompt"), "", "POST", "'/api/profiles'", kNotifyAnswer)}},
           [&] {
             Icon(h, "plus");
             h.el("span", {{"class", "avatar-menu__item-label"}}, loc.T("layout.new_profile_title"));
           });
    }
    h.el("div", {{"class", "avatar-menu__divider"}, {"role", "separator"}});
    h.el("a", {{"class", "avatar-menu__item"}, {"href", url("/settings?tab=account")}}, [&] {
      Icon(h, "id-card");
      h.el("span", {{"class", "avatar-menu__item-label"}}, loc.T("layout.profile_manage"));
    });
    h.el("a", {{"class", "avatar-menu__item"}, {"href", url("/auszeichnungen")}}, [&] {
      Icon(h, "trophy");
      h.el("span", {{"class", "avatar-menu__item-label"}}, loc.T("achv.nav"));
    });
    h.el("p", {{"class", "avatar-menu__section"}}, loc.T("layout.theme"));
    // The element receives the cookie name, its domain and the attribute to set from here, so a
    // change to kThemeCookie or ThemeCookieDomain reaches it without touching its script.
    h.el("qv-theme-switch",
         {{"class", "avatar-menu__theme"},
          flag("compact"),
          {"cookie", kThemeCookie},
          {"domain", ThemeCookieDomain()},
          {"attribute", "data-theme"},
          {"label", loc.T("layout.theme")},
          {"labels", themeLabels(loc)}});
    h.el("p", {{"class", "avatar-menu__section"}}, loc.T("settings.field.locale.label"));
    h.el("div", {{"class", "avatar-menu__langs"}}, [&] {
      // These codes are both compared with the current locale and sent to /api/settings, so they
      // must match what the localizer returns from locale().
      langBtn(h, "de", loc.locale(), "DE");
      langBtn(h, "fr", loc.locale(), "FR");
      langBtn(h, "it", loc.locale(), "IT");
      langBtn(h, "en", loc.locale(), "EN");
    });
  });
}

// Each profile takes the first row that fits: active, with password, with passkey only, or open.
// The active row offers renaming and perhaps a logout; the others offer a way in and, unless the
// profile is the default, deletion.
void ProfileSwitcher(Html& h, const Frame& f, const std::vector<model::Profile>& profiles, std::string_view activeID,
                     bool demoMode) {
  const auto& loc = f.loc;
  h.el("div", {{"class", "profile-switcher"}}, [&] {
    h.el("span", {{"class", "profile-switcher-label"}}, loc.T("layout.profile_label"));
    for (const auto& p : profiles) {
      std::string switchTo = loc.Tf("layout.profile_switch_to", {{"Name", p.Name}});
      // Built once per profile, since a profile with both password and passkey and one with a
      // passkey alone use the same call in different buttons.
      std::string passkey = "window.__passkeyLogin(" + jsString(p.ID) + ")";
      if (p.ID == activeID) {
        h.el("div", {{"class", "profile-switcher-active"}}, [&] {
          h.el("span", {{"class", "profile-switcher-name"}}, p.Name);
          if (p.Protected) Icon(h, "key-round");
          // The prompt starts with the present name, and the new one goes out as a PATCH. The "0"
          // fills the failure branch of the generated conditional and does nothing, so a refused
          // rename shows no message.
          h.el("button",
               {{"type", "button"},
                {"class", "profile-switcher-rename"},
                {"title", loc.T("layout.profile_rename_title")},
                {"aria-label", loc.T("layout.profile_rename_title")},
                {web::ds::kOnClick, promptAndSend(loc.T("layout.profile_rename_prompt"), p.Name, "PATCH", profileURL(p.ID), "0")}},
               [&] { Icon(h, "pencil"); });
          // Only a protected profile has a logout. It is a form of its own, set inline so that it
          // stays in line with the name and the rename button.
          if (p.Protected) {
            h.el("form",
                 {{"method", "post"}, {"action", url("/api/profiles/" + web::sanitizeURL(p.ID) + "/logout")}, {"style", "display:inline"}},
                 [&] {
                   h.el("button", {{"type", "submit"}, {"class", "profile-switcher-rename"}, {"title", loc.T("layout.profile_logout_title")}},
                        loc.T("layout.profile_logout_button"));
                 });
          }
        });
        // Leaving the loop here keeps the login controls and the delete button away from the
        // active profile.
        continue;
      }
      h.el("div", {{"class", "profile-switcher-item"}}, [&] {
        // The password comes first: a profile with both gets this form plus a small passkey
        // button, while one with a passkey alone gets a single large button.
        if (p.HasPassword) {
          h.el("form",
               {{"class", "profile-switcher-login"}, {"method", "post"}, {"action", url("/api/profiles/" + web::sanitizeURL(p.ID) + "/login")}},
               [&] {
                 Icon(h, "key-round");
                 // The row shows the name nowhere else as text, so the placeholder carries it. A
                 // placeholder vanishes on typing, so the aria-label gives the field a lasting
                 // name.
                 h.voidEl("input",
                          {{"type", "password"},
                           {"name", "password"},
                           flag("required"),
                           {"class", "profile-switcher-login-input"},
                           {"placeholder", p.Name},
                           {"aria-label", switchTo},
                           {"autocomplete", "current-password"}});
                 h.el("button", {{"type", "submit"}, {"class", "profile-switcher-btn"}, {"title", switchTo}},
                      loc.T("layout.profile_login_button"));
               });
          if (p.HasPasskey) {
            // This button stands outside the form and has type "button", so a passkey login
            // neither submits nor requires the password field.
            h.el("button",
                 {{"type", "button"},
                  {"class", "profile-switcher-rename"},
                  {"title", loc.T("layout.profile_passkey_login_title")},
                  {"aria-label", loc.T("layout.profile_passkey_login_title")},
                  {web::ds::kOnClick, passkey}},
                 [&] { Icon(h, "key-round"); });
          }
        } else if (p.HasPasskey) {
          h.el("button",
               {{"type", "button"}, {"class", "profile-switcher-btn"}, {"title", loc.T("layout.profile_passkey_login_title")}, {web::ds::kOnClick, passkey}},
               [&] {
                 Icon(h, "key-round");
                 h.text(p.Name);
               });
        } else {
          // A profile with neither password nor passkey is switched to directly, with its name as
          // the button text.
          h.el("form", {{"class", "profile-switcher-switch"}, {"method", "post"}, {"action", url(switchAction(p.ID))}}, [&] {
            h.el("button", {{"type", "submit"}, {"class", "profile-switcher-btn"}, {"title", switchTo}}, p.Name);
          });
        }
        // The default profile gets no delete button. For the others the DELETE is sent only after
        // window.__confirm resolves to a true value, and the page reloads only when the server
        // agrees.
        if (!p.IsDefault) {
          std::string click = "window.__confirm(" + jsString(loc.Tf("layout.profile_delete_confirm", {{"Name", p.Name}})) +
                              ").then(ok => ok && fetch(" + profileURL(p.ID) + ", {method: 'DELETE'}).then(r => r.ok && location.reload()))";
          std::string title = loc.Tf("layout.profile_delete_title", {{"Name", p.Name}});
          h.el("button",
               {{"type", "button"}, {"class", "profile-switcher-delete"}, {"title", title}, {"aria-label", title}, {web::ds::kOnClick, click}},
               [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
        }
      });
    }
    if (!demoMode) {
      h.el("button",
           {{"type", "button"},
            {"class", "profile-switcher-btn profile-switcher-add"},
            {"title", loc.T("layout.new_profile_title")},
            {web::ds::kOnClick, promptAndSend(loc.T("layout.new_profile_prompt"), "", "POST", "'/api/profiles'", kNotifyAnswer)}},
           loc.T("layout.new_profile_button"));
    }
  });
}

// Builds a mail draft that names the running version and language. With subject "Hello", version
// "1.2" and locale "de", the subject becomes "Hello (1.2)" and the last line of the body ends in
// "1.2 · de"; an empty version or locale drops out along with its brackets or dot.
std::string feedbackMailtoHref(std::string_view subject, std::string_view version, std::string_view locale) {
  std::string subj(subject);
  if (!version.empty()) subj.append(" (").append(version).append(")");
  std::string foot = "Movantra";
  if (!version.empty()) foot.append(" ").append(version);
  if (!locale.empty()) foot.append(" \u00b7 ").append(locale);
  // The leading newlines leave room above the dashes for the sender's own text.
  std::string body = "\n\n---\n" + foot;
  // Subject and body are escaped separately, before joining; otherwise an "&" or "#" in either
  // would end its field early. The address goes in as it stands.
  return "mailto:" + std::string(kFeedbackAddress) + "?subject=" + percentEncode(subj) + "&body=" + percentEncode(body);
}

// In demo mode the dialog holds a form that posts to /feedback; otherwise it offers only a mail
// link. The signals are declared on the dialog in both cases, though only the demo form reads
// them.
void FeedbackWidget(Html& h, const Frame& f, const LayoutOpts& o) {
  const auto& loc = f.loc;
  h.el("dialog",
       {{"id", "feedback-modal"},
        {"class", "form-modal feedback-modal"},
        {web::ds::kSignals, "{_feedbackSent: false, _message: '', _email: '', _page: '', _viewport: ''}"},
        {web::ds::kOnClick, web::ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, loc.T("feedback.heading"));
             h.el("button",
                  {{"type", "button"}, {"class", "btn btn--icon btn--close"}, {"aria-label", loc.T("common.close")}, {web::ds::kOnClick, web::ds::kCloseDialog}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           h.el("div", {{"class", "feedback-modal-body"}}, [&] {
             if (o.DemoMode) {
               // The form and the thanks are both in the page, and $_feedbackSent decides which
               // one shows, so a sent message needs no reload.
               h.el("div", {{"class", "feedback-modal-form"}, {web::ds::kShow, "!$_feedbackSent"}}, [&] {
                 web::IconClass(h, "mail", "feedback-modal-icon");
                 h.el("p", {{"class", "feedback-modal-intro"}}, loc.T("feedback.intro"));
                 h.el("textarea",
                      {{"class", "form-input feedback-modal-textarea"},
                       {web::ds::kBind, "_message"},
                       {"placeholder", loc.T("feedback.placeholder")},
                       {"rows", "5"},
                       flag("autofocus")});
                 h.voidEl("input", {{"type", "email"}, {"class", "form-input"}, {web::ds::kBind, "_email"}, {"placeholder", loc.T("feedback.email_placeholder")}});
                 // Page and viewport are read at the click, not at rendering, so they describe the
                 // moment of sending, for example "1280x720". The body names its four signals one
                 // by one because this is a plain fetch. A refusal shows the server's text and
                 // keeps the form open with its message.
                 std::string send =
                     "$_page = location.pathname + location.search; $_viewport = window.innerWidth + 'x' + window.innerHeight; "
                     "fetch('/feedback', {method: 'POST', " +
                     std::string(kJSONHeaders) +
                     ", body: JSON.stringify({message: $_message, email: $_email, page: $_page, viewport: $_viewport})})"
                     ".then(r => r.ok ? ($_feedbackSent = true) : " +
                     std::string(kNotifyAnswer) + ")";
                 h.el("div", {{"class", "form-actions"}}, [&] {
                   h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, {web::ds::kOnClick, send}}, loc.T("feedback.submit"));
                 });
               });
               h.el("div", {{"class", "feedback-modal-thanks"}, {web::ds::kShow, "$_feedbackSent"}}, [&] {
                 web::IconClass(h, "check-circle-2", "feedback-modal-icon");
                 h.el("p", {}, loc.T("feedback.thanks"));
               });
             } else {
               web::IconClass(h, "mail", "feedback-modal-icon");
               h.el("p", {{"class", "feedback-modal-intro"}}, loc.T("feedback.contact_intro"));
               h.el("div", {{"class", "feedback-contact-actions"}}, [&] {
                 h.el("a", {{"class", "btn btn--primary"}, {"href", url(feedbackMailtoHref(loc.T("feedback.mail_subject"), o.Version, loc.locale()))}},
                      [&] {
                        Icon(h, "mail");
                        h.el("span", {}, loc.T("feedback.contact_email"));
                      });
               });
             }
           });
         });
       });
}

}  // namespace movantra::ui
