// The language of a live stream's tab, and today's date on the server, for
// the dialogs the commands open.
#pragma once

#include <ctime>
#include <string>

#include <fmt/format.h>

#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "ui/ui.hpp"

namespace movantra::features::ledger {

inline i18n::Localizer localizerOf(const live::Stream& s) { return s.localizer(); }

// The server's local date as YYYY-MM-DD.
inline std::string localToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace movantra::features::ledger
