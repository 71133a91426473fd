/*
 * Writes the HTML for a car's recurring charges: the panel with its table, and the two dialogs
 * opened from it. Control passes through requests: the buttons in the panel and its rows post to
 * the /new and /edit paths or delete a charge, while the submit button of a dialog sends the
 * entered values. A dialog starts from a small JSON object of signals, and its inputs are tied to
 * those signals by name, so the keys written by the signal functions and the names bound in the
 * form must stay equal. Both dialogs share one frame, and nothing is kept between calls.
 */
#include "features/journal/charges_tab.hpp"
#include "features/ledger/buttons.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/journal/charges.hpp"
#include "features/carcharts/pie.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

using ojson = nlohmann::ordered_json;
namespace ds = web::ds;

namespace {

// Text for display in the user's locale. The floor rounds down to the start of the day, also for
// times before 1970, where a plain cast would round towards zero and land on the next day.
std::string dateText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// Date inputs take their value as YYYY-MM-DD whatever the locale, so the form uses this and not
// dateText. An open end of the range becomes an empty string.
std::string isoOrEmpty(const std::optional<model::Time>& t) { return t ? model::formatDate(*t) : std::string(); }

// An empty icon gives the title alone, as in the add/edit dialog.
void dialogHead(web::Html& h, const i18n::Localizer& loc, std::string_view icon, const std::string& title) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, [&] {
      if (!icon.empty()) {
        web::Icon(h, icon);
        h.text(" ");
      }
      h.text(title);
    });
    // The head is written inside the form, where a button without a type would submit it, hence
    // the explicit "button". The cross is hidden from screen readers, which read the aria-label
    // instead.
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--icon btn--close"},
          {"aria-label", loc.T("common.close")},
          {ds::kOnClick, ds::kCloseDialog}},
         [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
  });
}

// The shared frame of both dialogs. The body is written inside the form element, so a submit
// button it contains belongs to this form.
template <class Body>
void chargeDialog(web::Html& h, std::string_view id, std::string_view formID, const std::string& signals, Body&& body) {
  // A dialog element stays invisible until it is opened, so the opening action is attached to its
  // initialisation.
  h.el("dialog", {{"id", id}, {"class", "form-modal"}, {ds::kInit, ds::kShowModal}, {ds::kOnClick, ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           // The browser's own submission is prevented and the handler itself does nothing; the
           // request comes from the attributes on the submit button.
           h.el("form",
                {{"id", formID},
                 {"class", "form-body"},
                 {ds::kSignals, web::Json::Of(signals)},
                 {ds::on("submit", "__prevent"), "void 0"}},
                body);
         });
       });
}

// The button shows only an icon, so the title doubles as tooltip and accessible name.
void iconButton(web::Html& h, std::string_view variant, const std::string& title, std::string_view icon,
                web::Attrs action) {
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon " + std::string(variant)},
        {"title", title},
        {"aria-label", title},
        action},
       [&] { web::Icon(h, icon); });
}

}  // namespace

// The order of the checks guards the dereferences: once the case without both dates is gone, a
// missing start means that the end is set, and the last two lines are reached only with a start.
std::string chargeRangeLabel(const i18n::Localizer& loc, const model::RecurringCharge& c) {
  if (!c.StartDate && !c.EndDate) return loc.T("cardetail.charge.range.full");
  if (!c.StartDate) return loc.T("cardetail.charge.range.until") + " " + dateText(loc, *c.EndDate);
  if (c.EndDate) return dateText(loc, *c.StartDate) + " \u2013 " + dateText(loc, *c.EndDate);
  return loc.T("cardetail.charge.range.from") + " " + dateText(loc, *c.StartDate);
}

// Each key is the name an input of ChargeFormModal is bound to; renaming one here means renaming
// it there. For a new charge the category and period start on real options, so neither select
// begins without a choice.
std::string chargeFormSignals(const model::RecurringCharge* c) {
  ojson s;
  s["category"] = c ? c->Category : "insurance";
  // Null and not 0, so that a new charge does not start with an amount nobody entered. Both
  // branches are wrapped in ojson because a double and nullptr have no common type.
  s["amount"] = c ? ojson(c->Amount) : ojson(nullptr);
  s["period"] = c ? c->Period : "year";
  s["start_date"] = c ? isoOrEmpty(c->StartDate) : "";
  s["end_date"] = c ? isoOrEmpty(c->EndDate) : "";
  return s.dump();
}

// The key is the name bound to the date input of ChargeConfirmModal.
std::string chargeConfirmSignals(std::string_view today) {
  ojson s;
  s["date"] = std::string(today);
  return s.dump();
}

// The option value is the category code that goes back to the server; only the label is
// translated.
void chargeCategoryOptions(web::Html& h, const i18n::Localizer& loc) {
  for (auto c : ChargeCategories()) h.el("option", {{"value", c}}, i18n::CostCategoryLabel(loc, c));
}

