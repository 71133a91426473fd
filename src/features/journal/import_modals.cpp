/*
 * Renders the two HTML pieces of the CSV cost import: the dialog with the paste area, and the
 * preview that takes the place of its lower section after an analysis. The two share browser
 * signals: _csv holds the pasted text and _mapping holds the column chosen for each field. The
 * analyse button sends only the text, so the server detects the mapping. The preview then brings
 * that mapping back in selects, whose changes stay in the browser until the re-analyse or import
 * button sends text and mapping together. No parsed rows travel back, so each request carries the
 * whole text again.
 */
#include "features/journal/import_modals.hpp"
#include "features/ledger/buttons.hpp"

#include <atomic>

#include <fmt/format.h>

#include "i18n/labels.hpp"
#include "model/car.hpp"
#include "model/kinds.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

namespace ds = web::ds;

namespace {

// The mapping fields in the order of the select's options after "(ignore)".
struct MappingField {
  std::string_view key;  // the signal's member and the option's value
  // Pointer to member, so that one loop over the table can read each field's column from any
  // mapping.
  int64_t ColumnMappingData::*field;
  std::string_view labelKey;  // empty: the fixed label "km"
};
// The keys must equal the member names in the JSON of the _mapping signal, because selectChange
// builds its signal paths from them. The option list and the change expression both walk this
// table, so a field added here appears in both.
constexpr MappingField kFields[] = {
    {"date_col", &ColumnMappingData::DateCol, "table.th.date"},
    {"description_col", &ColumnMappingData::DescriptionCol, "table.th.description"},
    {"type_col", &ColumnMappingData::TypeCol, "table.th.kind"},
    {"amount_col", &ColumnMappingData::AmountCol, "table.th.amount"},
    {"km_col", &ColumnMappingData::KmCol, ""},
};

// The mapping signal before the first analysis. The library keeps object
// signals as one signal per member, so the object is declared with its
// members from the start (a null signal could not take members later).
std::string initialSignals() {
  // _csv starts as an empty text so that $_csv.trim() in the buttons works before anything is
  // pasted.
  return R"({"_csv":"","_mapping":)" + ColumnMappingData{}.ToJSON() + "}";
}

std::string previewURL(std::string_view carID) { return "/api/cars/" + std::string(carID) + "/entries/preview"; }

// The mapping as the actions send it.
std::string mappingValue() { return ds::signalObject("_mapping"); }

// A changed select: the fields that held its column drop it, then the chosen
// field takes it. One comma expression, since the library splits at ';'.
std::string selectChange(int64_t col) {
  // Example: column 2 holds the date and the user picks "km_col". The first loop finds date_col
  // === 2 and sets it to -1, then the second loop sets km_col to 2. The date is left without a
  // column until another select takes it.
  std::string c = std::to_string(col);
  std::string out;
  // The clearing must come before the assignment; the other way round it would also wipe the field
  // that was just set. Each part ends in a comma because the assignments always follow.
  for (const auto& f : kFields) {
    std::string sig = "$_mapping." + std::string(f.key);
    out += sig + " === " + c + " && (" + sig + " = -1), ";
  }
  // The option value "-1" equals none of the keys, so choosing "ignore" assigns nothing and only
  // the clearing takes effect.
  for (size_t i = 0; i < std::size(kFields); ++i) {
    std::string sig = "$_mapping." + std::string(kFields[i].key);
    if (i) out += ", ";
    out += "ctx.el.value === '" + std::string(kFields[i].key) + "' && (" + sig + " = " + c + ")";
  }
  return out;
}

// A fresh id part per preview for the controls that have no id of their own.
// The front-end library remembers what it applied by element id and
// attribute, and forgets it only for the elements a patch removes
// themselves, not for their children; a select that comes back with the
// same place and expression as an earlier one would stay without its
// handler.
std::string renderNonce() {
  // Atomic because previews for different requests may render at the same time. Relaxed order is
  // enough, since only the uniqueness of the number matters and no other data depends on it.
  static std::atomic<uint64_t> next{1};
  return std::to_string(next.fetch_add(1, std::memory_order_relaxed));
}

// Draws one select per column above the sample records. The selects alter only the browser's
// _mapping signal; the table, the highlights and the parsed rows below stay as rendered until the
// re-analyse button fetches a new preview.
void mappingSection(web::Html& h, const i18n::Localizer& loc, const ImportPreviewData& d) {
  std::string nonce = renderNonce();
  h.el("div", {{"class", "import-mapping"}}, [&] {
    h.el("h3", {{"class", "form-section-title"}}, loc.T("import.section.mapping"));
    h.el("p", {{"class", "form-hint"}}, loc.T("import.mapping_hint"));
    h.el("div", {{"class", "import-table-scroll"}}, [&] {
      h.el("table", {{"class", "import-mapping-table"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            for (int64_t col = 0; col < d.NumCols; ++col) {
              h.el("th", {}, [&] {
                h.el("select", {{"id", "import-col-" + nonce + "-" + std::to_string(col)},
                                {"class", "mapping-select"},
                                {"data-col", std::to_string(col)},
                                {ds::on("change"), selectChange(col)}},
                     [&] {
                       h.el("option", {{"value", "-1"}, web::when(!isColAssigned(d.Mapping, col), web::flag("selected"))},
                            loc.T("import.col.ignore"));
                       // The member pointer is applied to the mapping before the comparison, so
                       // the option is preselected when its field points at this column.
                       for (const auto& f : kFields)
                         h.el("option",
                              {{"value", f.key}, web::when(d.Mapping.*f.field == col, web::flag("selected"))},
                              f.labelKey.empty() ? std::string("km") : loc.T(f.labelKey));
                     });
              });
            }
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& rec : d.SampleRows) {
            h.el("tr", {}, [&] {
              for (int64_t col = 0; col < d.NumCols; ++col) {
                auto c = static_cast<size_t>(col);
                // Records may differ in length, while NumCols is the widest of the first record
                // and the samples. With four columns, a record of two cells gets two empty ones,
                // which keeps the cells under their selects.
                std::string cell = c < rec.size() ? truncate(rec[c], 30) : std::string();
                h.el("td", {web::when(isColAssigned(d.Mapping, col), {"class", "mapping-highlight"})}, cell);
              }
            });
          }
        });
      });
    });
    // Unlike the analyse button, this one sends the mapping, and the server then uses it as given
    // instead of detecting one, so the user's choices survive the round trip.
    h.el("button",
         {{"id", "import-reanalyze-" + nonce},
          {"type", "button"},
          {"class", "btn btn--secondary"},
          {ds::kOnClick,
           ds::query(previewURL(d.CarID), "{payload: {csv_data: $_csv.trim(), mapping: " + mappingValue() + "}}")}},
         loc.T("import.reanalyze_button"));
  });
}

