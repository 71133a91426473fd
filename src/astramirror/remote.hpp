#pragma once
// What the mirror copies and how it talks to the archive: the source table
// and its questions (covered, which source, selected by -only), the HTTP
// side (download addresses, request spacing, listing pages, HEAD requests)
// and the dry survey of everything the sources hold.
//
//   astramirror::Remote remote{.base = cfg.base, .euBase = cfg.eu, .contact = cfg.contact};
//   for (const auto& s : remote.sources()) if (selected(only, s)) ...
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "log/log.hpp"

namespace movantra::astramirror {

// Re-check rule of files already held.
enum class Policy : int {
  Track = 0,   // HEAD on every run
  Static = 1,  // held files are not requested again (counted as skipped)
};

using Clock = std::chrono::system_clock;

struct Remote;

// One mirrored subtree of the archive (or an external folder).
struct Source {
  std::string Path;  // archive path, no trailing slash
  Policy policy = Policy::Track;
  int Keep = 0;                 // unpinned superseded revisions kept per file (see generations)
  Clock::time_point FreezeAfter{};  // zero: never frozen
  bool Optional = false;        // a failed listing is a warning
  std::vector<std::string> Exclude;
  std::vector<std::string> Except;
  std::string BaseURL;             // empty: the archive
  std::vector<std::string> Files;  // when set, the complete list; no listing is read
  std::string Why;                 // documentation only

  // The download address of a file of this source.
  std::string url(const Remote& remote, std::string_view archivePath) const;
  // Every file of the source, before exclusions.
  Result<std::vector<std::string>> list(Remote& remote) const;
  bool keepsPath(std::string_view archivePath) const;
  std::vector<std::string> filter(const std::vector<std::string>& paths) const;
  // Keep 0 gives 1, a negative Keep 0, any other Keep itself.
  int generations() const;
  bool frozen(Clock::time_point t) const;
};

// The planned size of one source.
struct PlanEntry {
  int64_t Files = 0;
  int64_t Bytes = 0;
};

// The answer to a HEAD request: the declared size (-1 when none) and the
// two validators, each "" when absent.
struct HeadInfo {
  int64_t size = -1;
  std::string lastModified;
  std::string etag;
};

// The HTTP side of one process: addresses, the contact in the User-Agent,
// request spacing, and the source table.
struct Remote {
  std::string base;     // the archive's address; its path is "/ivzod"
  std::string euBase;   // the EU folder of the real-world consumption files
  std::string contact;  // the operator's e-mail address
  Duration throttleDelay = std::chrono::milliseconds(500);  // 0 or less: no spacing
  Duration timeout = std::chrono::minutes(30);              // per request, body included
  // The table every walk reads; defaultSources when empty.
  std::function<std::vector<Source>(const Remote&)> table;
  Clock::time_point lastRequest{};
  // Cancelled when the run is to stop: the spacing wait and a transfer under
  // way end early, a transfer with an "interrupted" error.
  Context cancel = Context::Background();

  std::vector<Source> sources() const;
  std::string userAgent() const;

  // Waits until the jittered spacing after the previous request has passed.
  void throttle();
  // GET of a listing page: the file names and the subdirectory names, each
  // sorted; links leaving the page's folder are skipped.
  Result<std::pair<std::vector<std::string>, std::vector<std::string>>> listDir(const std::string& address);
  // Appends every file below the directory (depth first, each level sorted).
  Result<void> walk(const std::string& dir, std::vector<std::string>& out, int depth = 0);
  Result<HeadInfo> headFile(std::string_view archivePath, const Source& src);
  // GET streamed to sink; the status, or the transport error. sink returns
  // false to stop the transfer.
  Result<long> getStream(const std::string& address, const std::function<bool(const char*, size_t)>& sink);
};

// The built-in table of mirrored subtrees (built fresh on every call).
std::vector<Source> defaultSources(const Remote& remote);
// 2027-01-01T00:00:00Z, the freeze of the four type-approval subtrees.
Clock::time_point targaFreeze();

// Whether the table covers the path (the first source at or above it decides).
bool Mirrors(const Remote& remote, std::string_view archivePath);
bool selected(const std::vector<std::string>& prefixes, const Source& src);
// The first source whose Path followed by "/" begins the path.
std::pair<Source, bool> sourceFor(const Remote& remote, std::string_view archivePath);

// Links of a listing page: (files, subdirectories), each sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> parseListing(std::string_view html);

// The sizes of every source upstream, downloading nothing. The map may be
// partial when the error is set.
std::pair<std::map<std::string, PlanEntry>, std::optional<Error>> Plan(Remote& remote, Clock::time_point now);

// Joins archive path elements with "/", dropping empty, "." and "..".
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace movantra::astramirror
