// The account tab (profile card, language card, sign-in security) and the
// frame of the page: the rail beside the active tab's header and body.
#include "features/settingspage/pages/pages.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {
namespace {

namespace ds = web::ds;

// The label finds its input through id, so each call on one page needs an id of its own, while
// name is what the form posts and may repeat: the change form and the remove form both post
// current_password under different ids. minLength adds the browser's own check for eight
// characters and is set only where a new password is chosen.
void passwordField(web::Html& h, const i18n::Localizer& loc, std::string_view id, std::string_view name,
                   std::string_view labelKey, std::string_view autocomplete, bool minLength) {
  h.el("div", {{"class", "form-field"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", id}}, loc.T(labelKey));
    h.voidEl("input", {{"type", "password"},
                       {"id", id},
                       {"name", name},
                       {"class", "form-input"},
                       web::flag("required"),
                       web::when(minLength, {"minlength", "8"}),
                       {"autocomplete", autocomplete}});
  });
}

// The id passes through web::sanitizeURL before it joins the path. The result is still a bare
// path: callers wrap it in web::url for an attribute or in web::jsString for a script.
std::string profilePath(std::string_view profileID) { return "/api/profiles/" + web::sanitizeURL(profileID); }

}  // namespace

// The select stands in no form, so its change event alone starts the save, and ctx.el.value is the
// option just picked. The values offered are the codes that get stored under "locale".
void languageCard(web::Html& h, const i18n::Localizer& loc, const Settings& values) {
  auto it = values.find("locale");
  // Without a stored locale current stays empty, which equals none of the four codes offered
  // below.
  const std::string current = it == values.end() ? std::string() : it->second;
  // The chosen language is stored, then the page loads again in it; a
  // refused save reloads in the old one.
  constexpr std::string_view kSave =
      "fetch('/api/settings', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
      "body: JSON.stringify({locale: ctx.el.value})}).finally(() => window.location.reload())";
  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("settings.card.language"));
    h.el("div", {{"class", "setting-row"}}, [&] {
      h.el("div", {{"class", "setting-row__label"}}, [&] {
        h.el("label", {{"class", "form-label"}, {"for", "s-locale"}}, loc.T("settings.field.locale.label"));
        h.text(" ");
        h.el("span", {{"class", "form-hint"}}, loc.T("settings.card.language.hint"));
      });
      h.el("select", {{"id", "s-locale"}, {"class", "form-input setting-row__control"}, {ds::on("change"), kSave}},
           [&] {
             // Each language is named in itself and not through loc, so a reader who cannot follow
             // the page's present language still finds their own.
             localeOption(h, "de", "Deutsch", current);
             localeOption(h, "fr", "Fran\u00e7ais", current);
             localeOption(h, "it", "Italiano", current);
             localeOption(h, "en", "English", current);
           });
    });
  });
}

