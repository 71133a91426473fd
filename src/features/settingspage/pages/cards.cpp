// The charge-source list of the energie tab, the assistants tab, the public
// identity panel with its claim dialog, and the data export card.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "features/settingspage/pages/hosted.hpp"
#include "features/settingspage/pages/pages.hpp"
#include "i18n/format.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::settingspage {
namespace {

namespace ds = web::ds;

// Base of all three form actions on the energie tab: the bare path adds a source, "/<ID>" saves
// one and "/<ID>/delete" removes one.
constexpr std::string_view kSourcesPath = "/api/charge-sources";
// Used both as the dialog's id and in the script that opens it. It is pasted into a single-quoted
// script string, so it must not contain a quote.
constexpr std::string_view kIdentityDialog = "identity-confirm";

// Shared by the edit rows and the add row so that both post the same field name, chf_per_kwh. With
// placeholder set, value is ignored and the field starts empty, which "required" then refuses to
// submit.
void priceInput(web::Html& h, const std::string& value, bool placeholder) {
  h.voidEl("input", {{"type", "number"},
                     {"class", "form-input charge-source-price"},
                     {"name", "chf_per_kwh"},
                     {"step", "0.01"},
                     {"min", "0"},
                     web::flag("required"),
                     {"aria-label", "CHF pro kWh"},
                     web::when(!placeholder, {"value", value}),
                     web::when(placeholder, {"placeholder", "0.00"})});
  h.el("span", {{"class", "charge-source-unit"}}, "CHF/kWh");
}

// Floors to the start of the day before formatting, so 00:01 and 23:59 of one day give the same
// date. No time zone is applied here; only the wording follows the locale.
std::string connectionDate(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// A read-only input whose whole text is selected on a click.
void codeField(web::Html& h, std::string_view id, const std::string& value, const std::string& label) {
  // An empty id or label leaves its attribute out. The endpoint field passes an id, because a
  // visible label points at it, while the command fields pass a label for screen readers instead.
  h.voidEl("input", {web::when(!id.empty(), {"id", std::string(id)}),
                     {"type", "text"},
                     web::flag("readonly"),
                     {"class", "form-input assistants-code"},
                     {"value", value},
                     web::when(!label.empty(), {"aria-label", label}),
                     {ds::kOnClick, "ctx.el.select()"}});
}

}  // namespace

void chargeSourcesPanel(web::Html& h, const i18n::Localizer& loc, const std::vector<model::ChargeSource>& sources) {
  h.el("div", {{"class", "panel"}}, [&] {
    h.el("p", {{"class", "settings-panel__desc"}}, loc.T("settings.charge_sources.hint"));
    h.el("div", {{"class", "charge-source-list"}}, [&] {
      for (const auto& s : sources) {
        // For the ID "7" this gives "/api/charge-sources/7"; the delete form below appends
        // "/delete" to the same text.
        const std::string action = std::string(kSourcesPath) + "/" + s.ID;
        h.el("div", {{"class", "charge-source-row"}}, [&] {
          h.el("form", {{"class", "charge-source-edit"}, {"method", "post"}, {"action", web::url(action)}}, [&] {
            h.voidEl("input", {{"type", "text"},
                               {"class", "form-input"},
                               {"name", "label"},
                               {"value", s.Label},
                               web::flag("required"),
                               {"aria-label", loc.T("common.label_field")}});
            // fmt writes a dot as the decimal sign in every locale, which the value of a number
            // input requires. A price of 0.3 becomes "0.30", in line with the step of 0.01.
            priceInput(h, fmt::format("{:.2f}", s.ChfPerKwh), false);
            h.el("button", {{"type", "submit"}, {"class", "btn btn--secondary"}}, loc.T("common.save"));
          });
          // A sibling of the edit form, since HTML does not allow nested forms. Deleting therefore
          // sends neither label nor price, and an emptied required field in the edit form cannot
          // block it.
          h.el("form", {{"method", "post"}, {"action", web::url(action + "/delete")}}, [&] {
            h.el("button",
                 {{"type", "submit"},
                  {"class", "charge-source-del"},
                  {"title", loc.T("common.delete")},
                  {"aria-label", loc.T("common.delete")}},
                 [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
          });
        });
      }
      // Stands after the loop, so it is there with an empty list too. It reuses the row and edit
      // classes of the entries above but posts to the bare path, as a new source has no ID yet.
      h.el("form",
           {{"class", "charge-source-row charge-source-edit"}, {"method", "post"}, {"action", web::url(kSourcesPath)}},
           [&] {
             h.voidEl("input", {{"type", "text"},
                                {"class", "form-input"},
                                {"name", "label"},
                                web::flag("required"),
                                {"placeholder", loc.T("settings.charge_sources.new_placeholder")},
                                {"aria-label", loc.T("common.label_field")}});
             priceInput(h, "", true);
             h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}}, loc.T("common.add"));
           });
    });
  });
}

