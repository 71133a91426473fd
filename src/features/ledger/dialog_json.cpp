/*
 * Escapes angle brackets and ampersands in JSON text; in valid JSON they occur only inside
 * strings, so parsed values stay unchanged.
 */
#include "features/ledger/dialog_json.hpp"

namespace movantra::features::ledger {

std::string safeJSON(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

}  // namespace movantra::features::ledger
