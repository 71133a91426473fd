/*
 * Runs SyncRarity against a SyncWorld on loopback and judges it by the result, the rarity.db it
 * leaves, the captured log records and the temporary folders still in the data directory.
 * Registrations come from the mirror, census files from the mirror or else the fake archive, and
 * production figures from the fake SPARQL endpoint; a finished rebuild then replaces the live file
 * unless the swap guard refuses. Several tests make a chain of runs over one world, so a later
 * step depends on the live file and the log records the earlier ones left. The last two tests call
 * the download function and the HTTP client directly.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include "astramirror/store.hpp"
#include "fixture.hpp"
#include "tgbuild/continuity.hpp"
#include "tgsync/sync.hpp"

namespace movantra::tgsync {
namespace {

namespace fs = std::filesystem;
using movantra::testing::LogCapture;
using testing::SyncWorld;
using tgbuild::testing::query;
using tgbuild::testing::value;
using SyncRows = std::vector<std::vector<std::string>>;

// Leftover temporary folders of runs in the data directory.
int scratchDirs(const std::string& data) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with(".rarity-")) ++n;
  return n;
}

// Returns -1 for a failed run, which keeps it apart from a good run with 0 snapshots. The database
// is closed here, so the caller can't query through it afterwards, but an error in the Result can
// still be read for the failure message.
int snapshotsOf(Result<tgdata::RarityDB>& db) {
  if (!db) return -1;
  int n = db->StockSnapshotCount();
  (void)db->Close();
  return n;
}

// The positions matter as much as the names. With a January and a July census each year from 2011,
// 20190101 stands at 2 * (2019 - 2011) = 16 and 20230101 at 24; the gap in July 2023 then puts
// 20240101 directly after it at 25.
TEST(RaritySyncTables, FixedLists) {
  ASSERT_EQ(neuzuRels().size(), 16u);
  EXPECT_EQ(neuzuRels()[0], "1000-Fahrzeuge_IVZ/1200-Neuzulassungen/1210-Datensaetze_monatlich/NEUZU.txt");
  EXPECT_EQ(neuzuRels()[10],
            "1000-Fahrzeuge_IVZ/1200-Neuzulassungen/1210-Datensaetze_monatlich/1213-Vorjahresdaten/NEUZU-2025.txt");
  EXPECT_EQ(neuzuRels()[11], "1000-Fahrzeuge_IVZ/1200-Neuzulassungen/1210-Datensaetze_monatlich/1213-Vorjahresdaten/"
                             "NEUZU_ARCHIV-2011.txt");
  const auto& series = censusSeries();
  ASSERT_EQ(series.size(), 29u);
  EXPECT_EQ(series[16].rel, "1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende/1320-Datensaetze_monatlich/1323-Vorjahrsdaten/"
                            "BEST_ARCHIV-20190101.txt");
  EXPECT_EQ(series[17].rel, "1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende/1320-Datensaetze_monatlich/1323-Vorjahrsdaten/"
                            "BEST-20190701.txt");
  EXPECT_EQ(series[24].snapshot, "20230101");
  EXPECT_EQ(series[25].snapshot, "20240101") << "no July census in 2023";
  // Snapshots are YYYYMMDD strings, so comparing them as text orders them by date. The strict
  // order also rules out duplicates and makes front and back the oldest and newest census, which
  // the fixture puts in the mirror.
  for (size_t i = 1; i < series.size(); ++i) EXPECT_LT(series[i - 1].snapshot, series[i].snapshot);
  auto ends = censusFilesFor(CensusMode::Endpoints);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].snapshot, "20110101");
  EXPECT_EQ(ends[1].snapshot, "20260101");
  EXPECT_TRUE(censusFilesFor(CensusMode::None).empty());
  // A number outside the modes used here selects no census files instead of falling back to one of
  // the lists.
  EXPECT_TRUE(censusFilesFor(CensusMode(7)).empty());
  ASSERT_EQ(curatedProduction().size(), 9u);
  EXPECT_EQ(curatedProduction()[0].ModelPatterns.size(), 6u);
  EXPECT_EQ(curatedProduction()[8].QID, "Q911323");
}

// The order of the runs is part of the test. The snapshot count goes 0, 2, 29, so each of the
// first three rebuilds may replace the file before it, and the last run, going back to 2, may not.
TEST(RaritySync, NoneEndpointsAndSeriesRuns) {
  SyncWorld w;
  LogCapture logs;
  w.sparql.answer(200, R"({"results":{"bindings":[{"item":{"value":"http://www.wikidata.org/entity/Q911323"},)"
                       R"("itemLabel":{"value":"Nissan Leaf"},"count":{"value":"500000"}}]}})");
  // None: registrations and production only.
  auto none = SyncRarity(w.options(CensusMode::None));
  EXPECT_EQ(snapshotsOf(none), 0) << (none ? "" : none.error().message);
  // The generation key is read from tgdata.db by type code, so the test doesn't depend on how such
  // keys are formed.
  const auto leaf = tgbuild::testing::genOf(w.data + "/tgdata.db", "1NI001");
  EXPECT_EQ(query(w.live(), "SELECT gen_key, q_id FROM gen_production_map"), (SyncRows{{leaf, "Q911323"}}));
  EXPECT_EQ(value(w.live(), "SELECT produced FROM wikidata_production WHERE q_id = 'Q911323'"), "500000");
  // The registration file has four rows, and the one with a used-import code counts in this total
  // too.
  EXPECT_EQ(value(w.live(), "SELECT SUM(regs_total) FROM gen_registrations"), "4");
  // The mirror holds one of the 16 registration files, so the other 15 are skipped with a record
  // each.
  EXPECT_EQ(logs.records("rarity: NEUZU source not in the mirror, skipping").size(), 15u);
  EXPECT_EQ(scratchDirs(w.data), 0);

  // Endpoints: both census files from the mirror, nothing downloaded.
  auto ends = SyncRarity(w.options(CensusMode::Endpoints));
  EXPECT_EQ(snapshotsOf(ends), 2) << (ends ? "" : ends.error().message);
  EXPECT_EQ(w.archive.requests(), 0);
  // Each census file has ten cars and a van; the van is not in the count.
  EXPECT_EQ(query(w.live(), "SELECT snapshot, source, cars FROM census_snapshot ORDER BY snapshot"),
            (SyncRows{{"20110101", "BEST_ARCHIV-20110101.txt", "10"}, {"20260101", "BEST-20260101.txt", "10"}}));

  // Series: the other 27 downloaded, every cell also in the cold archive.
  auto opts = w.options(CensusMode::Series);
  opts.coldPath = w.dir.file("cold.db");
  auto series = SyncRarity(opts);
  EXPECT_EQ(snapshotsOf(series), 29) << (series ? "" : series.error().message);
  // Of the 29 files the two ends are in the mirror, which leaves 27 requests. The Endpoints run
  // before made none, so the counter belongs to this run alone.
  EXPECT_EQ(w.archive.requests(), 27);
  EXPECT_EQ(value(opts.coldPath, "SELECT COUNT(DISTINCT snapshot) FROM census_cold"), "29");
  // Two eight-digit dates with a comma after each make the 18 characters compared.
  EXPECT_EQ(value(opts.coldPath, "SELECT v FROM meta WHERE k = 'snapshots'").substr(0, 18), "20110101,20110701,");
  auto written = logs.records("rarity: cold census archive written");
  ASSERT_EQ(written.size(), 1u);
  // The ten cars of a census share every attribute and fall into one cell, so 29 snapshots give 29
  // cells.
  EXPECT_EQ(written[0]["cells"], 29);
  auto ingested = logs.records("rarity: census snapshot ingested");
  // The capture covers the whole test: 2 records from the Endpoints run and 29 from this one, none
  // from the first.
  ASSERT_EQ(ingested.size(), 31u);
  EXPECT_EQ(ingested.back()["n"], "29/29");
  EXPECT_EQ(ingested.back()["status"], R"({"I":10})");
  EXPECT_EQ(scratchDirs(w.data), 0);

  // Endpoints over the series: refused, the live file stays.
  const auto before = testing::fileBytes(w.live());
  auto refused = SyncRarity(w.options(CensusMode::Endpoints));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kSwapRefused));
  EXPECT_TRUE(refused.error().message.starts_with("kept the current rarity.db: the rebuild has 2 census snapshot(s), "
                                                  "the current file 29"))
      << refused.error().message;
  EXPECT_EQ(testing::fileBytes(w.live()), before);
  auto warn = logs.records("rarity: refusing to swap \u2013 the rebuild would drop census snapshots");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["existing"], 29);
  EXPECT_EQ(warn[0]["rebuilt"], 2);
  EXPECT_EQ(warn[0]["hint"], "re-run with -census series (or -census endpoints if two is really what you want)");
  EXPECT_EQ(scratchDirs(w.data), 0);
}

// The guard compares snapshot counts, so it needs a live file it can read. The first run puts a
// real one with 2 snapshots in place, and both later runs are measured against it.
TEST(RaritySync, SwapGuard) {
  SyncWorld w;
  LogCapture logs;
  // An unreadable live file is replaced without comparison.
  testing::putFile(w.live(), "not a database");
  auto replaced = SyncRarity(w.options(CensusMode::Endpoints));
  EXPECT_EQ(snapshotsOf(replaced), 2) << (replaced ? "" : replaced.error().message);

  // None over a file with snapshots: refused, the live count comes back.
  const auto before = testing::fileBytes(w.live());
  auto none = SyncRarity(w.options(CensusMode::None));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kSwapRefused)) << none.error().message;
  EXPECT_EQ(testing::fileBytes(w.live()), before);

  // The newest census maps no car: two files ingested, but only one date
  // the readers see, so the rebuild would drop a date and is refused.
  testing::writeMirror(w.mirror, {{neuzuRels()[0], testing::neuzuFile()},
                                  {censusSeries().front().rel, testing::censusOf(10)},
                                  {censusSeries().back().rel, testing::censusOf(10, false)}});
  auto unmapped = SyncRarity(w.options(CensusMode::Endpoints));
  ASSERT_FALSE(unmapped);
  EXPECT_TRUE(unmapped.error().is(kSwapRefused)) << unmapped.error().message;
  EXPECT_EQ(testing::fileBytes(w.live()), before);
  auto warn = logs.records("rarity: refusing to swap \u2013 the rebuild would drop census snapshots");
  // One warning comes from the None run and one from the unmapped census; the second is checked
  // because its rebuilt count is 1 although two files were read.
  ASSERT_EQ(warn.size(), 2u);
  EXPECT_EQ(warn[1]["existing"], 2);
  EXPECT_EQ(warn[1]["rebuilt"], 1);
}

// The scratch folder of a run whose process is gone (killed with -9) is
// removed by the next run; one whose process still runs, or without an
// owner, stays.
TEST(RaritySync, RemovesTheScratchOfAnEndedRun) {
  SyncWorld w;
  // Builds a folder as a run would leave it, with the owner's process id in a file named pid. An
  // empty pid argument writes no such file, which is the case without an owner.
  auto scratch = [&](const std::string& name, const std::string& pid) {
    fs::create_directories(fs::path(w.data) / name);
    testing::putFile((fs::path(w.data) / name / "census.txt").string(), "large");
    if (!pid.empty()) testing::putFile((fs::path(w.data) / name / "pid").string(), pid + "\n");
  };
  // The child leaves through _exit, so it runs none of the test program's exit handlers and
  // doesn't flush output buffers copied from the parent.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Checked before the wait, because waitpid with -1 would wait for any child instead of this one.
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that no process holds now
  scratch(".rarity-gone01", std::to_string(child));
  // The test's own process is certain to be running during the sync.
  scratch(".rarity-alive1", std::to_string(::getpid()));
  scratch(".rarity-noown1", "");
  auto run = SyncRarity(w.options(CensusMode::None));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_FALSE(fs::exists(fs::path(w.data) / ".rarity-gone01"));
  EXPECT_TRUE(fs::exists(fs::path(w.data) / ".rarity-alive1"));
  EXPECT_TRUE(fs::exists(fs::path(w.data) / ".rarity-noown1"));
  // Just the two kept folders remain, so the run has also removed its own.
  EXPECT_EQ(scratchDirs(w.data), 2);
}

TEST(RaritySync, SkippedCensusAndTimeLimitLeaveTheLiveFile) {
  SyncWorld w;
  LogCapture logs;
  // This text is no database, so the swap guard would let a finished rebuild replace it, as in
  // SwapGuard. Finding it unchanged shows that the run ended before the swap.
  testing::putFile(w.live(), "the live file");
  const std::string missing = censusSeries()[9].rel;  // 20150701
  w.archive.remove(missing);
  auto skipped = SyncRarity(w.options(CensusMode::Series));
  ASSERT_FALSE(skipped);
  // One file of 29 failed to download and 28 were ingested. The skip is only a warning when it
  // happens; the continuity check afterwards turns it into an error, so an incomplete series is
  // not published.
  EXPECT_EQ(skipped.error().message,
            "census continuity: 1 issue(s) across 28 snapshot(s)\n  [completeness] 20150701: expected in this run but "
            "not ingested (a skipped fetch is not a missing census)");
  auto warn = logs.records("rarity: BEST source unavailable, skipping");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["rel"], missing);
  EXPECT_EQ(warn[0]["error"], "GET " + missing + ": 404 Not Found");
  EXPECT_EQ(testing::fileBytes(w.live()), "the live file");
  EXPECT_EQ(scratchDirs(w.data), 0);

  // The run's time is up before the first download: it stops there.
  auto opts = w.options(CensusMode::Series);
  // The limit has passed by the time it is checked. The first census, 20110101, comes from the
  // mirror and needs no download, so the run stops at the second, which is why the message says 2
  // of 29.
  opts.run.deadline = Clock::now();
  auto late = SyncRarity(opts);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "rarity sync: census series stopped at 20110701 (2 of 29): context deadline exceeded");
  EXPECT_EQ(testing::fileBytes(w.live()), "the live file");
  EXPECT_EQ(scratchDirs(w.data), 0);

  // A cancelled run stops the same way.
  opts.run.deadline.reset();
  opts.run.ctx = Context::WithCancel();
  opts.run.ctx.cancel();
  auto cancelled = SyncRarity(opts);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "rarity sync: census series stopped at 20110701 (2 of 29): context canceled");
}

// The map of generations to production items comes from the curated list, not from the endpoint's
// answer. A 503 therefore costs only the production figures: the run succeeds, the map has its row
// and wikidata_production stays empty.
TEST(RaritySync, FailedProductionQueryStillWritesTheMap) {
  SyncWorld w;
  LogCapture logs;
  w.sparql.answer(503, "busy");
  auto r = SyncRarity(w.options(CensusMode::None));
  ASSERT_TRUE(r) << r.error().message;
  (void)r->Close();
  auto warn = logs.records("rarity: Wikidata production fetch failed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["error"], "wikidata: 503 Service Unavailable");
  EXPECT_EQ(value(w.live(), "SELECT q_id FROM gen_production_map"), "Q911323");
  EXPECT_EQ(value(w.live(), "SELECT COUNT(*) FROM wikidata_production"), "0");
  EXPECT_EQ(value(w.live(), "SELECT v FROM meta WHERE k = 'production_mapped'"), "1");
}

TEST(RaritySync, RunsThatCannotStart) {
  SyncWorld w;
  LogCapture logs;
  auto opts = w.options(CensusMode::None);
  // The folder exists but has no manifest, so the error is about an empty mirror and not about a
  // missing path.
  opts.mirrorRoot = w.dir.file("empty-mirror");
  fs::create_directories(opts.mirrorRoot);
  auto empty = SyncRarity(opts);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "the mirror at " + opts.mirrorRoot +
                                       " holds nothing \u2013 run `movantra astra-mirror` before a rarity build");
  EXPECT_EQ(scratchDirs(w.data), 0);

  // Census files only: every registration file is warned about.
  testing::writeMirror(opts.mirrorRoot, {{censusSeries().front().rel, testing::censusOf(1)}});
  auto noNeuzu = SyncRarity(opts);
  ASSERT_FALSE(noNeuzu);
  EXPECT_EQ(noNeuzu.error().message, "rarity sync: the mirror at " + opts.mirrorRoot + " holds no NEUZU file");
  // The capture also covers the run before, which stopped at the empty mirror without looking for
  // registration files; otherwise there would be 32 records.
  EXPECT_EQ(logs.records("rarity: NEUZU source not in the mirror, skipping").size(), 16u);
  EXPECT_EQ(scratchDirs(w.data), 0);

  opts = w.options(CensusMode::None);
  // The folder is never created, so the check for tgdata.db fails with the system's own error
  // text.
  opts.dataDir = w.dir.file("nowhere");
  auto noTG = SyncRarity(opts);
  ASSERT_FALSE(noTG);
  EXPECT_EQ(noTG.error().message,
            "rarity sync needs tgdata.db: stat " + opts.dataDir + "/tgdata.db: no such file or directory");

  // A cold archive in a folder that does not exist.
  opts = w.options(CensusMode::Series);
  opts.coldPath = w.dir.file("absent/cold.db");
  auto cold = SyncRarity(opts);
  ASSERT_FALSE(cold);
  EXPECT_EQ(cold.error().message.rfind("cold archive: ", 0), 0u) << cold.error().message;
  // No run in this test got as far as a swap, so a rarity.db here could only come from a failed
  // build.
  EXPECT_FALSE(fs::exists(w.live()));
}

// Materialize may place a link to the mirror's blob at the scratch path, and blobs are stored
// under the hash of their bytes. A download that opened that path for writing would change the
// blob under its old name, so fetch has to replace the directory entry instead.
TEST(RaritySync, DownloadNeverWritesThroughAMirrorLink) {
  SyncWorld w;
  auto store = astramirror::OpenStore(w.mirror);
  ASSERT_TRUE(store);
  const auto& rel = censusSeries().front().rel;
  const auto blob = store->Resolve(rel);
  ASSERT_TRUE(blob);
  const auto blobBytes = testing::fileBytes(*blob);
  const std::string scratch = w.dir.file("source.tmp");
  ASSERT_TRUE(store->Materialize(rel, scratch));

  const auto& other = censusSeries()[1].rel;
  Client client("ops@example.org");
  RunContext run;
  ASSERT_TRUE(fetch(run, client, w.archive.base(), other, scratch));
  EXPECT_EQ(testing::fileBytes(scratch), testing::censusOf(10));
  EXPECT_EQ(testing::fileBytes(*blob), blobBytes) << "the mirror blob is untouched";
  EXPECT_FALSE(fs::is_symlink(scratch));
  // A scratch file still sharing the blob's inode would have a link count of at least 2; 1 means
  // the download has a file of its own.
  EXPECT_EQ(fs::hard_link_count(scratch), 1u);

  // Symbolic links are replaced too.
  fs::remove(scratch);
  fs::create_symlink(*blob, scratch);
  ASSERT_TRUE(fetch(run, client, w.archive.base(), other, scratch));
  EXPECT_EQ(testing::fileBytes(*blob), blobBytes);

  w.archive.remove(other);
  auto gone = fetch(run, client, w.archive.base(), other, scratch);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "GET " + other + ": 404 Not Found");
}

TEST(RaritySyncClient, TheRunsTimeLimitStopsARequestInFlight) {
  // A server that answers only once released: the request is still in
  // flight when the run's time is up.
  std::mutex mu;
  // The test and the handler's thread share both flags under mu. They are declared before the
  // server, so they are destroyed after it and the handler's references stay valid.
  std::condition_variable cv;
  bool released = false, arrived = false;
  movantra::testing::TestServer stalled([&](http::Request&, http::ResponseWriter& w) {
    std::unique_lock l(mu);
    arrived = true;
    cv.notify_all();
    // The predicate covers spurious wake-ups and a release that comes before the wait. The 30
    // seconds bound the handler if the release never comes, far beyond the client's 300 ms.
    cv.wait_for(l, std::chrono::seconds(30), [&] { return released; });
    w.writeHeader(200);
    w.write("late");
  });
  Client client("ops@example.org");
  RunContext run;
  run.deadline = Clock::now() + std::chrono::milliseconds(300);
  const std::string url = fmt::format("http://127.0.0.1:{}/ivzod/x.txt", stalled.port());
  std::string body;
  auto r = client.get(run, url, {}, [&](long, std::string_view chunk) {
    body += chunk;
    return true;
  });
  {
    std::lock_guard l(mu);
    // A non-fatal check, because returning here would leave the handler waiting. The release below
    // likewise comes before the assertions on the result.
    EXPECT_TRUE(arrived);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GET " + url + ": context deadline exceeded");
  // The handler writes its text only after the release, so nothing may have reached the callback
  // when the client gave up.
  EXPECT_EQ(body, "");
}

}  // namespace
}  // namespace movantra::tgsync
