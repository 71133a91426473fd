#pragma once
// What the operator does to a mirror besides syncing it: the lock that keeps
// two mutating runs apart, pins for blobs nothing refers to, gone marks for
// paths that vanished upstream, releasing pins, collecting unreferenced
// blobs and re-hashing every current blob.
//
// A blob is referenced when it is the current blob of an entry (gone ones
// included), a revision of one, or a pin; referenced blobs are never deleted.
//
//   auto release = astramirror::Lock(root);
//   if (!release) return release.error();
//   auto n = astramirror::Collect(root, /*dryRun=*/false);
//   (*release)();
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::astramirror {

// Counts of a maintenance run, and the error that ended it, if any (the
// counts then hold what was done before it).
struct Tally {
  int64_t count = 0;
  int64_t bytes = 0;
  std::optional<Error> error;
};

// Creates root/lock exclusively with "pid N\n"; the returned function
// deletes it. Held already: "another astra-mirror run holds <path> (remove
// it if that run died)".
Result<std::function<void()>> Lock(std::string_view root);

// Pins every blob that nothing refers to, with the note; writes nothing when
// there is none.
Tally PinUnreferenced(std::string_view root, std::string_view note, std::chrono::system_clock::time_point now);

// Marks the paths gone upstream with the note, all or nothing: with any path
// not in the manifest nothing is written and missing lists them sorted.
// Returns the number of entries newly marked.
Result<int64_t> MarkGone(std::string_view root, const std::vector<std::string>& paths, std::string_view note,
                         std::chrono::system_clock::time_point now, std::vector<std::string>* missing = nullptr);

// Releases the pins whose note contains text (case-sensitive); a dry run
// writes nothing.
Tally ReleasePins(std::string_view root, std::string_view text, bool dryRun);

// Deletes the blobs that nothing refers to (a dry run only counts them).
// Refuses when the root has no manifest.json but blobs holds files: a lost
// manifest must not empty the mirror.
Tally Collect(std::string_view root, bool dryRun);

// Re-hashes the current blob of every entry; the problems found, sorted.
Result<std::vector<std::string>> Verify(std::string_view root);

}  // namespace movantra::astramirror
