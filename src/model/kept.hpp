#pragma once
// Figures worked out from one analysis alone, kept with it.
//
// An analysis the page caches keep between requests is read unchanged by
// many requests; what a module works out from it alone (the reminder scan of
// its journal, ...) need not be worked out again on each. The cache marks
// such an analysis kept (keep()); from then on a figure asked for under a
// tag is worked out once and the same one handed back on every later ask.
// On an analysis not marked (one being built, or one its reader may still
// change) every ask works the figure out afresh. A copy starts empty and
// unmarked; a move takes the figures and the mark along.
//
// The first analysis of a kept list also keeps figures of the list (or of
// a run of it from there, named by its length in the key): the list lives
// in one buffer and is as fixed as its analyses, so no other list starts at
// that analysis.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace movantra::model {

class KeptFigures {
 public:
  KeptFigures() = default;
  KeptFigures(const KeptFigures&) noexcept {}
  KeptFigures& operator=(const KeptFigures&) noexcept {
    state_.reset();
    return *this;
  }
  KeptFigures(KeptFigures&&) noexcept = default;
  KeptFigures& operator=(KeptFigures&&) noexcept = default;

  // From now on the analysis does not change; idempotent.
  void keep() {
    if (!state_) state_ = std::make_unique<State>();
  }
  bool kept() const { return state_ != nullptr; }

  // The figure of type T under tag (the address of an object of the module
  // that owns the figure, one per figure type): make() worked out once on a
  // kept analysis, afresh on any other. make may ask for other figures.
  template <class T, class Make>
  std::shared_ptr<const T> get(const void* tag, Make&& make) const {
    return getAt<T>(tag, std::string(), std::forward<Make>(make));
  }

  // The same for a figure that depends on more than the analysis (a clock
  // bucket, a locale, the years asked for), named by key: one figure is
  // kept per tag, the one of the last key asked for; a figure of another
  // key is worked out afresh and takes its place.
  template <class T, class Make>
  std::shared_ptr<const T> getAt(const void* tag, const std::string& key, Make&& make) const {
    if (!state_) return std::make_shared<const T>(make());
    {
      std::lock_guard lock(state_->mu);
      for (const auto& it : state_->items)
        if (it.tag == tag && it.key == key) return std::static_pointer_cast<const T>(it.value);
    }
    auto made = std::make_shared<const T>(make());
    std::lock_guard lock(state_->mu);
    for (auto& it : state_->items)
      if (it.tag == tag) {
        if (it.key == key) return std::static_pointer_cast<const T>(it.value);
        it.key = key;
        it.value = made;
        return made;
      }
    state_->items.push_back({tag, key, made});
    return made;
  }

 private:
  struct Item {
    const void* tag;
    std::string key;
    std::shared_ptr<const void> value;
  };
  struct State {
    std::mutex mu;
    std::vector<Item> items;
  };
  std::unique_ptr<State> state_;
};

}  // namespace movantra::model
