#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace movantra {

// Reads an environment variable; nullopt when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvLookup processEnv();

}  // namespace movantra
