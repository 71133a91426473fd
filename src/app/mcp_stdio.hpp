#pragma once
// The command-line tool that serves the garage to an AI assistant over the
// Model Context Protocol on standard input and output.
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::app {

// Flags: -db (default: the application's database) and -read-only. Runs
// until standard input ends or SIGINT/SIGTERM arrives. Errors: the flag
// parser's ("help", "flag"), "open <path>: ...", "mcp: ...".
Result<void> runMCPStdio(const std::vector<std::string>& args);

}  // namespace movantra::app
