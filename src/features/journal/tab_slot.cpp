/*
 * Adds a tab's open edit row and opened energy years to its key, with separators between the
 * values, and ends the edit when an event names that entry.
 */
#include "features/journal/tab_slot.hpp"

namespace movantra::features::journal {

void JournalSlot::appendKey(std::string& key) const {
  key += editingEntryID;
  key += '\x1f';
  for (const auto& y : openEnergyYears) {
    key += y;
    key += '\x1e';
  }
}

void JournalSlot::onEvent(const model::Event& ev) {
  if (!ev.EntryID.empty() && ev.EntryID == editingEntryID) editingEntryID.clear();
}

void JournalSlot::resumeAttrs(log::Attrs& attrs) const { attrs.emplace_back("editingEntry", editingEntryID); }

}  // namespace movantra::features::journal
