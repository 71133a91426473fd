#pragma once
// The VIN check the car forms, the scans and the assistant share.
#include <string_view>

namespace movantra::features::ledger {

// 17 characters, digits and capital letters without I, O and Q.
bool ValidVIN(std::string_view vin);

}  // namespace movantra::features::ledger
