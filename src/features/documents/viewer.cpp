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

std::string dateText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

void stepButton(Html& h, std::string_view icon, const std::string& label, const std::string& id,
                const std::string& car) {
  if (id.empty()) {
    h.el("button", {{"type", "button"}, {"class", "btn btn--icon"}, {"aria-label", label}, web::flag("disabled")},
         [&] { web::Icon(h, icon); });
    return;
  }
  h.el("button",
       {{"type", "button"}, {"class", "btn btn--icon"}, {"aria-label", label},
        {ds::kOnClick, tco::pages::DocViewerOpenJS(id, car)}},
       [&] { web::Icon(h, icon); });
}

}  // namespace

void DocumentViewerModal(Html& h, const i18n::Localizer& loc, const tco::pages::DocumentView& v) {
  const auto& d = v.Doc;
  const std::string keepOne =
      "document.querySelectorAll('[data-docviewer]').forEach((d, i) => i > 0 && d.remove()); "
      "ctx.el.open || ctx.el.showModal()";
  h.el("dialog",
       {{"id", "document-viewer-modal"},
        {"class", "form-modal doc-viewer"},
        web::flag("data-docviewer"),
        {std::string(ds::kInit), keepOne},
        {std::string(ds::kOnClick), std::string(ds::kBackdropClose)}},
       [&] {
         h.el("div", {{"class", "form-header"}}, [&] {
           h.el("h2", {{"class", "form-title"}}, d.Title.empty() ? v.KindLabel : d.Title);
           stepButton(h, "arrow-left", loc.T("documents.viewer.prev"), v.PrevID, v.PrevCar);
           stepButton(h, "arrow-right", loc.T("documents.viewer.next"), v.NextID, v.NextCar);
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--icon btn--close"},
                 {"aria-label", loc.T("common.close")},
                 {ds::kOnClick, std::string(ds::kCloseDialog)}},
                [&] { h.el("span", {{"aria-hidden", "true"}}, "\xC3\x97"); });
         });
         h.el("div", {{"class", "form-body"}}, [&] {
           h.el("div", {{"class", "doc-viewer__preview"}}, [&] {
             if (d.IsImage)
               h.voidEl("img", {{"class", "doc-viewer__img"}, {"src", web::url(d.OpenURL)}, {"alt", d.Title}});
             h.el("a", {{"class", "btn btn--secondary"}, {"href", web::url(d.OpenURL)}, {"target", "_blank"},
                        {"rel", "noopener"}},
                  [&] {
                    web::Icon(h, "external-link");
                    h.text(" ").text(loc.T("documents.viewer.open_file"));
                  });
           });
           h.el("dl", {{"class", "doc-viewer__meta"}}, [&] {
             tco::pages::docViewerRow(h, loc.T("documents.viewer.kind"), v.KindLabel);
             if (!d.CarName.empty()) tco::pages::docViewerRow(h, loc.T("documents.viewer.car"), d.CarName);
             if (d.DomainDate != model::Time{})
               tco::pages::docViewerRow(h, loc.T("documents.viewer.date"), dateText(loc, d.DomainDate));
             if (d.ValidTo) tco::pages::docViewerRow(h, loc.T("documents.viewer.valid_to"), dateText(loc, *d.ValidTo));
             if (d.SpanCount > 1)
               tco::pages::docViewerRow(h, loc.T("documents.viewer.cars"), std::to_string(d.SpanCount));
           });
           if (v.Edit) {
             DocumentFormValues f{.Title = v.Edit->Title, .Kind = v.Edit->Kind, .DocDate = v.Edit->DocDate,
                                  .ValidFrom = v.Edit->ValidFrom, .ValidTo = v.Edit->ValidTo};
             f.CarIDs.insert(v.Edit->CarIDs.begin(), v.Edit->CarIDs.end());
             h.el("form", {{"id", "document-edit-form"}, {"class", "form-body"}}, [&] {
               DocumentMetaFields(h, loc, "doc-edit", f, v.Cars);
               h.el("div", {{"class", "form-actions"}}, [&] {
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
         });
       });
}

void RegisterDocumentViewer(live::UICatalogue& catalogue, ViewerData data) {
  catalogue.add("ui.document.view", [data](live::Stream& s, const model::Event& ev) {
    if (!data || ev.DocumentID.empty()) return;
    auto [cars, docs] = data(s.tab().profileID);
    auto* text = dynamic_cast<const ui::LocText*>(&s.text());
    i18n::Localizer loc = text ? text->localizer() : i18n::Localizer{};
    http::Request req;
    i18n::WithLocalizer(req, loc);
    auto [view, found] = tco::pages::BuildDocumentView(req, cars, docs, ev.DocumentID, ev.CarID, ev.DocFilter,
                                                       model::now());
    if (!found) return;
    auto html = web::render([&](Html& h) { DocumentViewerModal(h, loc, view); });
    auto r = s.remove("#document-viewer-modal :is(input, select, textarea)[id]");
    if (r) r = s.remove("#document-viewer-modal [id]");
    if (r) r = s.dialog(html);
    if (!r) live::reportError(r.error(), "failed to render document viewer modal");
  });
}

}  // namespace movantra::features::documents
