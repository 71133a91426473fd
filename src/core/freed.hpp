#pragma once
// Asking for freed memory to be handed back to the kernel soon.
//
// Work that runs on many threads at once (one event rendered on every open
// live stream) frees what it used in several allocator arenas, which keep
// it. The program's trimming loop hands such memory back now and then; work
// that has just made a burst of it asks for that to happen soon instead.
// Asking is one atomic store, so every thread of a burst may ask.
#include <atomic>

#include "core/context.hpp"

namespace movantra {

// Sets the allocator's arenas and thresholds for a server with a thread per
// connection (once per process); processors is how many the process may use.
void KeepFreedMemoryMapped(int processors);
// Starts the trimming loop on a task of its own, until ctx ends.
void StartMemoryTrim(const Context& ctx);

// Asks for a trim of the freed memory soon.
void RequestMemoryTrim();
// Whether a trim was asked for since the last call (which clears it).
bool TakeMemoryTrimRequest();

}  // namespace movantra
