// The program on loopback with a tgdata.db beside its database: the
// "/public" routes answer JSON with their caching headers, unknown paths
// the plain 404, and the read limiter counts per address unless the
// configured first-party key comes along.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra {
namespace {

using movantra::testing::Child;
using movantra::testing::fetch;
using namespace std::chrono_literals;

// Starts the program as a child process and checks its HTTP answers from outside. Each test writes
// its vehicle file, starts a child of its own with PORT 0, waits for the line "server listening"
// and takes the port from the logged address, since no request can be sent before that is known.
// The limiter counts across a whole test, so the number of requests sent is part of what the first
// and the last test check. Each test ends with SIGTERM, which must bring exit status 0 within 20
// seconds.
TEST(PublicAPIProcess, LookUpsFrameAndLimits) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1AB234", .make = "VW", .model = "POLO"});
  tg.write();
  Child server({movantra::testing::programPath()},
               {{"PORT", "0"},
                {"DB_PATH", tg.dir() + "/movantra.db"},
                {"OPEN_BROWSER", "false"},
                {"MOVANTRA_AWAIT_PID", ""},
                {"MOVANTRA_PUBLIC_API_KEY", "site-key-123"},
                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  // A failed wait ends the test here with both output streams in the message. Without the wait,
  // the output read next might not yet hold the address.
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));
  // The read limiter counts in windows of a wall-clock minute and estimates
  // over the window before: the 241 requests below are refused only when
  // they all fall into one window, so they start early in one.
  auto intoMinute = [] {
    auto now = std::chrono::system_clock::now();
    // Time since the epoch less the same time cut to whole minutes: at 12:00:47.5 this gives 47.5
    // s, and the result stays below 60 s.
    return now - std::chrono::floor<std::chrono::minutes>(now);
  };
  // Past second 40 the test waits for the next minute. At 47.5 s it sleeps 60 - 47.5 + 0.1 = 12.6
  // s and wakes a tenth of a second into the new window. Should the minute turn between the two
  // calls, the second one gives almost 0 and the sleep of about 60 s still ends at the start of a
  // window.
  if (intoMinute() > 40s) std::this_thread::sleep_for(60s - intoMinute() + 100ms);

  // Asked in lower case; the answer below carries the code in its stored upper-case form.
  auto found = fetch(port, "GET", "/public/tg/1ab234");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(found.headers.get("Cache-Control"), "public, max-age=3600");
  EXPECT_EQ(found.headers.get("Access-Control-Allow-Origin"), "*");
  auto j = nlohmann::json::parse(found.body);
  EXPECT_EQ(j["vehicle"]["tg_code"], "1AB234");
  EXPECT_EQ(j["pdf"]["available"], false);
  EXPECT_EQ(j["provenance"]["source"], "fixture");

  // A code that is not in the file is still an answer of the route: JSON with "found" false and
  // the same caching header as a hit, unlike the plain text for an unknown path further down.
  auto missing = fetch(port, "GET", "/public/tg/9zz999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing.body)["found"], false);
  EXPECT_EQ(missing.headers.get("Cache-Control"), "public, max-age=3600");

  // HEAD must give the status and content type of the JSON answer but no body.
  auto head = fetch(port, "HEAD", "/public/catalog");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(head.body, "");

  auto nowhere = fetch(port, "GET", "/public/nowhere");
  EXPECT_EQ(nowhere.status, 404);
  // rfind with position 0 can match only at the start, so this is a prefix test and a charset
  // after "text/plain" is accepted.
  EXPECT_EQ(nowhere.headers.get("Content-Type").rfind("text/plain", 0), 0u) << nowhere.headers.get("Content-Type");
  EXPECT_EQ(nowhere.body, "404 page not found\n");

  // Four requests so far from 127.0.0.1; the 241st in the window is refused.
  for (int i = 4; i < 240; ++i) ASSERT_EQ(fetch(port, "GET", "/public/eu").status, 200) << i;
  // The loop sent i = 4 to 239, which is 236 requests; with the four before it that makes 240, all
  // let through. A request added above this point has to be counted in the start value of the
  // loop, or the refusal comes too early.
  auto shed = fetch(port, "GET", "/public/eu");
  EXPECT_EQ(shed.status, 429);
  EXPECT_EQ(shed.headers.get("Retry-After"), "60");
  EXPECT_EQ(shed.headers.get("Access-Control-Allow-Origin"), "") << "refused before the cross-origin header";
  // A key that differs in its last character counts as no key, so the address stays refused.
  EXPECT_EQ(fetch(port, "GET", "/public/eu", {{"X-Movantra-First-Party", "site-key-124"}}).status, 429);
  // The configured key gets through although the address is still over its limit in the same
  // window, and the answer names the higher limit of 3000.
  auto lifted = fetch(port, "GET", "/public/eu", {{"X-Movantra-First-Party", "site-key-123"}});
  EXPECT_EQ(lifted.status, 200);
  EXPECT_EQ(lifted.headers.get("X-RateLimit-Limit"), "3000");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0);
}

