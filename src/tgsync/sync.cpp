/*
 * Rebuilds rarity.db from registration files, census files and production figures, and puts it in
 * place of the live one. SyncRarity leads the run: in a scratch folder it passes one source file
 * after another to the builder, through a single temporary path, then finishes the new database,
 * checks it and renames it over the live file as the last change, so an earlier failure leaves the
 * live file as it was. Census files outside the mirror are downloaded by fetch. RunScratch closes
 * the stores and deletes the folder on each way out.
 */
#include "tgsync/sync.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "astramirror/manifest.hpp"
#include "astramirror/remote.hpp"
#include "core/duration.hpp"
#include "log/log.hpp"
#include "tgbuild/cold.hpp"
#include "tgbuild/continuity.hpp"
#include "tgsync/wikidata.hpp"

namespace movantra::tgsync {

namespace {

namespace fs = std::filesystem;
namespace am = astramirror;

constexpr std::string_view kNeuzuFolder = "1000-Fahrzeuge_IVZ/1200-Neuzulassungen/1210-Datensaetze_monatlich";
constexpr std::string_view kCensusFolder =
    "1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende/1320-Datensaetze_monatlich/1323-Vorjahrsdaten";

std::string errnoText(std::string_view op, const std::string& path) { return am::fsError(op, path, errno); }

// The temporary directory of a run and what it holds, removed on every path
// after the cold store and the builder are closed.
struct RunScratch {
  std::string dir;
  // Points at optionals of SyncRarity that are still empty when this object is made; whatever they
  // hold by the end is closed before the folder goes.
  std::optional<tgbuild::ColdCensus>* cold = nullptr;
  std::optional<tgbuild::RarityBuilder>* builder = nullptr;
  ~RunScratch() {
    if (cold && *cold) (void)(*cold)->Close();
    if (builder && *builder) (void)(*builder)->Close();
    if (!dir.empty()) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
};

// A run's scratch folder holds the file "pid" with the process id of its
// run; a folder whose process is gone (killed, or the machine stopped) is
// removed by the next run. A folder without that file is left alone.
constexpr const char* kScratchOwner = "pid";

// Signal 0 delivers nothing and only tests the process. EPERM means it exists under another user,
// so ESRCH alone counts as gone; 0 and negative numbers would address process groups and are ruled
// out. A number the system has given to a new process keeps the folder.
bool processGone(long pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

void removeAbandonedScratch(const std::string& dataDir) {
  std::error_code ec;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(".rarity-") || !it->is_directory(ec)) continue;
    std::FILE* f = std::fopen((it->path() / kScratchOwner).c_str(), "r");
    if (!f) continue;
    long pid = 0;
    bool read = std::fscanf(f, "%ld", &pid) == 1;
    std::fclose(f);
    if (!read || !processGone(pid)) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) log::Warn("rarity: could not remove an abandoned scratch folder", {{"dir", it->path().string()}, {"error", removed.message()}});
    else log::Info("rarity: removed the scratch folder of an ended run", {{"dir", it->path().string()}, {"pid", int64_t(pid)}});
  }
}

std::string baseName(const std::string& rel) {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string tookText(Clock::time_point since) {
  return formatDuration(std::chrono::round<std::chrono::seconds>(Clock::now() - since));
}

// The snapshot count of a rarity.db as the readers see it; 0 when the
// file cannot be read.
int snapshotCountOf(const std::string& path) {
  // The 0 for an unreadable file makes SyncRarity refuse the swap whenever the live file has a
  // snapshot.
  auto db = tgdata::RarityDB::Open(path);
  if (!db) return 0;
  int n = db->StockSnapshotCount();
  (void)db->Close();
  return n;
}

}  // namespace

std::string_view censusModeName(CensusMode m) {
  switch (m) {
    case CensusMode::None: return "none";
    case CensusMode::Endpoints: return "endpoints";
    case CensusMode::Series: return "series";
  }
  return "none";
}

// Sixteen paths: the current file, ten yearly files for 2016 to 2025 and five with the archive
// name for 2011 to 2015. The list is built at the first call and shared afterwards.
const std::vector<std::string>& neuzuRels() {
  static const std::vector<std::string> rels = [] {
    std::vector<std::string> r{std::string(kNeuzuFolder) + "/NEUZU.txt"};
    for (int y = 2016; y <= 2025; ++y) r.push_back(fmt::format("{}/1213-Vorjahresdaten/NEUZU-{}.txt", kNeuzuFolder, y));
    for (int y = 2011; y <= 2015; ++y)
      r.push_back(fmt::format("{}/1213-Vorjahresdaten/NEUZU_ARCHIV-{}.txt", kNeuzuFolder, y));
    return r;
  }();
  return rels;
}

// Kept in ascending date order, because censusFilesFor takes the first and last entry as the
// endpoints: 16 half-yearly dates from 2011 to 2018, then January 2019, then 12 under the other
// file name, 29 in all. A newer census belongs at the end.
const std::vector<CensusFile>& censusSeries() {
  static const std::vector<CensusFile> series = [] {
    std::vector<CensusFile> s;
    auto archiv = [&](std::string date) {
      s.push_back({date, fmt::format("{}/BEST_ARCHIV-{}.txt", kCensusFolder, date)});
    };
    for (int y = 2011; y <= 2018; ++y) {
      archiv(fmt::format("{}0101", y));
      archiv(fmt::format("{}0701", y));
    }
    archiv("20190101");
    // No July census was published for 2023.
    for (const char* date : {"20190701", "20200101", "20200701", "20210101", "20210701", "20220101", "20220701",
                             "20230101", "20240101", "20240701", "20250101", "20260101"})
      s.push_back({date, fmt::format("{}/BEST-{}.txt", kCensusFolder, date)});
    return s;
  }();
  return series;
}

std::vector<CensusFile> censusFilesFor(CensusMode mode) {
  const auto& all = censusSeries();
  switch (mode) {
    case CensusMode::Endpoints: return {all.front(), all.back()};
    case CensusMode::Series: return all;
    default: return {};
  }
}

const std::vector<tgbuild::CuratedProduction>& curatedProduction() {
  static const std::vector<tgbuild::CuratedProduction> list = {
      {"Q152946", "VW Käfer (Beetle)", "VW", {"%11 12%", "%11 13%", "%13 12%", "%13 13%", "%15 12%", "%15 13%"}},
      {"Q622618", "VW New Beetle", "VW", {"New Beetle%"}},
      {"Q326015", "Citroën 2CV", "CITROEN", {"%2CV%"}},
      {"Q1093538", "Citroën AX", "CITROEN", {"AX %", "AX"}},
      {"Q939640", "Citroën BX", "CITROEN", {"BX %", "BX"}},
      {"Q215218", "Peugeot 205", "PEUGEOT", {"205%"}},
      {"Q215227", "Peugeot 307", "PEUGEOT", {"307%"}},
      {"Q2025180", "Opel Kadett E", "OPEL", {"Kadett E%"}},
      {"Q911323", "Nissan Leaf", "NISSAN", {"Leaf%"}},
  };
  return list;
}

// Downloads base/rel to dest. The file is created only when the first chunk of a 200 answer
// arrives, or after an empty one, so any other status leaves dest untouched. A transfer that
// breaks off can leave a partial file, so dest counts only after success.
Result<void> fetch(const RunContext& run, Client& client, const std::string& base, const std::string& rel,
                   const std::string& dest) {
  int fd = -1;
  std::optional<Error> writeErr;
  auto open = [&]() -> bool {
    // Never write through what is at dest (the mirror leaves a link to a
    // blob there): remove it and create a file of our own.
    if (::unlink(dest.c_str()) != 0 && errno != ENOENT) {
      writeErr = Error(errnoText("remove", dest));
      return false;
    }
    // O_EXCL makes this fail if something has appeared at dest since the unlink.
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      writeErr = Error(errnoText("open", dest));
      return false;
    }
    return true;
  };
  auto r = client.get(run, base + "/" + rel, {}, [&](long status, std::string_view chunk) {
    // The body of an error answer is read and dropped, so the transfer ends normally and its
    // status can be reported below.
    if (status != 200) return true;
    if (fd < 0 && !open()) return false;
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        writeErr = Error(errnoText("write", dest));
        return false;
      }
      chunk.remove_prefix(size_t(n));
    }
    return true;
  });
  auto closeFd = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  // Looked at before r: here the sink stopped the transfer itself, which get reports as a success
  // with status 200.
  if (writeErr) {
    closeFd();
    return std::unexpected(*writeErr);
  }
  if (!r) {
    closeFd();
    return std::unexpected(r.error());
  }
  if (r->status != 200) {
    closeFd();
    return fail("GET {}: {}", rel, r->statusText);
  }
  if (fd < 0 && !open()) return std::unexpected(*writeErr);  // an empty body
  // Forces the data to disk, so a delayed write error shows here and not after success was
  // reported.
  if (::fsync(fd) != 0) {
    // Composed before closeFd, whose close could change errno.
    auto err = errnoText("sync", dest);
    closeFd();
    return fail("{}", err);
  }
  if (::close(fd) != 0) return fail("{}", errnoText("close", dest));
  return ok();
}

