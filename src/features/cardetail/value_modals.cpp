/*
 * Builds the HTML of the valuation and impairment dialogs and of the delete buttons in their rows.
 * Both dialogs pass through one frame, which takes the fixed texts in a ModalFrame and the varying
 * content as callbacks. The names in each signals object tie the parts together: the inputs bind
 * to them and the commands in value_commands.cpp read them from the posted body, so a renamed key
 * has to change in all three places.
 */
#include "features/cardetail/value_modals.hpp"

#include <nlohmann/json.hpp>

#include "features/ledger/dialog_json.hpp"
#include "i18n/labels.hpp"
#include "model/value.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cardetail {

namespace ds = web::ds;
using nlohmann::ordered_json;

std::string valuationSignals() {
  ordered_json s = ordered_json::object();
  // Null instead of 0 keeps the number field empty at first. Posted unchanged, it counts as left
  // out and AddValuation refuses it.
  s["value"] = nullptr;
  s["date"] = "";
  // The preselected source has to be one of model::ValuationSources(), which fills the select and
  // is what the command checks against.
  s["source"] = "self_estimate";
  s["note"] = "";
  return ledger::safeJSON(s.dump());
}

std::string impairmentSignals(const std::optional<ImpairmentPrefill>& prefill) {
  ordered_json s = ordered_json::object();
  s["occurred_on"] = prefill ? prefill->Date : "";
  // Both branches are wrapped in ordered_json because a conditional needs one common type. An
  // entry with 84000 km gives 84000; no prefill, or one without a reading, gives null.
  s["odometer_km"] = prefill && prefill->Km ? ordered_json(*prefill->Km) : ordered_json(nullptr);
  s["kind"] = "accident";
  s["severity"] = "moderate";
  s["repaired"] = true;
  // Stays null even with a prefill, because a repair entry supplies no percentage.
  s["impact_pct"] = nullptr;
  s["note"] = prefill ? prefill->Note : "";
  // No input is bound to this key. The link to the repair entry travels only as a signal, and
  // AddValueImpairment checks it against the vehicle before storing it.
  s["entry_id"] = prefill ? prefill->EntryID : "";
  return ledger::safeJSON(s.dump());
}

namespace {

// What differs between the two dialogs outside their fields. The views point at literals, while
// the texts put together per vehicle or language are owned strings. signals is JSON text that has
// already been serialized.
struct ModalFrame {
  std::string_view dialogID, formID, icon;
  std::string title;
  std::string busyKey, post, signals;
};

// forID has to equal the id of the input it belongs to, or a click on the label does not focus the
// field. An empty hint leaves out the span altogether.
void valueLabel(web::Html& h, std::string_view forID, const std::string& text, const std::string& optionalHint = {}) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, [&] {
    h.text(text);
    if (!optionalHint.empty()) {
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, optionalHint);
    }
  });
}

// Each option keeps the stored value in its value attribute and shows labelOf's text, so what is
// posted does not depend on the language.
void selectField(web::Html& h, std::string_view id, std::string_view bind, const std::string& labelText,
                 const std::vector<std::string>& values, auto&& labelOf) {
  h.el("div", {{"class", "form-field"}}, [&] {
    valueLabel(h, id, labelText);
    h.el("select", {{"id", id}, {"class", "form-input"}, {ds::kBind, bind}}, [&] {
      for (const auto& v : values) h.el("option", {{"value", v}}, labelOf(v));
    });
  });
}

