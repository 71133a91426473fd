#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive.hpp"
#include "astramirror/manifest.hpp"
#include "astramirror/remote.hpp"
#include "astramirror/sync.hpp"
#include "support.hpp"

namespace movantra::astramirror {
namespace {
namespace fs = std::filesystem;
using movantra::testing::TempDir;
using testing::FakeArchive;
using testing::FakeFile;

Clock::time_point day(int d) {
  using namespace std::chrono;
  return sys_days(year(2026) / March / d) + hours(4);
}

Source source(std::string path, Policy p = Policy::Track, int keep = 0) {
  Source s;
  s.Path = std::move(path);
  s.policy = p;
  s.Keep = keep;
  return s;
}

TEST(Listing, KeepsFilesAndFoldersOfThePageOnly) {
  auto [files, dirs] = parseListing(
      R"(<a href="sub/">sub</a> <a  href="file%20a.txt">x</a> <a href="../">up</a> <a href="/ivzod/">root</a>
         <a href="https://elsewhere.example/x">e</a> <a href="?C=M;O=A">sort</a> <A HREF="a%zz">raw</A>
         <a href="%2e%2e/">dots</a> <a href="evil%2Fname">slash</a> <a href="back%5Cslash">bs</a>)");
  EXPECT_EQ(dirs, (std::vector<std::string>{"sub"}));
  EXPECT_EQ(files, (std::vector<std::string>{"a%zz", "file a.txt"}));
}

TEST(Sources, TheTableAnswersItsQuestions) {
  Remote r;
  r.base = "https://archive.example/ivzod";
  r.euBase = "https://eu.example/raw/";
  auto table = r.sources();
  ASSERT_EQ(table.size(), 15u);
  const Source& census = table[2];
  const std::string best = "1000-Fahrzeuge_IVZ/1300-Fahrzeugbestaende/1320-Datensaetze_monatlich/";
  struct KeepCase {
    std::string path;
    bool kept;
  } keeps[] = {
      {best + "1323-Vorjahrsdaten/BEST-20260101.txt", true},
      {best + "1323-Vorjahrsdaten/BEST_ARCHIV-20110101.txt", true},
      {best + "1323-Vorjahrsdaten/BEST-20250101.txt", false},
      {best + "BEST.txt", true},
  };
  for (const auto& c : keeps) EXPECT_EQ(census.keepsPath(c.path), c.kept) << c.path;

  EXPECT_TRUE(Mirrors(r, "9000-EU-OBFCM/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv"));
  EXPECT_FALSE(Mirrors(r, "6000-Other/x.txt"));
  EXPECT_FALSE(Mirrors(r, "1000-Fahrzeuge_IVZ"));
  EXPECT_FALSE(Mirrors(r, best + "1323-Vorjahrsdaten/BEST-20250101.txt"));

  int picked = 0;
  for (size_t i = 0; i < table.size(); ++i)
    if (selected({"1000-Fahrzeuge_IVZ/"}, table[i])) {
      EXPECT_LT(i, 6u);
      ++picked;
    }
  EXPECT_EQ(picked, 6);
  for (const auto& s : table) EXPECT_FALSE(selected({"1000-Fahrzeuge_IVZ/1200-Neuzulassungen/1210-Datensaetze_monatlich"}, s));
  EXPECT_TRUE(selected({}, table[0]));

  EXPECT_EQ(table[14].url(r, "9000-EU-OBFCM/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv"),
            "https://eu.example/raw/obfcm_M1_2021_2023_concatenated_unique_vehicles.csv");
  EXPECT_EQ(table[0].url(r, "1000-Fahrzeuge_IVZ/1100-Halterwechsel/a.txt"),
            "https://archive.example/ivzod/1000-Fahrzeuge_IVZ/1100-Halterwechsel/a.txt");
  Source external = source("7000-X");
  external.BaseURL = "https://x.example";
  Remote offline = r;
  EXPECT_EQ(external.list(offline).error().message, "7000-X: an external source must list its Files");

  EXPECT_EQ(source("a", Policy::Track, 0).generations(), 1);
  EXPECT_EQ(source("a", Policy::Track, -1).generations(), 0);
  EXPECT_EQ(source("a", Policy::Track, 3).generations(), 3);
  for (size_t i = 6; i < 10; ++i) {
    EXPECT_TRUE(table[i].frozen(targaFreeze())) << table[i].Path;
    EXPECT_FALSE(table[i].frozen(targaFreeze() - std::chrono::nanoseconds(1000))) << table[i].Path;
  }
  EXPECT_FALSE(table[0].frozen(targaFreeze()));
}

TEST(Sync, FetchesThenKeepsTrackOfChanges) {
  FakeArchive archive;
  TempDir dir;
  std::string root = dir.path();
  archive.put("1000-A/x.txt", FakeFile{"one"});
  archive.put("1000-A/sub/y.txt", FakeFile{"why"});
  archive.put("2000-B/z.txt", FakeFile{"static"});
  archive.put("3000-C/n.txt", FakeFile{"no length", "Mon, 02 Mar 2026 00:00:00 GMT", "\"n1\"", true});
  auto remote = archive.remote([](const Remote&) {
    return std::vector<Source>{source("1000-A"), source("2000-B", Policy::Static), source("3000-C", Policy::Track, -1)};
  });

  auto first = Sync(remote, root, day(1), {});
  EXPECT_FALSE(first.error) << first.error->message;
  EXPECT_EQ(first.fetched, 4);
  auto m = *LoadManifest(root);
  EXPECT_EQ(m.updatedAt, "2026-03-01T04:00:00Z");
  EXPECT_EQ(m.entries["1000-A/x.txt"].firstSeen, "2026-03-01T04:00:00Z");
  EXPECT_EQ(m.entries["1000-A/x.txt"].etag, "\"v1\"");
  EXPECT_TRUE(fs::exists(blobPath(root, m.entries["1000-A/sub/y.txt"].sha256)));
  EXPECT_TRUE(fs::is_empty(fs::path(root) / "tmp"));

  // Nothing changed: the file without a length is unchanged by its validators,
  // the static source is not asked again.
  auto second = Sync(remote, root, day(2), {});
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.fetched, 0);
  EXPECT_EQ(second.unchanged, 3);
  EXPECT_EQ(second.skipped, 1);
  EXPECT_EQ(LoadManifest(root)->entries["1000-A/x.txt"].lastSeen, "2026-03-02T04:00:00Z");

