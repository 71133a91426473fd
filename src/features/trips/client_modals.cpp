// The trip client dialog and the expense statement dialog.
#include <nlohmann/json.hpp>

#include "features/ledger/dialog_json.hpp"
#include "features/ledger/buttons.hpp"
#include "features/trips/modals.hpp"
#include "features/trips/statement.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::trips {

namespace ds = web::ds;

namespace {

// Title row shared by both dialogs. The title arrives already translated; loc is needed only for
// the close button.
void header(web::Html& h, const i18n::Localizer& loc, std::string_view icon, const std::string& title) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, [&] {
      web::Icon(h, icon);
      h.text(" ");
      h.el("span", {}, title);
    });
    ledger::closeButton(h, loc);
  });
}

// forID must equal the id of the field that follows, otherwise a click on the label does not focus
// it.
void label(web::Html& h, std::string_view forID, const std::string& text) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, text);
}

}  // namespace

// Initial form state of the client dialog. The keys are the names that the inputs in ClientModal
// bind to, so a key renamed on one side only leaves its field without a starting value. A null
// client gives the values of the add dialog.
std::string clientSignals(const model::TripClient* c) {
  // The ordered variant keeps the keys in insertion order, where the default json type would sort
  // them.
  nlohmann::ordered_json s;
  s["client_name"] = c ? c->Name : "";
  s["client_address"] = c ? c->Address : "";
  // The default of 70 has to stay within the 1 to 500 range of the number input below.
  s["client_rate"] = c ? c->DefaultRateRpPerKm : 70;
  s["client_currency"] = c ? c->Currency : "CHF";
  return ledger::safeJSON(s.dump());
}

// One dialog serves adding and editing; the mode changes the title, the starting values, the
// request and the button text.
void ClientModal(web::Html& h, const i18n::Localizer& loc, std::string_view mode, const model::TripClient* c) {
  // Editing needs a client: "edit" with a null c becomes the add dialog, and in other modes a
  // client passed in is dropped. After these two lines edit is true exactly when c is set, so
  // c->ID further down is never read through null.
  bool edit = mode == "edit" && c;
  if (!edit) c = nullptr;
  h.el("dialog", {web::ModalAttrs("client-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      header(h, loc, "briefcase", loc.T(edit ? "client.edit_title" : "client.add_title"));
      // The browser's own submit is prevented and the handler itself does nothing; the request is
      // described by the attributes of the submit button.
      h.el("form",
           {{"id", "client-form"},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(clientSignals(c))},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, [&] {
               h.el("div", {{"class", "form-field form-field--full"}}, [&] {
                 label(h, "client-name", loc.T("client.field.name"));
                 h.voidEl("input", {{"id", "client-name"},
                                    {"class", "form-input"},
                                    {"type", "text"},
                                    {ds::kBind, "client_name"},
                                    web::flag("required")});
               });
               h.el("div", {{"class", "form-field form-field--full"}}, [&] {
                 label(h, "client-address", loc.T("client.field.address"));
                 h.el("textarea", {{"id", "client-address"},
                                   {"class", "form-input"},
                                   {"rows", "2"},
                                   {"placeholder", loc.T("client.field.address_hint")},
                                   {ds::kBind, "client_address"}});
               });
               h.el("div", {{"class", "form-field"}}, [&] {
                 label(h, "client-rate", loc.T("client.field.rate"));
                 // These attributes make the browser ask for whole numbers from 1 to 500. They do
                 // not bind a request sent by other means.
                 h.voidEl("input", {{"id", "client-rate"},
                                    {"class", "form-input"},
                                    {"type", "number"},
                                    {"min", "1"},
                                    {"max", "500"},
                                    {"step", "1"},
                                    {ds::kBind, "client_rate"}});
               });
               h.el("div", {{"class", "form-field"}}, [&] {
                 label(h, "client-currency", loc.T("client.field.currency"));
                 // Three characters fit a code such as CHF; the input neither changes the case nor
                 // checks that the code exists.
                 h.voidEl("input", {{"id", "client-currency"},
                                    {"class", "form-input"},
                                    {"type", "text"},
                                    {"maxlength", "3"},
                                    {ds::kBind, "client_currency"}});
               });
             });
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               // The explicit type matters, since a button inside a form submits it by default and
               // cancelling would then send the data.
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               // An existing client is put to its own path and a new one is posted to the
               // collection. For the id "c7" the action name is "clientedit_c7" and the path
               // "/api/clients/c7"; the id in the name keeps the actions of different clients
               // apart.
               web::Attrs submit = edit ? ds::SubmitActionAttrs("clientedit_" + c->ID, ds::put("/api/clients/" + c->ID))
                                        : ds::SubmitActionAttrs("clientadd", ds::post("/api/clients"));
               h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, submit}, [&] {
                 web::Icon(h, "check");
                 h.text(" ");
                 h.el("span", {}, loc.T(edit ? "common.save" : "common.add"));
               });
             });
           });
    });
  });
}

