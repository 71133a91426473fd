#pragma once
// Ids for profiles, passkey rows and user handles: the process-wide ULIDs,
// in the Result form the sign-in code composes with.
#include <chrono>
#include <string>

#include "core/error.hpp"
#include "core/ulid.hpp"

namespace movantra::auth {

inline Result<std::string> newULID(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  return movantra::newULID(now);
}

}  // namespace movantra::auth
