/*
 * Turns option text into JSON, checks the result for colours and numbers a chart must not carry,
 * and holds the registry of fixtures. A check enters through lintOption and recurses in walk,
 * which passes down the JSON pointer and whether the value is in a colour slot, and appends faults
 * to one vector in document order. The token set and the registry are function-local statics built
 * on first use, so registrations that run during static initialisation of other translation units
 * find a live vector.
 */
#include "chart_testing.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace movantra::testing {

namespace {

bool endsWithColor(std::string_view key) {
  if (key.size() < 5) return false;
  std::string tail(key.substr(key.size() - 5));
  // The cast matters because tolower is undefined for a negative char, which a UTF-8 byte in a key
  // can be.
  for (auto& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == "color";
}

// A '#' needs at least three characters after it, all hex digits, so "#fff" counts but "#12" and
// "Fuel #1" do not.
bool looksLikeLiteralColour(std::string_view s) {
  if (s.size() >= 4 && s.front() == '#' &&
      std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return true;
  for (std::string_view fn : {"rgb(", "rgba(", "hsl(", "hsla(", "light-dark("})
    if (s.starts_with(fn)) return true;
  return false;
}

// "var(--name)" exactly: the name, or empty.
std::string tokenOf(std::string_view s) {
  if (!s.starts_with("var(--") || !s.ends_with(")")) return {};
  // Drops "var(" and ")": "var(--accent)" has 13 characters, so 8 are taken from offset 4, giving
  // "--accent".
  std::string_view name = s.substr(4, s.size() - 5);
  for (char c : name.substr(2))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return {};
  return name.size() > 2 ? std::string(name) : std::string();
}

void walk(const nlohmann::json& v, const std::string& ptr, bool colourSlot, const std::set<std::string>& tokens,
          std::vector<std::string>& out) {
  if (v.is_object()) {
    // The slot is decided anew by each member's own key, while array elements below inherit it, so
    // "color": ["red"] is checked at /color/0.
    for (const auto& [k, x] : v.items()) walk(x, ptr + "/" + k, endsWithColor(k), tokens, out);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) walk(v[i], ptr + "/" + std::to_string(i), colourSlot, tokens, out);
  } else if (v.is_number_float()) {
    if (!std::isfinite(v.get<double>())) out.push_back(ptr + ": number is not finite");
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    bool var = s.find("var(") != std::string::npos;
    if (!colourSlot && !var && !looksLikeLiteralColour(s)) return;
    std::string token = tokenOf(s);
    if (token.empty())
      out.push_back(ptr + ": colour \"" + s + "\" is not of the form var(--token)");
    else if (!tokens.contains(token))
      out.push_back(ptr + ": " + token + " is not declared in the stylesheet");
  }
}

}  // namespace

nlohmann::json parseOption(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

const std::set<std::string>& stylesheetTokens() {
  static const std::set<std::string> tokens = [] {
    std::set<std::string> out;
    std::ifstream in(std::string(MOVANTRA_SOURCE_DIR) + "/resources/static/movantra.css");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string css = ss.str();
    // A name counts as declared when a colon follows it, spaces allowed. "var(--accent)" is a use,
    // since ")" follows.
    for (size_t p = css.find("--"); p != std::string::npos; p = css.find("--", p + 2)) {
      size_t e = p + 2;
      while (e < css.size() && (std::isalnum(static_cast<unsigned char>(css[e])) || css[e] == '-' || css[e] == '_'))
        ++e;
      size_t colon = e;
      while (colon < css.size() && css[colon] == ' ') ++colon;
      if (e > p + 2 && colon < css.size() && css[colon] == ':') out.insert(css.substr(p, e - p));
    }
    return out;
  }();
  return tokens;
}

std::vector<std::string> lintOption(const nlohmann::json& option, const std::set<std::string>& tokens) {
  std::vector<std::string> out;
  walk(option, "", false, tokens, out);
  return out;
}

std::vector<ChartFixture>& chartFixtures() {
  static std::vector<ChartFixture> all;
  return all;
}

ChartFixtureRegistration::ChartFixtureRegistration(std::string name, std::function<std::string()> option) {
  chartFixtures().push_back({std::move(name), std::move(option)});
}

}  // namespace movantra::testing
