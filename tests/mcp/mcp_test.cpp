/*
 * Exercises a JSON-RPC tool server at three depths: the schema check and argument reader on bare
 * JSON values, the server with one message in and at most one reply out, and the stdio transport
 * over real pipes. The server tests share a fixture whose echo tool records the client
 * capabilities it was called with. The transport tests run the serving loop on a second thread,
 * exchange one JSON message per line, and end the loop by closing its input.
 */
#include <gtest/gtest.h>

#include "mcp/args.hpp"
#include "mcp/schema.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace movantra::mcp {
namespace {

TEST(MCPSchema, ChecksArguments) {
  json schema = object({
      field("car_id", string()),
      optionalField("limit", integer()),
      optionalField("tags", arrayOf(string())),
      optionalField("lines", nullableArrayOf(number())),
  });
  // The whole number 5.0 passes as an integer although JSON holds it as a float, while 1.5 does
  // not. Messages name the place of the fault, so the 2 in ["x", 2] is reported at tags[1].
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
  // check returns nothing for a value that fits; value_or turns that into the empty string the
  // table uses.
  for (const auto& c : cases) EXPECT_EQ(check(schema, c.value).value_or(""), c.why) << c.value.dump();

  // Length caps count characters; a string that states none gets the short cap.
  json capped = capInputStrings(object({
      field("id", string()),
      optionalField("note", text(4)),
      optionalField("tags", arrayOf(string())),
      optionalField("when", object({optionalField("day", string())})),
  }));
  // The cap reaches array items and nested objects as well as top-level fields, and leaves the 4
  // that note states for itself.
  EXPECT_EQ(capped["properties"]["id"]["maxLength"], kMaxShortString);
  EXPECT_EQ(capped["properties"]["note"]["maxLength"], 4);
  EXPECT_EQ(capped["properties"]["tags"]["items"]["maxLength"], kMaxShortString);
  EXPECT_EQ(capped["properties"]["when"]["properties"]["day"]["maxLength"], kMaxShortString);
  const std::string longest(kMaxShortString, 'a');
  // Both caps are inclusive: 256 characters fit and 257 do not. The note cases use a character of
  // two bytes, so four of them make 8 bytes and still pass a cap of 4, and the fifth breaks it.
  Case lengths[] = {
      {{{"id", longest}}, ""},
      {{{"id", longest + "a"}}, "id: longer than 256 characters"},
      {{{"id", "a"}, {"note", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"}}, ""},
      {{{"id", "a"}, {"note", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"}}, "note: longer than 4 characters"},
      {{{"id", "a"}, {"tags", {"ok", longest + "b"}}}, "tags[1]: longer than 256 characters"},
      {{{"id", "a"}, {"when", {{"day", longest + "c"}}}}, "when.day: longer than 256 characters"},
  };
  for (const auto& c : lengths) EXPECT_EQ(check(capped, c.value).value_or(""), c.why) << c.value.dump().substr(0, 80);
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
                      // The text "fail" selects a tool failure, which travels as a result marked
                      // isError and not as a JSON-RPC error.
                      if (args["text"] == "fail") return ToolResult::error("it failed");
                      return ToolResult::structured({{"text", args["text"]}});
                    }});
  }
  // A message that gets no reply comes back as JSON null. Indexing that null by key gives null
  // again, so a test that expects an error code fails its comparison and does not crash.
  json send(const std::string& line) {
    auto r = server.handle(line);
    return r ? json::parse(*r) : json();
  }
  Server server{{"movantra", "Movantra", "1.0"}};
  json seenCaps;
};

// An integer is a whole number int64_t holds, inside the declared range; a
// reader never converts a value it cannot hold, and a missing value is absent.
TEST(MCPSchema, IntegersAreWholeAndInRangeAndReadSafely) {
  json schema = object({
      optionalField("km", integer(1, 9'999'999)),
      optionalField("year", integer()),
      optionalField("soh", number(0, 100)),
  });
  // The type is checked before the range: 1e30 for km is "want integer" with no bounds named,
  // while 0 is an integer and gets the bounds. Year declares no range, so only int64_t limits it:
  // 2^63 and 9.3e18 are too large, and -2^63 just fits. That value is written as a subtraction
  // because 9223372036854775808 is no valid long long literal.
  struct Case {
    json value;
    std::string why;
  } cases[] = {
      {{{"km", 120000}, {"year", 2026}, {"soh", 87.5}}, ""},
      {{{"km", 9'999'999.0}}, ""},
      {{{"km", 1e30}}, "km: want integer"},
      {{{"km", -1e30}}, "km: want integer"},
      {{{"year", 1e30}}, "year: want integer"},
      {{{"year", 9.3e18}}, "year: want integer"},
      {{{"year", json(uint64_t(1) << 63)}}, "year: want integer"},
      {{{"year", -9223372036854775807LL - 1}}, ""},
      {{{"km", 0}}, "km: want integer from 1 to 9999999"},
      {{{"km", 10'000'000}}, "km: want integer from 1 to 9999999"},
      {{{"soh", 100.5}}, "soh: want number from 0.0 to 100.0"},
      {{{"soh", -1e30}}, "soh: want number from 0.0 to 100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(schema, c.value).value_or(""), c.why) << c.value.dump();

  // No schema check runs on these values first, so each reader has to refuse a wrong type by
  // itself and return nothing.
  json a = {
      {"km", 1e30}, {"neg", -1e30}, {"big", json(uint64_t(1) << 63)}, {"whole", 42.0},  {"half", 2.5}, {"n", 1.25},
      {"s", "x"},   {"f", true},    {"list", {"a", 1, "b"}},          {"null", nullptr}};
  Args in(a);
  EXPECT_EQ(in.integer("km"), std::nullopt);
  EXPECT_EQ(in.integer("neg"), std::nullopt);
  EXPECT_EQ(in.integer("big"), std::nullopt);
  EXPECT_EQ(in.integer("half"), std::nullopt);
  EXPECT_EQ(in.integer("whole"), 42);
  EXPECT_EQ(in.integer("missing"), std::nullopt);
  EXPECT_EQ(in.integer("s"), std::nullopt);
  EXPECT_EQ(in.number("n"), 1.25);
  EXPECT_EQ(in.number("missing"), std::nullopt);
  EXPECT_EQ(in.text("s"), "x");
  EXPECT_EQ(in.text("n"), std::nullopt);
  EXPECT_EQ(in.flag("f"), true);
  EXPECT_EQ(in.flag("null"), std::nullopt);
  // Elements that are not strings are skipped, so ["a", 1, "b"] reads as "a" and "b" and the list
  // is not refused as a whole.
  EXPECT_EQ(in.list("list"), (std::vector<std::string>{"a", "b"}));
  // The limits are not symmetric: 2^63 is one past INT64_MAX, while -2^63 is INT64_MIN itself.
  // INT64_MAX converted to double rounds up to 2^63, so a plain "not greater than" test against it
  // would let the first value in.
  EXPECT_EQ(wholeInt64(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(wholeInt64(-9223372036854775808.0), INT64_MIN);
}

TEST_F(MCPServer, JSONRPCEnvelope) {
  EXPECT_EQ(send("{nope")["error"]["code"], kParseError);
  // An array of requests parses well, so it is refused as an invalid request and not as a parse
  // error.
  EXPECT_EQ(send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])")["error"]["code"], kInvalidRequest);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"nothing"})")["error"]["code"], kMethodNotFound);
  // Without an id the message is a notification, which JSON-RPC leaves unanswered.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").is_null());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":7,"result":{}})").is_null()) << "a client's reply gets none";
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":"x","method":"ping"})")["id"], "x");
  for (const char* bad : {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})"}) {
    auto r = send(bad);
    EXPECT_EQ(r["error"]["code"], kInvalidRequest) << bad;
    // An id that is null or fractional cannot be echoed, so the refusal carries null.
    EXPECT_EQ(r["id"], nullptr) << bad;
  }
  // A message nested past the bound is refused before it is read; the next is answered.
  std::string deep = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}}";
  // The 100,000 brackets are balanced and the message is otherwise well formed, so the depth alone
  // is the reason for the refusal.
  auto refused = send(deep);
  EXPECT_EQ(refused["error"]["code"], kParseError);
  EXPECT_EQ(refused["error"]["message"], "parse error: nested deeper than 64 levels");
  EXPECT_EQ(send("\xEF\xBB\xBF" + deep)["error"]["code"], kParseError);
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")["id"], 3);
}

