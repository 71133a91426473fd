/*
 * Renders the new-entry and stored-entry dialogs as HTML whose state lives in page signals. Each
 * modal builds a JSON seed, entryDialog puts it on the dialog element, the inputs bind to the same
 * signal names, and the submit button sends them by POST for a new entry or PUT for a stored one.
 * Signal names are therefore a contract between the seeds, the bindings, the show expressions and
 * EntryRequest: rename one and the others must follow. The fields, tags and line-item blocks are
 * shared, so a change there reaches both dialogs.
 */
#include "features/journal/entry_modals.hpp"
#include "features/ledger/buttons.hpp"

#include <nlohmann/json.hpp>

#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/kinds.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

using ojson = nlohmann::ordered_json;
namespace ds = web::ds;

namespace {

// Every catalogue key with the given flag.
ojson doneFlags(const model::Entry* e) {
  // Null means a new entry: the && stops before the pointer is used and the flags are all false.
  // False flags are written out too, which clears ticks left by another dialog. The whole
  // catalogue is covered, not just the items offered for the vehicle, so a stored tag whose
  // checkbox is not shown still goes back with the save.
  ojson done = ojson::object();
  for (const auto& item : model::Catalog()) done[std::string(item.Key)] = e && e->HasServiceItem(item.Key);
  return done;
}

// The request fields the dialog does not edit, declared so that values a
// closed dialog of another kind left behind are reset with this one.
void otherRequestFields(ojson& s) {
  s["type"] = "";
  s["category"] = "";
  // Stays empty on purpose: resolvePositions prefers a non-empty list over the text, so a leftover
  // list here would win over what positions_json carries.
  s["positions"] = ojson::array();
  // null, unlike 0, leaves the optional request field without a value; the same holds for
  // distance.
  s["quantity"] = nullptr;
  s["unit"] = "";
  s["distance"] = nullptr;
  s["source_id"] = "";
  s["batch_id"] = "";
  s["source_slot"] = 0;
  s["ocr_store_source"] = false;
}

// The label points at the input by id, so the element that the callback writes must carry the same
// id.
void field(web::Html& h, std::string_view id, const std::string& label, bool full, auto&& input) {
  h.el("div", {{"class", full ? "form-field form-field--full" : "form-field"}}, [&] {
    h.el("label", {{"for", id}}, label);
    input();
  });
}

void entryDialogHead(web::Html& h, const i18n::Localizer& loc, std::string_view icon, std::string_view titleKey) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, [&] {
      // An empty icon name leaves out both the icon and the space after it, as the stored-entry
      // dialog does.
      if (!icon.empty()) {
        web::Icon(h, icon);
        h.text(" ");
      }
      h.text(loc.T(titleKey));
    });
    // The head is drawn inside the form, where a button without an explicit type would act as a
    // submit button.
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--icon btn--close"},
          {"aria-label", loc.T("common.close")},
          {ds::kOnClick, ds::kCloseDialog}},
         [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
  });
}

// Common frame of both dialogs. The body is written inside the form element, which is what makes a
// submit button in it belong to this form and lets Enter in a field trigger it. Signals sit on the
// dialog itself, so they arrive together with the inputs bound to them.
template <class Body>
void entryDialog(web::Html& h, std::string_view id, const std::string& signals, Body&& body) {
  h.el("dialog",
       {{"id", id},
        {"class", "form-modal entry-modal"},
        {ds::kSignals, web::Json::Of(signals)},
        {ds::kInit, ds::kShowModal},
        {ds::kOnClick, ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           // Enter in a field must not submit the form the browser's way.
           h.el("form", {{"class", "form-body"}, {ds::on("submit", "__prevent"), "void 0"}}, body);
         });
       });
}

}  // namespace

// The empty list is answered here, so the seed does not depend on what EncodePositions writes for
// it.
std::string positionsSeed(const std::vector<model::EntryPosition>& positions) {
  if (positions.empty()) return "[]";
  return model::EncodePositions(positions);
}

