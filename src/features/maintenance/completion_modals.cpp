// The dialogs that record upkeep done: a service item, the inspection, the
// exhaust test, the odometer reading and a tyre swap.
#include <nlohmann/json.hpp>

#include "features/maintenance/modals.hpp"
#include "features/ledger/buttons.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::maintenance {

namespace ds = web::ds;
using nlohmann::json;

namespace {

// A reading of 0 or less counts as unknown and becomes null, so the form does not state a zero
// that nobody typed. If it is sent back as null, optInt reads it as "not given" and an inspection
// leaves the odometer alone. For example, 0 gives null and 84200 gives 84200.
json kmValue(int64_t km) { return km > 0 ? json(km) : json(nullptr); }

}  // namespace

// The keys must match the names that decodeDone reads and the inputs bind. The dialog has no input
// for the description, so the label given here is what gets submitted. The amount starts as null,
// meaning not stated.
std::string serviceDoneSignals(int64_t km, std::string_view label, std::string_view today) {
  json s = json::object();
  s["amount"] = nullptr;
  s["date"] = std::string(today);
  s["description"] = std::string(label);
  s["km"] = kmValue(km);
  return ledger::safeJSON(s.dump());
}

// Only these two values are used by the inspection handlers, so there is no amount or description.
std::string mfkDoneSignals(int64_t km, std::string_view today) {
  json s = json::object();
  s["date"] = std::string(today);
  s["km"] = kmValue(km);
  return ledger::safeJSON(s.dump());
}

// Both inspections are completed by the same server routine with the same fields, so a signal
// added for one appears in the other as well.
std::string abgasDoneSignals(int64_t km, std::string_view today) { return mfkDoneSignals(km, today); }

// With no known reading the field starts empty.
std::string odometerSignals(int64_t km) {
  json s = json::object();
  s["km"] = kmValue(km);
  return ledger::safeJSON(s.dump());
}

// The mounted label is shared by the text input and the chips of TyreSwapModal, which both write
// swap_mounted.
std::string tyreSwapSignals(int64_t km, std::string_view mounted, std::string_view description,
                            std::string_view today) {
  json s = json::object();
  s["amount"] = nullptr;
  s["date"] = std::string(today);
  s["description"] = std::string(description);
  s["km"] = kmValue(km);
  s["swap_mounted"] = std::string(mounted);
  return ledger::safeJSON(s.dump());
}

// The set not on the vehicle is the likely one to be mounted next. With "Summer" active and
// "Winter" not, the result is "Winter"; among several inactive sets the first in the list wins. An
// empty list, or one with only active sets, gives empty text, and the user has to name the set.
std::string defaultMounted(const std::vector<model::TyreSet>& sets) {
  for (const auto& s : sets)
    if (!s.Active) return s.Label;
  return {};
}

namespace {

// These three are views and must outlive the call to frame(); the callers pass literals. The
// members below own their text because it is put together for each dialog.
struct Frame {
  std::string_view dialogID, formID, icon;
  std::string title, submitLabel;
  // busyKey contains the vehicle id, and for a service item the item too, so each dialog has a key
  // of its own. post is the finished action expression from ds::post, not a bare address.
  std::string busyKey, post;
  // Serialised JSON from one of the signal functions above. It must hold every signal that the
  // dialog's fields bind.
  std::string signals;
};

// The frame every completion dialog shares; fields() writes the grid's
// content, after() what follows the grid (hints, the datalist), and
// disabledExtra a further condition that keeps the submit disabled.
template <class Fields, class After>
void frame(web::Html& h, const i18n::Localizer& loc, const Frame& f, Fields&& fields, After&& after,
           std::string_view disabledExtra = {}) {
  h.el("dialog", {web::ModalAttrs(f.dialogID, "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, [&] {
          web::Icon(h, f.icon);
          h.text(" ");
          h.el("span", {}, f.title);
        });
        ledger::closeButton(h, loc);
      });
      // The browser's own submit is prevented and the form's handler does nothing. The request in
      // f.post hangs on the submit button instead.
      h.el("form",
           {{"id", f.formID},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(f.signals)},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, fields);
             // Runs outside the grid, so hints and the datalist take no grid cell, and before the
             // error slot and the buttons.
             after();
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               web::Attrs submit = ds::SubmitActionAttrs(f.busyKey, f.post);
               // The extra condition is put in front of the existing one with ||, so either of
               // them disables the button and the original condition stays in force. For the tyre
               // swap the value begins with "!$swap_mounted || ". Nothing changes if the
               // attributes contain no disabled entry.
               if (!disabledExtra.empty())
                 for (auto& a : submit)
                   if (a.name == ds::attr("disabled")) a.value = std::string(disabledExtra) + " || " + a.value;
               h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, submit}, [&] {
                 web::Icon(h, "check");
                 h.text(" ");
                 h.el("span", {}, f.submitLabel);
               });
             });
           });
    });
  });
}

