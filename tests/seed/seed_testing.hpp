#pragma once
// Shared by the demo-data tests: the pinned time zone and the frozen clock.
#include <cstdlib>
#include <ctime>

#include "model/civil.hpp"
#include "seed/journal.hpp"

namespace movantra::seed::testing {

// Pins the process to Swiss local time once.
inline void pinZurich() {
  static const bool done = [] {
    setenv("TZ", "Europe/Zurich", 1);
    tzset();
    return true;
  }();
  (void)done;
}

// 2026-03-01 12:00 in Zurich (UTC+1).
inline Time frozenNow() { return model::dateOf(2026, 3, 1) + std::chrono::hours(11); }

inline Clock frozenClock() { return Clock::frozen(frozenNow()); }

inline const CarSpec& fleetRow(std::string_view id) {
  for (const auto& c : demoFleet())
    if (c.id == id) return c;
  std::abort();
}

}  // namespace movantra::seed::testing
