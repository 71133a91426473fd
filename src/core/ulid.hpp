#pragma once
// ULIDs in their 26-character Crockford base32 text form: 48 bits of
// milliseconds since the epoch, then 80 random bits. Ids made within one
// millisecond by one process sort in the order they were made.
#include <chrono>
#include <string>

namespace movantra {

std::string newULID();
std::string newULID(std::chrono::system_clock::time_point at);

// Whether s has the form of a ULID (26 characters of the alphabet, first <= '7').
bool isULID(std::string_view s);

}  // namespace movantra
