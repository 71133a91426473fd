// The demo data in the running program: the seed flag fills a fresh
// database and every demo car's page answers, a second start skips; demo
// mode starts seeded and its periodic reset clears the profile "default"
// and tells the open tabs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace {

using movantra::testing::Child;
using movantra::testing::programPath;
using namespace std::chrono_literals;

std::string seedSQL(const std::string& dbPath, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return "<open>";
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
      out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<null>";
    else if (rc == SQLITE_DONE)
      out = "<done>";
    else
      out = std::string("<error> ") + sqlite3_errmsg(raw);
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// The demo pages load the card fonts through fontconfig, whose
// process-long configuration the leak check at exit would report.
std::string fontconfigSuppressions(const movantra::testing::TempDir& dir) {
  std::string path = dir.file("lsan.supp");
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs("leak:libfontconfig\n", f);
    std::fclose(f);
  }
  return path;
}

struct SeededProgram {
  movantra::testing::TempDir scratch;  // outlives the child
  std::unique_ptr<Child> child;
  int port = 0;

  void start(const std::vector<std::string>& args, const std::string& dbPath,
             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert({{"PORT", "0"},
                {"DB_PATH", dbPath},
                {"OPEN_BROWSER", "false"},
                {"MOVANTRA_AWAIT_PID", ""},
                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"},
                {"LSAN_OPTIONS", "suppressions=" + fontconfigSuppressions(scratch)}});
    child = std::make_unique<Child>(argv, env);
    ASSERT_TRUE(child->waitForOutput("server listening", 180s)) << child->out() << child->err();
    std::string out = child->out();
    auto at = out.find("addr=127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    port = std::stoi(out.substr(at + 15));
  }
  void stop() {
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(30s), 0);
  }
  movantra::testing::Response page(const std::string& path, const std::string& profile) {
    return movantra::testing::fetch(port, "GET", path, {{"Cookie", "profile_id=" + profile}});
  }
};

TEST(SeedProcess, TheSeedFlagFillsAFreshDatabaseAndEveryCarPageAnswers) {
  movantra::testing::TempDir dir;
  const std::string db = dir.file("movantra.db");
  SeededProgram p;
  ASSERT_NO_FATAL_FAILURE(p.start({"-seed"}, db));
  EXPECT_NE(p.child->out().find("database seeded successfully"), std::string::npos) << p.child->out();

  const std::pair<const char*, const char*> cars[] = {
      {"saab", "collector"}, {"e30", "collector"}, {"9000", "collector"}, {"merct1", "default"},
      {"alpina", "collector"}, {"530d", "default"}, {"q4etron", "default"}, {"r12", "default"},
      {"superb", "pro"},      {"i3", "pro"}};
  for (const auto& [id, owner] : cars) {
    auto r = p.page(std::string("/fahrzeug/") + id, owner);
    EXPECT_EQ(r.status, 200) << id << ": " << r.body.substr(0, 400);
  }
  // The overview shows the seeded narrative, not a text of its own.
  auto saab = p.page("/fahrzeug/saab", "collector");
  EXPECT_NE(saab.body.find("Der Saab 900 S ist keine Ausgabe, sondern eine Anlage"), std::string::npos);
  // The papers are there for their owners: the licence and the policy.
  auto papers = p.page("/papiere", "default");
  EXPECT_EQ(papers.status, 200);
  EXPECT_NE(papers.body.find("Führerausweis"), std::string::npos);
  auto documents = p.page("/dokumente", "collector");
  EXPECT_EQ(documents.status, 200);
  EXPECT_NE(documents.body.find("documents__car-name\">Saab 900 S"), std::string::npos) << "its papers by car";
  // The public garages answer under their slugs.
  for (const char* slug : {"meine-garage", "sammlung", "geschaeft"})
    EXPECT_EQ(movantra::testing::fetch(p.port, "GET", std::string("/g/") + slug).status, 200) << slug;
  p.stop();

  SeededProgram again;
  ASSERT_NO_FATAL_FAILURE(again.start({"-seed"}, db));
  EXPECT_NE(again.child->out().find("database already seeded, skipping"), std::string::npos)
      << again.child->out();
  again.stop();
  EXPECT_EQ(seedSQL(db, "SELECT count(*) FROM cars"), "10");

  // Forced outside demo mode: a copy of the database comes first.
  ASSERT_EQ(seedSQL(db, "UPDATE cars SET nickname = 'Mein Saab' WHERE id = 'saab'"), "<done>");
  SeededProgram forced;
  ASSERT_NO_FATAL_FAILURE(forced.start({"-seed", "-force"}, db));
  std::string out = forced.child->out();
  EXPECT_NE(out.find("force flag set, truncating tables"), std::string::npos) << out;
  forced.stop();
  std::vector<std::string> copies;
  for (const auto& f : std::filesystem::directory_iterator(dir.path()))
    if (f.path().string().ends_with(".bak")) copies.push_back(f.path().string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].starts_with(db + ".pre-seed-")) << copies[0];
  EXPECT_NE(out.find(copies[0]), std::string::npos) << "the log names the copy";
  EXPECT_EQ(seedSQL(copies[0], "SELECT nickname FROM cars WHERE id = 'saab'"), "Mein Saab");
  EXPECT_EQ(seedSQL(db, "SELECT COALESCE(nickname, '') FROM cars WHERE id = 'saab'"), "");
}

