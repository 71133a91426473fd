// The mcp tool as a desktop assistant starts it: the built program over its
// standard input and output, spoken to by a scripted JSON-RPC client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../features/assistant/garage_fixture.hpp"
#include "db/open.hpp"
#include "platform/os.hpp"
#include "support.hpp"

extern char** environ;

namespace movantra {
namespace {

using json = nlohmann::ordered_json;
using movantra::testing::programPath;
using movantra::testing::TempDir;

// The program with pipes on its standard input and output; standard error
// goes to a file.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args, const std::string& errFile) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> all = {programPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Peer() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void send(const json& msg) {
    std::string line = msg.dump() + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), ssize_t(line.size()));
  }
  // The next line of standard output; empty at its end or after 60 s.
  std::string line() {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return {};
      char b[65536];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, size_t(n));
    }
  }
  json request(const std::string& method, json params) {
    send({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}});
    std::string l = line();
    json r = json::parse(l, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << "not JSON-RPC: " << l;
    EXPECT_EQ(r.value("id", -1), id_) << l;
    return r;
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status; -1 when it did not end within 60 s.
  int wait() {
    for (int i = 0; i < 6000 && !status_; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_.value_or(-1);
  }
  std::string rest() {
    std::string all;
    for (std::string l; !(l = line()).empty();) all += l + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int id_ = 0;
  std::string buf_;
  std::optional<int> status_;
};

json stateless(json params = json::object()) {
  params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  return params;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), {}};
}

class MCPStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("data/movantra.db");
    auto opened = db::Open(path);
    ASSERT_TRUE(opened) << opened.error().message;
    features::assistant::testing::seedGarage(**opened);
    (void)(*opened)->close();
  }
  int64_t count(const std::string& sql) {
    auto pool = db::Open(path);
    auto n = (*pool)->queryValue<int64_t>(sql);
    (void)(*pool)->close();
    return n ? *n : -1;
  }
  TempDir dir;
  std::string path;
};

TEST_F(MCPStdio, StatelessClientReadsTheGarage) {
  Peer peer({"mcp", "-read-only", "-db", path}, dir.file("err"));
  auto discover = peer.request("server/discover", stateless());
  EXPECT_EQ(discover["result"]["supportedVersions"], json::array({"2026-07-28"}));
  EXPECT_EQ(discover["result"]["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "movantra");
  EXPECT_EQ(discover["result"]["resultType"], "complete");

  auto list = peer.request("tools/list", stateless());
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(t["annotations"]["title"], t["title"]);
    EXPECT_EQ(t["outputSchema"]["type"], "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_cars", "get_car", "list_entries", "upcoming", "service_history",
                                             "spend_summary"}));

  auto cars = peer.request("tools/call", stateless({{"name", "list_cars"}, {"arguments", {{"include", "all"}}}}));
  EXPECT_EQ(cars["result"]["structuredContent"]["items"].size(), 4u);
  EXPECT_EQ(cars["result"]["resultType"], "complete");
  auto refused = peer.request("tools/call", stateless({{"name", "add_entry"}, {"arguments", json::object()}}));
  EXPECT_EQ(refused["error"]["code"], -32602);
  auto oldVersion = peer.request("tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2099-01-01"},
                                                           {"io.modelcontextprotocol/clientCapabilities", {}}}}});
  EXPECT_EQ(oldVersion["error"]["code"], -32004);
  auto schema = peer.request("tools/call", stateless({{"name", "list_entries"}, {"arguments", {{"limit", 5}}}}));
  EXPECT_EQ(schema["result"]["isError"], true) << "car_id is required";

  peer.closeInput();
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(peer.rest(), "") << "standard output carries protocol only";
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'action' AND verb = 'mcp.read'"), 1);
}

