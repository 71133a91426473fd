#pragma once
// The open-data mirror: a local, content-addressed copy of chosen files of
// the roads office's archive. Every downloaded file is one blob named by the
// SHA-256 of its bytes; manifest.json maps each archive path to its current
// blob and keeps the superseded revisions and the operator's pins.
//
// Layout of the mirror root:
//   manifest.json        the manifest (two-space JSON, entries in byte order)
//   manifest.json.tmp    the next manifest while it is written
//   blobs/<2 hex>/<64 hex>  one file per content
//   tmp/dl-*             downloads in progress
//   lock                 "pid N\n" while a mutating run works
//
//   auto m = astramirror::LoadManifest(root);
//   m->entries["a/b.csv"] = entry;
//   astramirror::SaveManifest(root, *m);
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::astramirror {

// One superseded version of an entry.
struct Revision {
  std::string sha256;
  int64_t size = 0;
  std::string lastModified;  // as the server sent it
  std::string etag;          // as the server sent it, quotes included
  std::string firstSeen;
  std::string superseded;
  bool pinned = false;
};

// One mirrored archive path.
struct Entry {
  std::string path;
  std::string sha256;
  int64_t size = 0;
  std::string lastModified;
  std::string etag;
  std::string firstSeen;
  std::string lastSeen;
  bool gone = false;
  std::string goneAt;
  std::string goneNote;
  std::vector<Revision> history;  // oldest first
};

// A blob kept alive by an operator decision.
struct Pin {
  std::string sha256;
  int64_t size = 0;
  std::string note;
  std::string at;
};

struct Manifest {
  int64_t version = 2;
  std::string updatedAt;
  std::map<std::string, Entry> entries;  // archive path -> entry, byte order
  std::vector<Pin> pins;
};

// "2026-03-01T04:05:06Z": UTC, whole seconds.
std::string timeStamp(std::chrono::system_clock::time_point t);

// True for 64 lower-case hexadecimal digits, the only text that may become
// a blob's file name.
bool validHash(std::string_view sha256);

// root/blobs/<first two>/<hash>.
std::string blobPath(std::string_view root, std::string_view sha256);

// The manifest's bytes: two-space indentation, entries in byte order, the
// HTML-safe escapes, empty optional members left out, no final newline.
std::string encodeManifest(const Manifest& m);
// Reads into a manifest that starts as version 2 with no entries: unknown
// keys are ignored, a missing key keeps its value, null entries are none.
// A malformed text gives "manifest: ...".
Result<Manifest> decodeManifest(std::string_view text);

// The root's manifest.json; a root without one is an empty mirror.
Result<Manifest> LoadManifest(std::string_view root);
// Writes manifest.json.tmp, flushes it to disk and renames it over
// manifest.json; on any failure the previous manifest stays in place.
Result<void> SaveManifest(std::string_view root, const Manifest& m);

// "open <path>: no such file or directory" for an errno value.
std::string fsError(std::string_view op, std::string_view path, int err);

}  // namespace movantra::astramirror
