// The service-interval dialog and the row actions of a stored interval.
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/maintenance/modals.hpp"
#include "features/ledger/dialog_json.hpp"
#include "i18n/labels.hpp"
#include "model/catalog.hpp"
#include "model/civil.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::maintenance {

namespace ds = web::ds;

// Dialogs call this while rendering, so the date is the day on which the dialog opens, in the time
// zone of the server process and not of the browser.
std::string localToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r writes into the caller's tm; plain localtime shares one static buffer, which
  // parallel requests could overwrite.
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: the values 125, 2 and 7 give "2025-03-07". The
  // zero padding keeps the form that a date input expects.
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// A null iv means a new interval, prefilled with the item "oil" and its catalogue values;
// otherwise each field comes from the stored row. The keys must match the names bound to the
// inputs in ServiceIntervalModal.
std::string intervalSignals(const model::ServiceInterval* iv) {
  nlohmann::json s = nlohmann::json::object();  // std::map: keys sorted
  const model::CatalogItem* first = model::CatalogLookup("oil");
  // The numbers 15000 and 12 count only when the catalogue has no "oil" entry.
  const int km = first ? first->DefaultKm : 15000, months = first ? first->DefaultMonth : 12;
  // A new interval remembers the catalogue values it holds (_iv_km,
  // _iv_months): the user has changed a field once it differs from them.
  if (!iv) {
    // Only a new interval gets these two, just as only its select gets the change handler that
    // reads them. They must start equal to every_km and every_months, or the first change of the
    // item would take the fields for edited and leave them alone.
    s["_iv_km"] = km;
    s["_iv_months"] = months;
  }
  s["every_km"] = iv ? iv->EveryKm : km;
  s["every_months"] = iv ? iv->EveryMonths : months;
  // The item has to be the one looked up above, since km and months are its defaults.
  s["item"] = iv ? iv->Item : std::string("oil");
  // A missing date becomes an empty string, which is how a date input holds no value.
  s["last_date"] = iv && iv->LastDate ? model::formatDate(*iv->LastDate) : std::string();
  // A missing reading becomes null and not 0, so a last service stated at 0 km stays distinct from
  // one without a reading.
  s["last_km"] = iv && iv->LastKm ? nlohmann::json(*iv->LastKm) : nlohmann::json(nullptr);
  return ledger::safeJSON(s.dump());
}

namespace {

// On a change of the item: the option's catalogue values replace km and
// months that the user left at the previous item's; they are remembered
// either way. The runtime splits at every semicolon: one per statement.
constexpr std::string_view kTakeCatalogueDefaults =
    "const o = ctx.el.selectedOptions[0]; "
    "o && o.dataset.km !== undefined && Number($every_km) === $_iv_km && Number($every_months) === $_iv_months && "
    "($every_km = Number(o.dataset.km), $every_months = Number(o.dataset.months)); "
    "o && o.dataset.km !== undefined && ($_iv_km = Number(o.dataset.km), $_iv_months = Number(o.dataset.months))";

// The label points at its input through forID, which must equal that input's id. With an empty
// hint neither the space nor the span is written, as for the item select.
void labelWithHint(web::Html& h, std::string_view forID, const std::string& label, const std::string& hint) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, [&] {
    h.text(label);
    if (!hint.empty()) {
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, hint);
    }
  });
}

// Writes one grid cell with a label and a number input. The id ties the two together, while bind
// names the signal that the input reads and writes, so it must be a key that intervalSignals sets.
void numberField(web::Html& h, std::string_view id, const std::string& label, const std::string& hint,
                 std::string_view bind, std::string_view step, const std::string& placeholder = {}) {
  h.el("div", {{"class", "form-field"}}, [&] {
    labelWithHint(h, id, label, hint);
    web::Attrs extra;
    // The attribute is left out entirely when there is no text; of the three number fields only
    // the last km passes one.
    if (!placeholder.empty()) extra.push_back({"placeholder", placeholder});
    h.voidEl("input", {{"id", id},
                       {"class", "form-input"},
                       {"type", "number"},
                       {ds::kBind, bind},
                       {"min", "0"},
                       {"step", step},
                       extra});
  });
}

}  // namespace