// Fetches everything it needs first, then writes the optional notice, the panel with the address
// and commands, the list of grants with their revoke forms, and the limits.
void assistantsPanel(web::Html& h, const i18n::Localizer& loc, const http::Request& req) {
  const assistants::Info* info = assistants::InfoFromCtx(req);
  // InfoFromCtx also gives null for an info whose List is empty, so this check is what allows the
  // call below; calling an empty std::function throws.
  if (!info) return;
  // Called once per rendering, so the error line and the rows further down come from the same
  // answer.
  const assistants::Listing listing = info->List(req);
  if (info->JustRevoked)
    h.el("p", {{"class", "callout assistants-notice"}, {"role", "status"}}, loc.T("mcp.assistants.revoke.done"));

  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("mcp.assistants.clients"));
    h.el("div", {{"class", "assistants-block assistants-block--first"}}, [&] {
      h.el("label", {{"class", "form-label"}, {"for", "assistants-endpoint"}}, loc.T("mcp.assistants.address"));
      h.el("p", {{"class", "form-hint"}}, loc.T("mcp.assistants.address.hint"));
      codeField(h, "assistants-endpoint", info->EndpointURL, "");
    });
    h.el("div", {{"class", "assistants-block"}}, [&] {
      for (const auto& c : info->Clients) {
        h.el("p", {{"class", "form-hint"}}, [&] {
          h.el("strong", {}, c.Name);
          h.text(" \u2013 ");
          h.text(loc.T("mcp.assistants.clients.command"));
        });
        // The paragraph above is not tied to the input, so the client's name is passed as its
        // accessible label.
        codeField(h, "", c.Command, c.Name);
      }
      h.el("p", {{"class", "form-hint"}}, loc.T("mcp.assistants.clients.other"));
    });
    h.el("div", {{"class", "assistants-block"}}, [&] {
      h.el("p", {{"class", "form-label"}}, loc.T("mcp.assistants.first"));
      h.el("p", {{"class", "assistants-prompt"}}, loc.T("mcp.assistants.first.prompt"));
      h.el("p", {{"class", "form-hint"}}, loc.T("mcp.assistants.first.hint"));
    });
  });

  h.el("div", {{"class", "panel"}, {"id", "assistants-connected"}}, [&] {
    panelHead(h, loc.T("mcp.assistants.connections"));
    // A failed listing must not read as "no connections", so the error is tested first. It does
    // not end the panel: rows that came back beside the error are still drawn below, with their
    // revoke buttons.
    if (listing.error) h.el("p", {{"class", "form-hint"}}, loc.T("action.failed"));
    else if (listing.connections.empty()) h.el("p", {{"class", "form-hint"}}, loc.T("mcp.assistants.none"));
    for (const auto& c : listing.connections) {
      h.el("div", {{"class", "assistant-row"}}, [&] {
        h.el("span", {{"class", "assistant-row__info"}}, [&] {
          h.el("strong", {{"class", "assistant-row__name"}}, c.ClientName);
          h.text(" ");
          h.el("span", {{"class", "assistant-row__id"}}, c.ClientID);
          // One line of three parts joined by middle dots: the scope, the start date and the end
          // date. Write picks the scope text, and a grant without it is shown as reading only.
          h.el("span", {{"class", "assistant-row__meta"}},
               loc.T(c.Write ? "mcp.assistants.scope.write" : "mcp.assistants.scope.read") + " \u00b7 " +
                   loc.T("mcp.assistants.since") + " " + connectionDate(loc, c.Since) + " \u00b7 " +
                   loc.T("mcp.assistants.until") + " " + connectionDate(loc, c.Until));
        });
        // The route takes the grant's ID, not the ClientID shown in the row. Two grants with the
        // same ClientID thus stay separate as long as their IDs differ.
        h.el("form", {{"method", "post"}, {"action", web::url("/account/assistants/" + c.ID + "/revoke")}}, [&] {
          // All rows show the same cross, so the accessible label adds the client's name to tell
          // the buttons apart; the cross itself is hidden from screen readers.
          h.el("button",
               {{"type", "submit"},
                {"class", "charge-source-del"},
                {"title", loc.T("mcp.assistants.revoke")},
                {"aria-label", loc.T("mcp.assistants.revoke") + ": " + c.ClientName}},
               [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
        });
      });
    }
    h.el("p", {{"class", "form-hint"}}, loc.T("mcp.assistants.revoke.immediate"));
  });

  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("mcp.assistants.limits"));
    h.el("ul", {{"class", "form-hint assistants-limits"}}, [&] {
      h.el("li", {}, loc.T("mcp.assistants.limit.delete"));
      h.el("li", {}, loc.T("mcp.assistants.limit.share"));
    });
    h.el("p", {{"class", "form-hint assistants-audit"}}, loc.T("mcp.assistants.audit"));
  });
}