// The dialog frame both share: header with icon and close button, the form
// with its signals, the fields grid, a hint, the error line and the actions.
template <class Before, class Fields>
void frame(web::Html& h, const i18n::Localizer& loc, const ModalFrame& f, Before&& before, Fields&& fields,
           const std::string& hint) {
  h.el("dialog", {web::ModalAttrs(f.dialogID, "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, [&] {
          web::Icon(h, f.icon);
          h.text(" ");
          h.el("span", {}, f.title);
        });
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", loc.T("common.close")},
              {ds::kOnClick, ds::kCloseDialog}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      // The submit handler does nothing itself; its prevent modifier stops the browser's own
      // submission, which would load a new page. The post comes from the attributes of the submit
      // button below.
      h.el("form",
           {{"id", f.formID},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(f.signals)},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             // Runs inside the form but outside the grid, so what it writes stands above the
             // fields.
             before();
             h.el("div", {{"class", "form-grid"}}, fields);
             h.el("p", {{"class", "form-hint"}}, hint);
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               // The explicit type matters here: a button inside a form submits it by default, so
               // cancelling would otherwise trigger a submit.
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, ds::SubmitActionAttrs(f.busyKey, f.post)},
                    [&] {
                      web::Icon(h, "plus");
                      h.text(" ");
                      h.el("span", {}, loc.T("common.add"));
                    });
             });
           });
    });
  });
}

}  // namespace

// The vehicle's id goes into the post address and into the busy key, which keeps the save state of
// one vehicle apart from another's. The empty callback passed to frame means that nothing stands
// above the fields.
void ValuationModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID) {
  const std::string car(carID);
  const std::string optional = loc.T("cardetail.wert.optional_hint");
  frame(
      h, loc,
      {.dialogID = "valuation-modal",
       .formID = "valuation-form",
       .icon = "trending-up",
       .title = loc.T("cardetail.wert.modal_title"),
       .busyKey = "saveval_" + car,
       .post = ds::post("/api/cars/" + car + "/valuations"),
       .signals = valuationSignals()},
      [] {},
      [&] {
        h.el("div", {{"class", "form-field"}}, [&] {
          valueLabel(h, "val-date", loc.T("cardetail.wert.field.date"));
          h.voidEl("input", {{"id", "val-date"}, {"class", "form-input"}, {"type", "date"}, {ds::kBind, "date"},
                             web::flag("required")});
        });
        // The input's minimum lets 0 through, but AddValuation wants more than 0 and answers with
        // a form error otherwise.
        h.el("div", {{"class", "form-field"}}, [&] {
          valueLabel(h, "val-value", loc.T("cardetail.wert.field.value"));
          h.voidEl("input", {{"id", "val-value"},
                             {"class", "form-input"},
                             {"type", "number"},
                             {ds::kBind, "value"},
                             {"min", "0"},
                             {"step", "1"},
                             {"placeholder", loc.T("cardetail.wert.field.value_placeholder")},
                             web::flag("required")});
        });
        selectField(h, "val-source", "source", loc.T("cardetail.wert.field.source"), model::ValuationSources(),
                    [&](const std::string& v) { return i18n::ValuationSourceLabel(loc, v); });
        h.el("div", {{"class", "form-field form-field--full"}}, [&] {
          valueLabel(h, "val-note", loc.T("cardetail.wert.field.note"), optional);
          h.voidEl("input", {{"id", "val-note"},
                             {"class", "form-input"},
                             {"type", "text"},
                             {ds::kBind, "note"},
                             {"placeholder", loc.T("cardetail.wert.field.note_placeholder")}});
        });
      },
      loc.T("cardetail.wert.form_hint"));
}

