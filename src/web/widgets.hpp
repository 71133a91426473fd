#pragma once
// Shared widgets of every page: icons, toasts, the delete-confirmation
// dialog, the form-error line and the notes on the use of the language-model
// provider.
#include <string>
#include <string_view>

#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::web {

// The icon sprite; each symbol has the id "i-" + icon name.
inline constexpr std::string_view kIconSprite = "/static/icons.svg";

// <svg class="icon" aria-hidden="true" focusable="false"><use href="/static/icons.svg#i-NAME"></use></svg>
void Icon(Html& h, std::string_view name);
// The same with further classes after "icon".
void IconClass(Html& h, std::string_view name, std::string_view classes);

struct ToastOpts {
  std::string ID;
  std::string Text;
  std::string Icon;         // empty for none
  std::string ActionLabel;  // empty for no action button
  std::string ActionExpr;   // expression run by the action button
};
// One toast for the page's toast stack; it removes itself after 12 s.
void Toast(Html& h, const ToastOpts& o, const Text& t);

// The page's one delete-confirmation dialog (id "confirm-dialog").
void ConfirmDialog(Html& h, const Text& t);
// The root attributes of a dialog that the live stream inserts: it opens
// itself as a modal once it is in the page, and a click on its backdrop
// closes it. A closed dialog that opens itself leaves the page (the page
// script removes it), so that the next event inserts and opens it afresh.
Attrs ModalAttrs(std::string_view id, std::string_view classes);
// The empty error line of a dialog form, filled by the live stream.
void FormError(Html& h);

// The language-model provider as the AI state describes it.
struct Provider {
  std::string ID;
  std::string Name;        // display name; may be empty
  std::string CountryKey;  // message key of the processing country
  bool FADPAdequate = false;
  std::string NoteKey;  // message key of an extra note; may be empty
};

// purpose is a message key such as "ai.purpose.ocr".
std::string aiSentence(std::string_view purpose, const Provider& p, const Text& t);
// The warning for a provider outside adequate data protection; empty otherwise.
std::string aiCrossBorderNote(const Provider& p, const Text& t);
void AIDisclaimer(Html& h, std::string_view purpose, const Provider& p, const Text& t);
void AIDisabledHint(Html& h, const Text& t);

}  // namespace movantra::web
