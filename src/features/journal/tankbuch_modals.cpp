/*
 * Builds the HTML of the fuel-log import dialog and of the preview that later fills it. The pasted
 * text lives in the signal _csv; the analyse button posts it, and the server answers with a
 * fragment that takes the place of the empty preview section and sets the signal _tbmap. The
 * import button then posts the text again with that mapping. The commands keep nothing between the
 * two requests, so each has to carry the full text.
 */
#include "features/journal/tankbuch_modals.hpp"
#include "features/ledger/buttons.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"

namespace movantra::features::journal {

namespace ds = web::ds;

namespace {

// The mapping signal before the first analysis. Object signals live as one
// signal per member in the front-end library, so the object is declared with
// its members from the start; the import button exists only after a preview
// has set it.
std::string tankbuchInitialSignals() { return R"({"_csv":"","_tbmap":)" + TankbuchColumnMapping{}.ToJSON() + "}"; }

// An empty rest addresses the preview, "/confirm" the import.
std::string carURL(std::string_view carID, std::string_view rest) {
  return "/api/cars/" + std::string(carID) + "/entries/import/tankbuch" + std::string(rest);
}

// The analyse button: nothing happens for an empty paste area; otherwise the
// busy key is set and the text goes to the preview.
web::Attrs analyseAttrs(std::string_view carID) {
  // The key contains the car, so the button shows as loading and is disabled only while its own
  // analysis runs. The preview's answer resets _busy to the empty text, which releases it.
  std::string key = "tbanalyze_" + std::string(carID);
  std::string busy = "$_busy==='" + web::jsStringBody(key) + "'";
  // The && chain stops at an empty text; otherwise the comma expression sets the busy key first
  // and then posts. The payload leaves out the mapping, so each analysis detects the columns
  // afresh.
  std::string click = "$_csv.trim() !== '' && ($_busy='" + web::jsStringBody(key) + "', " +
                      ds::post(carURL(carID, ""), "{payload: {csv_data: $_csv.trim()}}") + ")";
  return web::Attrs{{std::string(ds::kOnClick), click}, {ds::cls("is-loading"), busy}, {ds::attr("disabled"), busy}};
}

}  // namespace

std::string tankbuchEnergyBadge(const i18n::Localizer& loc, std::string_view unit, std::string_view category) {
  return loc.Tf(category == "electricity" ? "tankbuch.energy_badge.electricity" : "tankbuch.energy_badge.fuel",
                {{"Unit", std::string(unit)}});
}

// Chosen by the category alone; the mapping's Confidence plays no part in it.
std::string tankbuchEnergyClass(std::string_view category) {
  return category == "electricity" ? "ocr-confidence--high" : "ocr-confidence--medium";
}

// Renders the dialog before any analysis: paste area, optional AI note, analyse button and an
// empty place for the preview.
void TankbuchModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, const web::Provider* aiNote) {
  auto attrs = web::ModalAttrs("tankbuch-modal", "form-modal form-modal--wide");
  h.el("dialog", {attrs, {ds::kSignals, web::Json::Of(tankbuchInitialSignals())}}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, loc.T("tankbuch.modal_title"));
        ledger::closeButton(h, loc);
      });
      h.el("div", {{"class", "form-body"}}, [&] {
        h.el("div", {{"class", "form-section"}}, [&] {
          h.el("h3", {{"class", "form-section-title"}}, loc.T("tankbuch.section.paste"));
          h.el("p", {{"class", "form-hint"}}, loc.T("tankbuch.paste_hint"));
          h.el("textarea", {{"id", "tankbuch-data"},
                            {"class", "import-textarea"},
                            {"rows", "8"},
                            {"placeholder", loc.T("tankbuch.textarea_placeholder")},
                            {ds::kBind, "_csv"}});
          h.el("p", {{"class", "form-hint import-header-hint"}}, [&] {
            web::Icon(h, "lightbulb");
            h.text(" ");
            h.text(loc.T("import.header_hint"));
          });
        });
        // Without a provider the note is left out entirely.
        if (aiNote) {
          ui::LocText text(loc);
          web::AIDisclaimer(h, "ai.purpose.columns", *aiNote, text);
        }
        h.el("div", {{"class", "form-modal-actions"}}, [&] {
          h.el("button", {{"id", "tankbuch-analyze"}, {"type", "button"}, {"class", "btn btn--primary"},
                          analyseAttrs(carID)},
               loc.T("tankbuch.analyze_button"));
        });
        // TankbuchPreview's root carries the same id, which is how the fragment finds its place.
        // Changing one id without the other would leave the preview with no target.
        h.el("div", {{"id", "tankbuch-preview"}, {"class", "import-preview-section"}});
      });
    });
  });
}