// One table row. Its six cells must stay in step with the six header cells in carChargesPanel. The
// charge ID goes into the row's id and into each action name, which keeps the rows apart on one
// page.
void ChargeRow(web::Html& h, const i18n::Localizer& loc, const model::RecurringCharge& c) {
  h.el("tr", {{"id", "charge-" + c.ID}, {"class", "entry-row"}}, [&] {
    h.el("td", {{"class", "entry-category"}}, [&] {
      h.el("span", {{"class", "charge-swatch"},
                    {"style", "background:" + std::string(carcharts::categoryColorVar(c.Category))}});
      h.text(" ");
      h.text(i18n::CostCategoryLabel(loc, c.Category));
      h.text(" ");
      if (c.IsEstimated)
        h.el("span", {{"class", "form-label-hint"}, {"title", loc.T("cardetail.fixkosten.estimated_title")}},
             loc.T("cardetail.fixkosten.estimated_tag"));
    });
    h.el("td", {{"class", "entry-amount"}}, views::formatCHF(loc, c.Amount, 2));
    h.el("td", {{"class", "entry-desc"}}, i18n::PeriodLabel(loc, c.Period));
    h.el("td", {{"class", "entry-date"}}, chargeRangeLabel(loc, c));
    // The yearly figure comes from PerYear(), so charges with different periods can be compared in
    // this column; the amount cell above shows the value per period.
    h.el("td", {{"class", "entry-amount entry-amount--fixed"}}, views::formatCHF(loc, c.PerYear(), 0));
    h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
      // Editing posts first to fetch the dialog; the change itself is sent by the dialog's PUT to
      // the same charge.
      iconButton(h, "btn--primary", loc.T("common.edit"), "pencil",
                 ds::ActionAttrs("editcharge_" + c.ID, ds::post("/api/charges/" + c.ID + "/edit")));
      h.text(" ");
      // Deleting asks the question passed here, as the row has no dialog of its own for it.
      iconButton(h, "btn--danger", loc.T("common.delete"), "trash-2",
                 ds::ConfirmActionAttrs("delcharge_" + c.ID, loc.T("cardetail.charge.delete_confirm"),
                                        ds::del("/api/charges/" + c.ID)));
      h.text(" ");
      // A charge without a start date gets no confirm button, even when it has an end date.
      if (c.StartDate)
        iconButton(h, "btn--quick", loc.T("cardetail.charge.confirm.button_title"), "check",
                   ds::ActionAttrs("confirmcharge_" + c.ID, ds::post("/api/charges/" + c.ID + "/confirm/new")));
    });
  });
}

// A null charge means a new one. The same test picks the title, the starting signals and the
// request of the submit button, so the three must agree. The car ID is used only for a new charge;
// an existing one is addressed by its own ID.
void ChargeFormModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID,
                     const model::RecurringCharge* c) {
  // The id passed here must equal the id of the element that input writes, since it ties the label
  // to it.
  auto field = [&](std::string_view id, const std::string& label, bool optional, auto&& input) {
    h.el("div", {{"class", "form-field"}}, [&] {
      h.el("label", {{"for", id}}, [&] {
        h.text(label);
        if (optional) {
          h.text(" ");
          h.el("span", {{"class", "form-label-hint"}}, loc.T("cardetail.wartung.optional_hint"));
        }
      });
      input();
    });
  };
  std::string title = loc.T(c ? "cardetail.charge.modal_edit_title" : "cardetail.charge.modal_new_title");
  chargeDialog(h, "charge-form-modal", "charge-form", chargeFormSignals(c), [&] {
    dialogHead(h, loc, "", title);
    h.el("div", {{"class", "form-grid"}}, [&] {
      field("charge-category", loc.T("cardetail.charge.field.category"), false, [&] {
        h.el("select", {{"id", "charge-category"}, {ds::kBind, "category"}}, [&] { chargeCategoryOptions(h, loc); });
      });
      field("charge-amount", loc.T("table.th.amount"), false, [&] {
        // The step, minimum and required marks are checks in the browser only; validateCharge
        // checks the request separately.
        h.voidEl("input", {{"id", "charge-amount"},
                           {"type", "number"},
                           {"step", "0.01"},
                           {"min", "0"},
                           web::flag("required"),
                           {"placeholder", loc.T("cardetail.charge.field.amount_placeholder")},
                           {ds::kBind, "amount"}});
      });
      field("charge-period", loc.T("cardetail.charge.field.period"), false, [&] {
        h.el("select", {{"id", "charge-period"}, {ds::kBind, "period"}}, [&] {
          // These codes are written out here and not taken from ChargePeriods(), so a period added
          // there does not appear in the dialog until it is added here too.
          for (const char* p : {"year", "quarter", "month", "week"})
            h.el("option", {{"value", p}}, i18n::PeriodLabel(loc, p));
        });
      });
      field("charge-start", loc.T("cardetail.charge.field.start"), true, [&] {
        h.voidEl("input", {{"id", "charge-start"}, {"type", "date"}, {ds::kBind, "start_date"}});
      });
      field("charge-end", loc.T("cardetail.charge.field.end"), true, [&] {
        h.voidEl("input", {{"id", "charge-end"}, {"type", "date"}, {ds::kBind, "end_date"}});
      });
    });
    h.el("p", {{"class", "form-hint"}}, [&] {
      // The hint is split in two texts so that the bold field names between them come from the
      // same labels as the fields.
      h.text(loc.T("cardetail.charge.modal_hint_prefix"));
      h.text(" ");
      h.el("strong", {}, loc.T("cardetail.charge.field.start") + "/" + loc.T("cardetail.charge.field.end"));
      h.text(" ");
      h.text(loc.T("cardetail.charge.modal_hint_suffix"));
    });
    web::FormError(h);
    h.el("div", {{"class", "form-modal-actions"}}, [&] {
      ledger::cancelButton(h, loc);
      // Saving replaces the charge under its own path, while adding posts to the collection of the
      // car.
      if (c)
        h.el("button",
             {{"type", "submit"},
              {"class", "btn btn--primary"},
              ds::SubmitActionAttrs("savecharge_" + c->ID, ds::put("/api/charges/" + c->ID))},
             loc.T("common.save"));
      else
        h.el("button",
             {{"type", "submit"},
              {"class", "btn btn--primary"},
              ds::SubmitActionAttrs("addcharge_form_" + std::string(carID),
                                    ds::post("/api/cars/" + std::string(carID) + "/charges"))},
             loc.T("common.add"));
    });
  });
}

