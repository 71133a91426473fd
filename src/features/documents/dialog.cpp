/*
 * Builds the document upload dialog and opens it in a browser tab when a "ui.document.upload"
 * event arrives. The handler loads the profile's cars, checks the car that the event names,
 * renders the dialog and sends it down the tab's live stream. The browser then posts the form to
 * /api/documents, so field names and formats must match what the upload command reads. The signal
 * _docKind connects the kind selector with the hints and fields that depend on it.
 */
#include "features/documents/dialog.hpp"

#include "features/documents/store.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::documents {

namespace ds = web::ds;
using web::flag;
using web::Html;
using web::when;

namespace {

constexpr std::string_view kUploadID = "docupload";

// The name "file" is the part name that CreateDocument looks for. Accept helps with choosing a
// file; the server decides anew from the first bytes.
views::UploadConfig uploadConfig(const i18n::Localizer& loc) {
  return {.ID = std::string(kUploadID),
          .Variant = "panel",
          .Name = "file",
          .Accept = "application/pdf,image/jpeg,image/png,image/webp",
          .Hint = loc.T("upload.drop_hint"),
          .Types = loc.T("documents.upload.file_types")};
}

// The id joins label and input, the name is what the form sends. A date input submits YYYY-MM-DD
// or an empty string whatever the display language, which are the two forms that datesValid
// accepts.
void dateField(Html& h, const i18n::Localizer& loc, const std::string& id, std::string_view label,
               std::string_view name, const std::string& value) {
  h.el("div", {{"class", "form-field"}}, [&] {
    h.el("label", {{"class", "form-label"}, {"for", id}}, loc.T(label));
    h.voidEl("input", {{"type", "date"}, {"class", "form-input"}, {"id", id}, {"name", name}, {"value", value}});
  });
}

}  // namespace

// Draws the fields that describe a document, filled from v. The prefix goes into the element ids
// only, so two forms on a page can differ, while the field names stay fixed for the server. The
// surrounding markup has to provide the _docKind signal, as the upload dialog does.
void DocumentMetaFields(Html& h, const i18n::Localizer& loc, std::string_view prefix, const DocumentFormValues& v,
                        const std::vector<model::CarAnalysis>& cars) {
  const std::string p(prefix);
  h.el("div", {{"class", "form-grid"}}, [&] {
    h.el("div", {{"class", "form-field"}}, [&] {
      h.el("label", {{"class", "form-label"}, {"for", p + "-title"}}, loc.T("documents.upload.title_label"));
      h.voidEl("input", {{"type", "text"},
                         {"class", "form-input"},
                         {"id", p + "-title"},
                         {"name", "title"},
                         {"value", v.Title},
                         {"placeholder", loc.T("documents.upload.title_placeholder")}});
    });
    h.el("div", {{"class", "form-field"}}, [&] {
      h.el("label", {{"class", "form-label"}, {"for", p + "-kind"}}, loc.T("documents.upload.kind_label"));
      h.el("select", {{"class", "form-input"}, {"id", p + "-kind"}, {"name", "kind"}, {ds::kBind, "_docKind"}}, [&] {
        // The labels use the same translation keys that the server uses for a blank title, so an
        // untitled document is named like the option chosen here.
        for (const auto& k : documentKindOptions())
          h.el("option", {{"value", k}, when(k == v.Kind, flag("selected"))}, loc.T("documents.kind." + k));
      });
    });
  });
  h.el("div", {{"class", "form-field"}}, [&] {
    h.el("span", {{"class", "form-label"}}, loc.T("documents.upload.cars_label"));
    h.el("div", {{"class", "doc-upload-cars"}}, [&] {
      // All boxes share the name car_ids and a browser sends only the ticked ones, so the server
      // receives one value per chosen car. The label encloses its box and needs no id to be
      // clickable.
      for (const auto& a : cars)
        h.el("label", {{"class", "doc-upload-car"}}, [&] {
          h.voidEl("input", {{"type", "checkbox"},
                             {"name", "car_ids"},
                             {"value", a.Car.ID},
                             when(v.CarIDs.count(a.Car.ID) > 0, flag("checked"))});
          h.el("span", {}, a.Car.DisplayName());
        });
    });
    // Starts hidden by style because the dialog begins with the kind "other"; without it the
    // ausweis hint would flash up until the script evaluates the condition. The opposite hint
    // below needs no such style.
    h.el("p", {{"class", "form-hint"}, {ds::kShow, "$_docKind === 'ausweis'"}, {"style", "display:none"}},
         loc.T("documents.upload.ausweis_hint"));
    h.el("p", {{"class", "form-hint"}, {ds::kShow, "$_docKind !== 'ausweis'"}}, loc.T("documents.upload.cars_hint"));
  });
  dateField(h, loc, p + "-date", "documents.upload.doc_date_label", "doc_date", v.DocDate);
  // An ausweis shows no validity range. The fields are hidden by display alone and remain part of
  // the form.
  h.el("div", {{"class", "form-grid"}, {ds::kShow, "$_docKind !== 'ausweis'"}}, [&] {
    dateField(h, loc, p + "-valid-from", "documents.upload.valid_from_label", "valid_from", v.ValidFrom);
    dateField(h, loc, p + "-valid-to", "documents.upload.valid_to_label", "valid_to", v.ValidTo);
  });
}

