/*
 * Writes the shared page widgets into an Html builder, taking their wording from a Text. Nested
 * lambdas write the content of the element around them, so the order of calls is the order of the
 * markup. Behaviour in the browser comes from attribute expressions, not from code here. The AI
 * notes are first made as plain strings by aiSentence and aiCrossBorderNote, which AIDisclaimer
 * then places in its markup.
 */
#include "web/widgets.hpp"

#include <array>

#include "web/ds.hpp"

namespace movantra::web {
namespace {
constexpr std::string_view kAISettings = "/settings?tab=ocr";
// The handler sits on a button inside the toast, so it climbs to the toast element; the toast's
// own timer can remove ctx.el directly.
constexpr std::string_view kRemoveToast = "ctx.el.closest('.toast').remove()";
}  // namespace

void Icon(Html& h, std::string_view name) { IconClass(h, name, {}); }

void IconClass(Html& h, std::string_view name, std::string_view classes) {
  std::string cls = "icon";
  if (!classes.empty()) {
    cls += ' ';
    cls += classes;
  }
  // The part after # picks one symbol of the sprite: the name "lock" gives
  // "/static/icons.svg#i-lock".
  std::string href = std::string(kIconSprite) + "#i-" + std::string(name);
  h.el("svg", {{"class", cls}, {"aria-hidden", "true"}, {"focusable", "false"}},
       [&] { h.el("use", {{"href", url(href)}}); });
}

void Toast(Html& h, const ToastOpts& o, const Text& t) {
  h.el("div", {{"id", o.ID}, {"class", "toast"}, {"role", "status"}, {ds::kInit, "setTimeout(() => ctx.el.remove(), 12000)"}},
       [&] {
         if (!o.Icon.empty()) {
           h.el("span", {{"class", "toast__icon"}, {"aria-hidden", "true"}}, [&] { Icon(h, o.Icon); });
         }
         h.el("p", {{"class", "toast__text"}}, o.Text);
         if (!o.ActionLabel.empty()) {
           // A click runs the caller's expression first and removes the toast after it, so the
           // expression can still use the button's place in the page.
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--primary btn--sm toast__action"},
                 {ds::kOnClick, o.ActionExpr + "; " + std::string(kRemoveToast)}},
                o.ActionLabel);
           h.text(" ");
         }
         h.el("button",
              {{"type", "button"},
               {"class", "btn btn--icon toast__close"},
               {"aria-label", t.T("common.close")},
               {ds::kOnClick, kRemoveToast}},
              [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
       });
}

// One dialog serves every delete: whatever opens it has to set $_cfMsg, $_cfUrl and $_cfKey
// beforehand, as they start out empty and the delete button reads them only when clicked.
void ConfirmDialog(Html& h, const Text& t) {
  h.el("dialog",
       {{"id", "confirm-dialog"},
        {"class", "form-modal confirm-dialog"},
        {ds::kSignals, "{_cfMsg: '', _cfUrl: '', _cfKey: ''}"},
        {ds::kOnClick, ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content confirm-dialog__content"}}, [&] {
           h.el("p", {{"class", "confirm-dialog__msg"}, {ds::kText, "$_cfMsg"}});
           h.el("div", {{"class", "form-actions"}}, [&] {
             h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                  t.T("common.cancel"));
             // $_busy takes the key before the request starts, so the page can already show the
             // item as busy; the dialog closes last.
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--danger"},
                   {ds::kOnClick, "$_busy=$_cfKey; @delete($_cfUrl); " + std::string(ds::kCloseDialog)}},
                  t.T("common.delete"));
           });
         });
       });
}

// The names and values are copied into strings, so the list does not depend on the views passed
// in.
Attrs ModalAttrs(std::string_view id, std::string_view classes) {
  return Attrs{{"id", std::string(id)},
               {"class", std::string(classes)},
               {std::string(ds::kInit), std::string(ds::kShowModal)},
               {std::string(ds::kOnClick), std::string(ds::kBackdropClose)}};
}

// The line is in the page while still empty because screen readers announce changes to a live
// region that already exists.
void FormError(Html& h) { h.el("p", {{"class", "form-error"}, {"role", "alert"}, {"aria-live", "polite"}}); }

std::string aiSentence(std::string_view purpose, const Provider& p, const Text& t) {
  // NamedValue holds only views, so these three texts need to be named variables that live until
  // Tf returns; temporaries would leave the views dangling.
  std::string purposeText = t.T(purpose);
  std::string provider = p.Name.empty() ? t.T("ai.provider.unknown") : p.Name;
  std::string country = t.T(p.CountryKey);
  std::array<NamedValue, 3> values{{{"Purpose", purposeText}, {"Provider", provider}, {"Country", country}}};
  return t.Tf("ai.disclaimer.sent", values);
}

std::string aiCrossBorderNote(const Provider& p, const Text& t) {
  // An adequate provider gets no note, even when it has a NoteKey. Otherwise the general warning
  // comes first and the provider's own note follows after a space.
  if (p.FADPAdequate) return {};
  std::string note = t.T("ai.disclaimer.cross_border");
  if (!p.NoteKey.empty()) {
    note += ' ';
    note += t.T(p.NoteKey);
  }
  return note;
}

void AIDisclaimer(Html& h, std::string_view purpose, const Provider& p, const Text& t) {
  h.el("div", {{"class", "ai-disclaimer"}, {"role", "note"}}, [&] {
    IconClass(h, "lock", "ai-disclaimer__icon");
    h.el("span", {{"class", "ai-disclaimer__body"}}, [&] {
      h.text(aiSentence(purpose, p, t));
      h.text(" ");
      std::string note = aiCrossBorderNote(p, t);
      if (!note.empty()) {
        h.text(" ");
        h.el("strong", {{"class", "ai-disclaimer__warn"}}, note);
      }
    });
    h.text(" ");
    h.el("a", {{"class", "ai-disclaimer__link"}, {"href", url(kAISettings)}}, t.T("ai.disclaimer.manage"));
  });
}

void AIDisabledHint(Html& h, const Text& t) {
  h.el("span", {{"class", "ai-disabled-hint"}}, [&] {
    h.el("span", {{"aria-hidden", "true"}}, "\U0001F6AB");
    h.text(" ");
    h.text(t.T("ai.disabled_hint.prefix"));
    h.text(" ");
    h.el("a", {{"class", "ai-disclaimer__link"}, {"href", url(kAISettings)}}, t.T("ai.disabled_hint.link"));
  });
}

}  // namespace movantra::web