// Must declare the same signals as entryStoreData. A key missing from one of the two would let the
// value of the dialog opened before survive into this one.
std::string newEntrySignals(int64_t km, std::string_view today) {
  ojson s;
  s["date"] = std::string(today);
  s["km"] = km;
  s["description"] = "";
  s["vendor"] = "";
  s["art"] = std::string(model::kind::kWorkshop);
  s["amount"] = 0;
  s["is_proceeds"] = false;
  s["done"] = doneFlags(nullptr);
  s["si_reason"] = "";
  s["tyre_set"] = "";
  s["tyre_dot"] = "";
  s["tyre_tread"] = 0;
  s["swap_mounted"] = "";
  s["positions_json"] = "[]";
  // Not a request field: it feeds the hint that compares the line items with the amount. At 0 that
  // hint is hidden.
  s["positions_total"] = 0;
  otherRequestFields(s);
  return s.dump();
}

// Turns the stored form back into what the inputs show: the sign becomes a checkbox, the tag list
// becomes flags plus single fields. Saving runs the opposite way through the rules in entries.hpp,
// so a change to one direction needs the matching change in the other.
std::string entryStoreData(const model::Entry& e) {
  ojson s;
  s["date"] = model::formatDate(e.Date);
  s["km"] = e.Km;
  s["description"] = e.Description;
  s["vendor"] = e.Vendor;
  s["art"] = e.Category;
  // Proceeds of an operating kind are stored negative but edited as a positive amount with the box
  // ticked: -250 becomes 250 and true, and applyProceeds negates it again on save. For kinds with
  // another accounting role a negative amount keeps its sign and the box stays clear.
  bool refund = e.Amount < 0 && model::RoleOfKind(e.Category) == model::AccountingRole::Operating;
  s["amount"] = refund ? -e.Amount : e.Amount;
  s["is_proceeds"] = refund;
  s["done"] = doneFlags(&e);
  std::string reason;
  // The dialog has one reason for the whole entry, so the first non-empty one is taken: tags with
  // "", "a" and "b" give "a".
  for (const auto& t : e.ServiceItems)
    if (!t.Reason.empty()) {
      reason = t.Reason;
      break;
    }
  s["si_reason"] = reason;
  // These point into e.ServiceItems and are used within this call, while the entry is unchanged.
  // If an item occurs twice the first tag counts; if it is absent the fields below are seeded with
  // "" or 0.
  const model::ServiceItemTag* tires = nullptr;
  const model::ServiceItemTag* swap = nullptr;
  for (const auto& t : e.ServiceItems) {
    if (!tires && t.Item == "tires") tires = &t;
    if (!swap && t.Item == "seasonal_swap") swap = &t;
  }
  s["tyre_set"] = tires ? tires->Set : "";
  s["tyre_dot"] = tires ? tires->DOT : "";
  s["tyre_tread"] = tires ? tires->TreadMm : 0.0;
  s["swap_mounted"] = swap ? swap->Mounted : "";
  s["positions_json"] = positionsSeed(e.Positions);
  // Summed without rounding. Binary noise, as in 0.1 + 0.2, stays far below the 0.01 at which the
  // hint appears.
  double total = 0;
  for (const auto& p : e.Positions) total += p.Amount;
  s["positions_total"] = total;
  otherRequestFields(s);
  return s.dump();
}

// Groups keep the order in which the catalogue first names them, and a group that comes up again
// later joins its earlier block: items of tyres, brakes, tyres give tyres with two items, then
// brakes with one.
std::vector<CatalogGroup> catalogGroupsFor(std::string_view drivetrain, std::string_view vehicleGroup) {
  std::vector<CatalogGroup> out;
  for (const auto& item : model::CatalogForVehicle(vehicleGroup, drivetrain)) {
    auto it = std::find_if(out.begin(), out.end(), [&](const CatalogGroup& g) { return g.Group == item.Group; });
    if (it == out.end()) {
      out.push_back({std::string(item.Group), {}});
      // push_back may move the elements and invalidate the iterator, so it is taken anew before
      // use.
      it = out.end() - 1;
    }
    it->Items.push_back(item);
  }
  return out;
}

