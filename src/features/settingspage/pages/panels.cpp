// The panels of the notifications, public-garage, cost-calculation and AI
// tabs. Each wraps its controls in a form that declares the settings
// signals; every control saves itself.
#include <fmt/format.h>

#include "ai/ai.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {
namespace {

namespace ds = web::ds;

// Eight bullets whatever the length of the stored secret, so the placeholder shows that a key
// exists and nothing about it. The routing key and the AI key fields below use it.
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
// Where the provider's keys are made.
constexpr std::string_view kProviderConsole = "https://console.mistral.ai";

// A missing key and a key stored as an empty string both come back as "", so callers test with
// empty() and can't tell the two apart. The result is a copy, independent of the map.
std::string value(const Settings& values, std::string_view key) {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

// Every panel function here passes its controls as a lambda. The form declares the signals from
// the stored values, so expressions in the body such as $ai_enabled or $showcase_slug have
// something to refer to. A control that uses a setting's signal therefore belongs inside the body.
template <class F>
void tabForm(web::Html& h, std::string_view tab, const Settings& values, F&& body) {
  // The id is built from the tab name: "calc" gives settings-form-calc. The name has to be unique
  // on the page for the id to be.
  h.el("form", {{"id", "settings-form-" + std::string(tab)}, {ds::kSignals, settingsSignals(values)}}, body);
}

// forID has to equal the id of the control written next to it, otherwise a click on the label
// doesn't focus the control. The hint is optional; by default it is empty and its span is left
// out.
void labelBlock(web::Html& h, std::string_view forID, const std::string& label, const std::string& hint = {}) {
  h.el("div", {{"class", "setting-row__label"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", forID}}, label);
    // Label and hint are both inline elements, so without this space their texts would run
    // together. It is written even when there is no hint.
    h.text(" ");
    if (!hint.empty()) h.el("span", {{"class", "form-hint"}}, hint);
  });
}

}  // namespace

// The stored values go only into the signals of the form. The controls below carry no value of
// their own in the markup, just the setting key handed to fieldSaveAttrs or settingsToggle.
void notificationsPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values) {
  tabForm(h, "notifications", values, [&] {
    h.el("div", {{"class", "panel"}}, [&] {
      h.el("div", {{"class", "setting-row"}}, [&] {
        labelBlock(h, "s-reminder-horizon", loc.T("settings.field.reminder_horizon.label"),
                   loc.T("settings.field.reminder_horizon.hint"));
        // The browser limits the field to whole numbers from 1 to 365. The 30 is a placeholder,
        // visible while the field is empty, and isn't a value that gets saved.
        h.voidEl("input", {{"type", "number"},
                           {"id", "s-reminder-horizon"},
                           {"class", "form-input setting-row__control"},
                           {"min", "1"},
                           {"max", "365"},
                           {"step", "1"},
                           {"placeholder", "30"},
                           fieldSaveAttrs("reminder_horizon_days")});
      });
      h.el("div", {{"class", "settings-panel__subhead"}}, loc.T("settings.reminders.kinds_title"));
      // The four kinds have separate keys, so each can be switched without touching the others.
      // The empty fourth argument is the hint. Ids are written with hyphens and setting keys with
      // underscores, and both have to be kept in step by hand.
      settingsToggle(h, "s-remind-mfk", loc.T("settings.field.remind_mfk.label"), "", "remind_mfk");
      settingsToggle(h, "s-remind-service", loc.T("settings.field.remind_service.label"), "", "remind_service");
      settingsToggle(h, "s-remind-payment", loc.T("settings.field.remind_payment.label"), "", "remind_payment");
      settingsToggle(h, "s-remind-document", loc.T("settings.field.remind_document.label"), "", "remind_document");
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.field.notify_reminders.label"));
      settingsToggle(h, "s-notify-reminders", loc.T("settings.field.notify_reminders.label"), "", "notify_reminders");
      h.el("div", {{"class", "setting-row"}}, [&] {
        // No hint is passed here, so labelBlock writes the label alone. The fallback "weekly"
        // given to the select has to be one of the option values below, or the select would have
        // no matching entry to show.
        labelBlock(h, "s-digest-cadence", loc.T("settings.field.digest_cadence.label"));
        // While no cadence is stored the digest runs weekly; the select says so.
        h.el("select",
             {{"id", "s-digest-cadence"},
              {"class", "form-input setting-row__control"},
              fieldSaveAttrs("reminder_digest_cadence", "weekly")},
             [&] {
               // The value attributes are the stored form and stay the same in every language;
               // only the visible text is translated. Changing a value here would leave settings
               // already stored without a matching option.
               h.el("option", {{"value", "daily"}}, loc.T("settings.cadence.daily"));
               h.el("option", {{"value", "weekly"}}, loc.T("settings.cadence.weekly"));
               h.el("option", {{"value", "monthly"}}, loc.T("settings.cadence.monthly"));
             });
      });
      // This field is stacked, with label, input and hint below each other, so it is written by
      // hand instead of through labelBlock, which puts the hint beside the label.
      h.el("div", {{"class", "form-field"}, {"style", "margin-top:0.75rem"}}, [&] {
        h.el("label", {{"class", "form-label"}, {"for", "s-notify-email"}}, loc.T("settings.field.notify_email.label"));
        h.text(" ");
        h.voidEl("input", {{"type", "email"},
                           {"id", "s-notify-email"},
                           {"class", "form-input"},
                           {"autocomplete", "off"},
                           {"placeholder", "name@example.ch"},
                           fieldSaveAttrs("notify_email")});
        h.el("p", {{"class", "form-hint"}}, loc.T("settings.field.notify_email.hint"));
      });
    });
  });
}

// profileID is the address of the garage as long as no slug is chosen. It goes into the live path
// expression and into the link's initial href.
void showcasePanel(web::Html& h, const i18n::Localizer& loc, const Settings& values, std::string_view profileID) {
  // A JavaScript expression, evaluated in the browser: a slug of "blue-bus" gives /g/blue-bus, an
  // empty one falls back to /g/ plus the profile ID. The parentheses matter, since + binds tighter
  // than ||: without them '/g/' + $showcase_slug would always be truthy and the fallback would
  // never apply. jsString turns the ID into a quoted literal.
  const std::string path = "'/g/' + ($showcase_slug || " + web::jsString(profileID) + ")";
  tabForm(h, "showcase", values, [&] {
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.showcase.link_title"), loc.T("settings.showcase.link_desc"));
      settingsToggle(h, "s-showcase-enabled", loc.T("settings.showcase.enabled.label"),
                     loc.T("settings.showcase.enabled.hint"), "showcase_enabled");
      // Written out instead of using labelBlock because this row also has room for a save error.
      // The name showcase_slug appears in the row's save state, in the signals $sv_showcase_slug
      // and $svmsg_showcase_slug and in the input's save attributes, so a rename has to reach all
      // of them.
      h.el("div", {{"class", "setting-row"}, saveStateAttr("showcase_slug")}, [&] {
        h.el("div", {{"class", "setting-row__label"}}, [&] {
          h.el("label", {{"class", "form-label"}, {"for", "s-showcase-slug"}}, loc.T("settings.showcase.url_label"));
          h.text(" ");
          h.el("span", {{"class", "form-hint"}}, loc.T("settings.showcase.slug.hint"));
          h.text(" ");
          // Hidden unless the save state of the slug is 'err'; the message text comes from the
          // second signal.
          h.el("span", {{"class", "setting-row__err"},
                        {ds::kShow, "$sv_showcase_slug === 'err'"},
                        {ds::kText, "$svmsg_showcase_slug"}});
        });
        // Capitalisation, completion and spell checking are off so that a phone keyboard or
        // browser doesn't alter or underline a slug while it is typed. The browser stops input at
        // 30 characters.
        h.voidEl("input", {{"type", "text"},
                           {"id", "s-showcase-slug"},
                           {"class", "form-input setting-row__control"},
                           {"maxlength", "30"},
                           {"autocapitalize", "off"},
                           {"autocomplete", "off"},
                           {"spellcheck", "false"},
                           {"placeholder", loc.T("settings.showcase.slug.placeholder")},
                           fieldSaveAttrs("showcase_slug")});
      });
      h.el("div", {{"class", "setting-row showcase-preview"}}, [&] {
        // Shows the same expression the link below uses, so the visible path and the link target
        // change together while the slug is edited.
        h.el("code", {{ds::kText, path}});
        // The plain href with the profile ID is there from the first render; once the expression
        // runs, it replaces that href with the live path. The link opens in a new tab, and
        // noopener keeps that page from reaching back to this one through window.opener.
        h.el("a",
             {{"class", "btn btn--secondary"},
              {"href", web::url("/g/" + std::string(profileID))},
              {ds::attr("href"), path},
              {"target", "_blank"},
              {"rel", "noopener"},
              {ds::kShow, "$showcase_enabled === 'true'"}},
             [&] {
               web::Icon(h, "eye");
               h.el("span", {}, loc.T("settings.showcase.view"));
             });
        // The exact opposite of the link's condition, so one of the two is visible at a time. The
        // signal holds the string 'true' and not a boolean; an empty or unset value therefore
        // counts as switched off and shows this hint.
        h.el("span", {{"class", "form-hint"}, {ds::kShow, "$showcase_enabled !== 'true'"}},
             loc.T("settings.showcase.enable_to_view"));
      });
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.showcase.identity_title"), loc.T("settings.showcase.identity_desc"));
      h.el("div", {{"class", "setting-row"}}, [&] {
        labelBlock(h, "s-showcase-title", loc.T("settings.showcase.title.label"),
                   loc.T("settings.showcase.title.hint"));
        // The browser stops input at 80 characters. The translated placeholder shows only while
        // the title is empty.
        h.voidEl("input", {{"type", "text"},
                           {"id", "s-showcase-title"},
                           {"class", "form-input setting-row__control"},
                           {"maxlength", "80"},
                           {"placeholder", loc.T("settings.showcase.title.placeholder")},
                           fieldSaveAttrs("showcase_title")});
      });
      h.el("div", {{"class", "setting-row setting-row--stack"}}, [&] {
        labelBlock(h, "s-showcase-bio", loc.T("settings.showcase.bio.label"), loc.T("settings.showcase.bio.hint"));
        // Stacked below its label to give the text the full width. The element is written without
        // content, like the inputs, and is tied to its setting by the key showcase_bio. The
        // browser limits it to 1000 characters.
        h.el("textarea", {{"id", "s-showcase-bio"},
                          {"class", "form-input setting-row__control"},
                          {"rows", "5"},
                          {"maxlength", "1000"},
                          {"placeholder", loc.T("settings.showcase.bio.placeholder")},
                          fieldSaveAttrs("showcase_bio")});
      });
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.showcase.privacy_title"), loc.T("settings.showcase.privacy_desc"));
      // Three independent switches for what the public page shows. They don't depend on
      // $showcase_enabled, so they can be set before the page is switched on.
      settingsToggle(h, "s-showcase-show-costs", loc.T("settings.showcase.show_costs.label"),
                     loc.T("settings.showcase.show_costs.hint"), "showcase_show_costs");
      settingsToggle(h, "s-showcase-show-badges", loc.T("settings.showcase.show_badges.label"),
                     loc.T("settings.showcase.show_badges.hint"), "showcase_show_badges");
      settingsToggle(h, "s-showcase-show-timeline", loc.T("settings.showcase.show_timeline.label"),
                     loc.T("settings.showcase.show_timeline.hint"), "showcase_show_timeline");
    });
  });
}

void tcoCalcPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values) {
  // Shared by the working hours and the energy prices. The bounds are strings because they go
  // straight into HTML attributes. The label is given as a translation key and looked up here,
  // while key is the name of the setting. The lambda captures by reference, so it must not outlive
  // this call.
  auto numberRow = [&](std::string_view id, std::string_view labelKey, std::string_view key, std::string_view min,
                       std::string_view max, std::string_view step, std::string_view placeholder) {
    h.el("div", {{"class", "setting-row"}}, [&] {
      labelBlock(h, id, loc.T(labelKey));
      h.voidEl("input", {{"type", "number"},
                         {"id", id},
                         {"class", "form-input setting-row__control"},
                         {"min", min},
                         {"max", max},
                         {"step", step},
                         {"placeholder", placeholder},
                         fieldSaveAttrs(key)});
    });
  };
  tabForm(h, "calc", values, [&] {
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.card.finance"));
      // Rates are stored as fractions and shown as percentages. A stored 0.035 becomes 0.035 * 100
      // = 3.5 and reads "3.5 %". The step of 0.005 is half a percentage point, which one decimal
      // place shows exactly; a finer step would need more digits in toFixed.
      settingsSlider(h, "s-interest-rate", loc.T("settings.field.interest_rate.label"),
                     loc.T("settings.field.interest_rate.hint"), "0", "0.10", "0.005", "imputed_interest_rate",
                     "(Number($imputed_interest_rate)*100).toFixed(1) + ' %'");
      // Runs from 5.0 % to 40.0 % in half points. The last argument is a browser expression that
      // has to name the same signal as the setting key before it, otherwise the number shown
      // wouldn't follow the slider.
      settingsSlider(h, "s-depreciation-year1-drop", loc.T("settings.field.dep_year1.label"),
                     loc.T("settings.field.dep_year1.hint"), "0.05", "0.40", "0.005", "depreciation_year1_drop",
                     "(Number($depreciation_year1_drop)*100).toFixed(1) + ' %'");
      // Stored as a fraction like the first-year drop, here between 3.0 % and 25.0 %.
      settingsSlider(h, "s-depreciation-annual-rate", loc.T("settings.field.dep_annual.label"),
                     loc.T("settings.field.dep_annual.hint"), "0.03", "0.25", "0.005", "depreciation_annual_rate",
                     "(Number($depreciation_annual_rate)*100).toFixed(1) + ' %'");
      // A multiplier and not a rate, so it isn't scaled by 100: 1.25 reads "×1.25". Two decimals
      // are needed for the step of 0.05. Number() is required here, because toFixed exists on
      // numbers and not on strings.
      settingsSlider(h, "s-depreciation-ev-factor", loc.T("settings.field.ev_factor.label"),
                     loc.T("settings.field.ev_factor.hint"), "1.0", "1.8", "0.05", "depreciation_ev_factor",
                     "'\u00d7' + Number($depreciation_ev_factor).toFixed(2)");
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.card.fahrtenbuch"), loc.T("settings.field.work_hours.hint"));
      // Whole hours, with 24 allowed so that a working day can run to midnight. The 6 and the 19
      // are placeholders shown in empty fields, not stored defaults.
      numberRow("s-work-start", "settings.field.work_start.label", "work_hours_start", "0", "24", "1", "6");
      numberRow("s-work-end", "settings.field.work_end.label", "work_hours_end", "0", "24", "1", "19");
      settingsToggle(h, "s-keep-track", loc.T("settings.field.keep_track.label"),
                     loc.T("settings.field.keep_track.hint"), "trip_keep_track");
      h.el("div", {{"class", "setting-row"}}, [&] {
        labelBlock(h, "s-routing-url", loc.T("settings.field.routing_url.label"),
                   loc.T("settings.field.routing_url.hint"));
        // The url type lets the browser check the form of the address, and inputmode asks phones
        // for a matching keyboard. The server named in the placeholder is only an example of the
        // format; it isn't filled in as a value.
        h.voidEl("input", {{"type", "url"},
                           {"id", "s-routing-url"},
                           {"class", "form-input setting-row__control"},
                           {"inputmode", "url"},
                           {"autocomplete", "off"},
                           {"placeholder", "https://router.project-osrm.org"},
                           fieldSaveAttrs("routing_url")});
      });
      h.el("div", {{"class", "setting-row"}}, [&] {
        labelBlock(h, "s-routing-key", loc.T("settings.field.routing_key.label"),
                   loc.T("settings.field.routing_key.hint"));
        // The stored key decides only between bullets and an empty placeholder; the key text
        // itself isn't written into this attribute. Bullets tell the user that a key is in place
        // although the field looks empty.
        h.voidEl("input", {{"type", "password"},
                           {"id", "s-routing-key"},
                           {"class", "form-input setting-row__control"},
                           {"autocomplete", "off"},
                           {"placeholder", value(values, "routing_key").empty() ? std::string_view() : kBullets},
                           fieldSaveAttrs("routing_key")});
      });
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.card.currency"));
      h.el("div", {{"class", "setting-row"}}, [&] {
        labelBlock(h, "s-currency", loc.T("settings.field.currency.label"));
        h.el("select",
             {{"id", "s-currency"}, {"class", "form-input setting-row__control"}, fieldSaveAttrs("default_currency")},
             [&] {
               // The currency code is both the stored value and the visible text, so it needs no
               // translation. A further currency is added to this list.
               for (const char* c : {"CHF", "EUR", "USD"}) h.el("option", {{"value", c}}, c);
             });
      });
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.card.energy_price"), loc.T("settings.field.default_energy_price.hint"));
      // Prices move in steps of 0.01. The upper bounds differ, 10 for fuel and 5 for electricity,
      // and the last argument is again just a placeholder.
      numberRow("s-default-fuel-price", "settings.field.default_fuel_price.label", "default_fuel_price", "0", "10",
                "0.01", "1.85");
      numberRow("s-default-elec-price", "settings.field.default_elec_price.label", "default_electricity_price", "0",
                "5", "0.01", "0.30");
    });
  });
}