// Draws the password section, then the passkeys. accountPanel calls it only outside demo mode and
// for a profile without an account id. Password changes are plain form posts, with a refusal shown
// from passwordError; passkeys are added and deleted by scripts. With ipHost set, the passkey
// section ends in a hint in place of the add row.
void securityPanel(web::Html& h, const i18n::Localizer& loc, const model::Profile& profile,
                   std::string_view passwordError, const std::vector<model::PasskeySummary>& passkeys, bool ipHost,
                   std::string_view localhostURL) {
  // Both password forms and the passkey deletion build their addresses on this path, so they act
  // on the profile passed in.
  const std::string base = profilePath(profile.ID);
  // A profile guarded by passkeys alone has no password yet: it sets one
  // without a current one and has none to remove.
  const bool hasPassword = profile.HasPassword;
  // The password is asked about first: with HasPassword the status is "protected", whatever
  // Protected says. HasPassword false with Protected true gives the passkey status, and both false
  // leaves "open".
  std::string_view status = "settings.security.status_open";
  if (hasPassword) status = "settings.security.status_protected";
  else if (profile.Protected) status = "settings.security.status_passkey";
  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("settings.security.title"), loc.T(status));
    h.el("div", {{"class", "security-body"}}, [&] {
      h.el("div", {{"class", "security-section"}}, [&] {
        h.el("h3", {{"class", "settings-panel__subhead"}}, loc.T("settings.security.password_title"));
        // Two codes have a message, "current" and "short"; an empty or other value draws nothing.
        if (passwordError == "current")
          h.el("div", {{"class", "settings-error"}, {"role", "alert"}}, loc.T("settings.security.error_current"));
        else if (passwordError == "short")
          h.el("div", {{"class", "settings-error"}, {"role", "alert"}}, loc.T("settings.security.error_short"));
        // The same form sets and changes the password. With one in place it posts current_password
        // and new_password; without one it posts new_password alone, and the button's text
        // follows.
        h.el("form", {{"class", "security-form"}, {"method", "POST"}, {"action", web::url(base + "/password")}}, [&] {
          if (hasPassword)
            passwordField(h, loc, "s-current-password", "current_password", "settings.security.field.current_password",
                          "current-password", false);
          passwordField(h, loc, "s-new-password", "new_password", "settings.security.field.new_password",
                        "new-password", true);
          h.el("div", {{"class", "security-form__actions"}}, [&] {
            h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}},
                 loc.T(hasPassword ? "settings.security.change_button" : "settings.security.set_button"));
          });
        });
        // Removal is a form of its own because it posts to another address and must not require
        // the new-password field. It is drawn only when there is a password to remove.
        if (hasPassword)
          h.el("form",
               {{"class", "security-form security-form--sub"},
                {"method", "POST"},
                {"action", web::url(base + "/password/clear")}},
               [&] {
                 // The id differs from the change form's field, since both forms are on the page
                 // together and a label would otherwise point at the wrong input.
                 passwordField(h, loc, "s-clear-current-password", "current_password",
                               "settings.security.field.current_password", "current-password", false);
                 h.el("button", {{"type", "submit"}, {"class", "btn btn--secondary"}},
                      loc.T("settings.security.clear_button"));
               });
      });
      h.el("div", {{"class", "security-section"}}, [&] {
        h.el("h3", {{"class", "settings-panel__subhead"}}, loc.T("settings.security.passkeys_title"));
        if (passkeys.empty()) {
          h.el("p", {{"class", "form-hint"}}, loc.T("settings.security.passkeys_empty"));
        } else {
          h.el("ul", {{"class", "security-passkey-list"}}, [&] {
            for (const auto& pk : passkeys)
              h.el("li", {{"class", "security-passkey"}}, [&] {
                web::IconClass(h, "key-round", "security-passkey__icon");
                h.el("span", {{"class", "security-passkey__name"}}, pk.Name);
                // The script is a chain of promises. On cancel, ok is false, no request goes out,
                // and the last step sees false, whose ok is undefined, so nothing reloads. After a
                // refused DELETE r.ok is false and the list stays as it is; only a success reloads
                // the page. Text and path go through web::jsString so that quotes in a translation
                // cannot end the string early.
                std::string del = "window.__confirm(" +
                                  web::jsString(loc.T("settings.security.passkey_delete_confirm")) +
                                  ").then(ok => ok && fetch(" +
                                  web::jsString(base + "/passkeys/" + web::sanitizeURL(pk.ID)) +
                                  ", {method: 'DELETE'}).then(r => r.ok && window.location.reload()))";
                h.el("button",
                     {{"type", "button"},
                      {"class", "security-passkey__del"},
                      {"title", loc.T("common.delete")},
                      {"aria-label", loc.T("common.delete")},
                      {ds::kOnClick, del}},
                     [&] { web::Icon(h, "trash-2"); });
              });
          });
        }
        // Browsers accept a domain name, not an IP address, as the scope of a passkey, so none can
        // be registered from such a host. Existing passkeys are still listed above and can be
        // deleted.
        if (ipHost) {
          h.el("p", {{"class", "form-hint security-passkey-host"}}, [&] {
            // With a localhost address the hint links to it; without one a plain explanation
            // stands alone. The return inside leaves only this paragraph's lambda.
            if (localhostURL.empty()) {
              h.text(loc.T("auth.passkey.err_ip_host"));
              return;
            }
            h.text(loc.T("settings.security.passkeys_localhost")).text(" ");
            h.el("a", {{"href", web::url(localhostURL)}, {"class", "security-passkey-host__link"}},
                 loc.T("settings.security.passkeys_localhost_link"));
          });
          // Leaves the lambda of the passkey section, which skips the add row below; the enclosing
          // elements are still closed as usual.
          return;
        }
        // The row is no form: the button's script reads the label from the input by its id at the
        // moment of the click, so the id here and in the script must stay the same.
        h.el("div", {{"class", "security-passkey-add"}}, [&] {
          h.el("label", {{"class", "form-label"}, {"for", "s-passkey-label"}},
               loc.T("settings.security.passkey_label_field"));
          h.el("div", {{"class", "security-passkey-add__row"}}, [&] {
            h.voidEl("input", {{"type", "text"},
                               {"id", "s-passkey-label"},
                               {"class", "form-input security-passkey-add__input"},
                               {"placeholder", loc.T("settings.security.passkey_label_placeholder")}});
            h.el("button",
                 {{"type", "button"},
                  {"class", "btn btn--primary security-passkey-add__btn"},
                  {ds::kOnClick, "window.__passkeyRegister(" + web::jsString(profile.ID) +
                                     ", document.getElementById('s-passkey-label').value)"}},
                 loc.T("settings.security.passkey_add_button"));
          });
        });
      });
    });
  });
}