// Shows the result of the mapping in three parts: the counts, the parsed rows and the messages.
// The counts cover the whole table, while both lists are cut short to keep the dialog small.
void previewSection(web::Html& h, const i18n::Localizer& loc, const ImportPreviewData& d) {
  h.el("div", {{"class", "import-parsed"}}, [&] {
    h.el("h3", {{"class", "form-section-title"}}, loc.T("import.section.preview"));
    h.el("p", {{"class", "import-summary"}}, [&] {
      h.text(loc.Tf("import.rows_detected", {{"Valid", d.ValidRows}, {"Total", d.TotalRows}}));
      if (d.ErrorCount > 0) {
        h.text(" ");
        h.el("span", {{"class", "error-count"}},
             "\u00b7 " + loc.Tf("import.error_count", {{"Count", d.ErrorCount}}, d.ErrorCount));
      }
    });
    if (!d.Rows.empty()) {
      h.el("div", {{"class", "import-table-scroll"}}, [&] {
        h.el("table", {{"class", "import-preview-table"}}, [&] {
          h.el("thead", {}, [&] {
            h.el("tr", {}, [&] {
              h.el("th", {}, loc.T("table.th.date"));
              h.el("th", {}, loc.T("table.th.description"));
              h.el("th", {}, loc.T("table.th.kind"));
              h.el("th", {{"class", "num"}}, loc.T("table.th.amount"));
              h.el("th", {{"class", "num"}}, "km");
            });
          });
          h.el("tbody", {}, [&] {
            // With 14 valid rows, ten are listed and the closing line reports 4 more; with exactly
            // ten there is no closing line.
            size_t shown = std::min<size_t>(d.Rows.size(), 10);
            for (size_t i = 0; i < shown; ++i) {
              const auto& r = d.Rows[i];
              h.el("tr", {}, [&] {
                h.el("td", {}, r.Date);
                h.el("td", {}, r.Description);
                h.el("td", {}, i18n::KindLabel(loc, r.Type));
                h.el("td", {{"class", "num"}}, fmt::format("{:.2f}", r.Amount));
                h.el("td", {{"class", "num"}}, std::to_string(r.Km));
              });
            }
            if (d.Rows.size() > 10) {
              auto more = static_cast<int64_t>(d.Rows.size()) - 10;
              h.el("tr", {{"class", "preview-more-rows"}}, [&] {
                h.el("td", {{"colspan", "5"}}, loc.Tf("import.more_rows", {{"Count", more}}, more));
              });
            }
          });
        });
      });
    }
    if (!d.Errors.empty()) {
      h.el("div", {{"id", "import-errors"}, {"class", "import-errors is-visible"}}, [&] {
        h.el("strong", {}, loc.T("import.errors_label"));
        h.el("ul", {}, [&] {
          // The same scheme with a limit of five: 7 messages give five items and a line for the
          // other 2.
          size_t shown = std::min<size_t>(d.Errors.size(), 5);
          for (size_t i = 0; i < shown; ++i) h.el("li", {}, d.Errors[i]);
          if (d.Errors.size() > 5) {
            auto more = static_cast<int64_t>(d.Errors.size()) - 5;
            h.el("li", {{"class", "more-errors"}}, loc.Tf("import.more_errors", {{"Count", more}}, more));
          }
        });
      });
    }
  });
}

}  // namespace

