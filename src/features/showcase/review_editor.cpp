/*
 * Lets a car's owner write its public description in a dialog with a live preview.
 * ShowReviewEditor only publishes an event; the builder entered by registerDialog answers it by
 * loading the stored text and rendering ReviewEditorModal. While the owner types, the text goes to
 * PreviewReview, which sends back rendered HTML for the preview box, and the save button posts it
 * to SaveReview, which updates the car's row and reports the change as an event. Each of the three
 * request handlers checks for owner access before it does anything else.
 */
#include "features/showcase/review_editor.hpp"

#include "core/text.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/showcase/review.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"
#include "web/widgets.hpp"

namespace movantra::features::showcase {
namespace ds = web::ds;

namespace {

// Car "7" gives "/api/cars/7/review". The save posts to this address and the preview adds
// "/preview", so the result has to agree with the routes in RegisterShowcase.
std::string reviewBase(std::string_view carID) { return "/api/cars/" + std::string(carID) + "/review"; }

void emptyPreview(web::Html& h, const web::Text& t) {
  h.el("p", {{"class", "review-preview__empty"}}, t.T("cardetail.review.preview_empty"));
}

// The preview's content as one element: an inner patch of several
// top-level elements would keep only the last.
void previewBody(web::Html& h, const web::Text& t, std::string_view html) {
  h.el("div", {{"class", "review-preview__body"}}, [&] {
    // An empty string means a blank review, since renderReviewHTML returns "" for one. Other text
    // is inserted without escaping, so html has to be the output of renderReviewHTML, as it is for
    // both the first preview and the later patches.
    if (html.empty()) emptyPreview(h, t);
    else h.raw(web::TrustedHtml(std::string(html)));
  });
}

// One button of the Markdown toolbar. before and after are the two strings its click hands to
// window.__mdWrap, together with the id of the textarea.
struct ReviewTool {
  std::string_view tipKey;
  std::string_view extraClass;
  std::string_view label;  // empty: the tip's own text
  std::string_view before, after;
};

// The buttons appear in this order. Heading and list have only a leading mark, so their after is
// empty; list and link have no label and show their translated tip instead.
constexpr ReviewTool kReviewTools[] = {
    {"cardetail.review.bold", "review-tool--bold", "B", "**", "**"},
    {"cardetail.review.italic", "review-tool--italic", "I", "*", "*"},
    {"cardetail.review.heading", "", "H2", "## ", ""},
    {"cardetail.review.list", "", "", "- ", ""},
    {"cardetail.review.link", "", "", "[", "](https://)"},
};

}  // namespace

// The save's flags are declared here, ahead of the preview's expression that
// reads them: `_reviewSaving` while the save's request runs, `_reviewSent`
// from the click on save until the next key stroke. A saved text closes the
// dialog over the live stream, after the request has ended; the second flag
// keeps a preview from going out in between.
std::string reviewEditorSignals(std::string_view markdown) {
  // jsonString quotes the description, so quotation marks and line breaks in it cannot end the
  // object early.
  return "{\"reviewMd\":" + web::jsonString(markdown) + ",\"_reviewSaving\":false,\"_reviewSent\":false}";
}

void ReviewEditorModal(web::Html& h, const web::Text& t, std::string_view carID, std::string_view markdown,
                       std::string_view previewHTML) {
  const std::string base = reviewBase(carID);
  web::Attrs root = web::ModalAttrs("review-modal", "form-modal form-modal--wide review-modal");
  // The signals sit on the dialog's root, so they are declared ahead of the textarea and the
  // buttons inside that use them.
  root.push_back({std::string(ds::kSignals), reviewEditorSignals(markdown)});
  h.el("dialog", {root}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, t.T("cardetail.review.modal_title"));
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", t.T("common.close")},
              {std::string(ds::kOnClick), std::string(ds::kCloseDialog)}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      h.el("div", {{"class", "form-body"}}, [&] {
        h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0"}}, t.T("cardetail.review.helper"));
        h.el("div", {{"class", "review-toolbar"}, {"role", "toolbar"}, {"aria-label", t.T("cardetail.review.toolbar")}},
             [&] {
               for (const auto& tool : kReviewTools) {
                 // The tip serves as title and as aria-label, which gives a button showing just
                 // "B" or "I" a readable name.
                 const std::string tip = t.T(tool.tipKey);
                 std::string cls = "review-tool";
                 if (!tool.extraClass.empty()) cls += " " + std::string(tool.extraClass);
                 h.el("button",
                      {{"type", "button"},
                       {"class", cls},
                       {"title", tip},
                       {"aria-label", tip},
                       {std::string(ds::kOnClick), "window.__mdWrap('review-ta'," + web::jsString(tool.before) + "," +
                                                       web::jsString(tool.after) + ")"}},
                      tool.label.empty() ? tip : std::string(tool.label));
               }
             });
        h.el("div", {{"class", "review-editor"}}, [&] {
          // The stored text is given twice, as the element's content here and as the initial
          // reviewMd on the root; both come from the same markdown argument and so agree when the
          // dialog opens.
          h.el("textarea", {{"id", "review-ta"},
                            {"class", "form-input review-editor__src"},
                            {std::string(ds::kBind), "reviewMd"},
                            {"maxlength", "16000"},
                            {"spellcheck", "true"},
                            {"rows", "14"},
                            {"aria-label", t.T("cardetail.review.modal_title")},
                            {"placeholder", t.T("cardetail.review.placeholder")},
                            // The debounce can fire while the save is under way or after it
                            // has closed the dialog: no preview then, it would show what is
                            // being saved or patch a target that is gone.
                            {ds::on("input"), "$_reviewSent = false"},
                            {ds::on("input", "__debounce.400ms"),
                             "!$_reviewSaving && !$_reviewSent && ctx.el.isConnected && " +
                                 ds::query(base + "/preview")}},
               std::string(markdown));
          h.el("div", {{"class", "review-editor__preview"}}, [&] {
            h.el("div", {{"class", "review-preview__label"}}, t.T("cardetail.review.preview_label"));
            // PreviewReview patches the inside of this element by its id, so the id must match the
            // selector there. The element itself and its classes stay in place across patches.
            h.el("div", {{"class", "sc-review review-preview"}, {"id", "sc-review-preview"}},
                 [&] { previewBody(h, t, previewHTML); });
          });
        });
        web::FormError(h);
        h.el("div", {{"class", "form-actions"}}, [&] {
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--secondary"},
                {std::string(ds::kOnClick), std::string(ds::kCloseDialog)}},
               t.T("common.cancel"));
          // The indicator keeps _reviewSaving true while the request runs, which disables the
          // button against a second click. _reviewSent is set before the post starts, so a preview
          // falling due at that moment is already held back. After a refused save it stays set
          // until the owner types again, and previews resume from there.
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--primary"},
                {std::string(ds::kIndicator), "_reviewSaving"},
                {std::string(ds::kAttr), "{disabled: $_reviewSaving}"},
                {std::string(ds::kClass), "{'is-loading': $_reviewSaving}"},
                {std::string(ds::kOnClick), "$_reviewSent = true; " + ds::post(base)}},
               t.T("common.save"));
        });
      });
    });
  });
}

