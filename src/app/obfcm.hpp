#pragma once
// The obfcm tool: builds realworld.db from the EU's on-board
// fuel-consumption file, read from the mirror of the open-data archive
// (-mirror) unless -csv names a local copy.
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::app {

struct OBFCMIO {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

Result<void> runOBFCM(const std::vector<std::string>& args, const OBFCMIO& io = {});

}  // namespace movantra::app
