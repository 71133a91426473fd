#pragma once
// Signal objects that dialogs write into an HTML attribute.
#include <string>

namespace movantra::features::ledger {

// JSON text of an object whose keys come sorted; < > & inside strings as
// \u003c \u003e \u0026.
std::string safeJSON(const std::string& dumped);

}  // namespace movantra::features::ledger
