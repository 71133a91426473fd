#pragma once
// The daily look at the version manifest: is a newer release out, and what
// does it bring? The answer lives in one in-memory cache that the tray and
// the pages read. Nothing is downloaded or installed.
//
//   auto cache = std::make_shared<updatecheck::Cache>();
//   std::thread(updatecheck::RunLoop, ctx, cache, url, version, 24h).detach();
//   if (auto r = cache->Get(); r.Available) ... r.LatestVersion, r.Notes
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::updatecheck {

struct ChangelogEntry {
  std::string Version;
  std::string Date;
  std::vector<std::string> Items;
};

struct Target {
  std::string File;
  int64_t Size = 0;
  std::string Sha256;
};

struct Manifest {
  std::string Version;
  std::string Date;
  std::vector<std::pair<std::string, Target>> Targets;
  std::vector<ChangelogEntry> Changelog;
};

// The outcome of one check.
struct Result {
  bool Available = false;
  std::string LatestVersion;         // set only when available
  std::vector<ChangelogEntry> Notes;  // entries newer than the running version
};

// The last result, behind a read-write lock.
class Cache {
 public:
  Result Get() const;
  void set(Result r);
  // The newer version the last check found; none without one.
  std::optional<std::string> latestAvailable() const;

 private:
  mutable std::shared_mutex mu_;
  Result last_;
};

struct Version {
  long long Major = 0, Minor = 0, Patch = 0;
};
// Blanks trimmed, one leading lower-case "v" dropped, then exactly three
// decimal integers (each with an optional sign) separated by ".".
std::optional<Version> ParseVersion(std::string_view text);
// True exactly when both are versions and candidate is greater.
bool IsNewer(std::string_view current, std::string_view candidate);

// Decodes a manifest body; missing keys give empty values.
movantra::Result<Manifest> DecodeManifest(std::string_view body);

// GET of the manifest with a 10 s limit on the whole exchange, given up
// early when ctx ends. Errors: "update check: unexpected status %d from %s",
// "update check: decode manifest: ...".
movantra::Result<Manifest> Fetch(const Context& ctx, const std::string& url);

// An empty result without any request when running is no version text.
movantra::Result<Result> Check(const Context& ctx, const std::string& url, const std::string& running);

// One check now, then one per period until ctx ends. A failed check keeps
// the cache's previous result.
void RunLoop(Context ctx, std::shared_ptr<Cache> cache, std::string url, std::string running, Duration period);

}  // namespace movantra::updatecheck
