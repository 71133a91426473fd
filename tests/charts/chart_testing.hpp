#pragma once
// What every chart test shares: the option parsed back from its text, the
// colour tokens of the stylesheet, the lint that every fixture option
// passes, and the registry of fixture options that the lint and the Node
// smoke test (e2e/charts-smoke.test.mjs) both run over.
//
// Each chart adds a fixtures_<chart>.cpp with
//   static const testing::ChartFixtureRegistration reg("multiyear/fleet", [] { return build...(...); });
// to CHART_FIXTURE_SOURCES in tests/charts/CMakeLists.txt.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace movantra::testing {

// The option text parsed; a discarded value when it is not JSON.
nlohmann::json parseOption(std::string_view text);

// The custom properties the page stylesheet declares ("--accent", ...).
const std::set<std::string>& stylesheetTokens();

// The faults of an option, one line each with its JSON pointer: a colour
// that is not exactly var(--token) of the stylesheet (any string under a
// member whose name ends in "color"/"Color", any literal colour such as
// "#fff" or "rgb(...)", any "var(" string), and any number that is not
// finite.
std::vector<std::string> lintOption(const nlohmann::json& option, const std::set<std::string>& tokens);

struct ChartFixture {
  std::string name;
  std::function<std::string()> option;  // the builder's text
};
std::vector<ChartFixture>& chartFixtures();

struct ChartFixtureRegistration {
  ChartFixtureRegistration(std::string name, std::function<std::string()> option);
};

}  // namespace movantra::testing