void DocumentUploadModal(Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                         std::string_view carID) {
  const auto cfg = uploadConfig(loc);
  DocumentFormValues v;
  // Opened from a vehicle, the dialog comes with that car already ticked; an empty ID ticks none.
  if (!carID.empty()) v.CarIDs.insert(std::string(carID));
  // The stream prepends each new dialog, so the first marked one is the
  // freshest: it removes the others and opens itself.
  const std::string keepOne =
      "document.querySelectorAll('[data-docupload]').forEach((d, i) => i > 0 && d.remove()); "
      "ctx.el.open || ctx.el.showModal()";
  h.el("dialog",
       {{"id", "document-upload-modal"},
        {"class", "form-modal"},
        flag("data-docupload"),
        {ds::kSignals, "{_docKind: 'other'}"},
        {std::string(ds::kInit), keepOne},
        {std::string(ds::kOnClick), std::string(ds::kBackdropClose)}},
       [&] {
         h.el("div", {{"class", "form-header"}}, [&] {
           h.el("h2", {{"class", "form-title"}}, [&] {
             web::Icon(h, "upload");
             h.text(" ").text(loc.T("documents.upload.title"));
           });
           // The visible sign is hidden from screen readers, which read the translated aria-label
           // instead.
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--icon btn--close"},
                 {"aria-label", loc.T("common.close")},
                 {ds::kOnClick, std::string(ds::kCloseDialog)}},
                [&] { h.el("span", {{"aria-hidden", "true"}}, "\xC3\x97"); });
         });
         // Without this enctype the browser would not send the file's bytes, and CreateDocument
         // reads multipart bodies only.
         h.el("form",
              {{"id", "document-upload-form"}, {"class", "form-body"}, {"enctype", "multipart/form-data"}}, [&] {
                h.el("div", {{"class", "form-field"}}, [&] {
                  h.el("label", {{"class", "form-label"}, {"for", ui::InputID(cfg)}},
                       loc.T("documents.upload.file_label"));
                  ui::Uploader(h, cfg);
                });
                DocumentMetaFields(h, loc, "doc-upload", v, cars);
                h.el("div", {{"class", "form-actions"}}, [&] {
                  // Resetting the form restores its fields but not the signal that holds the
                  // chosen file, so that is emptied separately before the dialog closes.
                  h.el("button",
                       {{"type", "button"},
                        {"class", "btn btn--secondary"},
                        {ds::kOnClick, "ctx.el.closest('form').reset(); $" + ui::FileSig(cfg) +
                                           " = ''; " + std::string(ds::kCloseDialog)}},
                       loc.T("common.cancel"));
                  // Sends the form named by the selector. The tab ID travels in the query string
                  // and not as a field, because the command reads it from there.
                  h.el("button",
                       {{"type", "button"},
                        {"class", "btn btn--primary"},
                        ds::SubmitActionAttrs("docupload",
                                              "@post('/api/documents?tab=' + encodeURIComponent($tabId), "
                                              "{contentType: 'form', selector: '#document-upload-form'})")},
                       loc.T("documents.upload.button"));
                });
              });
       });
}

void RegisterDocumentDialogs(live::UICatalogue& catalogue, ListCars listCars) {
  // The handler is kept by the catalogue and runs after this function has returned, so listCars is
  // captured by copy.
  catalogue.add("ui.document.upload", [listCars](live::Stream& s, const model::Event& ev) {
    auto cars = listCars ? listCars(s.tab().profileID) : Result<std::vector<model::CarAnalysis>>{};
    if (!cars) {
      log::Error("failed to load cars for document upload modal", {{"error", cars.error()}});
      return;
    }
    // A named car must be in the profile's list and editable, or no dialog is sent; a car that is
    // not listed leaves the flag false. Without a car the dialog opens with none ticked.
    if (!ev.CarID.empty()) {
      bool editable = false;
      for (const auto& a : *cars)
        if (a.Car.ID == ev.CarID) editable = a.CanEdit();
      if (!editable) return;
    }
    const i18n::Localizer& loc = s.localizer();
    auto html = web::render([&](Html& h) { DocumentUploadModal(h, loc, *cars, ev.CarID); });
    // An open copy leaves with its fields first (they are the leaves), then
    // the rest of it: the library binds an element again only under an id
    // it has forgotten, and it forgets only the elements removed themselves.
    auto r = s.remove("#document-upload-modal :is(input, select, textarea)[id]");
    // Each step runs only if the one before succeeded, so the new dialog is not sent after a
    // failed removal and the first error is the one reported. The selector matches elements inside
    // the dialog, not the dialog itself; an old one is removed by the script of the new one.
    if (r) r = s.remove("#document-upload-modal [id]");
    if (r) r = s.dialog(html);
    if (!r) live::reportError(r.error(), "failed to render document upload modal");
  });
}

}  // namespace movantra::features::documents