TEST_F(MCPServer, LegacyHandshakeNegotiatesTheVersion) {
  // A known revision is agreed as asked. An unknown one, here 2031-01-01, is not an error: the
  // server answers with 2025-11-25 and leaves it to the client to go on.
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
  // These calls carry no _meta, so the server has to take the capabilities from the last handshake
  // that succeeded.
  auto echo = [&](int id, const char* text) {
    return send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                     {"params", {{"name", "echo"}, {"arguments", {{"text", text}}}}}}
                    .dump());
  };
  auto call = echo(2, "hi");
  EXPECT_EQ(call["result"]["structuredContent"]["text"], "hi");
  // The structured result is repeated as serialised JSON in the text content.
  EXPECT_EQ(call["result"]["content"][0]["text"], R"({"text":"hi"})");
  // resultType belongs to the stateless revision; a call under a handshake does not get it.
  EXPECT_FALSE(call["result"].contains("resultType"));
  EXPECT_TRUE(seenCaps.contains("elicitation")) << "the handshake's capabilities reach the handler";
  auto failed = echo(3, "fail");
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "it failed");
  EXPECT_FALSE(failed["result"].contains("structuredContent"));
}

TEST_F(MCPServer, StatelessRequestsCarryVersionAndCapabilities) {
  // Null capabilities leave their key out altogether. That differs from an empty object: the
  // request without the key is refused as invalid params, the one with {} is served.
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
  // 2025-11-25 is fine in a handshake but not in _meta, where 2026-07-28 is the one supported
  // revision.
  auto wrong = req("tools/list", {{"_meta", meta("2025-11-25", json::object())}});
  EXPECT_EQ(wrong["error"]["code"], kUnsupportedProtocolVersion);
  EXPECT_EQ(wrong["error"]["data"]["supported"], json::array({"2026-07-28"}));
  EXPECT_EQ(req("tools/list", {{"_meta", meta("2026-07-28", nullptr)}})["error"]["code"], kInvalidParams);
  auto list = req("tools/list", {{"_meta", meta("2026-07-28", json::object())}});
  // The comparison is exact, so hints the tool did not set must be absent from the listing.
  EXPECT_EQ(list["result"]["tools"][0]["annotations"], (json{{"title", "Echo"}, {"readOnlyHint", true}}));
}

