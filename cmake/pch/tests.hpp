// The precompiled header of the test executables: that of the libraries
// with GoogleTest added, the assembled program's headers that the
// process-level tests share, and the templates that many test batches
// instantiate alike.
#pragma once

#include "lib.hpp"

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "http/server.hpp"
#include "settings/settings.hpp"

// Never called: its uses make the header instantiate these templates once
// (the build compiles the header with -fpch-instantiate-templates), and with
// clang compile them once into the header's object, where each batch would
// otherwise instantiate and compile them again: the JSON parser over a
// string, GoogleTest's printing and comparing of JSON values, the standard
// regular expressions.
namespace movantra_pch {
inline void instantiate(std::string& text, const std::string& constText, const nlohmann::json& value,
                        const nlohmann::ordered_json& ordered) {
  (void)nlohmann::json::parse(text);
  (void)nlohmann::json::parse(constText);
  (void)nlohmann::ordered_json::parse(text);
  (void)nlohmann::ordered_json::parse(constText);
  (void)testing::PrintToString(value);
  (void)testing::PrintToString(ordered);
  (void)testing::internal::CmpHelperEQ("a", "b", value, value);
  (void)testing::internal::CmpHelperEQ("a", "b", ordered, ordered);
  std::regex pattern(constText);
  (void)std::regex_search(constText, pattern);
  (void)std::regex_match(constText, pattern);
}
}  // namespace movantra_pch
