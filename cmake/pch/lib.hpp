// The precompiled header of the libraries, the program and its tools: the
// standard and third-party headers, then the project's widest headers.
#pragma once

#include "third_party.hpp"

#include "project.hpp"