// The routes of the tax engine, the estimate and the rankings answer from
// the program, and the tax board is built on its start-up task.
TEST(PublicAPIProcess, TaxEstimateAndRankingRoutes) {
  tgdata::testing::TGFile tg;
  // Two cars, so that the tax board has an order to show. The second one states engine size,
  // power, CO2 and weight itself instead of leaving them to the fixture's defaults.
  tg.add({.code = "1AB234", .make = "VW", .model = "GOLF"}).add({.code = "2FI001", .make = "FIAT", .model = "PANDA",
                                                               .ccm = 998, .kw = 51, .co2 = 110, .gross = 1400});
  tg.write();
  Child server({movantra::testing::programPath()},
               {{"PORT", "0"},
                {"DB_PATH", tg.dir() + "/movantra.db"},
                {"OPEN_BROWSER", "false"},
                {"MOVANTRA_AWAIT_PID", ""},
                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));
  // The board has its own log line, separate from "server listening". Asking for
  // "/public/top?by=tax" before that line appears could find the board not yet built.
  EXPECT_TRUE(server.waitForOutput("tax board ready", 30s)) << server.out();

  // The canton is given in lower case and comes back as "ZH".
  auto tax = fetch(port, "GET", "/public/cantontax?tg=1AB234&canton=zh");
  ASSERT_EQ(tax.status, 200) << tax.body;
  EXPECT_EQ(tax.headers.get("Access-Control-Allow-Origin"), "*");
  auto t = nlohmann::json::parse(tax.body);
  EXPECT_EQ(t["found"], true);
  EXPECT_EQ(t["tax"]["canton"], "ZH");
  EXPECT_EQ(nlohmann::json::parse(fetch(port, "GET", "/public/cantons").body)["cantons"].size(), 26u);

  auto board = nlohmann::json::parse(fetch(port, "GET", "/public/top?by=tax").body);
  // Both cars must be on the board. The check is an ASSERT because the next line reads the first
  // entry, which has to exist.
  ASSERT_EQ(board["count"], 2) << board.dump();
  EXPECT_EQ(board["entries"][0]["model"], "PANDA");

  auto est = fetch(port, "GET", "/public/estimate?tg=1AB234&neupreis=40000&from=2020&canton=ZH");
  ASSERT_EQ(est.status, 200) << est.body;
  EXPECT_EQ(nlohmann::json::parse(est.body)["cost_curve"]["tax_included"], true);
  // Only the vehicle file was written for this child, so the two rankings that need other data
  // files answer with a message naming what is absent.
  EXPECT_EQ(nlohmann::json::parse(fetch(port, "GET", "/public/survivors").body)["message"], "no_census");
  EXPECT_EQ(nlohmann::json::parse(fetch(port, "GET", "/public/realworld").body)["message"], "no_dataset");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0);
}

