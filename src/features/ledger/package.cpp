/*
 * Tests only the form of a VIN, its length and its characters; lower case letters fail and no
 * check digit is computed.
 */
#include "features/ledger/package.hpp"

namespace movantra::features::ledger {

bool ValidVIN(std::string_view vin) {
  if (vin.size() != 17) return false;
  for (char c : vin) {
    bool digit = c >= '0' && c <= '9';
    bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace movantra::features::ledger
