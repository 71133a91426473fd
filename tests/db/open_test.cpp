/*
 * Drives the restore, open and quoting code against real SQLite files in a temporary directory per
 * test. makeDb writes databases holding one marker row, and markerOf reads the marker back, so a
 * test can tell which database ended up at which path. The parameterised test builds a starting
 * directory from a row of flags, runs applyPendingRestore with a rename that can be made to fail,
 * then checks result, files, log and content. Order matters there: Open applies a pending restore
 * itself, so the state left by the first attempt has to be checked before it.
 */
#include "db/open.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <fstream>
#include <set>

#include "fixture.hpp"
#include "support.hpp"

namespace movantra::db {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// A database file holding one marker row, in WAL mode. With keepWal the
// committed rows stay in the "-wal" file, as after a crash.
void makeDb(const std::string& path, const std::string& marker, bool keepWal = false) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE marker (v TEXT);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  if (keepWal) {
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr);
    // Closing the last connection would otherwise checkpoint the log and delete it, whatever the
    // autocheckpoint setting.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
  }
  // The marker is pasted in unescaped, so it must not contain a single quote.
  std::string sql = "INSERT INTO marker VALUES ('" + marker + "')";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The marker of a database file, opened on its own (without companions
// that the test has not left beside it).
std::string markerOf(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return "<cannot open>";
  }
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(db, "SELECT group_concat(v) FROM marker", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Holds bare names in sorted order, so comparing two results shows files added, removed or
// renamed, but not changed content.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<std::string> baks(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& name : filesIn(dir))
    if (name.ends_with(".bak")) out.push_back(dir + "/" + name);
  return out;
}

// One row of the table: the flags up to moveFails describe the directory before the restore, the
// rest what must be found after it.
struct RestoreCase {
  const char* name;
  bool current;       // a database at the path
  bool currentInWal;  // its last commit only in its "-wal"
  bool staleWal;      // leftover "-wal" and "-shm" of unknown content
  bool staged;
  bool stagedCompanions;
  bool moveFails;  // the staged file cannot be renamed into place
  // expectations
  const char* error;  // prefix, or "" for success
  const char* atPath;
  const char* inBak;  // "" when no .bak must exist
  bool stagedLeft;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class StagedRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(StagedRestore, SwapsKeepsAndRollsBack) {
  const auto& c = GetParam();
  movantra::testing::TempDir dir;
  const auto path = dir.file("movantra.db");
  const auto staged = path + ".restore-pending";
  if (c.current) makeDb(path, "old", c.currentInWal);
  // Written after makeDb has closed the database, because SQLite would remove the "-wal" on that
  // close. It would overwrite a real log, so no case sets both currentInWal and staleWal.
  if (c.staleWal) {
    writeFile(path + "-wal", std::string(4096, 'x'));
    writeFile(path + "-shm", std::string(32768, '\0'));
  }
  if (c.staged) makeDb(staged, "new");
  if (c.stagedCompanions) {
    writeFile(staged + "-wal", std::string(4096, 'y'));
    writeFile(staged + "-shm", std::string(32768, '\0'));
  }
  // Had SQLite checkpointed the log after all, the case would pass without testing commits that
  // live only there.
  if (c.currentInWal) {
    ASSERT_TRUE(fs::exists(path + "-wal")) << "fixture keeps the log";
  }
  const auto before = filesIn(dir.path());

  LogCapture logs;
  // Fails only the rename whose source is the staged file, with -1 and errno as rename(2) does.
  // Other renames really happen, so the directory afterwards shows how the restore recovers.
  RenameFn rename = [&](const std::string& from, const std::string& to) {
    if (c.moveFails && from == staged) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from.c_str(), to.c_str());
  };
  auto r = applyPendingRestore(path, rename);

  if (std::string(c.error).empty()) {
    ASSERT_TRUE(r) << r.error().message;
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
  EXPECT_EQ(fs::exists(staged), c.stagedLeft);
  auto kept = baks(dir.path());
  if (std::string(c.inBak).empty()) {
    EXPECT_TRUE(kept.empty()) << kept.front();
  } else {
    ASSERT_EQ(kept.size(), 1u);
    auto name = fs::path(kept[0]).filename().string();
    // movantra.db.YYYYMMDD-HHMMSS.bak
    ASSERT_EQ(name.size(), std::string("movantra.db.20260101-000000.bak").size()) << name;
    // "movantra.db." takes indexes 0 to 11 and the eight date digits 12 to 19, which puts the dash
    // at 20.
    EXPECT_EQ(name[20], '-');
    EXPECT_EQ(markerOf(kept[0]), c.inBak) << "the kept copy is complete on its own";
    EXPECT_FALSE(fs::exists(kept[0] + "-wal"));
  }
  // A log left at the path would sit beside a database it does not belong to.
  if (c.staged && !c.moveFails) {
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
    EXPECT_FALSE(fs::exists(staged + "-wal"));
    EXPECT_FALSE(fs::exists(staged + "-shm"));
  }
  if (!c.staged) {
    EXPECT_EQ(filesIn(dir.path()), before) << "nothing renamed or removed";
  }

  auto applied = logs.withMessage("restore: applied staged database");
  if (c.staged && !c.moveFails) {
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(LogCapture::attr(applied[0], "path"), path);
    EXPECT_EQ(LogCapture::attr(applied[0], "previous"), kept.empty() ? "" : kept[0]);
  } else {
    EXPECT_TRUE(applied.empty());
  }

  // Read before Open, which applies a restore that is still pending. In the case with the failed
  // move this gives "old", and the Open below, with no injected rename, gives "new".
  EXPECT_EQ(markerOf(path), c.atPath);

  // The next start serves the staged content, also after a failed swap.
  auto db = Open(path, {});
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ((*db)->queryValue<std::string>("SELECT group_concat(v) FROM marker").value(), c.staged ? "new" : "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedRestore,
    ::testing::Values(
        RestoreCase{"NoStagedFile", true, false, false, false, false, false, "", "old", "", false},
        RestoreCase{"StagedWithoutCurrent", false, false, false, true, false, false, "", "new", "", false},
        RestoreCase{"StagedWithCurrentAndStaleWal", true, false, true, true, true, false, "", "new", "old", false},
        RestoreCase{"KeptCopyKeepsCommitsStillInItsWal", true, true, false, true, false, false, "", "new", "old",
                    false},
        RestoreCase{"StagedFileCannotBeMoved", true, true, false, true, false, true, "apply staged restore: rename ",
                    "old", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Open, AnUnreadableCurrentDatabaseIsStillKeptAndReplaced) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("movantra.db");
  const std::string junk(8192, 'j');  // SQLite cannot read it, so cannot checkpoint it
  writeFile(path, junk);
  writeFile(path + "-wal", "log bytes");
  makeDb(path + ".restore-pending", "new");
  ASSERT_TRUE(applyPendingRestore(path));
  auto kept = baks(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  // Compared as raw bytes, since markerOf cannot read a marker from junk.
  std::ifstream in(kept[0], std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), junk) << "kept byte for byte";
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_EQ(markerOf(path), "new");
}

TEST(Open, AKeptCopyIsNeverOverwritten) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("movantra.db");
  makeDb(path, "old");
  makeDb(path + ".restore-pending", "new");
  // Copies kept under this second's name and the next one's.
  std::time_t now = std::time(nullptr);
  // Two names are taken because the clock may tick between here and the restore. They are built in
  // UTC, so they collide only if the restore stamps in UTC too.
  for (std::time_t t : {now, now + 1}) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    writeFile(path + "." + stamp + ".bak", "earlier copy");
  }
  auto r = applyPendingRestore(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("preserve current database before restore: rename ")) << r.error().message;
  // A plain rename(2) silently replaces an existing target, so this error shows that the restore
  // does not rely on it.
  EXPECT_TRUE(r.error().message.ends_with(": file exists")) << r.error().message;
  for (const auto& b : baks(dir.path())) {
    std::ifstream in(b);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "earlier copy");
  }
  EXPECT_EQ(markerOf(path), "old");
  // The staged file stays, so a later start can try again.
  EXPECT_TRUE(fs::exists(path + ".restore-pending"));
}

TEST(Open, StagedRestoreFailureIsWrappedAndNoHandleComesBack) {
  movantra::testing::TempDir dir;
  const auto path = dir.file("movantra.db");
  // The staged file cannot even be looked at: its directory is a file.
  writeFile(dir.file("plain"), "x");
  // A path below a regular file fails with ENOTDIR, unlike the ENOENT of a staged file that is
  // simply absent, which is no error.
  auto r = Open(dir.file("plain") + "/movantra.db", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("apply staged restore: stat staged restore: stat ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": not a directory")) << r.error().message;
}

TEST(Open, CreatesMissingDataDirectoryAndReportsUnusableOnes) {
  movantra::testing::TempDir dir;
  auto nested = dir.file("a/b/c/movantra.db");
  auto db = Open(nested, {});
  ASSERT_TRUE(db) << db.error().message;
  struct stat st;
  ASSERT_EQ(::stat(dir.file("a/b").c_str(), &st), 0);
  // Leaves only permission bits beyond 0755: a mode of 0775 would give 0020 and fail, while a
  // stricter umask passes.
  EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
  for (const auto& name : filesIn(dir.file("a/b/c")))
    EXPECT_FALSE(name.starts_with(".movantra-write-probe-")) << "probe removed";

  // The data directory's place is taken by a file.
  writeFile(dir.file("file"), "x");
  auto r = ensureWritableDir(dir.file("file/sub/movantra.db"));
  ASSERT_FALSE(r);
  // The message quotes the wanted directory, "file/sub", but the mkdir part names "file", the
  // component that stopped it.
  EXPECT_EQ(r.error().message, "create data directory " + quote(dir.file("file/sub")) + ": mkdir " +
                                   dir.file("file") + ": not a directory");

  if (::geteuid() != 0) {  // root writes everywhere
    fs::create_directory(dir.file("ro"));
    ::chmod(dir.file("ro").c_str(), 0555);
    auto ro = Open(dir.file("ro/movantra.db"), {});
    ASSERT_FALSE(ro);
    EXPECT_TRUE(ro.error().message.starts_with("open database: data directory " + quote(dir.file("ro")) +
                                               " is not writable: "))
        << ro.error().message;
    ::chmod(dir.file("ro").c_str(), 0755);
  }
}

TEST(Open, ReaderNeedsAnOpenedDatabaseAndWriterRejectsGarbage) {
  movantra::testing::TempDir dir;
  auto missing = OpenReader(dir.file("none.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open reader: unable to open database file");
  // A reader must not leave an empty database behind.
  EXPECT_FALSE(fs::exists(dir.file("none.db")));

  writeFile(dir.file("junk.db"), std::string(8192, 'j'));
  auto junk = Open(dir.file("junk.db"), {});
  ASSERT_FALSE(junk);
  // Opening does not read the file yet, so garbage shows up only at the first statement that does,
  // the switch to WAL.
  EXPECT_EQ(junk.error().message, "open database: enable WAL: file is not a database");
}

TEST(Open, QuotesLikeGo) {
  EXPECT_EQ(quote("/a b/c"), "\"/a b/c\"");
  // Quote and backslash get a backslash, the newline becomes \n, and the control byte 1 becomes
  // \x01 with two hex digits.
  EXPECT_EQ(quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace
}  // namespace movantra::db
