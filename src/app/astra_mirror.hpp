#pragma once
// The astra-mirror tool: keeps the durable mirror of the roads office's open
// archive. One run does one thing, chosen from its flags in this order:
// -mark-gone, -release-pins, -pin-unreferenced, -gc, -verify, -status,
// -plan, else a sync (restricted by -only). The writing actions hold the
// mirror's lock while they run.
#include <cstdio>
#include <string>
#include <vector>

#include "astramirror/remote.hpp"
#include "core/error.hpp"

namespace movantra::app {

struct AstraMirrorIO {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
  // Stands in for the configured remote (tests); empty: from the environment.
  std::function<astramirror::Remote()> remote;
};

Result<void> runAstraMirror(const std::vector<std::string>& args, const AstraMirrorIO& io = {});

// The manifest keys of a file ("-": standard input): one per line, blank
// lines and lines starting with "#" skipped.
Result<std::vector<std::string>> readKeys(const std::string& path, std::FILE* in = stdin);

}  // namespace movantra::app
