#pragma once
// The parts of a browser tab's live state that belong to the features: each
// feature that keeps something of a tab across its re-renders (an open row,
// a fold) registers a slot type with the engine, and every new tab gets one
// of each. The engine only asks a slot for its part of the shared-render
// key, for what it adds to the resume log line and for its reaction to the
// events of a batch; the feature reads and changes its own slot by type.
//
//   live->addTabSlot<FoldSlot>();                   // at registration
//   s.tab().slots.get<FoldSlot>().open.insert(id);  // in a kind handler
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "model/event.hpp"

namespace movantra::live {

class TabSlot {
 public:
  virtual ~TabSlot() = default;
  // Appends everything of the slot the tab's regions render from: two tabs
  // that differ in it must not share a render.
  virtual void appendKey(std::string& key) const = 0;
  // An event of a batch that no catalogue kind handles (domain events and
  // unlisted "ui." kinds), before the regions render.
  virtual void onEvent(const model::Event&) {}
  // What the slot adds to the log line of a resumed tab.
  virtual void resumeAttrs(log::Attrs&) const {}
};

// The slots of one tab, at most one of each type, in the order added.
class TabSlots {
 public:
  // A second slot of one type is a fault of the program and throws
  // std::logic_error.
  void add(std::unique_ptr<TabSlot> slot);

  template <class T>
  T* find() {
    return static_cast<T*>(lookup(typeid(T)));
  }
  template <class T>
  const T* find() const {
    return static_cast<const T*>(lookup(typeid(T)));
  }
  // The slot of type T, added empty when the tab has none yet.
  template <class T>
  T& get() {
    if (T* t = find<T>()) return *t;
    auto made = std::make_unique<T>();
    T& t = *made;
    add(std::move(made));
    return t;
  }

  // Each slot's key part, named by the slot's type.
  void appendKey(std::string& key) const;
  void onEvent(const model::Event& ev);
  void resumeAttrs(log::Attrs& attrs) const;

 private:
  TabSlot* lookup(const std::type_info& type) const;
  std::vector<std::pair<std::type_index, std::unique_ptr<TabSlot>>> slots_;
};

}  // namespace movantra::live
