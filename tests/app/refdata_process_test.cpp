// The program started beside reference files: each reader opens at start
// (a damaged file is logged and skipped), a new car takes its efficiency
// class from its type approval, and the energy tab sets it against the class
// of the type's data sheet.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "refs_fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace refdata_process_test {

using movantra::testing::Child;
using movantra::testing::programPath;
using namespace std::chrono_literals;

std::string carColumn(const std::string& dbPath, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "<open>";
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one.
  // Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

TEST(ReferenceData, OpenAtStartFillTheNewCarAndShowOnItsPage) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1VC123", .model = "GOLF", .efficiency = "C", .consWltp = 6.5});
  tg.write();
  tgdata::testing::RefFile ecoc("ecoc.db", tgdata::testing::ecocSchema(tgdata::testing::Layout::Current));
  ecoc.write();
  // The reference files have to lie in the folder of the main database.
  std::filesystem::copy_file(ecoc.path(), tg.dir() + "/ecoc.db");
  // 8192 times "x" has no SQLite header, so the file is there but cannot be read as a database.
  // The temporary stream closes at the end of this statement, before the program starts.
  std::ofstream(tg.dir() + "/rarity.db") << std::string(8192, 'x');

  const std::string dbPath = tg.dir() + "/movantra.db";
  Child server({programPath()}, {{"PORT", "0"},
                                 {"DB_PATH", dbPath},
                                 {"OPEN_BROWSER", "false"},
                                 {"MOVANTRA_AWAIT_PID", ""},
                                 {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  EXPECT_NE(out.find("§93: rarity.db failed to open; rarity signals disabled"), std::string::npos) << out;
  EXPECT_EQ(out.find("ecoc.db failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("tas.db"), std::string::npos) << "a missing file is not mentioned";
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));

  auto created = movantra::testing::fetch(
      port, "POST", "/api/cars", {{"Content-Type", "application/json"}},
      R"({"tabId":"T1","make":"VW","model":"Golf","model_year":2021,"drivetrain":"benzin",)"
      R"("type_approval":"1VC123","first_registration":"2021-05-01"})");
  EXPECT_EQ(created.status, 204) << created.body;
  // 6.5 l petrol on the WLTP scale of 2021, the year of first registration.
  EXPECT_EQ(carColumn(dbPath, "SELECT efficiency_class FROM cars"), "B");
  // The answer to the post is not used for the id; the database was new, so its only car is the
  // one just made.
  std::string id = carColumn(dbPath, "SELECT id FROM cars");

  auto page = movantra::testing::fetch(port, "GET", "/fahrzeug/" + id + "?tab=energie");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("eff-chip eff-chip--b"), std::string::npos) << page.body;
  // Both classes have to be on the page: B, stored with the car, and C, from the type's data
  // sheet.
  EXPECT_NE(page.body.find("eff-chip eff-chip--c"), std::string::npos) << "the data sheet's class of today";

  // The program has to end by itself with code 0 within 20 seconds of the signal.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0);
}

}  // namespace
}  // namespace movantra::app
