/*
 * Shows one archived document in a modal dialog and answers the live event that asks for it. The
 * handler fetches the vehicles and documents of the tab's profile, has BuildDocumentView find the
 * requested one with its neighbours, renders the dialog to a string and sends it down the stream.
 * Reading and editing share the dialog's body: both are written at once, and the browser signal
 * _docView switches between them without a request. The stepping buttons ask for a neighbour in
 * the same way, so each step brings a new dialog that takes the place of the old one.
 */
#include "features/documents/viewer.hpp"

#include <chrono>

#include "features/documents/dialog.hpp"
#include "http/http.hpp"
#include "i18n/format.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::documents {

namespace ds = web::ds;
using web::Html;

namespace {

// Cuts the time down to its day, since a calendar date can only be built from whole days. No time
// zone is applied: a stored 23:30 on 5 March shows as 5 March.
std::string dateText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// The car travels with the document id because the list can hold one record per document and car,
// so the id alone may not single out the neighbour. The button shows just an icon, which is why
// the label serves as both accessible name and tooltip.
void stepButton(Html& h, std::string_view icon, const std::string& label, const std::string& id,
                const std::string& car) {
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon"},
        {"aria-label", label},
        {"title", label},
        {ds::kOnClick, documents::DocViewerOpenJS(id, car)}},
       [&] { web::Icon(h, icon); });
}

// The newest viewer is the first in the page, since the stream prepends
// dialogs to the body: it removes every other one and opens itself.
constexpr std::string_view kKeepNewest =
    "document.querySelectorAll('dialog[data-docviewer]').forEach((d, i) => i > 0 && d.remove()); "
    "ctx.el.open || ctx.el.showModal()";

}  // namespace

