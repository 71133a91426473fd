/*
 * Builds the update dialog's markup from a check result through nested web::Html calls. The nested
 * lambdas capture the arguments and the changelog address by reference, so they have to run before
 * the function returns. The title takes the latest version, the body walks the notes in their
 * given order, and the footer links to the changelog in the reader's locale.
 */
#include "updatecheck/notes_modal.hpp"

#include <array>

#include <fmt/format.h>

#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::updatecheck {

void UpdateNotesModal(web::Html& h, const Result& r, const web::Text& t, std::string_view locale) {
  std::array<web::NamedValue, 1> version{{{"Version", r.LatestVersion}}};
  // For the locale "de" the path after the site is /de/changelog/.
  std::string changelog = fmt::format("{}/{}/changelog/", kChangelogSite, locale);
  h.el("dialog", {web::ModalAttrs("update-notes-modal", "form-modal")}, [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, [&] {
               web::Icon(h, "download");
               h.text(" ");
               h.text(t.Tf("update_modal.title", version));
             });
             // The button's text is just a multiplication sign, so aria-label gives screen readers
             // a usable name; type "button" keeps it from submitting a form.
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", t.T("common.close")},
                   {web::ds::kOnClick, web::ds::kCloseDialog}},
                  "\u00d7");
           });
           h.el("div", {{"class", "form-body"}}, [&] {
             // Without notes the loop below writes nothing, and this hint keeps the body from
             // being blank.
             if (r.Notes.empty()) h.el("p", {{"class", "form-hint"}}, t.T("update_modal.notes_empty"));
             for (const auto& e : r.Notes)
               h.el("div", {{"class", "update-modal-entry"}}, [&] {
                 h.el("div", {{"class", "update-modal-entry__head"}}, [&] {
                   // An entry with version "1.5.0" is shown as "v1.5.0".
                   h.el("span", {{"class", "update-modal-entry__version"}}, "v" + e.Version);
                   if (!e.Date.empty()) h.el("span", {{"class", "update-modal-entry__date"}}, e.Date);
                 });
                 // Skips the list for an entry without items, which would otherwise leave an empty
                 // ul.
                 if (!e.Items.empty())
                   h.el("ul", {{"class", "update-modal-entry__items"}}, [&] {
                     for (const auto& item : e.Items) h.el("li", {}, item);
                   });
               });
           });
           h.el("div", {{"class", "form-actions"}}, [&] {
             h.el("a",
                  {{"class", "btn btn--secondary"},
                   {"href", web::url(changelog)},
                   {"target", "_blank"},
                   {"rel", "noopener"}},
                  t.T("update_modal.full_changelog"));
           });
         });
       });
}

}  // namespace movantra::updatecheck
