/*
 * Runs the astra-mirror tool in-process, through runAstraMirror and dispatchTool, against a
 * temporary root directory. Output and log go to temporary streams that a test reads back, and
 * syncs and plans fetch from an in-memory archive handed in as the remote callback. State passes
 * from one run to the next only through the root: the manifest, the blobs and the lock file. Tests
 * therefore either prepare that directory first or chain runs on it, then check the returned
 * error, the text and what is left on disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "app/astra_mirror.hpp"
#include "app/tools.hpp"
#include "archive.hpp"
#include "astramirror/maintenance.hpp"
#include "astramirror/manifest.hpp"
#include "support.hpp"

namespace movantra::app {
namespace {
namespace fs = std::filesystem;
namespace am = astramirror;
using movantra::testing::TempDir;

// A stream whose text can be read back.
struct Captured {
  // tmpfile gives a nameless file that the system removes on close, so the destructor is all the
  // cleanup there is.
  std::FILE* f = std::tmpfile();
  ~Captured() { std::fclose(f); }
  // Returns everything written since the stream was opened, not just what is new since the last
  // call. A test that wants the output of one run alone gives that run a fresh Captured.
  std::string text() {
    // C requires a flush or a reposition between writing and reading the same stream.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
};

am::Entry entry(std::string path, std::string hash, int64_t size) {
  am::Entry e;
  e.path = std::move(path);
  e.sha256 = std::move(hash);
  e.size = size;
  return e;
}

TEST(AstraMirrorTool, StatusListsTheManifest) {
  TempDir dir;
  Captured out, err;
  AstraMirrorIO io{.out = out.f, .err = err.f};
  ASSERT_TRUE(runAstraMirror({"-root", dir.path(), "-status", "-plan"}, io));
  // With both flags given only the status is printed, and no remote is set in io. A root without a
  // manifest counts as an empty one, hence the blank after "updated".
  EXPECT_EQ(out.text(), "\n0 files, 0.0 GB, updated \n");

  am::Manifest m;
  m.updatedAt = "2026-03-01T04:05:06Z";
  m.entries["1000-A/x.txt"] = entry("1000-A/x.txt", std::string(64, 'a'), 1234);
  // The cast comes before the shift because 3 << 30 = 3221225472 does not fit a 32-bit int. The
  // expected "3.0 GB" shows that a GB is 2^30 bytes here; with 10^9 it would read 3.2.
  auto gone = entry("0900-B/old.csv", std::string(64, 'b'), int64_t(3) << 30);
  gone.gone = true;
  m.entries[gone.path] = gone;
  ASSERT_TRUE(am::SaveManifest(dir.path(), m));
  Captured out2;
  io.out = out2.f;
  ASSERT_TRUE(runAstraMirror({"-root", dir.path(), "-status"}, io));
  // Rows come out in path order, not insertion order: 0900-B was added last and is listed first.
  // Hashes are cut to 12 of their 64 characters.
  EXPECT_EQ(out2.text(),
            "* 3221225472  bbbbbbbbbbbb  0900-B/old.csv\n"
            "        1234  aaaaaaaaaaaa  1000-A/x.txt\n"
            "\n2 files, 3.0 GB, updated 2026-03-01T04:05:06Z\n"
            "1 marked * are gone upstream; this mirror is their only copy\n");
}

TEST(AstraMirrorTool, PlanPrintsItsTotals) {
  am::testing::FakeArchive archive;
  archive.put("1000-A/x.txt", {std::string(1000, 'x')});
  archive.put("1000-A/y.txt", {std::string(24, 'y')});
  TempDir dir;
  Captured out, err;
  AstraMirrorIO io{.out = out.f, .err = err.f, .remote = [&] {
                     return archive.remote([](const am::Remote&) {
                       am::Source s;
                       s.Path = "1000-A";
                       return std::vector<am::Source>{s};
                     });
                   }};
  ASSERT_TRUE(runAstraMirror({"-root", dir.path(), "-plan"}, io));
  // The sizes add up to 1000 + 24 = 1024 bytes, which rounds to 0.00 GB. The three escaped bytes
  // are the UTF-8 form of the almost-equal sign, and the space after \x88 also ends that escape: a
  // digit directly behind it would be read as part of it.
  EXPECT_EQ(out.text(), "\n       2 files     0.00 GB  1000-A\n"
                        "\n2 files, 0.00 GB across 1 subtrees; roughly 2 requests at ~0.75s each \xe2\x89\x88 0s\n");
}

TEST(AstraMirrorTool, WritingActionsTakeTheLock) {
  TempDir dir;
  Captured out, err;
  AstraMirrorIO io{.out = out.f, .err = err.f};
  std::string keys = dir.file("keys.txt");
  // A comment line, an empty line and a line of spaces: none of them counts as a key.
  std::ofstream(keys) << "# only a comment\n\n   \n";
  // The test holds the lock itself; calling the returned value further down releases it.
  auto lock = am::Lock(dir.path());
  ASSERT_TRUE(lock);
  // The keys are read before the lock is asked for.
  auto noKeys = runAstraMirror({"-root", dir.path(), "-mark-gone", keys, "-note", "x"}, io);
  ASSERT_FALSE(noKeys);
  EXPECT_EQ(noKeys.error().message, keys + ": no manifest keys found");
  auto held = runAstraMirror({"-root", dir.path(), "-gc"}, io);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message,
            "another astra-mirror run holds " + dir.file("lock") + " (remove it if that run died)");
  (*lock)();
  // Blank -release-pins falls through to the next action.
  ASSERT_TRUE(runAstraMirror({"-root", dir.path(), "-release-pins", "  ", "-verify"}, io));
  EXPECT_NE(err.text().find("verify ok"), std::string::npos);
}

// SIGINT during a download ends the run through its normal exit: an error,
// the lock released, the partial download removed, the fetched file kept.
TEST(AstraMirrorTool, AnInterruptedSyncReleasesItsLockAndTemporaryFiles) {
  am::testing::FakeArchive archive;
  archive.put("1000-A/a.txt", {"first"});
  am::testing::FakeFile big{std::string(1 << 20, 'b')};
  // The download of b.txt hangs, which gives the other thread a fixed point at which to send the
  // signal.
  big.stall = true;
  archive.put("1000-A/b.txt", big);
  TempDir dir;
  Captured out, err;
  AstraMirrorIO io{.out = out.f, .err = err.f, .remote = [&] {
                     return archive.remote([](const am::Remote&) {
                       am::Source s;
                       s.Path = "1000-A";
                       return std::vector<am::Source>{s};
                     });
                   }};
  // A second thread is needed because runAstraMirror blocks this one. It signals only once the
  // download has stalled, so the run is known to be under way; after 60 seconds without a stall it
  // sends nothing.
  std::thread interrupt([&] {
    if (archive.waitForStall(std::chrono::seconds(60))) ::kill(::getpid(), SIGINT);
  });
  auto run = runAstraMirror({"-root", dir.path()}, io);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable terminates the process.
  interrupt.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "interrupted");
  EXPECT_FALSE(fs::exists(dir.file("lock")));
  // is_empty throws if the directory does not exist, so tmp itself has to remain.
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path()) / "tmp"));
  auto m = am::LoadManifest(dir.path());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->entries.contains("1000-A/a.txt"));
  EXPECT_FALSE(m->entries.contains("1000-A/b.txt"));
  // The run's handlers are gone again: the next SIGINT would end the process.
  struct sigaction now {};
  // With a null new action, sigaction only reports the current one.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(AstraMirrorTool, AVanishOnlySyncStillCollects) {
  am::testing::FakeArchive archive;
  archive.put("1000-A/x.txt", {"first"});
  archive.put("1000-A/y.txt", {"stays"});
  TempDir dir;
  Captured out, err;
  AstraMirrorIO io{.out = out.f, .err = err.f, .remote = [&] {
                     return archive.remote([](const am::Remote&) {
                       am::Source s;
                       s.Path = "1000-A";
                       s.Keep = -1;
                       return std::vector<am::Source>{s};
                     });
                   }};
  ASSERT_TRUE(runAstraMirror({"-root", dir.path()}, io));
  // Two changes: the second's predecessor drops out of the history (Keep
  // -1) and is collected after the run, which then fails on the vanish.
  archive.put("1000-A/x.txt", {"second", "d2", "\"2\""});
  ASSERT_TRUE(runAstraMirror({"-root", dir.path()}, io));
  // Looked up now, since the next run replaces the manifest entry and with it the hash that leads
  // to this blob.
  std::string secondBlob = am::blobPath(dir.path(), am::LoadManifest(dir.path())->entries["1000-A/x.txt"].sha256);
  archive.put("1000-A/x.txt", {"third", "d3", "\"3\""});
  archive.remove("1000-A/y.txt");
  // The blank item and the spaces around 1000-A in the list are ignored.
  auto r = runAstraMirror({"-root", dir.path(), "-only", " , 1000-A "}, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "source vanished upstream outside a frozen window: 1 path(s), first: 1000-A/y.txt");
  EXPECT_FALSE(fs::exists(secondBlob));
  // err has gathered the log of all three runs by now.
  std::string log = err.text();
  EXPECT_NE(log.find("ERROR: 1000-A/y.txt: source vanished upstream outside a frozen window"), std::string::npos);
  EXPECT_NE(log.find("collected superseded blobs"), std::string::npos);
  EXPECT_NE(log.find("scoped run"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("lock")));
}

TEST(AstraMirrorTool, FlagOutcomesEndWithTheirStatus) {
  Captured err;
  // dispatchTool takes the whole command line, program name first, and returns the exit status: 0
  // for help, 2 for an unknown flag.
  EXPECT_EQ(dispatchTool({"movantra", "astra-mirror", "-h"}, err.f), 0);
  EXPECT_EQ(dispatchTool({"movantra", "astra-mirror", "-bogus"}, err.f), 2);
}

}  // namespace
}  // namespace movantra::app
