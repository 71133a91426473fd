// Prints every fixture option as one JSON object, name -> option, for the
// Node smoke test that draws them with the chart library.
#include <iostream>

#include "chart_testing.hpp"

int main() {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& f : movantra::testing::chartFixtures()) {
    auto text = f.option();
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      std::cerr << f.name << ": option is not JSON\n";
      return 1;
    }
    all[f.name] = std::move(parsed);
  }
  std::cout << all.dump() << "\n";
  return 0;
}