std::string importCatTone(std::string_view kind) {
  // This test has to come first, because the result of FindKind is dereferenced below without a
  // null check. Kinds the entry form does not offer share the "service" tone.
  if (!model::KindOffered(kind, model::kOfferEntryForm)) return "service";
  return std::string(model::FindKind(kind)->tone);
}

// A field without a column holds -1, so col must be a real index from 0 up; -1 would match every
// unassigned field.
bool isColAssigned(const ColumnMappingData& m, int64_t col) {
  return m.DateCol == col || m.DescriptionCol == col || m.TypeCol == col || m.AmountCol == col || m.KmCol == col;
}

std::string truncate(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // Leaves room for the dots: with n = 30 a longer ASCII text keeps 27 bytes and comes out at 30.
  // If a two-byte character occupies bytes 26 and 27, the loop steps back to its lead byte and the
  // result has 29 bytes. With n below 3 only the dots remain.
  size_t cut = n < 3 ? 0 : n - 3;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

void ImportModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, const web::Provider* aiNote) {
  auto attrs = web::ModalAttrs("import-modal", "form-modal form-modal--wide");
  // The signals are declared on the dialog itself, so the paste area, the analyse button and the
  // later preview all work on the same pair.
  h.el("dialog", {attrs, {ds::kSignals, web::Json::Of(initialSignals())}}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, loc.T("import.modal_title"));
        ledger::closeButton(h, loc);
      });
      h.el("div", {{"class", "form-body"}}, [&] {
        h.el("div", {{"class", "form-section"}}, [&] {
          h.el("h3", {{"class", "form-section-title"}}, loc.T("import.section.paste_data"));
          h.el("p", {{"class", "form-hint"}}, loc.T("import.paste_hint"));
          h.el("div", {{"class", "import-categories"}}, [&] {
            h.el("p", {{"class", "form-hint"}}, loc.T("import.categories_intro"));
            h.el("div", {{"class", "import-categories__badges"}}, [&] {
              for (const auto& k : model::EntryKinds())
                h.el("span", {{"class", "badge"}, {"data-cat", importCatTone(k)}}, i18n::KindLabel(loc, k));
            });
          });
          h.el("textarea", {{"id", "import-data"},
                            {"class", "import-textarea"},
                            {"rows", "8"},
                            {"placeholder", loc.T("import.textarea_placeholder")},
                            {ds::kBind, "_csv"}});
          h.el("p", {{"class", "form-hint import-header-hint"}}, [&] {
            web::Icon(h, "lightbulb");
            h.text(" ");
            h.text(loc.T("import.header_hint"));
          });
          if (aiNote) {
            ui::LocText text(loc);
            web::AIDisclaimer(h, "ai.purpose.columns", *aiNote, text);
          }
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--primary"},
                {ds::kOnClick, ds::query(previewURL(carID), "{payload: { csv_data: $_csv.trim() }}")}},
               loc.T("import.analyze_button"));
        });
        // Replaced as a whole by the first preview; hidden until then.
        h.el("div", {{"id", "import-preview"}, {"class", "import-preview-section"}}, [&] {
          h.el("h3", {{"class", "form-section-title"}}, loc.T("import.section.preview"));
          h.el("div", {{"id", "preview-content"}});
          h.el("div", {{"id", "import-errors"}, {"class", "import-errors"}});
          h.el("div", {{"class", "form-modal-actions"}}, [&] {
            ledger::cancelButton(h, loc);
            h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, web::flag("disabled")},
                 loc.Tf("import.import_button", {{"Count", 0}}, 0));
          });
        });
      });
    });
  });
}

