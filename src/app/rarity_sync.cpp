#include "app/rarity_sync.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "app/tools.hpp"
#include "config/config.hpp"
#include "core/flags.hpp"
#include "core/goquote.hpp"
#include "tgdata/text.hpp"

namespace movantra::app {
namespace {

std::string rarityMirrorDefault() {
  const char* v = std::getenv("MOVANTRA_ASTRA_MIRROR");
  return v && *v ? std::string(v) : std::string("/var/lib/movantra/astra");
}

}  // namespace

std::string raritySyncTook(Duration d) { return formatDuration(std::chrono::round<std::chrono::seconds>(d)); }

Result<RaritySyncFlags> parseRaritySyncFlags(const std::vector<std::string>& args, std::FILE* err) {
  FlagSet fs("movantra rarity-sync");
  RaritySyncFlags f;
  bool stock = false;
  std::string census;
  fs.stringVar(&f.dir, "dir", ".", "data dir holding tgdata.db (rarity.db is written here)");
  fs.stringVar(&f.mirror, "mirror", rarityMirrorDefault(),
               "§111 mirror root the registrations + census endpoints are read from; default $MOVANTRA_ASTRA_MIRROR");
  fs.boolVar(&stock, "stock", false, "shorthand for -census endpoints");
  fs.stringVar(&census, "census", "",
               "BEST stock census to ingest: none | endpoints (2 files, read from the mirror) | series (§114: 29 files, "
               "~36 GB DOWNLOADED, hours)");
  fs.stringVar(&f.cold, "cold", "", "§114 cold archive path (series only; prod-box artefact, never loaded by the app)");
  fs.durationVar(&f.timeout, "timeout", std::chrono::hours(3), "overall timeout");
  MOVANTRA_TRY(parseToolFlags(fs, args, err));

  const std::string mode = tgdata::toLower(census);
  if (mode.empty()) f.mode = stock ? tgsync::CensusMode::Endpoints : tgsync::CensusMode::None;
  else if (mode == "none") f.mode = tgsync::CensusMode::None;
  else if (mode == "endpoints") f.mode = tgsync::CensusMode::Endpoints;
  else if (mode == "series") f.mode = tgsync::CensusMode::Series;
  else return fail("-census {}: want none, endpoints or series", goQuote(census));
  if (!f.cold.empty() && f.mode != tgsync::CensusMode::Series)
    return fail("-cold needs -census series (a cold archive of {} snapshots is not an archive)", 2);
  return f;
}

Result<void> runRaritySync(const std::vector<std::string>& args, const RaritySyncIO& io) {
  auto flags = MOVANTRA_TRY(parseRaritySyncFlags(args, io.err));
  auto cfg = config::Load();
  tgsync::SyncOptions o;
  o.run.ctx = Context::WithCancel(Context::Background());
  const auto start = std::chrono::system_clock::now();
  o.run.deadline = start + std::chrono::duration_cast<std::chrono::system_clock::duration>(flags.timeout);
  o.dataDir = flags.dir;
  o.mirrorRoot = flags.mirror;
  o.mode = flags.mode;
  o.coldPath = flags.cold;
  o.archiveBase = cfg.AstraBaseURL;
  while (!o.archiveBase.empty() && o.archiveBase.back() == '/') o.archiveBase.pop_back();
  o.sparqlEndpoint = cfg.WikidataSPARQLURL;
  o.contact = cfg.OperatorContact;

  auto rarity = tgsync::SyncRarity(o);
  o.run.ctx.cancel();
  if (!rarity) return std::unexpected(rarity.error());
  int snapshots = rarity->StockSnapshotCount();
  (void)rarity->Close();
  fmt::print(io.out, "rarity-sync: rarity.db rebuilt in {} (dir={}, census={}, snapshots={})\n",
             raritySyncTook(std::chrono::system_clock::now() - start), flags.dir, tgsync::censusModeName(flags.mode),
             snapshots);
  if (!flags.cold.empty()) fmt::print(io.out, "  cold archive: {}\n", flags.cold);
  std::fflush(io.out);
  return ok();
}

}  // namespace movantra::app
