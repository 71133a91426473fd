#pragma once
// One sync run of the mirror: every listed file is compared with the
// manifest by a HEAD request and downloaded into a content-addressed blob
// when it is new or changed; superseded versions are kept as a bounded
// history, files that vanished upstream are reported, and the manifest is
// saved once at the end.
//
//   auto run = astramirror::Sync(remote, root, now, prefixes);
//   for (const auto& e : run.errors) fmt::print(stderr, "ERROR: {}\n", e);
//   if (run.error && !run.error->is(astramirror::kSourceVanished)) return *run.error;
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "astramirror/manifest.hpp"
#include "astramirror/remote.hpp"
#include "core/error.hpp"

namespace movantra::astramirror {

// The kind of the run's error when every failure was a vanished file.
inline constexpr std::string_view kSourceVanished = "source_vanished";
inline constexpr std::string_view kSourceVanishedText = "source vanished upstream outside a frozen window";

struct SyncResult {
  int64_t fetched = 0;
  int64_t unchanged = 0;
  int64_t skipped = 0;
  std::vector<std::string> newlyGone;  // sorted
  std::vector<std::string> errors;     // "<path>: <error>", sorted
  std::optional<Error> error;
};

SyncResult Sync(Remote& remote, std::string_view root, Clock::time_point now, const std::vector<std::string>& prefixes);

// Downloads a file into its blob: (hash, bytes).
Result<std::pair<std::string, int64_t>> fetchBlob(Remote& remote, std::string_view root, std::string_view archivePath,
                                                  const Source& src);

// The history after the previous entry is superseded at now, keeping at
// most generations unpinned revisions (pinned ones always stay).
std::vector<Revision> rotate(int generations, Clock::time_point now, const Entry& previous);

}  // namespace movantra::astramirror