// The label routes in the program: the class, the card image with its own
// caching header, and the drift table.
TEST(PublicAPIProcess, EnergyLabelRoutes) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1AB234", .make = "VW", .model = "GOLF"});
  tg.write();
  // The font configuration behind the card faces keeps process-long
  // allocations of the library's own; the program's other leaks still count.
  std::ofstream(tg.dir() + "/lsan.supp") << "leak:libfontconfig\n";
  // LSAN_OPTIONS hands the suppression file to the leak checker of a child built with one. The
  // checker reports at exit and turns the exit status non-zero, so it is the last line of this
  // test that notices a leak; the error output is printed there for that reason.
  Child server({movantra::testing::programPath()},
               {{"PORT", "0"},
                {"DB_PATH", tg.dir() + "/movantra.db"},
                {"OPEN_BROWSER", "false"},
                {"MOVANTRA_AWAIT_PID", ""},
                {"LSAN_OPTIONS", "suppressions=" + tg.dir() + "/lsan.supp"},
                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));

  auto label = fetch(port, "GET", "/public/energylabel?tg=1ab234");
  ASSERT_EQ(label.status, 200) << label.body;
  EXPECT_EQ(nlohmann::json::parse(label.body)["energy"]["class_current"], "C");

  auto card = fetch(port, "GET", "/public/energylabel/card.png?tg=1AB234&now=heute");
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(card.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(card.headers.get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(card.headers.get("Access-Control-Allow-Origin"), "*");
  // The two numbers read below end at byte 23, so a shorter body must stop the test before they
  // are indexed.
  ASSERT_GT(card.body.size(), 24u);
  // A PNG file starts with one non-ASCII byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(card.body.substr(1, 3), "PNG");
  // Reads four bytes with the highest first, as PNG stores its numbers. The bytes 00 00 04 B0 give
  // 4 * 256 + 176 = 1200. The cast to uint8_t comes before the widening because a plain char may
  // be signed: B0 would then be negative and fill the upper bits with ones.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(card.body[at])) << 24 | uint32_t(uint8_t(card.body[at + 1])) << 16 |
           uint32_t(uint8_t(card.body[at + 2])) << 8 | uint32_t(uint8_t(card.body[at + 3]));
  };
  // The signature takes 8 bytes, and the length and type of the first chunk 4 each, so the width
  // stands at byte 16 and the height at byte 20.
  EXPECT_EQ(be32(16), 1200u);
  EXPECT_EQ(be32(20), 630u);
  // The image route answers an unknown code in plain text, not in the JSON form of the look-up
  // routes.
  auto none = fetch(port, "GET", "/public/energylabel/card.png?tg=9ZZ999");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "unknown type approval\n");

  // Two consumption values in the list, so two rows in the table.
  auto drift = fetch(port, "GET", "/public/energylabel/drift?cons=6,7");
  ASSERT_EQ(drift.status, 200) << drift.body;
  EXPECT_EQ(nlohmann::json::parse(drift.body)["rows"].size(), 2u);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0) << server.err();
}

