// The precompiled header of the libraries, the program and its tools: the
// standard and third-party headers most sources include, parsed once per
// build instead of once per compiler run. Only headers that never change
// with the project's sources belong here, or every source is rebuilt on
// each edit. A source still includes what it uses: the lint build compiles
// each source alone without this header.
#pragma once

// libstdc++ 12's std::stable_sort calls its own std::get_temporary_buffer,
// deprecated since C++17; clang reports that use at each instantiation with
// a type of the project, though it lies in the library's header. Only that
// header's diagnostics are silenced here (the library's later releases do
// the same in the header itself).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// The JSON types' members are compiled once, in json_instances.cpp, which
// every executable of a build with this header links; the other compiler
// runs only call them.
#include "json_instances.hpp"
MOVANTRA_JSON_INSTANCES(extern)
