#pragma once
// The what-is-new dialog: the changelog entries of the newer releases, with
// a link to the full changelog on the product site.
#include <string_view>

#include "updatecheck/updatecheck.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::updatecheck {

// The public changelog lives at <site>/<locale>/changelog/.
inline constexpr std::string_view kChangelogSite = "https://movantra.ch";

// Renders the dialog "update-notes-modal" for r, opening itself as a modal.
void UpdateNotesModal(web::Html& h, const Result& r, const web::Text& t, std::string_view locale);

}  // namespace movantra::updatecheck
