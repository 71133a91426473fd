#include "app/obfcm.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "app/tools.hpp"
#include "astramirror/store.hpp"
#include "core/duration.hpp"
#include "core/flags.hpp"
#include "tgbuild/realworld.hpp"

namespace movantra::app {
namespace {

std::string obfcmMirrorDefault() {
  const char* v = std::getenv("MOVANTRA_ASTRA_MIRROR");
  return v && *v ? std::string(v) : std::string("/var/lib/movantra/astra");
}

}  // namespace

Result<void> runOBFCM(const std::vector<std::string>& args, const OBFCMIO& io) {
  FlagSet fs("movantra obfcm");
  std::string mirror, csv, out;
  fs.stringVar(&mirror, "mirror", obfcmMirrorDefault(),
               "§111 mirror root to read the pinned OBFCM snapshot from; default $MOVANTRA_ASTRA_MIRROR");
  fs.stringVar(&csv, "csv", "", "read this local CSV instead of the mirror");
  fs.stringVar(&out, "out", "realworld.db", "output SQLite path (overwritten)");
  if (auto p = parseToolFlags(fs, args, io.err); !p) return p;

  std::string path = csv;
  if (path.empty()) {
    auto resolved = MOVANTRA_TRY(astramirror::Resolve(mirror, tgbuild::kOBFCMArchiveKey));
    path = std::move(resolved);
  }

  const auto start = std::chrono::system_clock::now();
  auto built = tgbuild::BuildRealWorld(path, out, start);
  if (built.error) return std::unexpected(*built.error);
  const auto& st = built.stats;
  auto took = std::chrono::round<std::chrono::seconds>(std::chrono::system_clock::now() - start);
  fmt::print(io.out, "obfcm: {} from {} rows ({} used, {} skipped) in {}\n", out, st.RowsRead, st.RowsUsed,
             st.RowsSkipped, formatDuration(took));
  fmt::print(io.out, "  {} types, {} families, {} drivetrain classes\n", st.Types, st.Families, st.Classes);
  fmt::print(io.out, "  source sha256 {} ({:.2f} GB)\n", st.SourceSHA256, double(st.SourceBytes) / 1073741824.0);
  for (const auto& [reason, n] : st.SkipReasons) fmt::print(io.out, "  skipped: {:<24} {}\n", reason, n);
  std::fflush(io.out);
  return ok();
}

}  // namespace movantra::app