// The set flags are derived from the texts: "anna" with an empty subdomain gives _idNameSet true
// and _idSubSet false, so the panel shows the name as claimed and offers the input for the
// subdomain. The two inputs start empty in either case.
std::string identitySignals(std::string_view name, std::string_view subdomain) {
  nlohmann::ordered_json j = {
      {"idName", ""},
      {"_idNameSet", !name.empty()},
      {"_idNameVal", name},
      {"_idNameErr", ""},
      {"idSub", ""},
      {"_idSubSet", !subdomain.empty()},
      {"_idSubVal", subdomain},
      {"_idSubErr", ""},
      {"_idcfField", ""},
      {"_idcfVal", ""},
  };
  // With its default handler dump throws on invalid UTF-8, which would abort the page; replace
  // puts U+FFFD in place of the bad bytes. The indent of -1 keeps the JSON on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One dialog serves both claims. The claim buttons write $_idcfField and $_idcfVal before opening
// it, so it has no state of its own and must not be opened without setting both.
void identityConfirmDialog(web::Html& h, const i18n::Localizer& loc) {
  h.el("dialog", {{"id", kIdentityDialog}, {"class", "form-modal"}, {ds::kOnClick, ds::kBackdropClose}}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, loc.T("settings.identity.confirm.title"));
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", loc.T("common.close")},
              {ds::kOnClick, ds::kCloseDialog}},
             "\u00d7");
      });
      h.el("div", {{"class", "form-body"}}, [&] {
        h.el("p", {}, [&] { h.el("code", {{"class", "form-hint"}, {ds::kText, "$_idcfVal"}}, ""); });
        h.el("p", {{"class", "form-hint"}}, loc.T("settings.identity.confirm.body"));
      });
      h.el("div", {{"class", "form-actions"}}, [&] {
        h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
             loc.T("settings.identity.confirm.cancel"));
        // The path carries only which field is claimed, "name" or "subdomain"; the typed text
        // stays in $idName or $idSub. The dialog closes right after the post is started, without
        // waiting for the answer, so a refusal has to appear in the panel's error lines.
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--primary"},
              {ds::kOnClick,
               "@post('/account/identity/' + encodeURIComponent($_idcfField)); " + std::string(ds::kCloseDialog)}},
             loc.T("settings.identity.confirm.claim"));
      });
    });
  });
}