// A 2026-07-28 client that shows confirmations: the retry carries the
// answer and the state the first call handed out.
TEST_F(MCPStdio, StatelessClientConfirmsAWrite) {
  Peer peer({"mcp", "-db", path}, dir.file("err"));
  auto withElicitation = [](json params) {
    params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                       {"io.modelcontextprotocol/clientCapabilities", {{"elicitation", {{"form", json::object()}}}}}};
    return params;
  };
  auto list = peer.request("tools/list", withElicitation(json::object()));
  EXPECT_EQ(list["result"]["tools"].size(), 20u) << "six read and fourteen write tools";
  json fill = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"unit", "L"}, {"quantity", 40}, {"amount_chf", 80},
               {"odometer_km", 90000}};
  auto first = peer.request("tools/call", withElicitation({{"name", "add_fill"}, {"arguments", fill}}));
  ASSERT_EQ(first["result"]["resultType"], "input_required") << first.dump();
  std::string state = first["result"]["requestState"];
  EXPECT_EQ(state.size(), 77u) << "issue time, nonce and HMAC: " << state;
  std::string message = first["result"]["inputRequests"]["movantra.confirm"]["params"]["message"];
  EXPECT_TRUE(message.ends_with("Record this fill?")) << message;
  int64_t entries = count("SELECT count(*) FROM entries");

  auto retry = [&](const json& args, const char* action) {
    return peer.request("tools/call", withElicitation({{"name", "add_fill"},
                                                       {"arguments", args},
                                                       {"inputResponses", {{"movantra.confirm", {{"action", action}}}}},
                                                       {"requestState", state}}))["result"];
  };
  EXPECT_EQ(retry(fill, "decline")["content"][0]["text"], "not confirmed, so nothing was written");
  json changed = fill;
  changed["quantity"] = 41;
  EXPECT_EQ(retry(changed, "accept")["content"][0]["text"],
            "the arguments changed after the confirmation was shown, so nothing was written");
  auto done = retry(fill, "accept");
  EXPECT_EQ(done["isError"], false) << done.dump();
  EXPECT_EQ(done["resultType"], "complete");
  auto again = retry(fill, "accept");
  EXPECT_EQ(again["structuredContent"], done["structuredContent"]);
  // The same fill once more, asked for and confirmed anew: a second row.
  auto second = peer.request("tools/call", withElicitation({{"name", "add_fill"}, {"arguments", fill}}));
  EXPECT_NE(second["result"]["requestState"], state);
  state = second["result"]["requestState"];
  auto done2 = retry(fill, "accept");
  EXPECT_EQ(done2["isError"], false) << done2.dump();
  EXPECT_NE(done2["structuredContent"]["entry_id"], done["structuredContent"]["entry_id"]);
  peer.closeInput();
  EXPECT_EQ(peer.wait(), 0);

  EXPECT_EQ(count("SELECT count(*) FROM entries"), entries + 2) << "the replay adds no row, the new call one";
  EXPECT_EQ(count("SELECT current_km FROM cars WHERE id = 'c-main'"), 90000);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'entry'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.write'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.denied'"), 2);
}

// Nothing the client sends is unbounded: a string over its schema's cap is
// refused before the tool runs, so it leaves no audit record, and a line
// over 1 MiB is dropped with an invalid request while the next is answered.
TEST_F(MCPStdio, OversizedArgumentsAndLines) {
  int64_t events = count("SELECT count(*) FROM event_log");
  Peer peer({"mcp", "-read-only", "-db", path}, dir.file("err"));
  auto list = peer.request("tools/list", stateless());
  for (const auto& t : list["result"]["tools"])
    for (const auto& [key, field] : t["inputSchema"]["properties"].items())
      if (field["type"] == "string") {
        EXPECT_EQ(field.value("maxLength", 0), 256) << t["name"] << "." << key;
      }
  auto refused = peer.request(
      "tools/call", stateless({{"name", "list_entries"}, {"arguments", {{"car_id", "c-main"}, {"type", std::string(300, 't')}}}}));
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"], "invalid arguments: type: longer than 256 characters");

  json big = {{"jsonrpc", "2.0"}, {"id", 77}, {"method", "tools/call"},
              {"params", stateless({{"name", "list_cars"}, {"arguments", {{"sort", std::string(5 << 20, 's')}}}})}};
  peer.send(big);
  std::string l = peer.line();
  json dropped = json::parse(l, nullptr, false);
  EXPECT_EQ(dropped["id"], nullptr) << l.substr(0, 200);
  EXPECT_EQ(dropped["error"]["code"], -32600);
  auto next = peer.request("tools/call", stateless({{"name", "list_cars"}, {"arguments", json::object()}}));
  EXPECT_EQ(next["result"]["isError"], false) << "the request after it is answered";
  peer.closeInput();
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM event_log"), events + 1) << "only the list_cars call that ran";
}

TEST_F(MCPStdio, ExitStatuses) {
  {
    Peer peer({"mcp", "-db", path}, dir.file("err"));
    peer.request("initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()},
                                {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
    peer.signal(SIGTERM);
    EXPECT_EQ(peer.wait(), 0);
  }
  auto help = movantra::testing::run({programPath(), "mcp", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Usage of movantra mcp:"), std::string::npos);
  auto bogus = movantra::testing::run({programPath(), "mcp", "-bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_NE(bogus.err.find("flag provided but not defined: -bogus"), std::string::npos);

  // A file where the database's folder should be: no user can create the folder.
  std::string locked = dir.file("locked");
  { std::ofstream(locked) << "a file"; }
  Peer peer({"mcp", "-db", locked + "/sub/movantra.db"}, dir.file("err2"));
  EXPECT_EQ(peer.wait(), 1);
  EXPECT_EQ(peer.rest(), "") << "nothing on standard output before the protocol";
  std::string err = slurp(dir.file("err2"));
  EXPECT_EQ(err.rfind("mcp: open " + locked + "/sub/movantra.db: ", 0), 0u) << err;
}

TEST_F(MCPStdio, StagedRestoreWaitsForTheRunningServer) {
  std::string staged = path + ".restore-pending";
  { std::ofstream(staged) << "not applied here"; }
  {
    auto serverLock = platform::FileLock::tryAcquire(path + ".lock");
    ASSERT_TRUE(serverLock);
    Peer peer({"mcp", "-db", path}, dir.file("err"));
    peer.request("tools/call", stateless({{"name", "list_cars"}, {"arguments", json::object()}}));
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
    struct stat st;
    EXPECT_EQ(::stat(staged.c_str(), &st), 0) << "the restore stays staged while the server runs";
    EXPECT_NE(slurp(dir.file("err")).find("staged restore waits"), std::string::npos);
  }
}

}  // namespace
}  // namespace movantra
