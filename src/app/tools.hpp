#pragma once
// The command-line tools that the first argument selects.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/flags.hpp"

namespace movantra::app {

struct Tool {
  std::string name;
  std::string summary;
  std::function<Result<void>(const std::vector<std::string>& args)> run;
};

// The tools in lookup order.
const std::vector<Tool>& toolTable();

// Parses a tool's flags; on "-h" or a malformed flag prints the usage (and
// the error) on err and returns the parser's error, whose kind ("help" or
// "flag") dispatchTool turns into status 0 or 2.
Result<void> parseToolFlags(FlagSet& flags, const std::vector<std::string>& args, std::FILE* err = stderr);

// Runs the tool named by args[1] (args[0] is the program). Returns nullopt
// when the server is to start instead, else the exit status: 0 when the tool
// succeeded or its flags asked for help, 1 when it failed, 2 for an unknown
// tool name or a malformed flag. Messages go to err.
std::optional<int> dispatchTool(const std::vector<std::string>& args, std::FILE* err = stderr);

}  // namespace movantra::app
