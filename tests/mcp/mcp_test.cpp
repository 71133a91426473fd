#include <gtest/gtest.h>

#include "mcp/schema.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"

#include <unistd.h>

namespace movantra::mcp {
namespace {

TEST(MCPSchema, ChecksArguments) {
  json schema = object({
      field("car_id", string()),
      optionalField("limit", integer()),
      optionalField("tags", arrayOf(string())),
      optionalField("lines", nullableArrayOf(number())),
  });
  struct Case {
    json value;
    std::string why;  // empty: fits
  } cases[] = {
      {{{"car_id", "a"}}, ""},
      {{{"car_id", "a"}, {"limit", 5.0}, {"tags", {"x"}}, {"lines", nullptr}}, ""},
      {json::object(), R"(arguments: missing required property "car_id")"},
      {{{"car_id", 1}}, "car_id: want string"},
      {{{"car_id", "a"}, {"limit", 1.5}}, "limit: want integer"},
      {{{"car_id", "a"}, {"tags", {"x", 2}}}, "tags[1]: want string"},
      {{{"car_id", "a"}, {"lines", "no"}}, "lines: want null or array"},
      {{{"car_id", "a"}, {"extra", true}}, R"(arguments: unexpected property "extra")"},
      {json::array(), "arguments: want object"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(schema, c.value).value_or(""), c.why) << c.value.dump();
}

class MCPServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addTool({.name = "echo",
                    .title = "Echo",
                    .annotations = {.title = "Echo", .readOnlyHint = true},
                    .inputSchema = object({field("text", string())}),
                    .outputSchema = object({field("text", string())}, false),
                    .handler = [this](const Call& c, const json& args) {
                      seenCaps = c.clientCapabilities;
                      if (args["text"] == "fail") return ToolResult::error("it failed");
                      return ToolResult::structured({{"text", args["text"]}});
                    }});
  }
  json send(const std::string& line) {
    auto r = server.handle(line);
    return r ? json::parse(*r) : json();
  }
  Server server{{"movantra", "Movantra", "1.0"}};
  json seenCaps;
};

TEST_F(MCPServer, JSONRPCEnvelope) {
  EXPECT_EQ(send("{nope")["error"]["code"], kParseError);
  EXPECT_EQ(send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])")["error"]["code"], kInvalidRequest);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"nothing"})")["error"]["code"], kMethodNotFound);
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").is_null());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":7,"result":{}})").is_null()) << "a client's reply gets none";
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":"x","method":"ping"})")["id"], "x");
  // A message nested past the bound is refused before it is read; the next is answered.
  std::string deep = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto refused = send(deep);
  EXPECT_EQ(refused["error"]["code"], kParseError);
  EXPECT_EQ(refused["error"]["message"], "parse error: nested deeper than 64 levels");
  EXPECT_EQ(send("\xEF\xBB\xBF" + deep)["error"]["code"], kParseError);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")["id"], 3);
}

TEST_F(MCPServer, LegacyHandshakeNegotiatesTheVersion) {
  struct Case {
    std::string asked, answered;
  } cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2031-01-01", "2025-11-25"}};
  for (const auto& c : cases) {
    auto r = send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", c.asked}, {"capabilities", {{"elicitation", json::object()}}}}}}
                      .dump());
    EXPECT_EQ(r["result"]["protocolVersion"], c.answered);
    EXPECT_EQ(r["result"]["serverInfo"]["title"], "Movantra");
  }
  // Parameters of the wrong type are invalid params, and leave the agreed
  // revision as it was.
  for (json params : {json{{"protocolVersion", 20251125}}, json{{"protocolVersion", json::array({"2025-06-18"})}},
                      json{{"protocolVersion", "2025-06-18"}, {"capabilities", "all"}},
                      json{{"protocolVersion", "2025-06-18"}, {"clientInfo", "claude"}},
                      json{{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", 7}, {"version", "1"}}}},
                      json{{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "c"}, {"version", {1, 2}}}}}}) {
    auto r = send(json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "initialize"}, {"params", params}}.dump());
    EXPECT_EQ(r["error"]["code"], kInvalidParams) << params.dump();
    EXPECT_EQ(r["id"], 9) << params.dump();
  }
  auto echo = [&](int id, const char* text) {
    return send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                     {"params", {{"name", "echo"}, {"arguments", {{"text", text}}}}}}
                    .dump());
  };
  auto call = echo(2, "hi");
  EXPECT_EQ(call["result"]["structuredContent"]["text"], "hi");
  EXPECT_EQ(call["result"]["content"][0]["text"], R"({"text":"hi"})");
  EXPECT_FALSE(call["result"].contains("resultType"));
  EXPECT_TRUE(seenCaps.contains("elicitation")) << "the handshake's capabilities reach the handler";
  auto failed = echo(3, "fail");
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "it failed");
  EXPECT_FALSE(failed["result"].contains("structuredContent"));
}