// Keeps the id of the placeholder in ImportModal, by which the patch finds its target. The paste
// area lies outside this element, so the pasted text stays in place across previews.
void ImportPreview(web::Html& h, const i18n::Localizer& loc, const ImportPreviewData& d) {
  // Only _mapping is declared again; naming _csv here as well would reset the user's text.
  std::string signals = R"({"_mapping":)" + d.Mapping.ToJSON() + "}";
  h.el("div", {{"id", "import-preview"}, {"class", "import-preview-section is-visible"},
               {ds::kSignals, web::Json::Of(signals)}},
       [&] {
         // Without a sample record there is nothing to show under the selects, so the mapping
         // table is left out and only the counts and messages appear.
         if (!d.SampleRows.empty() && d.NumCols >= 1) mappingSection(h, loc, d);
         previewSection(h, loc, d);
         web::FormError(h);
         h.el("div", {{"class", "form-modal-actions"}}, [&] {
           ledger::cancelButton(h, loc);
           // One valid row is enough for the button, even beside faulty ones. The import command
           // parses and checks the text again with the mapping current at the click, and while any
           // row has an error it writes none.
           if (d.ValidRows > 0) {
             std::string url = "/api/cars/" + d.CarID + "/entries/import";
             // tabId goes along here, unlike in the preview requests, because the import command
             // uses it to report form errors and its outcome to the right tab.
             h.el("button",
                  {{"id", "import-execute"},
                   {"type", "button"},
                   {"class", "btn btn--primary"},
                   ds::SubmitActionAttrs("import_" + d.CarID,
                                         ds::post(url, "{payload: { csv_data: $_csv.trim(), mapping: " +
                                                           mappingValue() + ", tabId: $tabId }}"))},
                  loc.Tf("import.import_button", {{"Count", d.ValidRows}}, d.ValidRows));
           }
         });
       });
}

}  // namespace movantra::features::journal
