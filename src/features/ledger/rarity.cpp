/*
 * Turns a car's type code into a rarity word through a chain of look-ups: code to approval,
 * approval to generation, generation to badge; a miss at any step ends in "".
 */
#include "features/ledger/rarity.hpp"

#include "tgdata/rarity.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::ledger {

std::string carRarityKind(const std::optional<std::string>& code, const std::optional<std::string>&) {
  if (!code || code->empty()) return "";
  auto tg = tgdata::Reader();
  auto approval = tg.Lookup(*code);
  if (!approval) return "";
  auto gen = tg.LookupGeneration(approval->TGCode);
  if (!gen) return "";
  auto signals = tgdata::RarityReader().Lookup(gen->GenKey);
  int mark = signals ? signals->Badge() : 0;
  // A mark of 1 outside class M1 falls through to "".
  if (mark == 2) return "collectible";
  if (mark == 1 && approval->VehicleClass == "M1") return "uncommon";
  return "";
}

}  // namespace movantra::features::ledger
