#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "astramirror/maintenance.hpp"
#include "astramirror/manifest.hpp"
#include "astramirror/store.hpp"
#include "support.hpp"

namespace movantra::astramirror {
namespace {
namespace fs = std::filesystem;
using movantra::testing::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

// Stores the bytes as a blob of the root and gives its hash.
std::string putBlob(const std::string& root, const std::string& bytes) {
  std::string hash = sha256Hex(bytes);
  writeFile(blobPath(root, hash), bytes);
  return hash;
}

Entry entry(const std::string& path, const std::string& hash, int64_t size) {
  Entry e;
  e.path = path;
  e.sha256 = hash;
  e.size = size;
  e.firstSeen = "2026-01-01T00:00:00Z";
  e.lastSeen = "2026-02-01T00:00:00Z";
  return e;
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(Manifest, SavesTheGoldenBytesAndReadsThemBack) {
  Manifest m;
  m.updatedAt = "2026-03-01T04:05:06Z";
  Entry e = entry("1000-Fahrzeuge/<&>.txt", kA, 12);
  e.lastModified = "Sun, 01 Mar 2026 04:05:06 GMT";
  e.etag = "\"abc\"";
  e.history.push_back(Revision{kB, 10, "", "", "2025-12-01T00:00:00Z", "2026-01-01T00:00:00Z", true});
  m.entries[e.path] = e;
  Entry gone = entry("0900-Alt/a.csv", kC, 3);
  gone.gone = true;
  gone.goneAt = "2026-02-02T00:00:00Z";
  gone.goneNote = "withdrawn upstream";
  m.entries[gone.path] = gone;
  m.pins.push_back(Pin{kB, 0, "keep", "2026-02-03T00:00:00Z"});

  const std::string golden = R"({
  "version": 2,
  "updated_at": "2026-03-01T04:05:06Z",
  "entries": {
    "0900-Alt/a.csv": {
      "path": "0900-Alt/a.csv",
      "sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
      "size": 3,
      "first_seen": "2026-01-01T00:00:00Z",
      "last_seen": "2026-02-01T00:00:00Z",
      "gone": true,
      "gone_at": "2026-02-02T00:00:00Z",
      "gone_note": "withdrawn upstream"
    },
    "1000-Fahrzeuge/\u003c\u0026\u003e.txt": {
      "path": "1000-Fahrzeuge/\u003c\u0026\u003e.txt",
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "size": 12,
      "last_modified": "Sun, 01 Mar 2026 04:05:06 GMT",
      "etag": "\"abc\"",
      "first_seen": "2026-01-01T00:00:00Z",
      "last_seen": "2026-02-01T00:00:00Z",
      "history": [
        {
          "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
          "size": 10,
          "first_seen": "2025-12-01T00:00:00Z",
          "superseded": "2026-01-01T00:00:00Z",
          "pinned": true
        }
      ]
    }
  },
  "pins": [
    {
      "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "note": "keep",
      "at": "2026-02-03T00:00:00Z"
    }
  ]
})";
  TempDir dir;
  ASSERT_TRUE(SaveManifest(dir.path(), m));
  EXPECT_EQ(readFile(dir.file("manifest.json")), golden);

  auto back = LoadManifest(dir.path());
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_TRUE(SaveManifest(dir.path(), *back));
  EXPECT_EQ(readFile(dir.file("manifest.json")), golden);
}

TEST(Manifest, ReadingKeepsWhatTheFileLeavesOut) {
  TempDir dir;
  // No file: an empty mirror of version 2.
  auto fresh = LoadManifest(dir.path());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->version, 2);
  EXPECT_EQ(fresh->updatedAt, "");
  EXPECT_TRUE(fresh->entries.empty());
  EXPECT_TRUE(fresh->pins.empty());
  ASSERT_TRUE(OpenStore(dir.path()));
  EXPECT_EQ(OpenStore(dir.path())->Held(), 0u);

  struct Case {
    std::string file;
    int64_t version;
    std::string saved;
  } cases[] = {
      {R"({"version":1,"entries":null,"extra":[1,2]})", 1, "{\n  \"version\": 1,\n  \"updated_at\": \"\",\n  \"entries\": {}\n}"},
      {R"({"updated_at":"x"})", 2, "{\n  \"version\": 2,\n  \"updated_at\": \"x\",\n  \"entries\": {}\n}"},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("manifest.json"), c.file);
    auto m = LoadManifest(dir.path());
    ASSERT_TRUE(m) << c.file;
    EXPECT_EQ(m->version, c.version) << c.file;
    ASSERT_TRUE(SaveManifest(dir.path(), *m));
    EXPECT_EQ(readFile(dir.file("manifest.json")), c.saved) << c.file;
  }

  writeFile(dir.file("manifest.json"), "{not json");
  auto bad = LoadManifest(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("manifest: ")) << bad.error().message;
}