void DocumentViewerModal(Html& h, const i18n::Localizer& loc, const documents::DocumentView& v) {
  const auto& d = v.Doc;
  // Without edit data the kind is an empty string, so the signal _docKind is still declared.
  const std::string kind = v.Edit ? v.Edit->Kind : std::string();
  h.el("dialog",
       {{"id", "document-viewer-modal"},
        {"class", "form-modal doc-viewer"},
        web::flag("data-docviewer"),
        // Closed, it stays in the page until the next viewer replaces it.
        web::flag("data-keep-closed"),
        {ds::kSignals, "{_docView: 'read', _docKind: " + web::jsString(kind) + "}"},
        // The stepping buttons read the list's kind filter, which pages
        // without the document list do not declare.
        {ds::kSignalsIfMissing, "{_docsKind: 'all'}"},
        {std::string(ds::kInit), std::string(kKeepNewest)},
        {std::string(ds::kOnClick), std::string(ds::kBackdropClose)}},
       [&] {
         h.el("div", {{"class", "form-modal-content doc-viewer__content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, [&] {
               h.el("span", {{"class", "icon-chip " + d.ChipClass}}, [&] { web::Icon(h, d.Icon); });
               h.text(" ");
               h.el("span", {}, d.Title);
             });
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", loc.T("common.close")},
                   {ds::kOnClick, std::string(ds::kCloseDialog)}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\xC3\x97"); });
           });
           h.el("div", {{"class", "doc-viewer__body"}}, [&] {
             h.el("div", {{"class", "doc-viewer__media"}}, [&] {
               // Images are drawn directly; every other file goes into a frame, where the
               // browser's own viewer takes over, for a PDF for example.
               if (d.IsImage)
                 h.voidEl("img", {{"class", "doc-viewer__img"}, {"src", web::url(d.OpenURL)}, {"alt", d.Title}});
               else
                 h.el("iframe", {{"class", "doc-viewer__frame"}, {"src", web::url(d.OpenURL)}, {"title", d.Title}});
             });
             // The form is written hidden by inline style as well as by the signal, so it doesn't
             // flash up before the script has evaluated the condition.
             if (v.Edit) {
               DocumentFormValues f{.Title = v.Edit->Title, .Kind = v.Edit->Kind, .DocDate = v.Edit->DocDate,
                                    .ValidFrom = v.Edit->ValidFrom, .ValidTo = v.Edit->ValidTo};
               // The links are added as a range because the form keeps them in a different
               // container than the document does.
               f.CarIDs.insert(v.Edit->CarIDs.begin(), v.Edit->CarIDs.end());
               h.el("form",
                    {{"id", "document-edit-form"},
                     {"class", "doc-viewer__edit"},
                     {ds::kShow, "$_docView === 'edit'"},
                     {"style", "display:none"}},
                    [&] {
                      DocumentMetaFields(h, loc, "doc-edit", f, v.Cars);
                      h.el("div", {{"class", "form-actions"}}, [&] {
                        // Cancel only switches the view. Typed values aren't reset, so they are
                        // still there when the form is opened again.
                        h.el("button",
                             {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, "$_docView = 'read'"}},
                             loc.T("common.cancel"));
                        // A form-data request carries no signals: the tab id
                        // travels in the query.
                        h.el("button",
                             {{"type", "button"},
                              {"class", "btn btn--primary"},
                              ds::SubmitActionAttrs("docedit_" + d.DocumentID,
                                                    "@put('/api/documents/" + web::jsStringBody(d.DocumentID) +
                                                        "?tab=' + encodeURIComponent($tabId), "
                                                        "{contentType: 'form', selector: '#document-edit-form'})")},
                             loc.T("common.save"));
                      });
                    });
             }
             h.el("dl", {{"class", "doc-viewer__meta"}, {ds::kShow, "$_docView === 'read'"}}, [&] {
               documents::docViewerRow(h, loc.T("documents.viewer.kind"), v.KindLabel);
               if (!d.CarName.empty()) documents::docViewerRow(h, loc.T("documents.viewer.car"), d.CarName);
               // A default-constructed time means that there is no date; without this check it
               // would be printed as a real day at the clock's epoch.
               if (d.DomainDate != model::Time{})
                 documents::docViewerRow(h, loc.T("documents.viewer.date"), dateText(loc, d.DomainDate));
               // The end of validity is optional by type, so its presence is tested instead of
               // comparing it with a default time.
               if (d.ValidTo)
                 documents::docViewerRow(h, loc.T("documents.upload.valid_to_label"), dateText(loc, *d.ValidTo));
               if (d.CreatedAt != model::Time{})
                 documents::docViewerRow(h, loc.T("documents.viewer.archived"), dateText(loc, d.CreatedAt));
               // One vehicle needs no scope row, as the car row can name it; with a count of 3 the
               // row appears and the text receives 3.
               if (d.SpanCount > 1)
                 documents::docViewerRow(h, loc.T("documents.viewer.scope"),
                                         loc.Tf("documents.spans_n_cars", {{"Count", d.SpanCount}}));
             });
           });
           h.el("div", {{"class", "doc-viewer__actions"}}, [&] {
             // The wrapper is left out when there is no neighbour on either side. At one end of
             // the list it holds a single button.
             if (!v.PrevID.empty() || !v.NextID.empty())
               h.el("div", {{"class", "doc-viewer__nav"}}, [&] {
                 if (!v.PrevID.empty()) stepButton(h, "arrow-left", loc.T("documents.viewer.prev"), v.PrevID, v.PrevCar);
                 if (!v.NextID.empty())
                   stepButton(h, "arrow-right", loc.T("documents.viewer.next"), v.NextID, v.NextCar);
               });
             // Uses the same address as the preview; the download flag makes the browser save the
             // file rather than navigate to it.
             h.el("a", {{"class", "btn btn--secondary"}, {"href", web::url(d.OpenURL)}, web::flag("download")}, [&] {
               web::Icon(h, "download");
               h.text(" ").text(loc.T("documents.viewer.download"));
             });
             // The form is already in the page, so this button just flips the signal, and it hides
             // itself while editing.
             if (v.Edit)
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--secondary"},
                     {ds::kShow, "$_docView === 'read'"},
                     {ds::kOnClick, "$_docView = 'edit'"}},
                    [&] {
                      web::Icon(h, "pencil");
                      h.text(" ").text(loc.T("common.edit"));
                    });
             if (!d.LinkURL.empty())
               h.el("a", {{"class", "btn btn--secondary"}, {"href", web::url(d.LinkURL)}}, [&] {
                 web::Icon(h, "arrow-right");
                 h.text(" ").text(loc.T("documents.open_connection"));
               });
             // An empty address means the action isn't offered for this document. The prefix
             // vunlink_ keeps this action's key apart from the vdel_ key of the delete button,
             // since both end in the same document id.
             if (!d.UnlinkURL.empty())
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--secondary"},
                     ds::ConfirmActionAttrs("vunlink_" + d.DocumentID, loc.T("documents.unlink_confirm"),
                                            ds::del(d.UnlinkURL))},
                    [&] {
                      web::Icon(h, "unlink");
                      h.text(" ").text(loc.T("documents.unlink"));
                    });
             // The question to confirm comes with the document, unlike the fixed text for
             // unlinking, so it can differ from one document to the next.
             if (!d.DeleteURL.empty())
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--danger"},
                     ds::ConfirmActionAttrs("vdel_" + d.DocumentID, d.DeleteConfirm, ds::del(d.DeleteURL))},
                    [&] {
                      web::Icon(h, "trash-2");
                      h.text(" ").text(loc.T("common.delete"));
                    });
           });
         });
       });
}

// The handler keeps its own copy of the callback, so the caller's may go away after registration.
// A request that can't be met sends nothing and leaves the page as it is.
void RegisterDocumentViewer(live::UICatalogue& catalogue, ViewerData data) {
  catalogue.add("ui.document.view", [data](live::Stream& s, const model::Event& ev) {
    // Calling an empty std::function would throw, so a missing callback ends here together with an
    // event that names no document.
    if (!data || ev.DocumentID.empty()) return;
    auto [cars, docs] = data(s.tab().profileID);
    const i18n::Localizer& loc = s.localizer();
    // A live event has no HTTP request, but the view builder takes one. This blank request carries
    // only the tab's localizer.
    http::Request req;
    i18n::WithLocalizer(req, loc);
    auto [view, found] = documents::BuildDocumentView(req, cars, docs, ev.DocumentID, ev.CarID, ev.DocFilter,
                                                      model::now());
    if (!found) return;
    auto html = web::render([&](Html& h) { DocumentViewerModal(h, loc, view); });
    // A previous viewer may still be in the page with the same ids inside. Its fields and then its
    // other elements with an id are removed before the new dialog arrives, so the ids don't occur
    // twice. The selectors match only descendants; the old dialog element itself is dropped by the
    // new one's init script.
    auto r = s.remove("#document-viewer-modal :is(input, select, textarea)[id]");
    if (r) r = s.remove("#document-viewer-modal [id]");
    // Each step runs only if the one before succeeded, so the error reported below is the first
    // that occurred.
    if (r) r = s.dialog(html);
    if (!r) live::reportError(r.error(), "failed to render document viewer");
  });
}

}  // namespace movantra::features::documents
