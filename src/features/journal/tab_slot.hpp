#pragma once
// What the journal keeps of one browser tab across its re-renders.
#include <set>
#include <string>

#include "live/tab_slots.hpp"
#include "log/log.hpp"
#include "model/event.hpp"

namespace movantra::features::journal {

class JournalSlot final : public live::TabSlot {
 public:
  // The entry whose row is open for editing; empty: none.
  std::string editingEntryID;
  // The earlier years the reader opened in a car's energy log
  // (EnergyYearKey: "<car id>:<year>").
  std::set<std::string, std::less<>> openEnergyYears;

  void appendKey(std::string& key) const override;
  // An event that names the entry being edited closes its row.
  void onEvent(const model::Event& ev) override;
  void resumeAttrs(log::Attrs& attrs) const override;
};

}  // namespace movantra::features::journal
