// The precompiled header of the test executables: that of the libraries
// with GoogleTest added.
#pragma once

#include "third_party.hpp"

#include <gtest/gtest.h>
