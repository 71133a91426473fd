// The program started beside a built tgdata.db fills a new car from its
// type-approval code.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "files.hpp"
#include "support.hpp"
#include "testclient.hpp"
#include "tgbuild/builders.hpp"

namespace movantra::tgbuild {
namespace {

using movantra::testing::Child;
using movantra::testing::TempDir;
using movantra::testing::programPath;
using namespace std::chrono_literals;

// Runs the whole path once: a source file is built into tgdata.db, the real program starts with
// its own database in the same folder, and a car posted over HTTP must be stored with the
// technical values of its code.
TEST(BuiltFile, TheServerFillsANewCarFromIt) {
  TempDir dir;
  testing::writeFile(dir.file("TG-Automobil.txt"),
                     testing::tsv({{"Typengenehmigungsnummer", "04 Marke", "04 Typ", "01 Fahrzeugart", "27 Hubraum",
                                    "28 Leistung kW", "52 Leergewicht von", "53 Garantiegewicht von",
                                    "37 Anzahl Plätze Total von", "26 Bauart Treibstoff"},
                                   {"1VC123", "VW", "GOLF", "Personenwagen", "1968", "110", "1400", "1900", "5", "D"}}));
  auto n = BuildFriendly(dir.file("TG-Automobil.txt"), "", "", "", "", dir.file("tgdata.db"),
                         std::chrono::system_clock::now());
  ASSERT_TRUE(n) << n.error().message;

  const std::string dbPath = dir.file("movantra.db");
  // Port 0 lets the system pick a free port, which is why the port is read from the log below. The
  // update address stays on the local machine.
  Child server({programPath()}, {{"PORT", "0"},
                                 {"DB_PATH", dbPath},
                                 {"OPEN_BROWSER", "false"},
                                 {"MOVANTRA_AWAIT_PID", ""},
                                 {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  EXPECT_EQ(out.find("tgdata reference failed"), std::string::npos) << out;
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));

  // The request carries no technical values, so those found in cars must come from tgdata.db. The
  // code is sent with a space and still has to match 1VC123.
  auto created = movantra::testing::fetch(port, "POST", "/api/cars", {{"Content-Type", "application/json"}},
                                          R"({"tabId":"T1","make":"VW","model":"Golf","model_year":2016,)"
                                          R"("type_approval":"1VC 123","first_registration":"2016-05-01"})");
  EXPECT_EQ(created.status, 204) << created.body;
  EXPECT_EQ(testing::query(dbPath, "SELECT displacement_ccm, power_kw, kerb_weight_kg, gross_weight_kg, seats FROM cars"),
            (std::vector<std::vector<std::string>>{{"1968", "110.0", "1400", "1900", "5"}}));

  // SIGTERM must lead to an orderly exit with status 0 within 20 seconds.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0);
}

}  // namespace
}  // namespace movantra::tgbuild