// Unlike ClientModal, this form uses no signals. Its fields carry name attributes and starting
// values in the markup, because a plain form post sends only named fields: client_id, from and to.
void StatementModal(web::Html& h, const i18n::Localizer& loc, const std::vector<model::TripClient>& clients,
                    std::string_view from, std::string_view to) {
  h.el("dialog", {web::ModalAttrs("statement-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      header(h, loc, "receipt", loc.T("statement.modal_title"));
      // The PDF is fetched, so that a refusal shows in the error line and
      // the page stays; the plain post remains for a page without scripts.
      h.el("form",
           {{"class", "form-body"},
            {"method", "post"},
            {"action", web::url("/api/statement")},
            {"data-err-range", loc.T("statement.err.range")},
            {"data-err-failed", loc.T("statement.err.failed")},
            {ds::on("submit", "__prevent"), "__statementRequest(" + std::string(ds::kEl) + ")"}},
           [&] {
        h.el("div", {{"class", "form-grid"}}, [&] {
          h.el("div", {{"class", "form-field form-field--full"}}, [&] {
            label(h, "stmt-client", loc.T("statement.client"));
            // There is no placeholder option, so the browser preselects the first client. With an
            // empty client list nothing can be selected, and the required flag then stops a normal
            // submit.
            h.el("select", {{"id", "stmt-client"}, {"class", "form-input"}, {"name", "client_id"}, web::flag("required")},
                 [&] {
                   // Options keep the order of the list given. The rate in brackets is only for
                   // the reader; the submitted value is the id.
                   for (const auto& c : clients)
                     h.el("option", {{"value", c.ID}}, c.Name + " (" + statementRateLabel(c) + ")");
                 });
          });
          h.el("div", {{"class", "form-field"}}, [&] {
            label(h, "stmt-from", loc.T("statement.from"));
            // A date input takes its value only as YYYY-MM-DD. With other text in from or to the
            // field starts out blank, and required then asks for a date.
            h.voidEl("input", {{"id", "stmt-from"},
                               {"class", "form-input"},
                               {"type", "date"},
                               {"name", "from"},
                               {"value", from},
                               web::flag("required")});
          });
          h.el("div", {{"class", "form-field"}}, [&] {
            label(h, "stmt-to", loc.T("statement.to"));
            h.voidEl("input", {{"id", "stmt-to"},
                               {"class", "form-input"},
                               {"type", "date"},
                               {"name", "to"},
                               {"value", to},
                               web::flag("required")});
          });
        });
        h.el("p", {{"class", "form-hint"}}, loc.T("statement.hint"));
        web::FormError(h);
        h.el("div", {{"class", "form-actions"}}, [&] {
          h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
               loc.T("common.cancel"));
          // This button carries no action of its own. It triggers the form's submit handler or,
          // without scripts, the form's method and action.
          h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}}, [&] {
            web::Icon(h, "file-down");
            h.text(" ");
            h.el("span", {}, loc.T("statement.action"));
          });
        });
      });
    });
  });
}

}  // namespace movantra::features::trips
