#include "app/tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/astra_mirror.hpp"
#include "app/mcp_stdio.hpp"
#include "app/obfcm.hpp"
#include "app/rarity_sync.hpp"
#include "app/tg_etl.hpp"
#include "core/goquote.hpp"

namespace movantra::app {
Result<void> parseToolFlags(FlagSet& flags, const std::vector<std::string>& args, std::FILE* err) {
  auto r = flags.parse(args);
  if (r) return r;
  if (r.error().is("help")) fmt::print(err, "{}", flags.usage());
  else fmt::print(err, "{}\n{}", r.error().message, flags.usage());
  std::fflush(err);
  return r;
}

const std::vector<Tool>& toolTable() {
  static const std::vector<Tool> tools = {
      {"astra-mirror", "keep the durable copy of ASTRA's open archive (§111)",
       [](const std::vector<std::string>& args) { return runAstraMirror(args); }},
      {"obfcm", "build realworld.db from the EU OBFCM snapshot (§113)",
       [](const std::vector<std::string>& args) { return runOBFCM(args); }},
      {"rarity-sync", "build/refresh rarity.db from register statistics + Wikidata (§93)",
       [](const std::vector<std::string>& args) { return runRaritySync(args); }},
      {"tg-etl", "build the §89 reference DBs from ASTRA source files",
       [](const std::vector<std::string>& args) { return runTGETL(args); }},
      {"mcp", "serve this garage to an AI assistant over stdio (§117)", runMCPStdio},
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
  std::string usage = fmt::format("unknown subcommand {}\n\nAvailable:\n", goQuote(name));
  for (const Tool* t : sorted) usage += fmt::format("  {:<14} {}\n", t->name, t->summary);
  usage += "\nRun with no arguments to start the server.\n";
  std::fputs(usage.c_str(), err);
  return 2;
}

}  // namespace movantra::app
