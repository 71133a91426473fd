#pragma once
// ULID text ids (26 characters of Crockford base32: 48 bits of milliseconds,
// 80 random bits) for profiles, passkey rows and user handles.
#include <chrono>
#include <string>

#include "core/error.hpp"

namespace movantra::auth {

Result<std::string> newULID(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace movantra::auth
