#include "live/tab_slots.hpp"

#include <stdexcept>

namespace movantra::live {

void TabSlots::add(std::unique_ptr<TabSlot> slot) {
  const TabSlot& made = *slot;
  std::type_index type(typeid(made));
  if (lookup(typeid(made))) throw std::logic_error(std::string("a second tab slot of type ") + type.name());
  slots_.emplace_back(type, std::move(slot));
}

TabSlot* TabSlots::lookup(const std::type_info& type) const {
  for (const auto& [t, slot] : slots_)
    if (t == type) return slot.get();
  return nullptr;
}

void TabSlots::appendKey(std::string& key) const {
  // Each part under its slot's type and closed, so that one slot's text
  // never reads as another's, in whatever order a tab got its slots.
  for (const auto& [t, slot] : slots_) {
    key += t.name();
    key += '\x1c';
    slot->appendKey(key);
    key += '\x1d';
  }
}

void TabSlots::onEvent(const model::Event& ev) {
  for (auto& [t, slot] : slots_) slot->onEvent(ev);
}

void TabSlots::resumeAttrs(log::Attrs& attrs) const {
  for (const auto& [t, slot] : slots_) slot->resumeAttrs(attrs);
}

}  // namespace movantra::live