// "/mcp" of the program on loopback: a scripted client of the handshake-free
// revision and of the older one, the HTTP answers of the transport, and the
// limiter in front of it.
TEST(PublicAPIProcess, PublicMCPOverHTTP) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1AA101", .make = "VW", .model = "GOLF"});
  tg.write();
  Child server({movantra::testing::programPath()},
               {{"PORT", "0"},
                {"DB_PATH", tg.dir() + "/movantra.db"},
                {"OPEN_BROWSER", "false"},
                {"MOVANTRA_AWAIT_PID", ""},
                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}});
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.out() << server.err();
  auto out = server.out();
  auto at = out.find("addr=127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::stoi(out.substr(at + 15));
  // Counts the requests sent to "/mcp" so that the loop near the end can fill the limiter to
  // exactly 60. Refused requests count too. post() adds to it by itself; a direct fetch or a raw
  // connection has to add one by hand.
  int sent = 0;
  const std::vector<std::pair<std::string, std::string>> jsonHeaders{
      {"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  // Works on a copy of the common headers, so the extra ones of one call do not reach the next.
  auto post = [&](const nlohmann::json& msg, std::vector<std::pair<std::string, std::string>> more = {}) {
    ++sent;
    auto headers = jsonHeaders;
    headers.insert(headers.end(), more.begin(), more.end());
    return fetch(port, "POST", "/mcp", headers, msg.dump());
  };
  // In the handshake-free revision the version and the client's capabilities travel in the "_meta"
  // of each request, so the first message below can be "tools/list" with no initialize before it.
  nlohmann::json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                         {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};

  auto list = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", {{"_meta", meta}}}});
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.headers.get("Content-Type"), "application/json");
  // No session is opened: a client has nothing to carry from one request to the next.
  EXPECT_EQ(list.headers.get("Mcp-Session-Id"), "");
  auto tools = nlohmann::json::parse(list.body)["result"];
  EXPECT_EQ(tools["resultType"], "complete");
  ASSERT_EQ(tools["tools"].size(), 8u);
  for (const auto& t : tools["tools"]) EXPECT_EQ(t["annotations"]["readOnlyHint"], true) << t["name"];

  // The code has blanks around it and is in lower case, and the tool still finds 1AA101. The extra
  // header is one the client picked itself; sending it must not disturb the call.
  auto call = post({{"jsonrpc", "2.0"},
                    {"id", 2},
                    {"method", "tools/call"},
                    {"params", {{"name", "tg_lookup"}, {"arguments", {{"code", " 1aa101 "}}}, {"_meta", meta}}}},
                   {{"Movantra-Mcp-Caller", "chosen-by-the-client"}});
  ASSERT_EQ(call.status, 200) << call.body;
  auto result = nlohmann::json::parse(call.body)["result"];
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"]["vehicle"]["tg_code"], "1AA101");
  EXPECT_EQ(result["structuredContent"]["source"]["explore_url"], "https://movantra.ch/de/typenschein/?ref=mcp&tg=1AA101");

  // The older revision: initialize, the notification, a call.
  auto init = post({{"jsonrpc", "2.0"},
                    {"id", 3},
                    {"method", "initialize"},
                    {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", nlohmann::json::object()},
                                {"clientInfo", {{"name", "scripted"}, {"version", "1"}}}}}});
  ASSERT_EQ(init.status, 200) << init.body;
  EXPECT_EQ(nlohmann::json::parse(init.body)["result"]["serverInfo"]["name"], "movantra-public");
  // A notification has no "id", so there is nothing to answer: status 202 with an empty body.
  auto note = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");

  ++sent;
  // This endpoint takes messages by POST; GET for an event stream and DELETE for ending a session
  // are refused by method.
  EXPECT_EQ(fetch(port, "GET", "/mcp", {{"Accept", "text/event-stream"}}).status, 405);
  ++sent;
  EXPECT_EQ(fetch(port, "DELETE", "/mcp").status, 405);
  // A request naming a foreign web origin is refused with 403, while the ping after it names the
  // program's own address and port as origin and passes.
  auto foreign = post({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/list"}},
                      {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(post({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}},
                 {{"Origin", "http://127.0.0.1:" + std::to_string(port)}})
                .status,
            200);

  // A body over 256 KiB is refused unread: the 413 comes while the client has
  // sent only the head of its 10 MB.
  {
    ++sent;
    movantra::testing::Conn c(port);
    auto t0 = std::chrono::steady_clock::now();
    // The head announces 10485760 bytes (10 * 1024 * 1024) but little more than 64 KiB follow. A
    // server that waited for the whole body would not answer, so getting a reply at all shows that
    // the announced length decided it.
    ASSERT_TRUE(c.sendRaw("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 10485760\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\","
                          "\"params\":{\"name\":\"tg_lookup\",\"arguments\":{\"code\":\"" +
                          std::string(64 * 1024, 'A')));
    auto big = c.read();
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(big.status, 413) << big.body;
    // -32600 is the JSON-RPC code for an invalid request; the unreadable body further down gets
    // -32700, the code for a parse error.
    EXPECT_EQ(nlohmann::json::parse(big.body, nullptr, false)["error"]["code"], -32600) << big.body;
    // The time is printed for information and not checked.
    std::printf("413 for a 10 MB body after %.1f ms\n", ms);
  }
  auto unreadable = fetch(port, "POST", "/mcp", jsonHeaders, "{nope");
  ++sent;
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(nlohmann::json::parse(unreadable.body, nullptr, false)["error"]["code"], -32700);
  ++sent;
  // The message is well formed, so the 404 is due to the path alone.
  EXPECT_EQ(fetch(port, "POST", "/mcp/extra", jsonHeaders, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);

  // 60 requests a minute from one address; the 61st is refused in front.
  while (sent < 60) ASSERT_EQ(post({{"jsonrpc", "2.0"}, {"id", 6}, {"method", "ping"}}).status, 200) << sent;
  // Eleven requests came before the loop, which therefore sent 49 pings. The last of them was let
  // through as number 60.
  auto shed = post({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}});
  EXPECT_EQ(shed.status, 429);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20s), 0) << server.err();
}

}  // namespace
}  // namespace movantra