TEST(SeedProcess, DemoModeStartsSeededAndResetsTheDefaultProfile) {
  movantra::testing::TempDir dir;
  const std::string db = dir.file("movantra.db");
  SeededProgram p;
  ASSERT_NO_FATAL_FAILURE(p.start({}, db, {{"DEMO_MODE", "true"}, {"DEMO_RESET_INTERVAL", "5s"}}));
  EXPECT_EQ(seedSQL(db, "SELECT count(*) FROM cars"), "10");
  EXPECT_EQ(p.page("/fahrzeug/q4etron", "default").status, 200);

  movantra::live::testing::StreamClient tab(
      p.port, movantra::live::testing::getRequest("/api/sse?region=carlist&datastar=" +
                                                  movantra::live::testing::urlEncode(R"({"tabId":"T1"})")));
  ASSERT_TRUE(tab.waitFor("text/event-stream")) << tab.data();
  // The reset's event reaches only a subscribed tab.
  ASSERT_TRUE(p.child->waitForOutput("sse: subscribed to event bus", 60s)) << p.child->out();

  // What a visitor left behind: a password, a passkey and a setting.
  ASSERT_EQ(seedSQL(db, "UPDATE profiles SET password_hash = 'x' WHERE id = 'default'"), "<done>");
  ASSERT_EQ(seedSQL(db, "INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                        "VALUES ('c1', 'localhost', 'default', x'02', x'03', 'Schlüssel')"),
            "<done>");
  ASSERT_EQ(seedSQL(db, "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'theme', 'dark')"),
            "<done>");

  // The next reset after these writes.
  auto resets = [&] {
    std::string out = p.child->out();
    int n = 0;
    for (auto at = out.find("demo: reset complete"); at != std::string::npos;
         at = out.find("demo: reset complete", at + 1))
      ++n;
    return n;
  };
  int before = resets();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (resets() <= before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);  // polling the log for the condition
  ASSERT_GT(resets(), before) << p.child->out();
  // The reset's event reached the tab: its car list was drawn again.
  EXPECT_TRUE(tab.waitFor("_busy", 30s)) << tab.data();
  EXPECT_EQ(seedSQL(db, "SELECT COALESCE(password_hash, 'none') FROM profiles WHERE id = 'default'"), "none");
  EXPECT_EQ(seedSQL(db, "SELECT count(*) FROM webauthn_credentials"), "0");
  EXPECT_EQ(seedSQL(db, "SELECT group_concat(key, ',') FROM (SELECT key FROM settings WHERE profile_id = 'default' "
                        "AND key NOT LIKE 'showcase_%' AND key NOT LIKE 'work_hours_%' ORDER BY key)"),
            "<null>");
  EXPECT_EQ(seedSQL(db, "SELECT count(*) FROM cars"), "10");
  tab.close();
  p.stop();
}

}  // namespace
}  // namespace movantra::app