// A group without an icon of its own gets the wrench, so a new catalogue group still renders.
std::string groupIcon(std::string_view group) {
  if (group == "body") return "car-crash";
  if (group == "tyres") return "circle-dot";
  if (group == "brakes") return "disc";
  if (group == "engine") return "cog";
  if (group == "climate") return "air-vent";
  if (group == "electrical") return "zap";
  if (group == "suspension") return "move-vertical";
  return "wrench";
}

// Texts and choices for the positions-editor element, passed to it as one attribute. In both
// choice lists "v" is the value and "l" the translated label; these key names and the others here
// are what the element has to read.
std::string positionEditorI18nJSON(const i18n::Localizer& loc) {
  ojson j;
  j["kinds"] = ojson::array();
  for (const auto& k : model::PositionKinds()) j["kinds"].push_back({{"v", k}, {"l", i18n::CostCategoryLabel(loc, k)}});
  j["reasons"] = ojson::array();
  // An empty value shown as a dash comes first, so a line item can go without a reason.
  j["reasons"].push_back({{"v", ""}, {"l", "\u2013"}});
  for (const auto& r : model::Reasons()) j["reasons"].push_back({{"v", r}, {"l", i18n::ReasonLabel(loc, r)}});
  j["descPlaceholder"] = loc.T("table.th.description");
  j["removeTitle"] = loc.T("cardetail.entry.positions.remove_title");
  j["add"] = loc.T("cardetail.entry.positions.add_row");
  j["thDescription"] = loc.T("table.th.description");
  j["thAmount"] = loc.T("cardetail.entry.positions.th_amount");
  j["thKind"] = loc.T("table.th.kind");
  j["thReason"] = loc.T("cardetail.entry.reason_label");
  j["region"] = loc.T("cardetail.entry.positions_title");
  return j.dump();
}

// Builds a browser expression, not a finished text, so the difference follows the signals.
// Number() is needed because an input may deliver text, and the rounding removes binary noise
// before two decimals are printed: amount 120 with line items of 99.5 shows 20.50, and the reverse
// shows -20.50. jsString turns the translation into a script literal, so quotes in it do not end
// the expression.
std::string posReconcileExpr(const i18n::Localizer& loc) {
  return "(" + web::jsString(loc.T("cardetail.entry.positions_reconcile")) +
         ").replace('{Delta}', (Math.round((Number($amount) - Number($positions_total)) * 100) / 100).toFixed(2))";
}

// The option values are the untranslated kind words, the same ones the seeds put into art; just
// the visible label depends on the language.
void artOptions(web::Html& h, const i18n::Localizer& loc) {
  for (const auto& k : model::EntryKinds()) h.el("option", {{"value", k}}, i18n::KindLabel(loc, k));
}

// The ids are fixed and the same in both dialogs, so a page should hold one of them at a time;
// otherwise a label could point into the other dialog.
void entryCoreFields(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"class", "form-grid"}}, [&] {
    field(h, "ed-date", loc.T("table.th.date"), false, [&] {
      h.voidEl("input", {{"id", "ed-date"}, {"type", "date"}, {ds::kBind, "date"}, web::flag("required")});
    });
    field(h, "ed-km", loc.T("cardetail.batterie.field.km"), false, [&] {
      h.voidEl("input", {{"id", "ed-km"}, {"type", "number"}, {"min", "0"}, {ds::kBind, "km"}});
    });
    field(h, "ed-desc", loc.T("table.th.description"), true, [&] {
      h.voidEl("input", {{"id", "ed-desc"}, {"type", "text"}, {ds::kBind, "description"}, web::flag("required")});
    });
    field(h, "ed-vendor", loc.T("ocr.vendor"), true,
          [&] { h.voidEl("input", {{"id", "ed-vendor"}, {"type", "text"}, {ds::kBind, "vendor"}}); });
    field(h, "ed-art", loc.T("table.th.kind"), false,
          [&] { h.el("select", {{"id", "ed-art"}, {ds::kBind, "art"}}, [&] { artOptions(h, loc); }); });
    field(h, "ed-amount", loc.T("table.th.amount"), false, [&] {
      // Entered without a sign, hence the minimum of 0: money coming in is marked by the proceeds
      // box below.
      h.voidEl("input", {{"id", "ed-amount"},
                         {"type", "number"},
                         {"step", "0.01"},
                         {"min", "0"},
                         {ds::kBind, "amount"},
                         web::flag("required")});
    });
    // Hiding the box does not clear it. Tick it, then switch the kind to buy, and is_proceeds is
    // still sent as true; applyProceeds on the write side decides by kind whether it counts.
    h.el("div", {{"class", "form-field form-field--full"}, {ds::kShow, "$art !== 'buy' && $art !== 'sell'"}}, [&] {
      h.el("label", {{"class", "form-check"}}, [&] {
        h.voidEl("input", {{"id", "ed-proceeds"}, {"type", "checkbox"}, {ds::kBind, "is_proceeds"}});
        h.text(" ");
        h.text(loc.T("cardetail.entry.proceeds_label"));
      });
      h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.entry.proceeds_hint"));
    });
  });
}