// serveStdio on a thread of its own, spoken to line by line over pipes.
class StdioPeer {
 public:
  explicit StdioPeer(Server& server) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // in_ carries lines to the server and out_ brings them back. The thread closes its write end
    // once serving is over, so next() sees the end of the output at once and does not sit out its
    // timeout.
    thread_ = std::thread([this, &server] {
      served_ = serveStdio(server, ctx_, in_[0], out_[1]);
      ::close(out_[1]);
    });
  }
  // Closing the input comes first, because the serving loop ends on it and the join would
  // otherwise hang. The read ends follow the join, as the thread may use the pipes until then.
  // After finish() the first two steps do nothing.
  ~StdioPeer() {
    closeInput();
    if (thread_.joinable()) thread_.join();
    ::close(in_[0]);
    ::close(out_[0]);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    // A line longer than the pipe's buffer blocks here until the server has read enough of it.
    ASSERT_EQ(::write(in_[1], l.data(), l.size()), ssize_t(l.size()));
  }
  void send(const json& msg) { send(msg.dump()); }
  // The next line of output as JSON; null at its end or after 20 s.
  json next() {
    for (;;) {
      // One read may bring several lines or part of one, so what follows the line break stays in
      // buf_ for the next call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // Parsing without exceptions turns a line that is not JSON into a discarded value, which
        // then fails the test's comparison.
        return json::parse(l, nullptr, false);
      }
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return nullptr;
      char b[4096];
      ssize_t n = ::read(out_[0], b, sizeof b);
      if (n <= 0) return nullptr;
      buf_.append(b, size_t(n));
    }
  }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    // The -1 keeps a second call from closing a descriptor number that may since belong to
    // something else.
    in_[1] = -1;
  }
  // Ends the transport and returns what it returned.
  Result<void> finish() {
    // The output's read end stays open, so replies written while the transport was ending can
    // still be fetched with next().
    closeInput();
    if (thread_.joinable()) thread_.join();
    return served_;
  }

 private:
  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  Context ctx_ = Context::WithCancel();
  // Started in the constructor's body, when the members declared below it exist; the thread writes
  // served_, which is read only after the join.
  std::thread thread_;
  Result<void> served_ = ok();
  std::string buf_;
};

