#pragma once
// The command-line tools that the first argument selects.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::app {

struct Tool {
  std::string name;
  std::string summary;
  std::function<Result<void>(const std::vector<std::string>& args)> run;
};

// The tools in lookup order.
const std::vector<Tool>& toolTable();

// Runs the tool named by args[1] (args[0] is the program). Returns nullopt
// when the server is to start instead, else the exit status: 0 when the tool
// succeeded, 1 when it failed, 2 for an unknown tool name. Messages go to err.
std::optional<int> dispatchTool(const std::vector<std::string>& args, std::FILE* err = stderr);

}  // namespace movantra::app