// Draws the checkboxes that fit the vehicle, then the detail fields that go with them. The detail
// fields are in the page from the start and are shown or hidden by signals, so ticking a box needs
// no request to the server.
void serviceTagFields(web::Html& h, const i18n::Localizer& loc, std::string_view drivetrain,
                      std::string_view vehicleGroup) {
  for (const auto& g : catalogGroupsFor(drivetrain, vehicleGroup)) {
    h.el("div", {{"class", "service-tags__group"}}, [&] {
      h.el("h4", {{"class", "service-tags__group-title"}}, [&] {
        web::Icon(h, groupIcon(g.Group));
        h.text(" ");
        h.text(i18n::GroupLabel(loc, g.Group));
      });
      h.el("div", {{"class", "service-tags__items"}}, [&] {
        for (const auto& item : g.Items) {
          std::string key(item.Key);
          // For a tyre purchase the box would be redundant: resolveEntryKind adds tires to the
          // done set by itself.
          h.el("label", {{"class", "form-check"}, web::when(key == "tires", {std::string(ds::kShow), "$art !== 'tires'"})},
               [&] {
                 // Binds to one flag inside the nested done signal, which doneFlags has declared
                 // for each catalogue key.
                 h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, "done." + key}});
                 h.text(" ");
                 h.text(i18n::ServiceItemLabel(loc, key));
               });
        }
      });
    });
  }
  // Both conditions are needed: with the kind set to tires the checkbox is hidden and $done.tires
  // may be false, yet the tyre fields must be reachable.
  constexpr std::string_view kTyres = "$done.tires || $art === 'tires'";
  h.el("div", {{"class", "form-grid service-tags__fields"}}, [&] {
    h.el("div", {{"class", "form-field"}}, [&] {
      h.el("label", {{"for", "ed-reason"}}, [&] {
        web::Icon(h, "tag");
        h.text(" ");
        h.text(loc.T("cardetail.entry.reason_label"));
      });
      h.el("select", {{"id", "ed-reason"}, {ds::kBind, "si_reason"}}, [&] {
        h.el("option", {{"value", ""}}, "\u2013");
        for (const auto& r : model::Reasons()) h.el("option", {{"value", r}}, i18n::ReasonLabel(loc, r));
      });
    });
    h.el("div", {{"class", "form-field"}, {ds::kShow, kTyres}}, [&] {
      h.el("label", {{"for", "ed-tyre-set"}}, loc.T("cardetail.entry.tyre_set_label"));
      h.voidEl("input", {{"id", "ed-tyre-set"},
                         {"type", "text"},
                         {"list", "tyre-set-presets"},
                         {"placeholder", loc.T("cardetail.entry.tyre_set_placeholder")},
                         {ds::kBind, "tyre_set"}});
    });
    h.el("div", {{"class", "form-field"}, {ds::kShow, kTyres}}, [&] {
      h.el("label", {{"for", "ed-tyre-dot"}}, [&] {
        h.text(loc.T("cardetail.entry.tyre_dot_label"));
        h.text(" ");
        h.el("span", {{"class", "form-hint"}}, loc.T("cardetail.entry.tyre_dot_hint"));
      });
      // A text input, not a number: it keeps a leading zero, as in "0823", and maxlength has no
      // effect on number inputs. The numeric mode just picks the on-screen keyboard.
      h.voidEl("input", {{"id", "ed-tyre-dot"},
                         {"type", "text"},
                         {"maxlength", "4"},
                         {"inputmode", "numeric"},
                         {"placeholder", "2418"},
                         {ds::kBind, "tyre_dot"}});
    });
    h.el("div", {{"class", "form-field"}, {ds::kShow, kTyres}}, [&] {
      h.el("label", {{"for", "ed-tyre-tread"}}, [&] {
        h.text(loc.T("cardetail.entry.tyre_tread_label"));
        h.text(" ");
        h.el("span", {{"class", "form-hint"}}, loc.T("cardetail.entry.tyre_tread_hint"));
      });
      // The range and the half-millimetre steps are checked by the browser alone. A tread of 0 is
      // the seed for an entry without a tyre tag.
      h.voidEl("input", {{"id", "ed-tyre-tread"},
                         {"type", "number"},
                         {"min", "0"},
                         {"max", "12"},
                         {"step", "0.5"},
                         {"placeholder", "8"},
                         {ds::kBind, "tyre_tread"}});
    });
    // Unticking the swap hides this field but leaves its text in swap_mounted, which still travels
    // with the request.
    h.el("div", {{"class", "form-field"}, {ds::kShow, "$done.seasonal_swap"}}, [&] {
      h.el("label", {{"for", "ed-swap-mounted"}}, loc.T("cardetail.entry.swap_mounted_label"));
      h.voidEl("input", {{"id", "ed-swap-mounted"},
                         {"type", "text"},
                         {"list", "tyre-set-presets"},
                         {"placeholder", loc.T("cardetail.entry.tyre_preset.winter")},
                         {ds::kBind, "swap_mounted"}});
    });
  });
  // Suggestions for both the tyre set and the mounted set, which refer to it by id; other text may
  // be typed. The translated word itself is the value, so the signal receives the wording of the
  // language in use.
  h.el("datalist", {{"id", "tyre-set-presets"}}, [&] {
    for (const char* k : {"summer", "winter", "allseason", "spike"})
      h.voidEl("option", {{"value", loc.T(std::string("cardetail.entry.tyre_preset.") + k)}});
    h.voidEl("option", {{"value", "Offroad"}});
    h.voidEl("option", {{"value", "Track"}});
  });
}

