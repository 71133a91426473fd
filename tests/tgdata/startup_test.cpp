// The program started beside a tgdata.db: a damaged file is reported and
// the server runs without it; a missing one is not mentioned.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "support.hpp"

namespace movantra::tgdata {
namespace {

using movantra::testing::Child;
using movantra::testing::TempDir;
using movantra::testing::programPath;
using namespace std::chrono_literals;

// Both tests start the program with its database in the test's own TempDir, the folder where the
// first one also writes tgdata.db, so neither can meet files of another run.
std::map<std::string, std::string> serverEnv(const TempDir& dir) {
  return {{"PORT", "0"},
          {"DB_PATH", dir.file("movantra.db")},
          {"OPEN_BROWSER", "false"},
          {"MOVANTRA_AWAIT_PID", ""},
          {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}};
}

TEST(Startup, DamagedFileIsLoggedAndTheServerRuns) {
  TempDir dir;
  // The stream is a temporary, closed at the end of the statement, so all 8192 bytes are on disk
  // before the child starts.
  std::ofstream(dir.file("tgdata.db")) << std::string(8192, 'x');
  Child server({programPath()}, serverEnv(dir));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  // The output is read as soon as the wait returns, so the warning has to be out by the time the
  // server reports that it listens.
  EXPECT_NE(server.out().find("§89: tgdata reference failed to open; TG auto-fill disabled"), std::string::npos)
      << server.out();
  EXPECT_NE(server.out().find("level=WARN"), std::string::npos);
}

TEST(Startup, MissingFileIsNotMentioned) {
  TempDir dir;
  Child server({programPath()}, serverEnv(dir));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  EXPECT_EQ(server.out().find("tgdata reference"), std::string::npos) << server.out();
}

// Publishing acts on a slot shared by the whole process: the Reader made after the second call
// sees the data without being handed the DB.
TEST(Startup, OpenAndPublishFillsTheSlotOnce) {
  EXPECT_FALSE(Reader().Available());
  TempDir empty;
  OpenAndPublish(empty.path());
  EXPECT_FALSE(Reader().Available());
  testing::TGFile f;
  f.add({.code = "1VC123A"});
  f.write();
  OpenAndPublish(f.dir());
  ASSERT_TRUE(Reader().Available());
  // Lookup normalises its argument: without the spaces, hyphen and dot, and in capitals, "
  // 1vc-123.a " becomes the stored 1VC123A.
  EXPECT_TRUE(Reader().Lookup(" 1vc-123.a "));
  // The slot outlives the test, so the fixture's data is replaced before leaving.
  Publish(DB());
}

}  // namespace
}  // namespace movantra::tgdata