json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// A handler that asks the client within the call (2025-11-25): the request
// goes out on the output, the ping and the read that come meanwhile are
// answered while the call waits, and the client's answer comes back to the
// handler. A stateless session gets the input request as an incomplete
// result instead.
TEST(MCPStdioTransport, HandlerAsksTheClientWithinTheCall) {
  Server server{{"movantra", "", "1.0"}};
  json answer;
  server.addTool({.name = "ask",
                  .inputSchema = object({}),
                  .handler = [&](const Call& c, const json&) {
                    // c.request is empty in a stateless call, so the handler has to return its
                    // question as a result, with the state "s" for the client to send back.
                    if (!c.request) return ToolResult::needInput({{"k", {{"method", "elicitation/create"}}}}, "s");
                    auto r = c.request("elicitation/create", {{"message", "sure?"}});
                    // A failed request leaves its error text in answer, so the comparison at the
                    // end shows the reason.
                    answer = r ? *r : json(r.error().message);
                    return ToolResult::structured({{"ok", true}});
                  }});
  server.addTool({.name = "read", .inputSchema = object({}), .handler = [](const Call&, const json&) {
                    return ToolResult::structured({{"read", true}});
                  }});
  StdioPeer peer(server);
  peer.send(request(1, "initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}));
  EXPECT_EQ(peer.next()["id"], 1);
  peer.send(request(2, "tools/call", {{"name", "ask"}, {"arguments", json::object()}}));
  json ask = peer.next();
  EXPECT_EQ(ask["method"], "elicitation/create");
  // The server numbers its own requests with string ids, which cannot clash with the integer ids
  // this client uses.
  EXPECT_EQ(ask["id"], "movantra-1");
  peer.send(request(3, "ping"));
  EXPECT_EQ(peer.next()["id"], 3) << "the ping is answered while the call waits";
  peer.send(request(4, "tools/call", {{"name", "read"}, {"arguments", json::object()}}));
  EXPECT_EQ(peer.next()["result"]["structuredContent"]["read"], true) << "so is another call";
  // Matched to the waiting handler by its id. It gets no reply of its own, so the next line is the
  // result of call 2.
  peer.send(json{{"jsonrpc", "2.0"}, {"id", "movantra-1"}, {"result", {{"action", "accept"}}}});
  json call = peer.next();
  EXPECT_EQ(call["id"], 2);
  EXPECT_EQ(call["result"]["isError"], false);
  // The handler gets the bare result without its envelope. Reading answer here is in order because
  // the handler stored it before the reply to call 2 was written.
  EXPECT_EQ(answer, json({{"action", "accept"}}));
  // The _meta alone makes this call stateless, although the same connection began with a
  // handshake.
  peer.send(request(5, "tools/call",
                    {{"name", "ask"},
                     {"arguments", json::object()},
                     {"_meta",
                      {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                       {"io.modelcontextprotocol/clientCapabilities", json::object()}}}}));
  json stateless = peer.next();
  EXPECT_EQ(stateless["result"]["resultType"], "input_required");
  EXPECT_EQ(stateless["result"]["requestState"], "s");
  EXPECT_TRUE(peer.finish());
}

// A call the client cancels while it waits for the client's answer: the
// handler's request fails at once, the call gets no reply, and the answer
// that comes later goes nowhere. A call still waiting when the input ends
// fails as well, and the transport ends.
TEST(MCPStdioTransport, CancelledCallsAndTheEndOfTheInput) {
  Server server{{"movantra", "", "1.0"}};
  std::mutex mu;
  std::vector<std::string> outcomes;
  server.addTool({.name = "ask", .inputSchema = object({}), .handler = [&](const Call& c, const json&) {
                    auto r = c.request("elicitation/create", {{"message", "sure?"}});
                    std::lock_guard lock(mu);
                    // Cancellation is looked at before the error text, so call 2 records
                    // "cancelled" and call 4, which nobody cancelled, records the transport's
                    // message.
                    outcomes.push_back(r ? "answered" : c.ctx.cancelled() ? "cancelled" : r.error().message);
                    return ToolResult::structured({{"ok", true}});
                  }});
  // Declared after the server and the outcomes, so its destructor joins the serving thread while
  // both still exist.
  StdioPeer peer(server);
  peer.send(request(1, "initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}));
  peer.next();
  peer.send(request(2, "tools/call", {{"name", "ask"}, {"arguments", json::object()}}));
  EXPECT_EQ(peer.next()["id"], "movantra-1");
  // requestId names the client's own call, 2, and not the server's question movantra-1.
  peer.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}});
  peer.send(json{{"jsonrpc", "2.0"}, {"id", "movantra-1"}, {"result", {{"action", "accept"}}}});
  // The ping makes silence testable: without it next() would have to wait out its 20 seconds.
  peer.send(request(3, "ping"));
  EXPECT_EQ(peer.next()["id"], 3) << "no reply for the cancelled call comes first";
  peer.send(request(4, "tools/call", {{"name", "ask"}, {"arguments", json::object()}}));
  EXPECT_EQ(peer.next()["id"], "movantra-2");
  // Call 4 is still waiting here. The end of the input fails its question, the handler returns all
  // the same, and its reply is in the pipe before the output closes.
  EXPECT_TRUE(peer.finish());
  json last = peer.next();
  EXPECT_EQ(last["id"], 4) << "the call that waited when the input ended is answered";
  EXPECT_TRUE(peer.next().is_null()) << "and nothing else";
  // The two calls' threads record in either order.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"cancelled", "the client went away before answering elicitation/create"}));
}

// A line over the cap is dropped up to its line break and answered with an
// invalid request of id null; the lines after it are read as before.
TEST(MCPStdioTransport, OversizedLinesAreDroppedAndTheReadingGoesOn) {
  Server server{{"movantra", "", "1.0"}};
  StdioPeer peer(server);
  // The JSON around the padding in the first case is 60 bytes long, 57 before it and 3 after,
  // hence the cap minus 60. The line break that send adds does not count towards the cap. The last
  // case is a well-formed request with id 2, yet its answer has id null, since the dropped line is
  // not read for an id.
  struct Case {
    const char* name;
    std::string line;
    bool refused;
  } cases[] = {
      {"exactly the cap", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                              std::string(kMaxStdioLine - 60, 'x') + "\"}}",
       false},
      {"one byte over", std::string(kMaxStdioLine + 1, 'x'), true},
      {"five megabytes of a request", R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")" +
                                          std::string(5 << 20, 'y') + "\"}}",
       true},
  };
  // Pings start at 11, so their replies cannot be taken for those to ids 1 and 2 in the table.
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      // Guards the 60 above: if the request's text changes, the padding has to change with it.
      EXPECT_EQ(c.line.size(), kMaxStdioLine);
    }
    // The writes of a long line and the reads of its answer overlap.
    std::thread writer([&] { peer.send(c.line); });
    json first = peer.next();
    // The join comes before the next send, so two lines are never written to the pipe at the same
    // time.
    writer.join();
    if (c.refused) {
      EXPECT_EQ(first["id"], nullptr);
      EXPECT_EQ(first["error"]["code"], kInvalidRequest);
    } else {
      EXPECT_EQ(first["id"], 1);
      EXPECT_TRUE(first.contains("result"));
    }
    peer.send(request(++id, "ping"));
    EXPECT_EQ(peer.next()["id"], id) << "the next request is answered";
  }
  EXPECT_TRUE(peer.finish());
}

}  // namespace
}  // namespace movantra::mcp