void ChargeConfirmModal(web::Html& h, const i18n::Localizer& loc, const model::RecurringCharge& c,
                        std::string_view today) {
  std::string title = loc.Tf("cardetail.charge.confirm.modal_title", {{"Category", i18n::CostCategoryLabel(loc, c.Category)}});
  // The date starts as today and can be changed before sending.
  chargeDialog(h, "charge-confirm-modal", "charge-confirm-form", chargeConfirmSignals(today), [&] {
    dialogHead(h, loc, "check-circle-2", title);
    h.el("div", {{"class", "form-grid"}}, [&] {
      h.el("div", {{"class", "form-field"}}, [&] {
        h.el("label", {{"for", "cc-date"}}, loc.T("cardetail.batterie.field.date"));
        h.voidEl("input", {{"id", "cc-date"}, {"type", "date"}, web::flag("required"), {ds::kBind, "date"}});
      });
    });
    h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.charge.confirm.form_hint"));
    web::FormError(h);
    h.el("div", {{"class", "form-modal-actions"}}, [&] {
      ledger::cancelButton(h, loc);
      // This path records the payment; the row's button uses the longer /confirm/new path, which
      // is the one for the dialog.
      h.el("button",
           {{"type", "submit"},
            {"class", "btn btn--primary"},
            ds::SubmitActionAttrs("confirmpaid_" + c.ID, ds::post("/api/charges/" + c.ID + "/confirm"))},
           [&] {
             web::Icon(h, "check");
             h.text(" ");
             h.text(loc.T("cardetail.charge.confirm.confirm"));
           });
    });
  });
}

void carChargesPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  // A reference into the analysis, used by the nested callbacks below while the panel is being
  // written.
  const std::string& id = a.Car.ID;
  h.el("section", {{"class", "panel journal-panel"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("div", {}, [&] {
        h.el("p", {{"class", "panel__eyebrow"}}, loc.T("cardetail.tab.fixkosten"));
      });
      h.el("div", {{"class", "panel__actions"}}, [&] {
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--soft btn--sm"},
              ds::ActionAttrs("addcharge_" + id, ds::post("/api/cars/" + id + "/charges/new"))},
             [&] {
               web::Icon(h, "plus");
               h.el("span", {}, loc.T("common.add"));
             });
      });
    });
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            h.el("th", {}, loc.T("cardetail.charge.field.category"));
            h.el("th", {{"class", "th-amount"}}, loc.T("table.th.amount"));
            h.el("th", {}, loc.T("cardetail.charge.field.period"));
            h.el("th", {}, loc.T("cardetail.charge.th_range"));
            h.el("th", {{"class", "th-amount"}}, loc.T("cardetail.charge.th_per_year"));
            // The actions column has no visible heading, but screen readers still get one.
            h.el("th", {}, [&] { h.el("span", {{"class", "sr-only"}}, loc.T("table.th.actions")); });
          });
        });
        h.el("tbody", {}, [&] {
          // Rows keep the order of a.Charges; with no charges the table shows its header alone.
          for (const auto& c : a.Charges) ChargeRow(h, loc, c);
        });
      });
    });
  });
}

}  // namespace movantra::features::journal