// A source that is missing costs a warning and the run goes on, while one that cannot be taken in,
// a failed check or a refused swap ends it. Finish comes before the checks because they open the
// new file by its path.
Result<tgdata::RarityDB> SyncRarity(const SyncOptions& o) {
  const std::string tgPath = (fs::path(o.dataDir) / "tgdata.db").string();
  const std::string livePath = (fs::path(o.dataDir) / "rarity.db").string();
  struct stat st {};
  if (::stat(tgPath.c_str(), &st) != 0) return fail("rarity sync needs tgdata.db: {}", errnoText("stat", tgPath));

  auto store = am::OpenStore(o.mirrorRoot);
  if (!store) return fail("open mirror at {}: {}", o.mirrorRoot, store.error().message);
  if (store->Held() == 0)
    return fail("the mirror at {} holds nothing \u2013 run `movantra astra-mirror` before a rarity build", o.mirrorRoot);

  removeAbandonedScratch(o.dataDir);
  // The scratch folder lies in the data directory so that the final rename stays on one file
  // system; the prefix is the one removeAbandonedScratch looks for. mkdtemp writes the real name
  // into tmpl.
  std::string tmpl = (fs::path(o.dataDir) / ".rarity-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail("{}", errnoText("mkdtemp", tmpl));
  std::optional<tgbuild::ColdCensus> cold;
  std::optional<tgbuild::RarityBuilder> builder;
  // Declared after the two optionals, so it is destroyed before them and can still close what they
  // hold.
  RunScratch scratch{tmpl, &cold, &builder};
  {
    const std::string owner = (fs::path(tmpl) / kScratchOwner).string();
    std::FILE* f = std::fopen(owner.c_str(), "w");
    if (!f) return fail("{}", errnoText("create", owner));
    std::fprintf(f, "%ld\n", long(::getpid()));
    // fclose flushes the buffer, so a full disk shows up here rather than in fprintf.
    if (std::fclose(f) != 0) return fail("{}", errnoText("write", owner));
  }
  const std::string newPath = (fs::path(tmpl) / "rarity.db").string();
  const std::string source = (fs::path(tmpl) / "source.tmp").string();

  auto b = tgbuild::RarityBuilder::New(tgPath, newPath, {"A"});
  if (!b) return fail("build rarity.db: {}", b.error().message);
  builder.emplace(std::move(*b));

  Client client(o.contact, o.perRequest);
  am::Remote remote;
  remote.base = o.archiveBase;
  remote.contact = o.contact;

  int added = 0;
  for (const auto& rel : neuzuRels()) {
    if (auto m = store->Materialize(rel, source); !m) {
      log::Warn("rarity: NEUZU source not in the mirror, skipping", {{"rel", rel}, {"error", m.error().message}});
      continue;
    }
    auto r = builder->AddRegistrations(source);
    // Removed before the result is looked at, so the path is free for the next source.
    std::remove(source.c_str());
    if (!r) return fail("rarity sync: {}", r.error().message);
    ++added;
  }
  if (added == 0) return fail("rarity sync: the mirror at {} holds no NEUZU file", o.mirrorRoot);

  // None gives an empty list, which skips the census and the cold archive; production still runs.
  const auto files = censusFilesFor(o.mode);
  if (!files.empty()) {
    if (!o.coldPath.empty()) {
      auto c = tgbuild::ColdCensus::Open(o.coldPath);
      if (!c) return fail("cold archive: {}", c.error().message);
      cold.emplace(std::move(*c));
      builder->WithColdArchive(&*cold);
    }
    std::vector<std::string> ingested;
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
      const auto& f = files[i];
      const auto started = Clock::now();
      Result<void> got = am::Mirrors(remote, f.rel) ? store->Materialize(f.rel, source)
                                                    : fetch(o.run, client, o.archiveBase, f.rel, source);
      if (!got) {
        // Once the run has ended, the remaining downloads would fail too, so the series stops
        // instead of skipping through them. A stop at the fifth date of the full series reads "5
        // of 29".
        if (o.run.done())
          return fail("rarity sync: census series stopped at {} ({} of {}): {}", f.snapshot, i + 1, n, o.run.err());
        log::Warn("rarity: BEST source unavailable, skipping", {{"rel", f.rel}, {"error", got.error().message}});
        continue;
      }
      auto stock = builder->AddStock(f.snapshot, baseName(f.rel), source);
      std::remove(source.c_str());
      if (stock.error) return fail("rarity sync: {}", stock.error->message);
      ingested.push_back(f.snapshot);
      const auto& s = stock.stats;
      log::Info("rarity: census snapshot ingested",
                {{"snapshot", f.snapshot},
                 {"n", fmt::format("{}/{}", i + 1, n)},
                 {"fleet_total", s.FleetTotal},
                 {"cars", s.Cars},
                 {"mapped", s.Mapped},
                 {"generations", s.Generations},
                 {"cohort_rows", s.CohortRows},
                 {"status", tgbuild::countsJSON(s.Status)},
                 {"took", tookText(started)}});
    }
    if (cold) {
      int64_t cells = cold->Cells();
      if (auto r = cold->Finish(ingested); !r) return fail("cold archive: {}", r.error().message);
      log::Info("rarity: cold census archive written",
                {{"path", o.coldPath}, {"snapshots", int64_t(ingested.size())}, {"cells", cells}});
    }
  }

  // Both production sources are optional: a failure leaves its container empty, and AddProduction
  // is still called if the other one has something.
  std::vector<tgbuild::WikidataProduction> production;
  if (auto p = fetchWikidataProduction(o.run, client, o.sparqlEndpoint); p) production = std::move(*p);
  else log::Warn("rarity: Wikidata production fetch failed", {{"error", p.error().message}});
  std::map<std::string, std::string> prodMap;
  if (auto m = tgbuild::ResolveProductionMap(tgPath, curatedProduction()); m) prodMap = std::move(*m);
  else log::Warn("rarity: production-map resolve failed", {{"error", m.error().message}});
  if (!production.empty() || !prodMap.empty()) {
    if (auto r = builder->AddProduction(production, prodMap); !r) return fail("rarity sync: {}", r.error().message);
  }

  auto stats = builder->Finish(Clock::now());
  if (!stats) return fail("build rarity.db: {}", stats.error().message);

  if (o.mode != CensusMode::None) {
    std::vector<std::string> expected;
    // All the dates asked for, not just the ingested ones, so that the check can notice a source
    // skipped above.
    for (const auto& f : files) expected.push_back(f.snapshot);
    MOVANTRA_TRY(tgbuild::CheckCensusContinuity(newPath, expected));
  }

  // The rebuilt file is counted as the live one is, by the census dates the
  // readers see, so a census without mapped cars cannot tip the comparison.
  if (auto live = tgdata::RarityDB::Open(livePath); live && live->Available()) {
    int existing = live->StockSnapshotCount();
    (void)live->Close();
    int rebuilt = snapshotCountOf(newPath);
    // Equal counts pass. With 29 snapshots in the live file, an endpoints run that rebuilds 2 is
    // refused, and so is a run without census. The new file then goes away with the scratch
    // folder.
    if (rebuilt < existing) {
      log::Warn("rarity: refusing to swap \u2013 the rebuild would drop census snapshots",
                {{"existing", int64_t(existing)},
                 {"rebuilt", int64_t(rebuilt)},
                 {"hint", "re-run with -census series (or -census endpoints if two is really what you want)"}});
      return failKind(kSwapRefused,
                      "kept the current rarity.db: the rebuild has {} census snapshot(s), the current file {}; re-run "
                      "with -census series (or -census endpoints if two is really what you want)",
                      rebuilt, existing);
    }
  }

  // Replaces the name in one step: a process that has the old file open goes on reading it, and a
  // new open finds the complete new one.
  if (::rename(newPath.c_str(), livePath.c_str()) != 0)
    return fail("swap rarity.db: {}", errnoText("rename", newPath));
  log::Info("rarity: rebuilt", {{"registrations", stats->Registrations},
                                {"stock_snapshots", stats->StockSnapshots},
                                {"production", stats->Production}});
  // Opened by the live path, since the scratch folder is deleted on return.
  return tgdata::RarityDB::Open(livePath);
}

}  // namespace movantra::tgsync