  // Three changes of one file of a Keep-0 source: the pinned first and the
  // one before the current stay; a Keep -1 source keeps only the first.
  for (int v = 2; v <= 4; ++v) {
    archive.put("1000-A/x.txt", FakeFile{"version " + std::to_string(v), "d" + std::to_string(v), "\"v" + std::to_string(v) + "\""});
    archive.put("3000-C/n.txt", FakeFile{"changed " + std::to_string(v), "d" + std::to_string(v), "\"n" + std::to_string(v) + "\"", true});
    auto run = Sync(remote, root, day(2 + v), {});
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.fetched, 2);
  }
  m = *LoadManifest(root);
  const auto& x = m.entries["1000-A/x.txt"];
  EXPECT_EQ(x.firstSeen, "2026-03-01T04:00:00Z");
  ASSERT_EQ(x.history.size(), 2u);
  EXPECT_TRUE(x.history[0].pinned);
  EXPECT_EQ(x.history[0].etag, "\"v1\"");
  EXPECT_FALSE(x.history[1].pinned);
  EXPECT_EQ(x.history[1].etag, "\"v3\"");
  ASSERT_EQ(m.entries["3000-C/n.txt"].history.size(), 1u);
  EXPECT_TRUE(m.entries["3000-C/n.txt"].history[0].pinned);

  // New validators over the same bytes: downloaded, but no new revision.
  archive.put("1000-A/x.txt", FakeFile{"version 4", "later", "\"v4b\""});
  auto same = Sync(remote, root, day(9), {});
  EXPECT_FALSE(same.error);
  m = *LoadManifest(root);
  EXPECT_EQ(m.entries["1000-A/x.txt"].history.size(), 2u);
  EXPECT_EQ(m.entries["1000-A/x.txt"].etag, "\"v4b\"");
}