// forID must equal the id of the input that follows, or a click on the label will not focus it.
// The optional mark only informs; whether a field is required is decided at its input.
void label(web::Html& h, std::string_view forID, const std::string& text, bool optional,
           const i18n::Localizer& loc) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, [&] {
    h.text(text);
    if (optional) {
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, loc.T("cardetail.batterie.optional_hint"));
    }
  });
}

// Bound to the date signal, which every caller fills with today, so the field is set when the
// dialog opens. A date input yields YYYY-MM-DD, the form that the server expects.
void dateField(web::Html& h, const i18n::Localizer& loc, std::string_view id) {
  h.el("div", {{"class", "form-field"}}, [&] {
    label(h, id, loc.T("cardetail.batterie.field.date"), false, loc);
    h.voidEl("input",
             {{"id", id}, {"class", "form-input"}, {"type", "date"}, {ds::kBind, "date"}, web::flag("required")});
  });
}

// Optional, so the input lacks the required flag. It binds km, which kmValue may have set to null.
void kmField(web::Html& h, const i18n::Localizer& loc, std::string_view id) {
  h.el("div", {{"class", "form-field"}}, [&] {
    label(h, id, loc.T("cardetail.swap.km_label"), true, loc);
    h.voidEl("input", {{"id", id},
                       {"class", "form-input"},
                       {"type", "number"},
                       {ds::kBind, "km"},
                       {"min", "0"},
                       {"placeholder", loc.T("cardetail.batterie.field.km_placeholder")}});
  });
}

// full chooses the class for the whole grid width: the service dialog sets it, the swap dialog
// does not. With a step of 0.05 the browser accepts 12.35 as valid and marks 12.34 as a step
// mismatch.
void costField(web::Html& h, const i18n::Localizer& loc, std::string_view id, bool full) {
  h.el("div", {{"class", full ? "form-field form-field--full" : "form-field"}}, [&] {
    label(h, id, loc.T("cardetail.swap.cost_label"), true, loc);
    h.voidEl("input", {{"id", id},
                       {"class", "form-input"},
                       {"type", "number"},
                       {ds::kBind, "amount"},
                       {"min", "0"},
                       {"step", "0.05"},
                       {"placeholder", "0.00"}});
  });
}

void hint(web::Html& h, const std::string& text) {
  h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0.75rem"}}, text);
}

}  // namespace

// The description submitted is the translated item label, so the stored entry follows the language
// of the dialog; the German label in CompleteService is only the fallback.
void ServiceDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view item,
                      int64_t km, std::string_view today) {
  // Copied into strings because the busy key and the address are built by concatenation.
  std::string car(carID), it(item);
  std::string itemLabel = i18n::ServiceItemLabel(loc, item);
  frame(
      h, loc,
      {.dialogID = "svc-done-modal",
       .formID = "svc-done-form",
       .icon = "check-circle-2",
       .title = loc.Tf("cardetail.svcdone.modal_title", {{"Item", itemLabel}}),
       .submitLabel = loc.T("cardetail.svcdone.confirm"),
       .busyKey = "svcdone_" + car + "_" + it,
       .post = ds::post("/api/cars/" + car + "/service/" + it + "/done"),
       .signals = serviceDoneSignals(km, itemLabel, today)},
      [&] {
        dateField(h, loc, "sd-date");
        kmField(h, loc, "sd-km");
        costField(h, loc, "sd-cost", true);
      },
      [&] { hint(h, loc.T("cardetail.svcdone.form_hint")); });
}

