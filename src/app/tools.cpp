#include "app/tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/astra_mirror.hpp"
#include "app/tg_etl.hpp"

namespace movantra::app {
namespace {

// Quotes like a Go %q verb: double quotes, backslash escapes, \u for the rest.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

Result<void> notBuilt(const std::vector<std::string>&) { return fail("not built yet"); }

}  // namespace

const std::vector<Tool>& toolTable() {
  static const std::vector<Tool> tools = {
      {"astra-mirror", "keep the durable copy of ASTRA's open archive (§111)",
       [](const std::vector<std::string>& args) { return runAstraMirror(args); }},
      {"obfcm", "build realworld.db from the EU OBFCM snapshot (§113)", notBuilt},
      {"rarity-sync", "build/refresh rarity.db from register statistics + Wikidata (§93)", notBuilt},
      {"tg-etl", "build the §89 reference DBs from ASTRA source files",
       [](const std::vector<std::string>& args) { return runTGETL(args); }},
      {"mcp", "serve this garage to an AI assistant over stdio (§117)", notBuilt},
  };
  return tools;
}

std::optional<int> dispatchTool(const std::vector<std::string>& args, std::FILE* err) {
  if (args.size() < 2 || args[1].empty() || args[1][0] == '-') return std::nullopt;
  const auto& name = args[1];
  for (const auto& t : toolTable()) {
    if (t.name != name) continue;
    std::vector<std::string> rest(args.begin() + 2, args.end());
    auto r = t.run(rest);
    if (r) return 0;
    // The flag parser's own outcomes: a help request ends well, a flag
    // error with 2; the tool has printed the usage already.
    if (r.error().is("help")) return 0;
    if (r.error().is("flag")) return 2;
    fmt::print(err, "{}: {}\n", t.name, r.error().message);
    return 1;
  }
  std::vector<const Tool*> sorted;
  for (const auto& t : toolTable()) sorted.push_back(&t);
  std::sort(sorted.begin(), sorted.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });
  std::string usage = fmt::format("unknown subcommand {}\n\nAvailable:\n", quote(name));
  for (const Tool* t : sorted) usage += fmt::format("  {:<14} {}\n", t->name, t->summary);
  usage += "\nRun with no arguments to start the server.\n";
  std::fputs(usage.c_str(), err);
  return 2;
}

}  // namespace movantra::app