// Whether iv is null decides more than the title: it also selects the initial signals, the change
// handler, the catalogue values on the options and the row of buttons. carID is used only for
// adding, because the routes of a stored interval name the interval alone.
void ServiceIntervalModal(web::Html& h, const i18n::Localizer& loc, const model::ServiceInterval* iv,
                          std::string_view carID) {
  h.el("dialog", {web::ModalAttrs("interval-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}},
             loc.T(iv ? "cardetail.wartung.modal_edit_title" : "cardetail.wartung.add_title"));
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", loc.T("common.close")},
              {ds::kOnClick, ds::kCloseDialog}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      // The signals sit on the form, around the inputs bound to them. The submit handler does
      // nothing itself but stops the browser from loading a new page; the request comes from the
      // action on the submit button.
      h.el("form",
           {{"id", "interval-form"},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(intervalSignals(iv))},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, [&] {
               h.el("div", {{"class", "form-field"}}, [&] {
                 labelWithHint(h, "iv-item", loc.T("cardetail.wartung.th_item"), "");
                 // A new interval takes the chosen item's catalogue km and
                 // months, as long as both still hold the previous item's.
                 web::Attrs pick;
                 // Say the fields hold 15000 and 12, as remembered, and the user types 20000 km.
                 // Choosing an item with 60000 and 48 then leaves both fields alone, since 20000
                 // differs from 15000, but 60000 and 48 are remembered. Had nothing been typed,
                 // both fields would change to the new values. An edited interval gets no handler,
                 // so its stored figures survive a change of item.
                 if (!iv) pick.push_back({ds::on("change"), std::string(kTakeCatalogueDefaults)});
                 h.el("select", {{"id", "iv-item"}, {"class", "form-input"}, {ds::kBind, "item"}, pick}, [&] {
                   for (const auto& key : model::ServiceItems()) {
                     // Marks the stored item in the markup itself; a new interval has no mark and
                     // relies on the item signal.
                     web::Attrs sel = web::when(iv && iv->Item == key, web::flag("selected"));
                     // c is null for every option when editing, and for an item without a
                     // catalogue entry when adding. Such an option carries no data attributes, and
                     // the handler's test for undefined then leaves the fields and the remembered
                     // values as they are.
                     const model::CatalogItem* c = iv ? nullptr : model::CatalogLookup(key);
                     web::Attrs defaults;
                     if (c) {
                       defaults.push_back({"data-km", std::to_string(c->DefaultKm)});
                       defaults.push_back({"data-months", std::to_string(c->DefaultMonth)});
                     }
                     h.el("option", {{"value", key}, sel, defaults}, i18n::ServiceItemLabel(loc, key));
                   }
                 });
               });
               // An empty cell after the item select, so that the number fields do not begin
               // directly beside it.
               h.el("div", {{"class", "form-field"}});
               numberField(h, "iv-km", loc.T("cardetail.wartung.field.every_km"),
                           loc.T("cardetail.wartung.field.every_km_hint"), "every_km", "1000");
               numberField(h, "iv-months", loc.T("cardetail.wartung.field.every_months"),
                           loc.T("cardetail.wartung.field.every_months_hint"), "every_months", "1");
               numberField(h, "iv-lastkm", loc.T("cardetail.wartung.field.last_km"),
                           loc.T("cardetail.wartung.optional_hint"), "last_km", "100",
                           loc.T("cardetail.wartung.field.last_km_placeholder"));
               h.el("div", {{"class", "form-field"}}, [&] {
                 labelWithHint(h, "iv-lastdate", loc.T("cardetail.wartung.field.last_date"),
                               loc.T("cardetail.wartung.optional_hint"));
                 h.voidEl("input",
                          {{"id", "iv-lastdate"}, {"class", "form-input"}, {"type", "date"}, {ds::kBind, "last_date"}});
               });
             });
             h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0.75rem"}}, loc.T("cardetail.wartung.modal_hint"));
             web::FormError(h);
             // Both button rows below use this one cancel button. Its type is "button" because a
             // button in a form submits by default.
             auto cancel = [&] {
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
             };
             // A stored interval gets delete on one side and cancel with save on the other; a new
             // one has nothing to delete.
             if (iv) {
               const std::string& id = iv->ID;
               h.el("div", {{"class", "form-actions form-actions--split"}}, [&] {
                 h.el("button",
                      {{"type", "button"},
                       {"class", "btn btn--danger"},
                       ds::ConfirmActionAttrs("delinterval_" + id, loc.T("cardetail.wartung.delete_confirm"),
                                              ds::del("/api/intervals/" + id))},
                      loc.T("common.delete"));
                 h.el("div", {{"class", "form-actions-right"}}, [&] {
                   cancel();
                   h.el("button",
                        {{"type", "submit"},
                         {"class", "btn btn--primary"},
                         ds::SubmitActionAttrs("saveinterval_" + id, ds::put("/api/intervals/" + id))},
                        loc.T("common.save"));
                 });
               });
             } else {
               // Copied into a string because the key and the path below are put together with +.
               std::string car(carID);
               h.el("div", {{"class", "form-actions"}}, [&] {
                 cancel();
                 // The key differs from "addinterval_" plus the ID, which the tab's header button
                 // uses: that button and this dialog can be on the page together for the same
                 // vehicle.
                 h.el("button",
                      {{"type", "submit"},
                       {"class", "btn btn--primary"},
                       ds::SubmitActionAttrs("addinterval_form_" + car, ds::post("/api/cars/" + car + "/intervals"))},
                      loc.T("common.add"));
               });
             }
           });
    });
  });
}

// Edit does not change anything itself: it posts to the opener route, whose "ui.interval.edit"
// event brings up the dialog. Delete sends its request directly, after the user confirms. The ID
// must be that of a stored row, since both paths are built from it.
void ServiceIntervalRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view intervalID) {
  std::string id(intervalID);
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--primary"},
        {"title", loc.T("common.edit")},
        ds::ActionAttrs("editinterval_" + id, ds::post("/api/intervals/" + id + "/edit"))},
       [&] { web::Icon(h, "pencil"); });
  // The same key, question and route as the delete button inside the dialog, so a change to one
  // belongs in both.
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--danger"},
        {"title", loc.T("common.delete")},
        ds::ConfirmActionAttrs("delinterval_" + id, loc.T("cardetail.wartung.delete_confirm"),
                               ds::del("/api/intervals/" + id))},
       [&] { web::Icon(h, "trash-2"); });
}

}  // namespace movantra::features::maintenance