// Each row writes both its claimed and its unclaimed block and lets the set flag choose the
// visible one. A change of the signals is then enough to switch a row after a claim, without
// drawing the panel again.
void publicIdentityPanel(web::Html& h, const i18n::Localizer& loc, const Identity* id) {
  if (!id) return;
  // Scheme and suffix end up inside script expressions, so they are turned into script string
  // literals here. The plain id->VanitySuffix is used only where the suffix is written as page
  // text.
  const std::string scheme = web::jsString(id->VanityScheme);
  const std::string suffix = web::jsString(id->VanitySuffix);
  // Looks the dialog up at the moment of the click, which is why the dialog may follow the panel
  // in the page.
  const std::string openDialog = "document.getElementById('" + std::string(kIdentityDialog) + "').showModal()";
  // Both claim inputs differ only in the signal they bind. Capitalising, completion and spell
  // checking are switched off so that the browser does not alter or mark a name as it is typed.
  auto input = [&](std::string_view signal) {
    h.voidEl("input", {{"type", "text"},
                       {"class", "form-input"},
                       {ds::kBind, signal},
                       {"maxlength", "30"},
                       {"autocapitalize", "none"},
                       {"autocomplete", "off"},
                       {"spellcheck", "false"},
                       {"placeholder", loc.T("settings.identity.name.placeholder")}});
  };
  // err is a signal name without the dollar sign: "_idNameErr" becomes the condition "$_idNameErr
  // !== ''". The inline display: none keeps the empty error line hidden until that condition has
  // been evaluated.
  auto labelBlock = [&](std::string_view label, std::string_view what, std::string_view err) {
    h.el("div", {{"class", "setting-row__label"}}, [&] {
      h.el("span", {{"class", "form-label"}}, loc.T(label));
      h.text(" ");
      h.el("span", {{"class", "form-hint"}}, loc.T(what));
      h.el("div",
           {{"class", "setting-row__err"},
            {ds::kShow, std::string("$") + std::string(err) + " !== ''"},
            {ds::kText, std::string("$") + std::string(err)},
            {"style", "display: none"}},
           "");
    });
  };
  // The signals are declared on the element around both rows, and ahead of the dialog, so they
  // exist before any expression reads them.
  h.el("div", {{"class", "panel"}, {"id", "public-identity"}, {ds::kSignals, identitySignals(id->Name, id->Subdomain)}},
       [&] {
         panelHead(h, loc.T("settings.identity.title"), loc.T("settings.identity.desc"));
         h.el("div", {{"class", "setting-row setting-row--stack"}}, [&] {
           labelBlock("settings.identity.name.label", "settings.identity.name.what", "_idNameErr");
           h.el("div", {{"class", "setting-row__control"}}, [&] {
             h.el("div", {{"class", "identity-set"}, {ds::kShow, "$_idNameSet"}}, [&] {
               // The path is written twice: as text from the server for the first display, and as
               // an expression that follows $_idNameVal once a claim changes it. The link below
               // does the same with its href.
               h.el("code", {{ds::kText, "'/u/' + $_idNameVal"}}, "/u/" + id->Name);
               h.text(" ");
               h.el("a",
                    {{"class", "btn btn--secondary"},
                     {ds::attr("href"), "'/u/' + encodeURIComponent($_idNameVal)"},
                     {"href", web::url("/u/" + id->Name)},
                     {"target", "_blank"},
                     {"rel", "noopener noreferrer"}},
                    [&] {
                      web::Icon(h, "user");
                      h.el("span", {}, loc.T("settings.identity.view_profile"));
                    });
             });
             h.el("div", {{"class", "identity-claim"}, {ds::kShow, "!$_idNameSet"}}, [&] {
               input("idName");
               // The click copies the typed name before opening the dialog, so the dialog shows
               // the value as it was at the click. An empty input keeps the button disabled.
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--primary"},
                     {ds::attr("disabled"), "!$idName"},
                     {ds::kOnClick, "$_idcfField = 'name'; $_idcfVal = $idName; " + openDialog}},
                    loc.T("settings.identity.name.claim"));
               h.el("p", {{"class", "form-hint"}}, loc.T("settings.identity.name.hint"));
             });
           });
         });
         h.el("div", {{"class", "setting-row setting-row--stack"}}, [&] {
           labelBlock("settings.identity.subdomain.label", "settings.identity.subdomain.what", "_idSubErr");
           h.el("div", {{"class", "setting-row__control"}}, [&] {
             h.el("div", {{"class", "identity-set"}, {ds::kShow, "$_idSubSet"}}, [&] {
               // The suffix follows the subdomain directly, so it has to bring its own leading
               // dot: "anna" and ".example.ch" give "anna.example.ch".
               h.el("code", {{ds::kText, "$_idSubVal + " + suffix}}, id->Subdomain + id->VanitySuffix);
               h.text(" ");
               h.el("a",
                    {{"class", "btn btn--secondary"},
                     {ds::attr("href"), scheme + " + '://' + $_idSubVal + " + suffix},
                     {"target", "_blank"},
                     {"rel", "noopener noreferrer"}},
                    [&] {
                      web::Icon(h, "eye");
                      h.el("span", {}, loc.T("settings.identity.view_garage"));
                    });
             });
             h.el("div", {{"class", "identity-claim"}, {ds::kShow, "!$_idSubSet"}}, [&] {
               input("idSub");
               h.el("span", {{"class", "form-hint"}}, id->VanitySuffix);
               // Unlike the name claim, this puts the whole host name into $_idcfVal, so the user
               // confirms the full public address. $idSub itself keeps only the label in front of
               // the suffix.
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--primary"},
                     {ds::attr("disabled"), "!$idSub"},
                     {ds::kOnClick, "$_idcfField = 'subdomain'; $_idcfVal = $idSub + " + suffix + "; " + openDialog}},
                    loc.T("settings.identity.subdomain.claim"));
               h.el("p", {{"class", "form-hint"}}, loc.T("settings.identity.subdomain.hint"));
             });
           });
         });
       });
  identityConfirmDialog(h, loc);
}