TEST(Store, ResolvesAndPlacesCurrentBlobs) {
  TempDir dir;
  std::string root = dir.path();
  std::string hash = putBlob(root, "hello");
  std::string other = putBlob(root, "vanished");
  Manifest m;
  m.entries["a/b.csv"] = entry("a/b.csv", hash, 5);
  Entry gone = entry("a/gone.csv", hash, 5);
  gone.gone = true;
  m.entries[gone.path] = gone;
  m.entries["a/deleted.csv"] = entry("a/deleted.csv", other, 8);
  m.entries["a/evil.csv"] = entry("a/evil.csv", "../../../../etc/passwd", 1);
  ASSERT_TRUE(SaveManifest(root, m));
  fs::remove(blobPath(root, other));

  auto store = OpenStore(root);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Held(), 4u);
  EXPECT_EQ(*store->Resolve("a/b.csv"), blobPath(root, hash));
  EXPECT_EQ(*store->Resolve("a/gone.csv"), blobPath(root, hash));

  auto missing = store->Resolve("5000-Newsletter/x.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "5000-Newsletter/x.pdf is not in the mirror at " + root +
                                         " (run `movantra astra-mirror -only 5000-Newsletter`)");
  EXPECT_EQ(Resolve(root, "x.pdf").error().message,
            "x.pdf is not in the mirror at " + root + " (run `movantra astra-mirror -only .`)");
  auto deleted = store->Resolve("a/deleted.csv");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().message.starts_with("a/deleted.csv: manifest points at blob " + other.substr(0, 12) +
                                                  ", which is not there: "))
      << deleted.error().message;
  EXPECT_FALSE(store->Resolve("a/evil.csv"));

  std::string dest = dir.file("work/b.csv");
  writeFile(dest, "old contents");
  ASSERT_TRUE(store->Materialize("a/b.csv", dest));
  EXPECT_EQ(readFile(dest), "hello");
  struct stat blob {}, placed {};
  ::stat(blobPath(root, hash).c_str(), &blob);
  ::stat(dest.c_str(), &placed);
  EXPECT_EQ(blob.st_ino, placed.st_ino);  // a hard link, nothing copied
}

TEST(Lock, KeepsASecondRunOut) {
  TempDir dir;
  auto first = Lock(dir.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(readFile(dir.file("lock")), fmt::format("pid {}\n", ::getpid()));
  auto second = Lock(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "another astra-mirror run holds " + dir.file("lock") + " (remove it if that run died)");
  (*first)();
  auto third = Lock(dir.path());
  ASSERT_TRUE(third);
  (*third)();
  EXPECT_FALSE(fs::exists(dir.file("lock")));
}

TEST(Maintenance, GoneMarksAreAllOrNothing) {
  TempDir dir;
  std::string root = dir.path();
  Manifest m;
  m.entries["a/1"] = entry("a/1", kA, 1);
  Entry old = entry("a/2", kB, 1);
  old.gone = true;
  old.goneAt = "2025-01-01T00:00:00Z";
  old.goneNote = "first note";
  m.entries["a/2"] = old;
  ASSERT_TRUE(SaveManifest(root, m));
  std::string before = readFile(dir.file("manifest.json"));

  // A blank note fails before the manifest is read (even a broken one).
  writeFile(dir.file("manifest.json"), "{broken");
  EXPECT_EQ(MarkGone(root, {"a/1"}, "   ", at(2026, 3, 1, 0, 0, 0)).error().message,
            "a note is required: say why these are gone");
  writeFile(dir.file("manifest.json"), before);

  std::vector<std::string> missing;
  auto partial = MarkGone(root, {"z/9", "a/1", "b/3"}, "gone", at(2026, 3, 1, 0, 0, 0), &missing);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "2 path(s) not in the manifest, nothing written");
  EXPECT_EQ(missing, (std::vector<std::string>{"b/3", "z/9"}));
  EXPECT_EQ(readFile(dir.file("manifest.json")), before);

  auto marked = MarkGone(root, {" a/1 ", "", "a/2"}, "  withdrawn ", at(2026, 3, 1, 4, 5, 6));
  ASSERT_TRUE(marked);
  EXPECT_EQ(*marked, 1);
  auto after = LoadManifest(root);
  EXPECT_EQ(after->updatedAt, "2026-03-01T04:05:06Z");
  EXPECT_TRUE(after->entries["a/1"].gone);
  EXPECT_EQ(after->entries["a/1"].goneNote, "withdrawn");
  EXPECT_EQ(after->entries["a/2"].goneAt, "2025-01-01T00:00:00Z");
  EXPECT_EQ(after->entries["a/2"].goneNote, "first note");
}

