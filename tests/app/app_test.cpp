/*
 * Checks the program from the outside and its tool dispatch from within. The dispatch tests call
 * dispatchTool in this process and read what it writes to a file. The process tests start the
 * built program with an environment from serverEnv or demoEnv, and those that need a running
 * server wait for its "server listening" log line before they send requests. They then end it with
 * a signal and check the exit code. Each process test has its own temporary directory, declared
 * before the child so that it is removed after the child is gone.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/server.hpp"
#include "app/tools.hpp"
#include "email/peer.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::app {
namespace app_test {

using movantra::testing::Child;
using movantra::testing::TempDir;
using movantra::testing::freePort;
using movantra::testing::programPath;
using movantra::testing::run;
using namespace std::chrono_literals;

// Environment for one child: its database lies in the given directory, which must outlive the
// process. Port 0 lets the server choose a free port, which the test then reads from the log.
std::map<std::string, std::string> serverEnv(const TempDir& dir, int port) {
  return {{"PORT", std::to_string(port)},
          {"DB_PATH", dir.file("movantra.db")},
          {"OPEN_BROWSER", "false"},
          {"MOVANTRA_AWAIT_PID", ""},
          // Never the real manifest host: a loopback port nobody listens on.
          {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}};
}

// Demo mode seeds the demo fleet, whose papers are drawn with the card
// fonts; fontconfig keeps its caches for the life of the process, which the
// leak check at exit would report.
std::map<std::string, std::string> demoEnv(const TempDir& dir) {
  auto env = serverEnv(dir, 0);
  std::string supp = dir.file("lsan.supp");
  if (std::FILE* f = std::fopen(supp.c_str(), "w")) {
    std::fputs("leak:libfontconfig\n", f);
    std::fclose(f);
  }
  // LeakSanitizer reads this variable at run time; a build without it ignores the setting. The
  // file lies in the test's directory and must still exist when the child exits.
  env["LSAN_OPTIONS"] = "suppressions=" + supp;
  return env;
}

// Runs the dispatch with a temporary file in place of the error stream and returns what was
// written. The exit code comes back through the parameter and stays empty when the arguments name
// no tool.
std::string captureDispatch(const std::vector<std::string>& args, std::optional<int>& code) {
  std::FILE* f = std::tmpfile();
  code = dispatchTool(args, f);
  // The stream changes from writing to reading here, and C requires a repositioning call between
  // the two.
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// No argument, an empty one and one that starts with a dash all leave the code empty, which is how
// the caller learns that the server should start.
TEST(Dispatch, ServerArgumentsAreNoTool) {
  for (auto args : std::vector<std::vector<std::string>>{{"movantra"}, {"movantra", ""}, {"movantra", "-port", "1"}}) {
    std::optional<int> code;
    captureDispatch(args, code);
    EXPECT_FALSE(code.has_value());
  }
}

// Tool names are case-sensitive: MCP is refused although mcp is in the list. The whole text is
// compared, so a new tool or a changed description must be entered here too.
TEST(Dispatch, UnknownToolListsSortedTools) {
  std::optional<int> code;
  auto err = captureDispatch({"movantra", "MCP"}, code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err,
            "unknown subcommand \"MCP\"\n\nAvailable:\n"
            "  astra-mirror   keep the durable copy of ASTRA's open archive (§111)\n"
            "  mcp            serve this garage to an AI assistant over stdio (§117)\n"
            "  obfcm          build realworld.db from the EU OBFCM snapshot (§113)\n"
            "  rarity-sync    build/refresh rarity.db from register statistics + Wikidata (§93)\n"
            "  tg-etl         build the §89 reference DBs from ASTRA source files\n"
            "\nRun with no arguments to start the server.\n");
}

// A known tool that fails exits with 1, unlike the 2 for an unknown name, and its message is
// prefixed with the tool's name. The missing directory makes it fail at its first input.
TEST(Dispatch, ToolErrorExitsOne) {
  std::optional<int> code;
  auto err = captureDispatch({"movantra", "rarity-sync", "-dir", "/nonexistent/movantra-data"}, code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "rarity-sync: rarity sync needs tgdata.db: stat /nonexistent/movantra-data/tgdata.db: no such file or "
                 "directory\n");
}

TEST(Process, VersionHelpAndBadFlags) {
  TempDir dir;
  auto env = serverEnv(dir, 0);
  // The version wins over the probe: the result is 0, whereas the probe alone on port 0 ends with
  // 1, as the last check of this test shows.
  auto v = run({programPath(), "-version", "-healthcheck"}, env);
  EXPECT_EQ(v.status, 0);
  // Compares from the phrase to the end of the output, so nothing may be printed after the version
  // line.
  EXPECT_EQ(v.out.substr(v.out.find("movantra version")), std::string("movantra version ") + kVersion + "\n");

  // Asking for help is no error: exit code 0, with the flag list on the error stream.
  auto h = run({programPath(), "-h"}, env);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.err.find("-demo-interval"), std::string::npos);

  auto bad = run({programPath(), "-x"}, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -x"), std::string::npos);

  auto badValue = run({programPath(), "-port", "eighty"}, env);
  EXPECT_EQ(badValue.status, 2);

  // A port outside 0-65535, from the environment or the flag, is refused
  // before anything listens.
  for (auto [flag, value] : std::vector<std::pair<bool, std::string>>{{false, "70000"}, {true, "70000"}, {true, "-1"}}) {
    // PORT starts out as the valid 0, so in the flag cases the refusal can come only from the
    // value of -port.
    auto portEnv = serverEnv(dir, 0);
    std::vector<std::string> args{programPath()};
    if (flag) args.insert(args.end(), {"-port", value});
    else portEnv["PORT"] = value;
    auto refused = run(args, portEnv);
    EXPECT_EQ(refused.status, 2) << value;
    EXPECT_NE(refused.err.find("invalid port " + value + " (PORT or -port): must be between 0 and 65535"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("server listening"), std::string::npos) << refused.out;
  }

  // Without -port and without PORT the probe asks port 0 and fails.
  auto probe = run({programPath(), "-healthcheck"}, serverEnv(dir, 0));
  EXPECT_EQ(probe.status, 1);
}

// Follows one server from start to stop, with the program's own -healthcheck run as a second
// process before and after. The probe's exit code is its answer: 0 while the server responds, 1
// once it is gone.
TEST(Process, ServesHealthAndStopsOnSigterm) {
  TempDir dir;
  int port = freePort();
  Child server({programPath()}, serverEnv(dir, port));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  EXPECT_NE(server.out().find("msg=\"starting movantra\""), std::string::npos);

  auto probe = run({programPath(), "-healthcheck", "-port", std::to_string(port)}, serverEnv(dir, port));
  EXPECT_EQ(probe.status, 0) << probe.err;

  auto start = std::chrono::steady_clock::now();
  server.signal(SIGTERM);
  // The wait is much longer than the 5 seconds allowed below, so a slow stop and a hanging one
  // fail with different messages.
  auto status = server.wait(60s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(server.out().find("shutting down server..."), std::string::npos);

  auto after = run({programPath(), "-healthcheck", "-port", std::to_string(port)}, serverEnv(dir, port));
  EXPECT_EQ(after.status, 1);
}

TEST(Process, ServesTheEdgeOnLoopbackAndRefusesForeignHosts) {
  TempDir dir;
  int port = freePort();
  Child server({programPath()}, serverEnv(dir, port));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  // The server must listen on the loopback address, not on all interfaces.
  EXPECT_NE(server.out().find("addr=127.0.0.1:" + std::to_string(port)), std::string::npos) << server.out();
  auto icon = movantra::testing::fetch(port, "GET", "/static/favicon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/ready").body, "READY");
  // The connection comes over loopback, yet the Host header names another site, so the answer is
  // 421 Misdirected Request.
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/health", {{"Host", "attacker.example"}}).status, 421);
  // A database file that cannot be read fails the readiness probe (not the
  // liveness one) until it can be read again.
  const std::string db = dir.file("movantra.db");
  // The file is moved rather than deleted so that it can come back unchanged. The directory put in
  // its place makes the path exist but impossible to open as a database.
  std::filesystem::rename(db, db + ".away");
  std::filesystem::create_directory(db);
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/ready").status, 503);
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/health").status, 200);
  // The directory must go before the file can be renamed back to its name; remove deletes it
  // because it is empty. The server then has to recover without a restart.
  std::filesystem::remove(db);
  std::filesystem::rename(db + ".away", db);
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/ready").body, "READY");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(60s), 0);
}

// Every route that reads its body as JSON: a body nested 100,000 deep is
// refused whatever its content type says and behind a byte-order mark, and
// the server answers the next request.
TEST(Process, DeeplyNestedBodiesAreRefusedOnEveryJSONRoute) {
  TempDir dir;
  int port = freePort();
  Child server({programPath()}, serverEnv(dir, port));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  // The brackets are balanced, so the body is well-formed JSON of about 200 kB and can be refused
  // only for its depth, not for a syntax error.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  for (const char* path : {"/mcp", "/api/cars/c1/entries", "/api/cars/c1/entries/batch", "/api/cars/c1/entries/import",
                           "/api/cars/c1/entries/import/tankbuch", "/api/settings"}) {
    // Three disguises for each of the six routes: two multipart content types, one in mixed case,
    // and a correct type with the UTF-8 byte-order mark in front. That makes 18 posts.
    for (auto [type, body] : {std::pair<std::string, std::string>{"multipart/form-data; boundary=x", deep},
                              {"MULTIPART/mixed", deep},
                              {"application/json", "\xEF\xBB\xBF" + deep}}) {
      auto r = movantra::testing::fetch(port, "POST", path, {{"Content-Type", type}}, body);
      EXPECT_EQ(r.status, 400) << path << " " << type;
      // A parser that recursed into the body could exhaust the stack and end the process, so the
      // server must prove after each post that it is still alive.
      EXPECT_EQ(movantra::testing::fetch(port, "GET", "/health").status, 200) << path << " " << type;
    }
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(60s), 0);
}

TEST(Process, FreePortChosenWhenPortIsZero) {
  TempDir dir;
  Child server({programPath()}, serverEnv(dir, 0));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  auto out = server.out();
  auto at = out.find("addr=");
  ASSERT_NE(at, std::string::npos);
  auto addr = out.substr(at + 5, out.find_first_of(" \n", at) - at - 5);
  auto port = addr.substr(addr.rfind(':') + 1);
  EXPECT_NE(port, "0");
  // The environment still says port 0, so the probe succeeds only if the flag overrides it.
  auto probe = run({programPath(), "-healthcheck", "-port", port}, serverEnv(dir, 0));
  EXPECT_EQ(probe.status, 0);
  // SIGINT must lead to the same clean exit as the SIGTERM used in the other tests.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(60s), 0);
}

// The image, PDF, text-layout, QR and mail libraries are opened when first
// used; a server that has only started and served its readiness has none of
// them (nor GLib beneath them) mapped.
TEST(Process, StartsWithoutTheLibrariesItOpensOnFirstUse) {
  TempDir dir;
  int port = freePort();
  Child server({programPath()}, serverEnv(dir, port));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  ASSERT_EQ(movantra::testing::fetch(port, "GET", "/ready").body, "READY");
  // Linux lists the files mapped into a process here, one mapping to a line. The child must still
  // be running when this is read.
  std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/maps");
  ASSERT_TRUE(maps.is_open());
  std::string line;
  // Counts the lines so that an empty listing cannot pass as a listing without the libraries.
  size_t mapped = 0;
  while (std::getline(maps, line)) {
    ++mapped;
    // The leading slash ties each name to the start of a file name. Entries without a suffix also
    // catch relatives, as /libpango does with libpangocairo.
    for (const char* lib : {"/libvips.so", "/libpoppler", "/libcairo.so", "/libpango", "/libfontconfig.so",
                            "/libzbar.so", "/libglib-2.0.so", "/libgobject-2.0.so", "/libgmime-3.0.so"})
      EXPECT_EQ(line.find(lib), std::string::npos) << line;
  }
  EXPECT_GT(mapped, 0u);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(60s), 0);
}

TEST(Process, FreshDatabaseServesTheOverviewAndStopsInOrder) {
  TempDir dir;
  Child server({programPath()}, serverEnv(dir, 0));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  auto out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  // The prefix is 15 characters long, and stoi stops at the first character that is no digit, so
  // the rest of the log does no harm.
  int port = std::stoi(out.substr(at + 15));
  auto page = movantra::testing::fetch(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.headers.get("Content-Type").starts_with("text/html")) << page.headers.get("Content-Type");
  EXPECT_NE(page.body.find("<!doctype html>"), std::string::npos);
  // The create commands answer every readable body with 204 (refusals go to
  // the dialog or a toast).
  EXPECT_EQ(movantra::testing::fetch(port, "POST", "/api/cars", {{"Content-Type", "application/json"}}, "{}").status,
            204);
  EXPECT_EQ(
      movantra::testing::fetch(port, "POST", "/api/tco-wizard/save", {{"Content-Type", "application/json"}}, "{}")
          .status,
      204);
  auto json = std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}};
  EXPECT_EQ(movantra::testing::fetch(port, "POST", "/api/cars/new", json, R"({"tabId":"t1"})").status, 204);
  EXPECT_EQ(movantra::testing::fetch(port, "POST", "/api/clients/new", json, R"({"tabId":"t1"})").status, 204);
  auto profiles = movantra::testing::fetch(port, "GET", "/api/profiles");
  EXPECT_EQ(profiles.status, 200);
  EXPECT_NE(profiles.body.find("\"is_default\":true"), std::string::npos) << profiles.body;
  // The path is known but not for GET, hence 405 and not 404.
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/api/cars/suggest-make").status, 405);
  // The settings page is served, and its form routes answer (a charge source needs a label and a price).
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/settings").status, 200);
  EXPECT_EQ(movantra::testing::fetch(port, "POST", "/api/charge-sources", json, "{}").status, 400);
  EXPECT_EQ(movantra::testing::fetch(port, "GET", "/public/energylabel/drift").status, 200);
  // Outside demo mode there is no feedback route.
  EXPECT_EQ(movantra::testing::fetch(port, "POST", "/feedback", {}, R"({"message":"hi"})").status, 404);

  server.signal(SIGTERM);
  ASSERT_EQ(server.wait(60s), 0);
  // Fetched again because the earlier copy was taken before the shutdown. The three positions must
  // rise: the server stops first and the database closes after it.
  out = server.out();
  auto shutting = out.find("shutting down server..."), stopped = out.find("server stopped"),
       closed = out.find("database closed");
  ASSERT_NE(shutting, std::string::npos) << out;
  ASSERT_NE(stopped, std::string::npos) << out;
  ASSERT_NE(closed, std::string::npos) << out;
  EXPECT_LT(shutting, stopped);
  EXPECT_LT(stopped, closed);
  EXPECT_EQ(out.find("update check failed"), std::string::npos);  // a pre-release never asks
}

// No SMTP host is set, so the mail ends up in the log, where its subject can be found.
TEST(Process, DemoModeTakesFeedback) {
  TempDir dir;
  auto env = demoEnv(dir);
  env["MOVANTRA_FEEDBACK_EMAILS"] = "team@example.ch";
  Child server({programPath(), "-demo"}, env);
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  auto out = server.out();
  int port = std::stoi(out.substr(out.find("addr=127.0.0.1:") + 15));
  auto r = movantra::testing::fetch(port, "POST", "/feedback", {{"Content-Type", "application/json"}},
                                    R"({"message":"Great app","email":"a@b.ch"})");
  EXPECT_EQ(r.status, 204) << r.body;
  // Waits for the line instead of reading the log once, as it may appear only after the answer has
  // been received.
  EXPECT_TRUE(server.waitForOutput("Movantra demo feedback", 30s)) << server.out();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(60s), 0);
}

// The same request as above, but with a mail server of the test's own listening on loopback, so
// the message is checked as it arrives there.
TEST(Process, DemoModeMailsFeedbackToTheConfiguredServer) {
  TempDir dir;
  email::testing::Peer peer({});
  ASSERT_TRUE(peer.ready()) << peer.stderrText();
  auto env = demoEnv(dir);
  env["MOVANTRA_FEEDBACK_EMAILS"] = "team@example.ch";
  env["SMTP_HOST"] = "127.0.0.1";
  env["SMTP_PORT"] = std::to_string(peer.port());
  env["SMTP_FROM"] = "Movantra Demo <demo@movantra.test>";
  env["MOVANTRA_ENV_LABEL"] = "demo";
  Child server({programPath(), "-demo"}, env);
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  auto out = server.out();
  int port = std::stoi(out.substr(out.find("addr=127.0.0.1:") + 15));
  auto r = movantra::testing::fetch(port, "POST", "/feedback", {{"Content-Type", "application/json"}},
                                    R"({"message":"Great app","email":"a@b.ch"})");
  EXPECT_EQ(r.status, 204) << r.body;
  auto got = peer.message(1);
  ASSERT_TRUE(got.has_value()) << server.out();
  // The envelope carries the bare address, without the display name given in SMTP_FROM.
  EXPECT_EQ(got->mailFrom, "demo@movantra.test");
  EXPECT_EQ(got->rcptTos, std::vector<std::string>{"team@example.ch"});
  // The environment label appears in brackets before the subject.
  EXPECT_NE(got->content.find("Subject: [demo] Movantra demo feedback\r\n"), std::string::npos) << got->content;
  EXPECT_NE(got->content.find("Reply-To: a@b.ch\r\n"), std::string::npos);
  EXPECT_NE(got->content.find("Great app"), std::string::npos);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(60s), 0);
  // The log fallback must not have been used beside the real delivery.
  EXPECT_EQ(server.out().find("no SMTP configured"), std::string::npos);
}

TEST(Process, BusyPortIsReportedInGerman) {
  TempDir dir;
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  // Port 0 lets the kernel pick a free port; getsockname reads back which one it was, in network
  // byte order.
  a.sin6_port = 0;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin6_port);
  auto r = run({programPath()}, serverEnv(dir, port));
  ::close(fd);
  // The program ends with 0 even though it could not start serving, so only the message on the
  // error stream tells the cases apart.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Port " + std::to_string(port) + " konnte nicht gebunden werden (läuft das Programm schon?): "),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace movantra::app