// Declares no signal itself: $_exporting has to exist on the page before the expressions of this
// button run.
void dataExportCard(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("settings.export.title"), loc.T("settings.export.hint"));
    // The button turns busy at once; the tab's live stream keeps the signal
    // while the export builds and clears it when the job ends.
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--soft"},
          {ds::attr("disabled"), "$_exporting"},
          {ds::kOnClick, "$_exporting = true; " + ds::post("/api/data-export")}},
         [&] {
           web::Icon(h, "file-down");
           // The two captions swap on $_exporting. The busy one starts with an inline display:
           // none, so that both are not visible before the expressions have run.
           h.el("span", {{ds::kShow, "!$_exporting"}}, loc.T("privacy.export"));
           h.el("span", {{ds::kShow, "$_exporting"}, {"style", "display: none"}}, loc.T("settings.export.busy"));
         });
    h.el("p", {{"class", "form-hint"}}, [&] {
      h.text(loc.T("settings.export.more_pre"));
      h.text(" ");
      h.el("a", {{"href", web::url("/data-privacy")}}, loc.T("layout.data_privacy"));
    });
  });
}

void selfHostedImportCard(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "panel"}}, [&] {
    panelHead(h, loc.T("settings.import.title"), loc.T("settings.import.hint"));
    // Both signals are declared around the uploader and the progress ring because both parts read
    // them. The card only reacts to them; the one place it offers for changing them is the
    // expression given as OnPick.
    h.el("div", {{"class", "import-drop"}, {ds::kSignals, "{_importing: false, _importpct: 0}"}}, [&] {
      // Hidden rather than removed while an upload runs, so the file input that the pick
      // expression works on stays in the page.
      h.el("div", {{ds::kShow, "!$_importing"}}, [&] {
        ui::Uploader(h, {.ID = "import",
                         .Variant = "panel",
                         .Name = "backup",
                         .Accept = ".db",
                         .Hint = loc.T("settings.import.button"),
                         .Types = ".db",
                         .Icon = "upload",
                         .OnPick = importOnPickExpr(loc)});
      });
      h.el("div", {{"class", "restore-progress"}, {ds::kShow, "$_importing"}, {"style", "display: none"}}, [&] {
        // The fallback draws the ring at 0 as long as the signal holds no number.
        ui::ProgressRingSignal(h, "($_importpct||0)", "progress-ring--sm");
        h.el("span", {}, loc.T("empty.uploading_title"));
      });
    });
  });
}

}  // namespace movantra::features::settingspage