// Draws the tab from top to bottom: profile switcher, language, data cards, then one security
// block chosen by the kind of profile. The language and data cards don't depend on finding the
// active profile.
void accountPanel(web::Html& h, const ui::Frame& f, const AccountInput& in) {
  const auto& loc = f.loc;
  // Stands in when no settings were passed, so the language card can look up its key without a
  // null check. It is static and never changed, so renders can share it.
  static const Settings kNone;
  const Settings& values = in.settings ? *in.settings : kNone;
  h.el("div", {{"class", "panel"}}, [&] {
    // The switcher below names the active profile ("Profil:" once).
    if (!in.isDefault) h.el("div", {{"class", "settings-profile-hint"}}, loc.T("settings.non_default_hint"));
    if (in.loginError)
      h.el("div", {{"class", "settings-error"}, {"role", "alert"}}, loc.T("settings.security.login_error"));
    ui::ProfileSwitcher(h, f, in.profiles, in.profileID, in.demoMode);
  });
  languageCard(h, loc, values);
  // The demo offers neither export nor import; elsewhere the export card is drawn and the import
  // card only with importCard set.
  if (!in.demoMode) {
    dataExportCard(h, loc);
    h.text(" ");
    if (in.importCard) selfHostedImportCard(h, loc);
  }
  // Points into in.profiles, so it holds only as long as that list does. The security block needs
  // the whole profile, not just the id.
  const model::Profile* active = nullptr;
  for (const auto& p : in.profiles)
    if (p.ID == in.profileID) {
      active = &p;
      break;
    }
  // An id that matches no listed profile ends the tab here, without a security block.
  if (!active) return;
  // The order matters: demo mode comes first, so a demo profile with an account id also gets the
  // disabled hint. A non-empty account id leads to the account's own security page; what remains
  // has its password and passkeys managed here.
  if (in.demoMode) {
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.security.title"));
      h.el("p", {{"class", "form-hint"}}, loc.T("settings.security.disabled_demo"));
    });
  } else if (active->AccountID && !active->AccountID->empty()) {
    // A profile of an account: its security is managed with the account.
    publicIdentityPanel(h, loc, in.identity);
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.security.title"));
      h.el("p", {{"class", "form-hint"}}, loc.T("settings.security.saas_hint"));
      h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0.5rem"}},
           [&] { h.el("a", {{"href", web::url("/account/security")}}, loc.T("settings.security.saas_link")); });
    });
  } else {
    securityPanel(h, loc, *active, in.passwordError, in.passkeys, in.passkeyIPHost, in.passkeyLocalhostURL);
  }
}

// Chooses the tab once and lets the rail, the header and the body all follow that choice. Each
// panel receives just the part of the input it needs.
void SettingsContent(web::Html& h, const ui::Frame& f, const ContentInput& in) {
  const auto& loc = f.loc;
  static const Settings kNone;
  const Settings& values = in.account.settings ? *in.account.settings : kNone;
  // False without a request. The assistants branch below dereferences in.req, so that tab may be
  // active only when this is true.
  const bool assistants = in.req && assistants::InfoFromCtx(*in.req);
  // An empty profile id counts as "default" when the tabs are chosen. The list stays in a local
  // because active, held by reference, is used to the end of the render.
  auto tabs = settingsTabDefsFor(in.account.profileID.empty() || in.account.profileID == "default", assistants);
  const auto& active = settingsActiveDef(tabs, in.tab);
  h.el("div", {{"class", "settings-content"}}, [&] {
    h.el("div", {{"class", "settings-shell"}}, [&] {
      h.el("nav", {{"class", "settings-rail"}, {"aria-label", loc.T("settings.tabs_aria")}}, [&] {
        // The rail gets active.ID and not in.tab, so the marked item agrees with the body even
        // when the two differ.
        for (const auto& t : tabs) settingsRailItem(h, loc, t, active.ID);
      });
      h.el("div", {{"id", "content-top"}, {"class", "settings-main"}}, [&] {
        // Below the page's banner and h1: a plain head with the tab's h2.
        h.el("div", {{"class", "settings-header"}}, [&] {
          h.el("p", {{"class", "eyebrow"}}, loc.T("settings.eyebrow"));
          h.el("h2", {{"class", "settings-header__title"}}, loc.T(active.LabelKey));
          h.el("p", {{"class", "settings-header__desc"}}, loc.T(active.DescKey));
        });
        // An ID without a branch here would show its header above an empty body, so a new tab
        // needs a branch as well as a definition.
        if (active.ID == "energie") chargeSourcesPanel(h, loc, in.chargeSources);
        else if (active.ID == "assistants") assistantsPanel(h, loc, *in.req);
        else if (active.ID == "ocr") ocrPanel(h, loc, values);
        else if (active.ID == "server")
          serverPanel(h, loc, values, in.account.demoMode, in.replication, in.backup, in.mailLog);
        else if (active.ID == "calc") tcoCalcPanel(h, loc, values);
        else if (active.ID == "showcase") showcasePanel(h, loc, values, in.account.profileID);
        else if (active.ID == "notifications") notificationsPanel(h, loc, values);
        else if (active.ID == "account") accountPanel(h, f, in.account);
      });
    });
  });
}

}  // namespace movantra::features::settingspage