// No cost field is offered, since completing the inspection updates the vehicle and creates no
// entry that could hold an amount.
void MFKDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                  std::string_view today) {
  std::string car(carID);
  frame(
      h, loc,
      {.dialogID = "mfk-done-modal",
       .formID = "mfk-done-form",
       .icon = "check-circle-2",
       .title = loc.T("cardetail.mfk.done.modal_title"),
       .submitLabel = loc.T("cardetail.mfk.done.confirm"),
       .busyKey = "mfkdone_" + car,
       .post = ds::post("/api/cars/" + car + "/mfk/done"),
       .signals = mfkDoneSignals(km, today)},
      [&] {
        dateField(h, loc, "mfkd-date");
        kmField(h, loc, "mfkd-km");
      },
      [&] { hint(h, loc.T("cardetail.mfk.done.form_hint")); });
}

// The input ids have a prefix of their own, as in the other dialogs, so several dialogs can stand
// in one page without their labels pointing to the wrong input.
void AbgasDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                    std::string_view today) {
  std::string car(carID);
  frame(
      h, loc,
      {.dialogID = "abgas-done-modal",
       .formID = "abgas-done-form",
       .icon = "check-circle-2",
       .title = loc.T("cardetail.abgas.done.modal_title"),
       .submitLabel = loc.T("cardetail.abgas.done.confirm"),
       .busyKey = "abgasdone_" + car,
       .post = ds::post("/api/cars/" + car + "/abgas/done"),
       .signals = abgasDoneSignals(km, today)},
      [&] {
        dateField(h, loc, "abgasd-date");
        kmField(h, loc, "abgasd-km");
      },
      [&] { hint(h, loc.T("cardetail.abgas.done.form_hint")); });
}

// A reading below the last known one brings up a warning but does not block saving, as no extra
// condition is passed to frame(). With 84200 known, typing 84000 shows the warning and 84300 does
// not.
void OdometerModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km) {
  std::string car(carID);
  frame(
      h, loc,
      {.dialogID = "odo-modal",
       .formID = "odo-form",
       .icon = "gauge",
       .title = loc.T("cardetail.odometer.modal_title"),
       .submitLabel = loc.T("common.save"),
       .busyKey = "odo_" + car,
       .post = ds::post("/api/cars/" + car + "/odometer"),
       .signals = odometerSignals(km)},
      [&] {
        // Built here instead of through kmField because the reading is the purpose of this dialog:
        // it is required, has no optional mark, and shows the last known value below it.
        h.el("div", {{"class", "form-field form-field--full"}}, [&] {
          label(h, "odo-km", loc.T("cardetail.odometer.km_label"), false, loc);
          h.voidEl("input", {{"id", "odo-km"},
                             {"class", "form-input"},
                             {"type", "number"},
                             {ds::kBind, "km"},
                             {"min", "0"},
                             {"step", "100"},
                             web::flag("required")});
          // Without a known reading the line is left out, so 0 is not presented as a real odometer
          // value.
          if (km > 0)
            h.el("span", {{"class", "form-label-hint"}},
                 loc.Tf("cardetail.odometer.last_known", {{"Km", i18n::Formatter(loc.locale()).Int(km)}}));
        });
      },
      [&] {
        // Shown only while the typed reading is positive and below the last
        // known one; with no known reading the test never holds.
        h.el("p",
             {{"class", "form-hint odo-below-warning"},
              {"style", "margin-top:0.5rem;color:var(--clr-warn, #b45309)"},
              {ds::kShow, "$km > 0 && $km < " + std::to_string(km)}},
             [&] {
               web::Icon(h, "circle-alert");
               h.text(" ");
               h.text(loc.T("cardetail.odometer.below_warning"));
             });
      });
}

