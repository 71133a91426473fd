#pragma once
// A car's rarity as its analysis carries it, read from the process-wide
// reference readers (type approvals and the census); without them, or for
// an unknown code, a car has none.
#include <optional>
#include <string>

namespace movantra::features::ledger {

// "collectible" (a production figure is known), "uncommon" (an M1 with 1 to
// 25 registrations of its generation) or "".
std::string carRarityKind(const std::optional<std::string>& code, const std::optional<std::string>& vin);

}  // namespace movantra::features::ledger