// The prefill is used twice: its data seeds the signals, from which the bound inputs take their
// contents, and its presence alone decides whether the note about the repair entry is shown. The
// inputs themselves are the same either way.
void ImpairmentModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID,
                     const std::optional<ImpairmentPrefill>& prefill) {
  const std::string car(carID);
  const std::string optional = loc.T("cardetail.impairment.optional_hint");
  frame(
      h, loc,
      {.dialogID = "impairment-modal",
       .formID = "impairment-form",
       .icon = "triangle-alert",
       .title = loc.T("cardetail.impairment.modal_title"),
       .busyKey = "saveimpair_" + car,
       .post = ds::post("/api/cars/" + car + "/impairments"),
       .signals = impairmentSignals(prefill)},
      [&] {
        if (prefill) h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.impairment.from_repair_hint"));
      },
      [&] {
        selectField(h, "imp-kind", "kind", loc.T("cardetail.impairment.field.kind"), model::ImpairmentKinds(),
                    [&](const std::string& v) { return i18n::ImpairmentKindLabel(loc, v); });
        selectField(h, "imp-severity", "severity", loc.T("cardetail.impairment.field.severity"),
                    model::ImpairmentSeverities(),
                    [&](const std::string& v) { return i18n::ImpairmentSeverityLabel(loc, v); });
        h.el("div", {{"class", "form-field"}}, [&] {
          valueLabel(h, "imp-date", loc.T("cardetail.impairment.field.date"));
          h.voidEl("input", {{"id", "imp-date"}, {"class", "form-input"}, {"type", "date"}, {ds::kBind, "occurred_on"},
                             web::flag("required")});
        });
        // Not marked as required: an empty reading is posted as null and stored as none.
        h.el("div", {{"class", "form-field"}}, [&] {
          valueLabel(h, "imp-km", loc.T("cardetail.impairment.field.km"), optional);
          h.voidEl("input", {{"id", "imp-km"},
                             {"class", "form-input"},
                             {"type", "number"},
                             {ds::kBind, "odometer_km"},
                             {"min", "0"},
                             {"placeholder", loc.T("cardetail.impairment.field.km_placeholder")}});
        });
        h.el("div", {{"class", "form-field form-field--full"}}, [&] {
          // The label encloses the checkbox, so the two belong together without an id and a for
          // attribute.
          h.el("label", {{"class", "form-checkbox"}}, [&] {
            h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, "repaired"}});
            h.text(" ").text(loc.T("cardetail.impairment.field.repaired"));
          });
          h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.impairment.repaired_hint"));
        });
        // Entered as a percentage from 0 to 100. The command turns 15 into 0.15 and treats 0 like
        // an empty field.
        h.el("div", {{"class", "form-field"}}, [&] {
          valueLabel(h, "imp-pct", loc.T("cardetail.impairment.field.impact_pct"), optional);
          h.voidEl("input", {{"id", "imp-pct"},
                             {"class", "form-input"},
                             {"type", "number"},
                             {ds::kBind, "impact_pct"},
                             {"min", "0"},
                             {"max", "100"},
                             {"step", "1"},
                             {"placeholder", loc.T("cardetail.impairment.field.impact_pct_placeholder")}});
        });
        h.el("div", {{"class", "form-field form-field--full"}}, [&] {
          valueLabel(h, "imp-note", loc.T("cardetail.impairment.field.note"), optional);
          h.voidEl("input", {{"id", "imp-note"},
                             {"class", "form-input"},
                             {"type", "text"},
                             {ds::kBind, "note"},
                             {"placeholder", loc.T("cardetail.impairment.field.note_placeholder")}});
        });
      },
      loc.T("cardetail.impairment.form_hint"));
}

namespace {

// The key has to differ from row to row, which is why the callers append the row's id to a prefix
// for the kind of row. The message is what the user confirms before the delete request is sent.
void deleteButton(web::Html& h, const i18n::Localizer& loc, const std::string& key, const std::string& message,
                  const std::string& url) {
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--danger"},
        {"title", loc.T("common.delete")},
        ds::ConfirmActionAttrs(key, message, ds::del(url))},
       [&] { web::Icon(h, "trash-2"); });
}

}  // namespace

// The address has to match the DELETE route in register.cpp, which is registered there without the
// /api prefix.
void ValuationRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view valuationID) {
  const std::string id(valuationID);
  deleteButton(h, loc, "delval_" + id, loc.T("cardetail.wert.delete_confirm"), "/api/valuations/" + id);
}

// Works like the valuation's button, with its own key prefix, so that a valuation and an
// impairment never share a key.
void ImpairmentRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view impairmentID) {
  const std::string id(impairmentID);
  deleteButton(h, loc, "delimpair_" + id, loc.T("cardetail.impairment.delete_confirm"), "/api/impairments/" + id);
}

}  // namespace movantra::features::cardetail