// Builds the sentence from the stored provider setting. When the resolved provider has no name,
// the translated "unknown" text takes its place; the country is looked up through CountryKey in
// either case. It is outside the anonymous namespace, so other code can use the same wording.
std::string aiProviderStatement(const i18n::Localizer& loc, const Settings& values) {
  auto p = ai::Resolve(value(values, "ocr_provider"));
  std::string provider = p.Name.empty() ? loc.T("ai.provider.unknown") : p.Name;
  return loc.Tf("settings.ai.provider_statement", {{"Provider", provider}, {"Country", loc.T(p.CountryKey)}});
}

void ocrPanel(web::Html& h, const i18n::Localizer& loc, const Settings& values) {
  // Worked out once while rendering, not a signal. It decides two things: whether the setup steps
  // are written at all, and whether the key field shows bullets or the translated placeholder.
  const bool keyStored = !value(values, "ocr_api_key").empty();
  // A browser expression handed to the four feature switches below. It compares with the string
  // 'true', so a master switch that was never stored counts as off.
  constexpr std::string_view kOff = "$ai_enabled !== 'true'";
  tabForm(h, "ocr", values, [&] {
    h.el("div", {{"class", "panel"}}, [&] {
      settingsToggle(h, "s-ai-enabled", loc.T("settings.field.ai_enabled.label"),
                     loc.T("settings.field.ai_enabled.hint"), "ai_enabled");
      h.el("p", {{"class", "form-hint"}}, [&] {
        web::IconClass(h, "lock", "form-hint__icon");
        // The sentence is rendered from the stored values, so unlike the signal-driven parts it
        // changes with the next render.
        h.text(aiProviderStatement(loc, values));
      });
      h.el("div", {{"class", "settings-panel__subhead"}}, loc.T("settings.ai.features_title"));
      h.el("div", {{"class", "setting-substack"}}, [&] {
        // Each feature keeps its own key, so switching $ai_enabled off leaves the individual
        // choices stored as they were.
        settingsToggle(h, "s-ai-ocr", loc.T("settings.field.ai_ocr.label"), "", "ai_ocr", kOff);
        settingsToggle(h, "s-ai-booklet", loc.T("settings.field.ai_booklet.label"), "", "ai_booklet", kOff);
        settingsToggle(h, "s-ai-tankbuch", loc.T("settings.field.ai_tankbuch.label"), "", "ai_tankbuch", kOff);
        settingsToggle(h, "s-ai-insight", loc.T("settings.field.ai_insight.label"), "", "ai_insight", kOff);
      });
      // Doesn't get kOff: whether sources are kept can be set regardless of the master switch.
      settingsToggle(h, "s-ocr-store-source", loc.T("settings.ocr.retention_label"),
                     loc.T("settings.ocr.retention_hint"), "ocr_store_source");
    });
    h.el("div", {{"class", "panel"}}, [&] {
      panelHead(h, loc.T("settings.field.ocr_api_key.label"));
      if (!keyStored) {
        const std::string console(kProviderConsole);
        const std::string keys = console + "/api-keys";
        auto link = [&](const std::string& href) {
          h.el("a", {{"href", web::url(href)}, {"target", "_blank"}, {"rel", "noopener"}},
               std::string_view(href).substr(href.find("://") + 3));
        };
        h.el("div", {{"class", "ocr-setup-callout"}}, [&] {
          h.el("div", {{"class", "ocr-setup-callout-title"}}, loc.T("settings.ocr.setup_title"));
          h.el("ol", {{"class", "ocr-setup-steps"}}, [&] {
            // Each step is put together from a bold lead, a prefix, the link and a suffix. The
            // spaces between them are added here, so the translations don't need leading or
            // trailing blanks. The third step has no link and goes without a prefix.
            h.el("li", {}, [&] {
              h.el("strong", {}, loc.T("settings.ocr.step1_bold"));
              h.text(" " + loc.T("settings.ocr.step1_prefix") + " ");
              link(console);
              h.text(" " + loc.T("settings.ocr.step1_suffix"));
            });
            h.el("li", {}, [&] {
              h.el("strong", {}, loc.T("settings.ocr.step2_bold"));
              h.text(" " + loc.T("settings.ocr.step2_prefix") + " ");
              link(keys);
              h.text(" " + loc.T("settings.ocr.step2_suffix"));
            });
            h.el("li", {}, [&] {
              h.el("strong", {}, loc.T("settings.ocr.step3_bold"));
              h.text(" " + loc.T("settings.ocr.step3_suffix"));
            });
          });
          h.el("p", {{"class", "ocr-setup-callout-note"}}, loc.T("settings.ocr.privacy_note"));
        });
      }
      h.el("div", {{"class", "form-grid"}}, [&] {
        h.el("div", {{"class", "form-field"}}, [&] {
          h.el("label", {{"class", "form-label"}, {"for", "s-ocr-api-key"}}, loc.T("settings.field.ocr_api_key.label"));
          // std::string(kBullets) gives both branches of the placeholder the same owning type as
          // the translated text. As with the routing key, the stored key decides only which text
          // appears.
          h.voidEl("input", {{"type", "password"},
                             {"id", "s-ocr-api-key"},
                             {"class", "form-input"},
                             {"autocomplete", "off"},
                             {"placeholder",
                              keyStored ? std::string(kBullets) : loc.T("settings.field.ocr_api_key.placeholder")},
                             fieldSaveAttrs("ocr_api_key")});
        });
        h.el("div", {{"class", "form-field"}}, [&] {
          h.el("label", {{"class", "form-label"}, {"for", "s-ocr-cap"}}, loc.T("settings.field.ocr_cap.label"));
          // Whole numbers from 1 to 500. Unlike the other number fields it has no placeholder, so
          // an empty cap looks empty.
          h.voidEl("input", {{"type", "number"},
                             {"id", "s-ocr-cap"},
                             {"class", "form-input"},
                             {"min", "1"},
                             {"max", "500"},
                             {"step", "1"},
                             fieldSaveAttrs("ocr_monthly_cap")});
        });
      });
    });
  });
}

}  // namespace movantra::features::settingspage