void serviceTagBlock(web::Html& h, const i18n::Localizer& loc, std::string_view drivetrain,
                     std::string_view vehicleGroup, bool open) {
  // The two words are compared with the kind in the art signal and must stay equal to the option
  // values of artOptions. With another kind the section is hidden, but its ticks remain in the
  // signals.
  h.el("div", {{"class", "form-section service-tags"}, {ds::kShow, "$art === 'werkstatt' || $art === 'tires'"}}, [&] {
    h.el("details", {{"class", "service-tags__details"}, web::when(open, web::flag("open"))}, [&] {
      h.el("summary", {{"class", "service-tags__summary"}}, [&] {
        web::Icon(h, "clipboard-list");
        h.text(" ");
        h.el("span", {}, loc.T("cardetail.entry.service_tag_title"));
        h.text(" ");
        // Counts the true flags: three ticked boxes show 3. Zero turns into an empty text through
        // || '', so no "0" stands beside the title.
        h.el("span", {{"class", "service-tags__count"},
                      {ds::kText, "Object.values(" + ds::signalObject("done") + ").filter(Boolean).length || ''"}});
      });
      serviceTagFields(h, loc, drivetrain, vehicleGroup);
    });
  });
}

void positionsEditor(web::Html& h, const i18n::Localizer& loc, std::string_view seed) {
  h.el("div", {{"class", "form-section positions"}}, [&] {
    h.el("h3", {{"class", "form-section-title"}}, loc.T("cardetail.entry.positions_title"));
    h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.entry.positions_hint"));
    // The element gets its rows from the attribute once and then manages its own content;
    // data-ignore-morph keeps later page patches from overwriting rows being edited. The seed must
    // agree with positions_json in the dialog's signals, which both modals ensure by using "[]" or
    // positionsSeed for the two.
    h.el("positions-editor",
         {{"positions", seed}, {"labels", positionEditorI18nJSON(loc)}, web::flag("data-ignore-morph")});
    // A hint, not a barrier to saving. It needs a positive line-item total and a gap of at least
    // 0.01: amount 100 against 99.5 shows it, against 99.996 does not, and without line items it
    // stays hidden.
    h.el("p", {{"class", "pos-reconcile form-hint"},
               {ds::kShow,
                "Number($positions_total) > 0 && Math.abs(Number($amount) - Number($positions_total)) >= 0.01"},
               {ds::kText, posReconcileExpr(loc)}});
  });
}

