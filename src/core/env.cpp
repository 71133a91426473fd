/*
 * Each lookup copies the name, because getenv needs a terminated string, and copies the value out.
 */
#include "core/env.hpp"

#include <cstdlib>

namespace movantra {

EnvLookup processEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace movantra
