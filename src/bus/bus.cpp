/*
 * Blocks its caller, publishing a tick after each full wait until ctx ends.
 */
#include "bus/bus.hpp"

namespace movantra::bus {

void runTickLoop(const Context& ctx, const std::shared_ptr<EventBus>& bus, Duration period) {
  while (!ctx.waitFor(period)) {
    model::Event ev;
    ev.Type = "tick";
    bus->Publish(ev);
  }
}

}  // namespace movantra::bus
