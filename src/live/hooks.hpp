#pragma once
// What the live engine calls of the program on every stream: the tab's role
// on a car, what a stream does once it is open, and what follows the render
// of a batch. The features register them (the engine includes none), and
// the program adds them to the engine before it serves.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/event.hpp"

namespace movantra::live {

class Stream;

// The acting profile's role on a vehicle: "owner", "editor", "viewer", or
// empty for none (no such vehicle included).
using CarRoleFn = std::function<std::string(std::string_view profileID, std::string_view carID)>;

// Runs once a stream is subscribed and has sent its first render: the tab's
// profile, the tab, and the tab a reloaded page was before (header
// "X-Previous-Tab" of the stream's request; "" for none).
using StreamOpenedFn =
    std::function<void(std::string_view profileID, std::string_view tabID, std::string_view previousTabID)>;
// Runs after the regions of a batch rendered, before the busy guard is
// released, with the batch's events.
using BatchRenderedFn = std::function<void(Stream&, const std::vector<model::Event>& batch)>;

struct StreamHooks {
  CarRoleFn carRole;  // empty: no role on anything
  std::vector<StreamOpenedFn> opened;
  std::vector<BatchRenderedFn> rendered;
};

}  // namespace movantra::live