void ReviewEditor::ShowReviewEditor(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  // On refusal the response has already been written by requireCarAccess, so the handler just
  // returns. The same holds for the two handlers below.
  auto [profileID, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  model::Event ev;
  ev.Type = "ui.review.edit";
  ev.CarID = carID;
  // Unreadable signals are tolerated here: the event then goes out with an empty SourceTabID.
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"tabId", &ev.SourceTabID}});
  cmds_.publish(std::move(ev));
  // The answer has no body; the dialog reaches the page through the event published above.
  w.writeHeader(204);
}

void ReviewEditor::PreviewReview(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profileID, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  std::string markdown;
  // Nothing is stored here. If the signals cannot be read, markdown stays empty and the patch
  // shows the empty-preview line.
  if (auto sig = web::ReadSignals(req)) (void)sig->read({{"reviewMd", &markdown}});
  const std::string html = renderReviewHTML(markdown);
  const ui::LocText text(i18n::FromCtx(req));
  web::Html out;
  previewBody(out, text, html);
  web::SSE sse(w);
  (void)sse.patch_elements(out.take(), {.selector = "#sc-review-preview", .mode = web::Mode::Inner});
}

void ReviewEditor::SaveReview(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  auto [profileID, allowed] = cmds_.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  std::string markdown, tab;
  auto sig = web::ReadSignals(req);
  // Unlike the preview, a save must not go on without its signals: markdown would stay empty, and
  // an empty text erases the stored review below.
  if (!sig || !sig->read({{"reviewMd", &markdown}, {"tabId", &tab}})) return http::plainText(w, 400, "bad signals\n");
  const std::string trimmed(trimSpace(markdown));
  // The limit counts bytes after trimming, while the textarea's maxlength counts UTF-16 units, so
  // a text the browser accepts can still be too long: 16,000 two-byte letters make 32,000 bytes,
  // above the 16,384 allowed.
  if (trimmed.size() > kReviewMaxBytes) return cmds_.formError(w, tab, i18n::T(req, "cardetail.review.too_long"));
  // A blank text is stored as NULL, not as an empty string. The dialog builder reads NULL back as
  // "", so the editor then opens empty.
  auto r = trimmed.empty()
               ? cmds_.writer->exec("UPDATE cars SET showcase_review = NULL WHERE id = ?", carID)
               : cmds_.writer->exec("UPDATE cars SET showcase_review = ? WHERE id = ?", trimmed, carID);
  if (!r) {
    log::Error("failed to save review", {{"error", r.error()}, {"carID", carID}});
    return cmds_.formError(w, tab, i18n::T(req, "cardetail.review.save_error"));
  }
  cmds_.finish(w, tab, {.events = {{.Type = "car.updated", .CarID = carID}}});
}

void ReviewEditor::registerDialog(live::UICatalogue& catalogue) const {
  // The lambda takes its own share of the pool instead of capturing this, so the catalogue entry
  // does not depend on the editor staying alive.
  auto reader = reader_;
  catalogue.addDialog(
      "ui.review.edit", "failed to render review editor", model::Access::Owner,
      [reader](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        if (!reader) return std::nullopt;
        // The car is read when the event arrives, so the dialog starts from the text stored at
        // that moment. Without a reader, or when the read fails, no dialog is rendered.
        auto car = ledger::NewQueries(*reader).GetCar(ev.CarID);
        if (!car) {
          log::Error("failed to get car for review editor", {{"error", car.error()}, {"carID", ev.CarID}});
          return std::nullopt;
        }
        const std::string markdown = car->ShowcaseReview.value_or("");
        const std::string preview = renderReviewHTML(markdown);
        return web::render([&](web::Html& h) { ReviewEditorModal(h, s.text(), ev.CarID, markdown, preview); });
      });
}

}  // namespace movantra::features::showcase
