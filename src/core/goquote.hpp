#pragma once
// Quoting of a text the way Go's %q verb writes it, for messages that quote
// what a user or an assistant sent: double quotes around it; \a \b \f \n \r
// \t \v, \\ and \" as such; printable characters as they are; other valid
// characters as \uXXXX or \UXXXXXXXX; bytes that are not valid UTF-8 as
// \xXX.
//
// Printable follows Go's rule (letters, marks, numbers, punctuation, symbols
// and the ASCII space) without a full Unicode table: the controls, every
// space and separator other than U+0020, the format characters in use, the
// private-use areas, the surrogates and the non-characters count as not
// printable; unassigned characters pass as they are.
#include <string>
#include <string_view>

namespace movantra {

std::string goQuote(std::string_view s);

}  // namespace movantra