TEST(Maintenance, PinsCollectionAndVerification) {
  TempDir dir;
  std::string root = dir.path();
  std::string current = putBlob(root, "current");
  std::string firstRev = putBlob(root, "first revision");
  std::string dropped = putBlob(root, "dropped revision");
  std::string stray = putBlob(root, "stray");
  Manifest m;
  Entry e = entry("a/x.csv", current, 7);
  e.history.push_back(Revision{firstRev, 14, "", "", "2025-01-01T00:00:00Z", "2025-06-01T00:00:00Z", true});
  m.entries[e.path] = e;
  m.pins.push_back(Pin{std::string(64, 'f'), 5, "before the migration", "2025-01-01T00:00:00Z"});
  m.pins.push_back(Pin{std::string(64, 'e'), 6, "Migration", "2025-01-01T00:00:00Z"});
  ASSERT_TRUE(SaveManifest(root, m));

  // Collect: a dry run lists what a real run deletes; referenced blobs stay.
  auto dry = Collect(root, true);
  EXPECT_FALSE(dry.error);
  EXPECT_EQ(dry.count, 2);
  EXPECT_EQ(dry.bytes, int64_t(std::string("dropped revision").size() + std::string("stray").size()));
  EXPECT_TRUE(fs::exists(blobPath(root, dropped)));

  // Pinning the unreferenced ones, then again: the second writes nothing.
  auto pinned = PinUnreferenced(root, "migration", at(2026, 3, 1, 0, 0, 0));
  EXPECT_FALSE(pinned.error);
  EXPECT_EQ(pinned.count, 2);
  auto manifest = LoadManifest(root);
  ASSERT_EQ(manifest->pins.size(), 4u);
  EXPECT_TRUE(std::is_sorted(manifest->pins.begin(), manifest->pins.end(),
                             [](const Pin& a, const Pin& b) { return a.sha256 < b.sha256; }));
  EXPECT_EQ(manifest->updatedAt, "");
  std::string bytes = readFile(dir.file("manifest.json"));
  EXPECT_EQ(PinUnreferenced(root, "again", at(2026, 3, 2, 0, 0, 0)).count, 0);
  EXPECT_EQ(readFile(dir.file("manifest.json")), bytes);
  EXPECT_EQ(Collect(root, false).count, 0);

  // Release by note: case-sensitive; a dry run leaves the bytes.
  EXPECT_EQ(ReleasePins(root, "  ", false).error->message,
            "a note substring is required: releasing every pin is not a thing to do by accident");
  auto preview = ReleasePins(root, "migration", true);
  EXPECT_EQ(preview.count, 3);  // the two new pins and "before the migration", not "Migration"
  EXPECT_EQ(readFile(dir.file("manifest.json")), bytes);
  auto released = ReleasePins(root, "migration", false);
  EXPECT_EQ(released.count, 3);
  EXPECT_EQ(LoadManifest(root)->pins.size(), 1u);

  auto collected = Collect(root, false);
  EXPECT_FALSE(collected.error);
  EXPECT_EQ(collected.count, 2);
  EXPECT_FALSE(fs::exists(blobPath(root, dropped)));
  EXPECT_FALSE(fs::exists(blobPath(root, stray)));
  EXPECT_TRUE(fs::exists(blobPath(root, firstRev)));  // the pinned first revision
  EXPECT_TRUE(fs::exists(blobPath(root, current)));

  // Verify: intact, then a truncated and a deleted blob.
  EXPECT_TRUE(Verify(root)->empty());
  Manifest two = *LoadManifest(root);
  std::string second = putBlob(root, "second file");
  two.entries["b/y.csv"] = entry("b/y.csv", second, 11);
  ASSERT_TRUE(SaveManifest(root, two));
  writeFile(blobPath(root, current), "curr");
  fs::remove(blobPath(root, second));
  auto problems = Verify(root);
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 2u);
  EXPECT_EQ((*problems)[0], "a/x.csv: sha256 " + sha256Hex("curr").substr(0, 12) + ", want " + current.substr(0, 12));
  EXPECT_EQ((*problems)[1],
            "b/y.csv: open " + blobPath(root, second) + ": no such file or directory");
}

TEST(Maintenance, CollectRefusesWithoutAManifest) {
  TempDir dir;
  EXPECT_EQ(Collect(dir.path(), false).count, 0);  // no blobs at all: nothing to do
  EXPECT_FALSE(Collect(dir.path(), false).error);
  std::string hash = putBlob(dir.path(), "precious");
  auto refused = Collect(dir.path(), false);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "no manifest at " + dir.path() + ": refusing to collect");
  EXPECT_TRUE(fs::exists(blobPath(dir.path(), hash)));
}

}  // namespace
}  // namespace movantra::astramirror
