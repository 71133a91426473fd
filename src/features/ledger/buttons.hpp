// The close (×) and cancel buttons of the tab's dialogs.
#pragma once

#include <string_view>

#include "i18n/i18n.hpp"
#include "web/ds.hpp"
#include "web/html.hpp"

namespace movantra::features::ledger {

// The × in a dialog's head; click is what it runs (closing the dialog by default).
inline void closeButton(web::Html& h, const i18n::Localizer& loc, std::string_view click = web::ds::kCloseDialog) {
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--close"},
        {"aria-label", loc.T("common.close")},
        {web::ds::kOnClick, click}},
       [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
}

inline void cancelButton(web::Html& h, const i18n::Localizer& loc) {
  h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {web::ds::kOnClick, web::ds::kCloseDialog}},
       loc.T("common.cancel"));
}

}  // namespace movantra::features::ledger
