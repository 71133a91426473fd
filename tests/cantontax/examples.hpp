#pragma once
// Worked examples as data: one table per vehicle group, each row run through
// AnnualTaxCHF and checked for amount, confidence, leading notes and the
// components it names.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cantontax/cantontax.hpp"

namespace movantra::cantontax::testing {

struct Example {
  const char* name;
  int year;
  Inputs in;
  double chf;
  int confidence;
  std::vector<std::string> notes;               // the first notes, in order
  std::map<std::string, double> components{};  // only these are checked
};

inline model::CivilDate reg(int year) { return {year, 6, 1}; }

inline std::vector<std::string> noteCodes(const Result& r) {
  std::vector<std::string> codes;
  for (const Note& n : r.Notes) codes.push_back(n.Code);
  return codes;
}

inline void checkExamples(std::span<const Example> rows) {
  for (const Example& ex : rows) {
    SCOPED_TRACE(ex.name);
    Result r = AnnualTaxCHF(ex.in, ex.year);
    EXPECT_NEAR(r.CHF, ex.chf, 1e-9);
    EXPECT_EQ(r.Confidence, ex.confidence);
    std::vector<std::string> codes = noteCodes(r);
    std::vector<std::string> first(codes.begin(), codes.begin() + std::min(codes.size(), ex.notes.size()));
    EXPECT_EQ(first, ex.notes) << "all notes: " << ::testing::PrintToString(codes);
    for (const auto& [name, chf] : ex.components) {
      ASSERT_TRUE(r.Components.has_value());
      auto it = r.Components->find(name);
      ASSERT_NE(it, r.Components->end()) << "component " << name;
      EXPECT_NEAR(it->second, chf, 1e-9) << "component " << name;
    }
  }
}

}  // namespace movantra::cantontax::testing