// Names with blanks, "#", "%", "?" and umlauts are listed decoded, asked for
// encoded, and stored under their decoded names.
TEST(Sync, FetchesNamesThatNeedEncoding) {
  FakeArchive archive;
  TempDir dir;
  std::string root = dir.path();
  const std::vector<std::string> names = {"1000-A/Liste 2026.xlsx", "1000-A/Nr #1.txt", "1000-A/50% ?.txt",
                                          "1000-A/Sub Folder/Übersicht.csv"};
  for (const auto& n : names) archive.put(n, FakeFile{"bytes of " + n});
  auto remote = archive.remote([](const Remote&) { return std::vector<Source>{source("1000-A")}; });
  auto run = Sync(remote, root, day(1), {});
  ASSERT_FALSE(run.error) << run.error->message;
  EXPECT_EQ(run.fetched, 4);
  auto m = *LoadManifest(root);
  for (const auto& n : names) {
    ASSERT_TRUE(m.entries.contains(n)) << n;
    std::ifstream in(blobPath(root, m.entries[n].sha256), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes of " + n);
  }
  Source external = source("9000-X");
  external.BaseURL = "https://x.example/raw/";
  EXPECT_EQ(external.url(remote, "9000-X/a b#c.csv"), "https://x.example/raw/a%20b%23c.csv");
}

TEST(Sync, ReportsWhatVanishedOrFailed) {
  FakeArchive archive;
  TempDir dir;
  std::string root = dir.path();
  archive.put("1000-A/x.txt", FakeFile{"x"});
  archive.put("1000-A/y.txt", FakeFile{"y"});
  archive.put("1400-Opt/o.txt", FakeFile{"o"});
  archive.put("5000-D/d1.txt", FakeFile{"d1"});
  archive.put("5000-D/d2.txt", FakeFile{"d2"});
  Source optional = source("1400-Opt");
  optional.Optional = true;
  Source frozen = source("2100-Frozen");
  frozen.FreezeAfter = day(1);
  auto remote = archive.remote([=](const Remote&) {
    return std::vector<Source>{source("1000-A"), optional, frozen, source("5000-D")};
  });
  ASSERT_FALSE(Sync(remote, root, day(1), {}).error);

  // A file removed upstream: the run's error is the vanish error, the
  // manifest is saved with the run's other changes.
  archive.remove("1000-A/y.txt");
  archive.put("1000-A/x.txt", FakeFile{"x2", "new", "\"x2\""});
  auto vanished = Sync(remote, root, day(2), {});
  ASSERT_TRUE(vanished.error);
  EXPECT_TRUE(vanished.error->is(kSourceVanished));
  EXPECT_EQ(vanished.error->message, "source vanished upstream outside a frozen window: 1 path(s), first: 1000-A/y.txt");
  EXPECT_EQ(vanished.fetched, 1);
  EXPECT_EQ(vanished.skipped, 1);  // the frozen source, once
  EXPECT_EQ(LoadManifest(root)->updatedAt, "2026-03-02T04:00:00Z");

  // The optional source answers 403: a warning; the other source's 404: one
  // source error and one vanish per entry.
  archive.status("1400-Opt", 403);
  archive.status("5000-D", 404);
  auto failed = Sync(remote, root, day(3), {"1400-Opt", "5000-D"});
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.error->is(kSourceVanished));
  EXPECT_EQ(failed.skipped, 1);
  ASSERT_EQ(failed.errors.size(), 3u);
  EXPECT_EQ(failed.errors[0], "5000-D/d1.txt: source vanished upstream outside a frozen window");
  EXPECT_EQ(failed.errors[2], "5000-D: list " + archive.base() + "/5000-D/: HTTP 404");
  EXPECT_EQ(failed.error->message, "3 source error(s), first: " + failed.errors[0]);

  // Prefixes that select nothing: no request, nothing reported, still saved.
  int before = archive.requests();
  auto none = Sync(remote, root, day(4), {"9999-None"});
  EXPECT_EQ(archive.requests(), before);
  EXPECT_TRUE(none.errors.empty());  // entries of unselected sources are not reported
  EXPECT_EQ(LoadManifest(root)->updatedAt, "2026-03-04T04:00:00Z");
}

TEST(Sync, RotationKeepsPinnedRevisions) {
  Entry e;
  e.sha256 = "a";
  e.firstSeen = "t0";
  auto h1 = rotate(1, day(1), e);
  ASSERT_EQ(h1.size(), 1u);
  EXPECT_TRUE(h1[0].pinned);
  e.history = h1;
  e.sha256 = "b";
  auto h2 = rotate(1, day(2), e);
  ASSERT_EQ(h2.size(), 2u);
  e.history = h2;
  e.sha256 = "c";
  auto h3 = rotate(1, day(3), e);
  ASSERT_EQ(h3.size(), 2u);
  EXPECT_EQ(h3[0].sha256, "a");
  EXPECT_EQ(h3[1].sha256, "c");
  EXPECT_EQ(rotate(0, day(3), e).size(), 1u);
}

}  // namespace
}  // namespace movantra::astramirror
