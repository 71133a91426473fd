/*
 * Checks the rarity-sync command from its flags through its exit codes to whole runs against a
 * local archive and SPARQL endpoint. The flag test walks a table of arguments and then looks at
 * defaults, environment, durations and the tool frame. The run test builds one world and syncs it
 * several times, so each run meets the state that the runs before it left, and their order
 * matters. Output is captured in temporary files, and changed environment variables are put back
 * at the end of their scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/rarity_sync.hpp"
#include "app/tools.hpp"
#include "fixture.hpp"

namespace movantra::app {
namespace {

using tgsync::CensusMode;

// A stream whose text can be read back.
struct RarityCapture {
  // Owned here and only lent to the code under test, which must not close it. The file disappears
  // when the destructor closes it.
  std::FILE* f = std::tmpfile();
  ~RarityCapture() { std::fclose(f); }
  std::string text() {
    // A stream that was written to must be flushed or repositioned before it is read. Reading
    // starts at the beginning each time, so a second call returns the whole text again, with
    // anything written in between.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
};

// Sets an environment variable for one test, restoring it afterwards.
struct RarityEnv {
  std::string name;
  // Empty when the variable was not set at all, which differs from being set to "": the destructor
  // removes it in the first case and writes "" back in the second.
  std::optional<std::string> before;
  RarityEnv(std::string n, const std::string& v) : name(std::move(n)) {
    // Read and copied before setenv, which may make the pointer from getenv invalid.
    if (const char* b = std::getenv(name.c_str())) before = b;
    ::setenv(name.c_str(), v.c_str(), 1);
  }
  ~RarityEnv() {
    if (before) ::setenv(name.c_str(), before->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

TEST(RaritySyncTool, FlagTable) {
  struct Case {
    std::vector<std::string> args;
    CensusMode mode;
    std::string err;  // "" when the flags are accepted
  };
  // Shared by the rows where -cold comes without the series census: none given, -stock and an
  // explicit "endpoints".
  const std::string cold = "-cold needs -census series (a cold archive of 2 snapshots is not an archive)";
  // The rows pin these rules: -stock stands for endpoints, but an explicit -census wins over it,
  // even "none". Letter case is ignored, so "SERIES" is accepted, but blanks are not trimmed, so
  // "Series " is refused.
  const Case cases[] = {
      {{}, CensusMode::None, ""},
      {{"-census", "SERIES"}, CensusMode::Series, ""},
      {{"-census", "Endpoints"}, CensusMode::Endpoints, ""},
      {{"-census", "none"}, CensusMode::None, ""},
      {{"-stock"}, CensusMode::Endpoints, ""},
      {{"-stock", "-census", "none"}, CensusMode::None, ""},
      {{"-stock", "-census", "series"}, CensusMode::Series, ""},
      {{"-census", "all"}, CensusMode::None, R"(-census "all": want none, endpoints or series)"},
      {{"-census", "Series "}, CensusMode::None, R"(-census "Series ": want none, endpoints or series)"},
      {{"-cold", "/tmp/c.db"}, CensusMode::None, cold},
      {{"-cold", "/tmp/c.db", "-stock"}, CensusMode::None, cold},
      {{"-cold", "/tmp/c.db", "-census", "endpoints"}, CensusMode::None, cold},
      {{"-cold", "/tmp/c.db", "-census", "series"}, CensusMode::Series, ""},
  };
  for (const auto& c : cases) {
    RarityCapture err;
    auto f = parseRaritySyncFlags(c.args, err.f);
    std::string name = c.args.empty() ? "(none)" : fmt::format("{}", fmt::join(c.args, " "));
    // A refused row is judged by its message alone; the mode written in it is not compared.
    if (!c.err.empty()) {
      ASSERT_FALSE(f) << name;
      EXPECT_EQ(f.error().message, c.err) << name;
      continue;
    }
    ASSERT_TRUE(f) << name << ": " << f.error().message;
    EXPECT_EQ(f->mode, c.mode) << name;
  }

  RarityCapture err;
  {
    // Set but empty counts as not set, so the default mirror applies. The block ends this override
    // before the next one begins.
    RarityEnv empty("MOVANTRA_ASTRA_MIRROR", "");
    auto f = parseRaritySyncFlags({}, err.f);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mirror, "/var/lib/movantra/astra");
    EXPECT_EQ(f->dir, ".");
    EXPECT_EQ(f->timeout, std::chrono::hours(3));
  }
  RarityEnv set("MOVANTRA_ASTRA_MIRROR", "/srv/astra");
  auto f = parseRaritySyncFlags({"-timeout", "90m"}, err.f);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mirror, "/srv/astra");
  EXPECT_EQ(f->timeout, std::chrono::minutes(90));

  // The time is rounded to whole seconds: 42.6 s gives 43s and 0.4 s gives 0s. Longer times are
  // split up: 3723 = 3600 + 2 * 60 + 3 gives 1h2m3s.
  EXPECT_EQ(raritySyncTook(std::chrono::milliseconds(42600)), "43s");
  EXPECT_EQ(raritySyncTook(std::chrono::milliseconds(400)), "0s");
  EXPECT_EQ(raritySyncTook(std::chrono::seconds(3723)), "1h2m3s");

  RarityCapture usage;
  auto unknown = parseRaritySyncFlags({"-nope"}, usage.f);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is("flag"));
  // rfind with position 0 tests for a prefix, so the list of flags after the heading is left open.
  EXPECT_EQ(usage.text().rfind("flag provided but not defined: -nope\nUsage of movantra rarity-sync:\n", 0), 0u)
      << usage.text();
  RarityCapture quiet;
  // The exit codes differ by cause: 2 for a flag that is not known, 0 for a request for help, and
  // 1 for a known flag with a bad value, which prints one line without the usage text.
  EXPECT_EQ(dispatchTool({"movantra", "rarity-sync", "-nope"}, quiet.f), 2);
  EXPECT_EQ(dispatchTool({"movantra", "rarity-sync", "-h"}, quiet.f), 0);
  RarityCapture bad;
  EXPECT_EQ(dispatchTool({"movantra", "rarity-sync", "-census", "all"}, bad.f), 1);
  EXPECT_EQ(bad.text(), "rarity-sync: -census \"all\": want none, endpoints or series\n");
}

TEST(RaritySyncTool, RunsOverTheMirrorAndReports) {
  tgsync::testing::SyncWorld w;
  movantra::testing::LogCapture logs;
  RarityEnv base("MOVANTRA_ASTRA_BASE_URL", w.archive.base() + "/");
  RarityEnv sparql("MOVANTRA_WIKIDATA_SPARQL_URL", w.sparql.endpoint());
  RarityEnv contact("MOVANTRA_OPERATOR_CONTACT", "ops@example.org");
  RarityCapture out, err;
  ASSERT_TRUE(runRaritySync({"-dir", w.data, "-mirror", w.mirror}, {out.f, err.f}));
  // The time taken is whole seconds; a slow machine may need one or more.
  EXPECT_THAT(out.text(), ::testing::MatchesRegex("rarity-sync: rarity\\.db rebuilt in [0-9]+s \\(dir=" + w.data +
                                                   ", census=none, snapshots=0\\)\n"));
  EXPECT_EQ(w.sparql.requests(), 1);
  EXPECT_NE(w.sparql.last().userAgent.find("contact ops@example.org)"), std::string::npos);

  RarityCapture out2;
  // The endpoints census takes two snapshots, where the run before took none.
  ASSERT_TRUE(runRaritySync({"-dir", w.data, "-mirror", w.mirror, "-stock"}, {out2.f, err.f}));
  EXPECT_NE(out2.text().find("census=endpoints, snapshots=2)\n"), std::string::npos) << out2.text();

  // Refused: the run fails, says that the current file stays, and reports
  // no rebuild.
  RarityCapture out3;
  // The first run passed in this same mode. What differs now is what the -stock run has left
  // behind, so this check depends on coming after it.
  auto refused = runRaritySync({"-dir", w.data, "-mirror", w.mirror, "-census", "none"}, {out3.f, err.f});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("kept the current rarity.db: ")) << refused.error().message;
  EXPECT_EQ(out3.text(), "");

  // A series run through the archive, with its cold archive line.
  RarityCapture out4;
  const std::string cold = w.dir.file("cold.db");
  ASSERT_TRUE(runRaritySync({"-dir", w.data, "-mirror", w.mirror, "-census", "series", "-cold", cold}, {out4.f, err.f}));
  EXPECT_NE(out4.text().find("census=series, snapshots=29)\n  cold archive: " + cold + "\n"), std::string::npos)
      << out4.text();

  // An error is returned for the tool frame to print; nothing is reported.
  RarityCapture out5;
  // This folder is not the one the world filled, so the run stops for want of tgdata.db.
  auto failed = runRaritySync({"-dir", w.dir.file("nowhere"), "-mirror", w.mirror}, {out5.f, err.f});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("rarity sync needs tgdata.db: ", 0), 0u);
  EXPECT_EQ(out5.text(), "");
}

}  // namespace
}  // namespace movantra::app