void TankbuchPreview(web::Html& h, const i18n::Localizer& loc, const TankbuchPreviewData& d) {
  // MappingJSON goes in as it is, not as a quoted string, so it must be a valid JSON object. It is
  // the mapping used for the rows below, and the import button sends it back.
  std::string signals = R"({"_tbmap":)" + d.MappingJSON + "}";
  h.el("div", {{"id", "tankbuch-preview"}, {"class", "import-preview-section is-visible"},
               {ds::kSignals, web::Json::Of(signals)}},
       [&] {
         h.el("div", {{"class", "form-section"}}, [&] {
           h.el("h3", {{"class", "form-section-title"}}, loc.T("import.section.preview"));
           h.el("p", {{"class", "import-summary"}}, [&] {
             h.el("span", {{"class", "ocr-confidence " + tankbuchEnergyClass(d.Category)}},
                  tankbuchEnergyBadge(loc, d.Unit, d.Category));
             h.text(" ");
             h.text(loc.Tf("tankbuch.rows_recognized", {{"Valid", d.ValidRows}, {"Total", d.TotalRows}}));
             if (d.ErrorCount > 0) {
               h.text(" ");
               h.el("span", {{"class", "error-count"}},
                    "\u00b7 " + loc.Tf("tankbuch.error_count", {{"Count", d.ErrorCount}}, d.ErrorCount));
             }
           });
           // Tells the reader that the columns did not come from the model, so they deserve a
           // closer look.
           if (!d.UsedLLM) h.el("p", {{"class", "form-hint"}}, loc.T("tankbuch.heuristic_hint"));
           if (!d.Rows.empty()) {
             h.el("div", {{"class", "import-preview-table-container"}}, [&] {
               h.el("table", {{"class", "import-preview-table"}}, [&] {
                 h.el("thead", {}, [&] {
                   h.el("tr", {}, [&] {
                     h.el("th", {}, loc.T("table.th.date"));
                     h.el("th", {}, loc.T("table.th.description"));
                     h.el("th", {{"class", "align-right"}}, loc.T("cardetail.energy.field.quantity"));
                     h.el("th", {{"class", "align-right"}}, loc.T("table.th.amount"));
                     h.el("th", {{"class", "align-right"}}, "km");
                     h.el("th", {{"class", "align-right"}}, loc.T("tankbuch.th.distance"));
                   });
                 });
                 h.el("tbody", {}, [&] {
                   // Shows at most ten rows; the summary above and the import button still count
                   // all valid ones.
                   size_t shown = std::min<size_t>(d.Rows.size(), 10);
                   for (size_t i = 0; i < shown; ++i) {
                     const auto& r = d.Rows[i];
                     h.el("tr", {}, [&] {
                       h.el("td", {}, r.Date);
                       h.el("td", {}, r.Description);
                       // The two decimals are for display only. The import reads the numbers from
                       // the text again, so a quantity of 45.305 is not stored in its shortened
                       // form.
                       h.el("td", {{"class", "align-right"}}, fmt::format("{:.2f} {}", r.Quantity, r.Unit));
                       h.el("td", {{"class", "align-right"}}, fmt::format("{:.2f}", r.Amount));
                       // A row without an odometer reading shows 0 here, whereas a missing
                       // distance stays blank.
                       h.el("td", {{"class", "align-right"}}, std::to_string(r.OdometerKm));
                       h.el("td", {{"class", "align-right"}}, r.Distance);
                     });
                   }
                   // With 13 valid rows ten are listed and this line reports the other 3. Its
                   // colspan has to match the six header cells.
                   if (d.Rows.size() > 10) {
                     auto more = static_cast<int64_t>(d.Rows.size()) - 10;
                     h.el("tr", {{"class", "preview-more-rows"}}, [&] {
                       h.el("td", {{"colspan", "6"}}, loc.Tf("tankbuch.more_rows", {{"Count", more}}, more));
                     });
                   }
                 });
               });
             });
           }
           if (!d.Errors.empty()) {
             h.el("div", {{"class", "import-errors is-visible"}}, [&] {
               h.el("strong", {}, loc.T("tankbuch.errors_label"));
               h.el("ul", {}, [&] {
                 // The error list stops at five: of 8 errors, five are listed and the last item
                 // reports 3 more.
                 size_t shown = std::min<size_t>(d.Errors.size(), 5);
                 for (size_t i = 0; i < shown; ++i) h.el("li", {}, d.Errors[i]);
                 if (d.Errors.size() > 5) {
                   auto more = static_cast<int64_t>(d.Errors.size()) - 5;
                   h.el("li", {{"class", "more-errors"}}, loc.Tf("tankbuch.more_errors", {{"Count", more}}, more));
                 }
               });
             });
           }
         });
         web::FormError(h);
         h.el("div", {{"class", "form-modal-actions"}}, [&] {
           h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                loc.T("common.cancel"));
           // Without a valid row there is no import button, in line with ImportTankbuch, which
           // refuses an import that has none.
           if (d.ValidRows > 0) {
             // Sends the text as it stands at the click, trimmed as for the analysis so that row
             // numbers agree, together with the previewed mapping. The tab id lets the server
             // address form errors to this tab.
             h.el("button",
                  {{"id", "tankbuch-import"},
                   {"type", "button"},
                   {"class", "btn btn--primary"},
                   ds::SubmitActionAttrs("tankbuch_" + d.CarID,
                                         ds::post(carURL(d.CarID, "/confirm"),
                                                  "{payload: {csv_data: $_csv.trim(), mapping: " +
                                                      ds::signalObject("_tbmap") + ", tabId: $tabId}}"))},
                  loc.Tf("tankbuch.import_button", {{"Count", d.ValidRows}}, d.ValidRows));
           }
         });
       });
}

}  // namespace movantra::features::journal