void EntryNewModal(web::Html& h, const i18n::Localizer& loc, int64_t km, std::string_view drivetrain,
                   std::string_view vehicleGroup, std::string_view carID, std::string_view today) {
  // Copied into a string because a string_view cannot be joined to the literals below with +.
  std::string car(carID);
  entryDialog(h, "entry-new-modal", newEntrySignals(km, today), [&] {
    entryDialogHead(h, loc, "notebook-pen", "cardetail.entry.modal_new_title");
    entryCoreFields(h, loc);
    serviceTagBlock(h, loc, drivetrain, vehicleGroup, false);
    positionsEditor(h, loc, "[]");
    web::FormError(h);
    h.el("div", {{"class", "form-modal-actions"}}, [&] {
      ledger::cancelButton(h, loc);
      // The car id is part of the action name as well as of the address, so the actions of two
      // cars do not share a name.
      h.el("button",
           {{"type", "submit"},
            {"class", "btn btn--primary"},
            ds::SubmitActionAttrs("addentry_" + car, ds::post("/api/cars/" + car + "/entries"))},
           [&] {
             web::Icon(h, "plus");
             h.text(" ");
             h.text(loc.T("common.add"));
           });
    });
  });
}

void EntryDetailModal(web::Html& h, const i18n::Localizer& loc, const model::Entry& e, std::string_view drivetrain,
                      std::string_view vehicleGroup) {
  entryDialog(h, "entry-detail-modal", entryStoreData(e), [&] {
    entryDialogHead(h, loc, "", "cardetail.entry.modal_edit_title");
    entryCoreFields(h, loc);
    auto created = std::chrono::local_seconds{std::chrono::floor<std::chrono::seconds>(e.CreatedAt).time_since_epoch()};
    h.el("p", {{"class", "form-hint entry-created"}},
         loc.T("cardetail.entry.created_label") + " " + i18n::Formatter(loc.locale()).DateTime(created));
    // The block starts unfolded if the entry has tags, so stored ticks are visible at once.
    serviceTagBlock(h, loc, drivetrain, vehicleGroup, !e.ServiceItems.empty());
    positionsEditor(h, loc, positionsSeed(e.Positions));
    web::FormError(h);
    h.el("div", {{"class", "form-modal-actions form-modal-actions--split"}}, [&] {
      // An explicit button type keeps deletion apart from the form's submit; the request is sent
      // through the confirm action instead.
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--danger"},
            ds::ConfirmActionAttrs("delentry_" + e.ID, loc.T("cardetail.entry.delete_confirm"),
                                   ds::del("/api/entries/" + e.ID))},
           loc.T("common.delete"));
      h.el("div", {{"class", "form-modal-actions__end"}}, [&] {
        ledger::cancelButton(h, loc);
        h.el("button",
             {{"type", "submit"},
              {"class", "btn btn--primary"},
              ds::SubmitActionAttrs("saveentry_" + e.ID, ds::put("/api/entries/" + e.ID))},
             loc.T("common.save"));
      });
    });
  });
}

}  // namespace movantra::features::journal
