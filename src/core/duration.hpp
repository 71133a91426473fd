#pragma once
// Durations as signed nanosecond counts, read and written in the familiar
// "1h30m", "90s", "100ms" notation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movantra {

using Duration = std::chrono::nanoseconds;

// Parses a sequence of decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, ms, s, m, h), optionally signed as a whole; the bare "0"
// is accepted. Anything else, or an overflow, gives nullopt.
std::optional<Duration> parseDuration(std::string_view s);

// Formats like "1h0m0s", "1.5s", "100ms", "0s".
std::string formatDuration(Duration d);

}  // namespace movantra