// The id must stay the same as the list attribute of the mounted-set input, or the browser offers
// no suggestions. A datalist only suggests; other names can still be typed.
void tyreSetPresetsDatalist(web::Html& h, const i18n::Localizer& loc) {
  h.el("datalist", {{"id", "tyre-set-presets"}}, [&] {
    // These four are translated, so a chosen preset is stored as the word in the user's language,
    // not as a key.
    for (const char* key : {"cardetail.entry.tyre_preset.summer", "cardetail.entry.tyre_preset.winter",
                            "cardetail.entry.tyre_preset.allseason", "cardetail.entry.tyre_preset.spike"})
      h.voidEl("option", {{"value", loc.T(key)}});
    // Names of their own, the same in every language.
    for (const char* word : {"Offroad", "Track"}) h.voidEl("option", {{"value", word}});
  });
}

void TyreSwapModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                   const std::vector<model::TyreSet>& sets, std::string_view today) {
  std::string car(carID);
  // Empty text is false in the browser, so the last argument keeps the submit disabled until a set
  // is named. A name of only spaces passes that test, but AddSwap trims it and refuses it.
  frame(
      h, loc,
      {.dialogID = "swap-modal",
       .formID = "swap-form",
       .icon = "refresh-cw",
       .title = loc.T("cardetail.swap.modal_title"),
       .submitLabel = loc.T("common.save"),
       .busyKey = "saveswap_" + car,
       .post = ds::post("/api/cars/" + car + "/swap"),
       .signals = tyreSwapSignals(km, defaultMounted(sets), loc.T("cardetail.swap.default_desc"), today)},
      [&] {
        // A vehicle without stored sets gets no chips, and the text input below is then the only
        // way to name one.
        if (!sets.empty()) {
          h.el("div", {{"class", "form-field form-field--full"}}, [&] {
            h.el("label", {{"class", "form-label"}}, loc.T("cardetail.swap.pick_set"));
            h.el("div", {{"class", "swap-set-chips"}, {"style", "display:flex;flex-wrap:wrap;gap:6px"}}, [&] {
              for (const auto& s : sets) {
                // The label enters the expressions only as a string literal.
                std::string lit = web::jsString(s.Label);
                // The type keeps a click from submitting the form. The click writes the label into
                // the signal that the text input binds, so the input follows; typing exactly the
                // same label highlights the chip in turn.
                h.el("button",
                     {{"type", "button"},
                      {"class", "btn btn--sm btn--soft"},
                      // The object form: a key attribute would lose the
                      // double hyphen of the class name to the dataset's
                      // camel case.
                      {"data-class", "{'btn--primary': $swap_mounted === " + lit + "}"},
                      {ds::kOnClick, "$swap_mounted = " + lit}},
                     s.Label);
              }
            });
          });
        }
        h.el("div", {{"class", "form-field"}}, [&] {
          label(h, "sw-mounted", loc.T("cardetail.swap.mounted_label"), false, loc);
          // Takes free text, so a set that is not stored for the vehicle can be named too. The
          // placeholder is only an example and is not submitted.
          h.voidEl("input", {{"id", "sw-mounted"},
                             {"class", "form-input"},
                             {"type", "text"},
                             {ds::kBind, "swap_mounted"},
                             {"list", "tyre-set-presets"},
                             {"placeholder", loc.T("cardetail.entry.tyre_preset.winter")},
                             web::flag("required")});
        });
        kmField(h, loc, "sw-km");
        dateField(h, loc, "sw-date");
        costField(h, loc, "sw-cost", false);
      },
      [&] {
        // The mounted-set input refers to this list by id, so it may stand outside the grid.
        tyreSetPresetsDatalist(h, loc);
        hint(h, loc.T("cardetail.swap.form_hint"));
      },
      "!$swap_mounted");
}

}  // namespace movantra::features::maintenance