TEST_F(MCPServer, StatelessRequestsCarryVersionAndCapabilities) {
  auto meta = [](json version, json caps) {
    json m = {{std::string(kMetaProtocolVersion), version}};
    if (!caps.is_null()) m[std::string(kMetaClientCapabilities)] = caps;
    return m;
  };
  auto req = [&](const std::string& method, json params) {
    return send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump());
  };
  auto ok = req("tools/call", {{"name", "echo"}, {"arguments", {{"text", "a"}}},
                               {"_meta", meta("2026-07-28", {{"sampling", json::object()}})}});
  EXPECT_EQ(ok["result"]["resultType"], "complete");
  EXPECT_TRUE(seenCaps.contains("sampling"));
  auto wrong = req("tools/list", {{"_meta", meta("2025-11-25", json::object())}});
  EXPECT_EQ(wrong["error"]["code"], kUnsupportedProtocolVersion);
  EXPECT_EQ(wrong["error"]["data"]["supported"], json::array({"2026-07-28"}));
  EXPECT_EQ(req("tools/list", {{"_meta", meta("2026-07-28", nullptr)}})["error"]["code"], kInvalidParams);
  auto list = req("tools/list", {{"_meta", meta("2026-07-28", json::object())}});
  EXPECT_EQ(list["result"]["tools"][0]["annotations"], (json{{"title", "Echo"}, {"readOnlyHint", true}}));
}

// A handler that asks the client within the call (2025-11-25): the request
// goes out on the output, a message that arrives meanwhile waits, and the
// client's answer comes back to the handler. A stateless session gets the
// input request as an incomplete result instead.
TEST(MCPStdioTransport, HandlerAsksTheClientWithinTheCall) {
  Server server{{"movantra", "", "1.0"}};
  json answer;
  server.addTool({.name = "ask",
                  .inputSchema = object({}),
                  .handler = [&](const Call& c, const json&) {
                    if (!c.request) return ToolResult::needInput({{"k", {{"method", "elicitation/create"}}}}, "s");
                    auto r = c.request("elicitation/create", {{"message", "sure?"}});
                    answer = r ? *r : json(r.error().message);
                    return ToolResult::structured({{"ok", true}});
                  }});
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::string script =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ask","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"movantra-1","result":{"action":"accept"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"ask","arguments":{},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"
      "\n";
  ASSERT_EQ(::write(in[1], script.data(), script.size()), ssize_t(script.size()));
  ::close(in[1]);
  auto served = serveStdio(server, Context::Background(), in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_TRUE(served);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  ::close(out[0]);
  std::vector<json> lines;
  for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(json::parse(all.substr(start, nl - start)));
  ASSERT_EQ(lines.size(), 5u) << all;
  EXPECT_EQ(lines[1]["method"], "elicitation/create");
  EXPECT_EQ(lines[1]["id"], "movantra-1");
  EXPECT_EQ(lines[2]["id"], 2);
  EXPECT_EQ(lines[2]["result"]["isError"], false);
  EXPECT_EQ(lines[3]["id"], 3) << "the ping that came during the call is answered after it";
  EXPECT_EQ(answer, json({{"action", "accept"}}));
  EXPECT_EQ(lines[4]["result"]["resultType"], "input_required");
  EXPECT_EQ(lines[4]["result"]["requestState"], "s");
}

}  // namespace
}  // namespace movantra::mcp
