// The public MCP server in memory: the HTTP side (POST, 202, 405, a foreign
// Origin, the caller key), the eight tools over their routes with their
// links and costs, the call budget on a clock of the test's own, the client
// labels and the request counters.
#include "features/publicapi/publicmcp.hpp"

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "features/publicapi/frame.hpp"
#include "features/publicapi/mcpbudget.hpp"
#include "fixture.hpp"
#include "metrics/metrics.hpp"

namespace movantra::features::publicapi {
namespace {

using Mj = mcp::json;
using movantra::testing::Recorder;
using tgdata::testing::TGFile;
using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

// A clock the test moves by hand.
struct ManualClock {
  SysTime now = SysTime(std::chrono::sys_days(std::chrono::year(2031) / 3 / 1));
  // The function returned holds a pointer to this object, so the clock must outlive the budget
  // that calls it and must not be moved or copied away. Moving now takes effect at the next
  // reading.
  BudgetClock fn() {
    return [this] { return now; };
  }
};

// Drives the MCP server without a network. tool wraps its arguments in a tools/call for rpc, rpc
// adds the JSON-RPC envelope and expects a 200 with JSON, and post sends the message through the
// shared handler. A test that expects another status has to use post or the handler directly.
class PublicMCP : public testing::PublicAPI {
 protected:
  void TearDown() override { testing::PublicAPI::SetUp(); }
  void SetUp() override {
    testing::PublicAPI::SetUp();
    // These two entries are the whole catalogue the tests count on: catalog_search without filters
    // expects a count of 2, and 1AA101 is the code the other tools look up.
    tg_.add({.code = "1AA101", .make = "VW", .model = "GOLF"}).add({.code = "1AB234", .make = "VW", .model = "POLO"});
    tgdata::Publish(tg_.open());
  }
  // A server on the test's budget and routes (the real ones unless set).
  http::Handler handler() {
    // The server is built at the first call and then kept, so the requests of one test meet the
    // same server. The lambda looks at routes_ on each request, so a test may replace the routes
    // even after the handler exists.
    if (!handler_)
      handler_ = withMCPCaller(mcpHTTPHandler(
          newPublicMCPServer(
              {.version = "test",
               .exploreBase = "https://site.example",
               .routes = [this](http::Request& req,
                                http::ResponseWriter& w) { (routes_ ? routes_ : publicToolRouter())(req, w); },
               .budget = &budget_}),
          counters_.requests));
    return handler_;
  }
  Recorder post(const Mj& msg, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string remote = "203.0.113.5:4711") {
    auto req = movantra::testing::makeRequest("POST", "/mcp", std::move(headers));
    req.remoteAddr = std::move(remote);
    req.body = msg.dump();
    Recorder w;
    handler()(req, w);
    return w;
  }
  Mj rpc(const std::string& method, Mj params, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The id is counted up first, so the requests of one test carry 1, 2, 3 and so on. A call
    // without an id would be a notification and get a 202, which the check below does not accept.
    auto w = post({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}},
                  std::move(headers));
    EXPECT_EQ(w.code, 200) << w.body;
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, after the checks above have reported what they saw.
    return Mj::parse(w.body, nullptr, false);
  }
  Mj tool(const std::string& name, Mj args = Mj::object()) {
    return rpc("tools/call", {{"name", name}, {"arguments", std::move(args)}})["result"];
  }

  // The order of these members matters. budget_ is initialised from clock_ and counters_, so both
  // must be declared before it, and handler_, which keeps a pointer to budget_, comes last and is
  // destroyed first.
  ManualClock clock_;
  // The counters live in the registry of the process and keep their values from one test to the
  // next, so tests compare a value with the one read before.
  MCPCounters counters_ = mcpCounters(metrics::Registry::process());
  McpBudget budget_{kMCPCallerPerMin, kMCPGlobalPerMin, clock_.fn(), counters_.shed};
  http::Handler routes_;
  TGFile tg_;
  int id_ = 0;

 private:
  http::Handler handler_;
};

TEST_F(PublicMCP, HTTPSide) {
  auto init = post({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", "2025-11-25"},
                      {"capabilities", Mj::object()},
                      {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}});
  ASSERT_EQ(init.code, 200);
  EXPECT_EQ(Mj::parse(init.body)["result"]["serverInfo"]["name"], "movantra-public");
  EXPECT_EQ(Mj::parse(init.body)["result"]["serverInfo"]["title"],
            "Movantra \xe2\x80\x94 Swiss vehicle reference data");
  EXPECT_FALSE(init.headers.has("Mcp-Session-Id")) << "stateless";

  // A message without an id is a notification: it is accepted with 202 and gets no JSON-RPC
  // answer, hence the empty body.
  auto note = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(note.code, 202);
  EXPECT_EQ(note.body, "");

  for (std::string method : {"GET", "DELETE"}) {
    auto req = movantra::testing::makeRequest(method, "/mcp");
    Recorder w;
    handler()(req, w);
    EXPECT_EQ(w.code, 405) << method;
    EXPECT_EQ(w.headers.get("Allow"), "POST");
  }

  Mj list = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}};
  EXPECT_EQ(post(list, {{"Origin", "https://evil.example"}, {"Host", "127.0.0.1:8080"}}).code, 403);
  EXPECT_EQ(post(list, {{"Origin", "null"}, {"Host", "127.0.0.1:8080"}}).code, 403);
  EXPECT_EQ(post(list, {{"Origin", "http://127.0.0.1:8080"}, {"Host", "127.0.0.1:8080"}}).code, 200);
  EXPECT_EQ(post(list).code, 200) << "no Origin: not a browser";

  // The budget key is the remote address, whatever the client sends.
  tool("tg_lookup", {{"code", "1AA101"}});
  auto own = post({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                   {"params", {{"name", "tg_lookup"}, {"arguments", {{"code", "1AA101"}}}}}},
                  {{"Movantra-Mcp-Caller", "someone-else"}});
  EXPECT_EQ(own.code, 200);
  // Two look-ups at 1 unit each leave 598 of 600. The initialize and tools/list calls before them
  // cost nothing, and the clock stands still, so no refill blurs the number.
  EXPECT_EQ(budget_.callerTokens("203.0.113.5"), 598.0);
  // No bucket exists under the name the client sent, which shows that the header was not taken as
  // a second key either.
  EXPECT_FALSE(budget_.callerTokens("someone-else"));
}

// What the endpoint refuses before any tool runs, and with which status: a
// body over 256 KiB, a message it cannot read or that is no request, a
// revision it does not speak, a path below "/mcp".
TEST_F(PublicMCP, RefusedRequests) {
  // The id is passed as JSON so that a case can send an explicit null. That is different from
  // leaving the id out, which would make the message a notification.
  auto ping = [](Mj id) { return Mj{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", "ping"}}.dump(); };
  // A ping padded with blanks to exactly n bytes.
  auto padded = [&](size_t n) {
    std::string body = ping(1);
    // The blanks go in before the closing brace, where JSON allows them, so the message stays
    // valid and its size alone decides. The plain ping is 40 bytes long, so n - 40 blanks are
    // added; n must not be smaller than the ping, or the unsigned subtraction wraps.
    body.insert(body.size() - 1, std::string(n - body.size(), ' '));
    return body;
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string routePath;
    int status;
    int code;  // the JSON-RPC error code; 0 for a result
  } cases[] = {
      {"256 KiB", padded(kMaxMCPBody), {}, "", 200, 0},
      {"one byte more", padded(kMaxMCPBody + 1), {}, "", 413, mcp::kInvalidRequest},
      {"not JSON", "{nope", {}, "", 400, mcp::kParseError},
      {"a batch", "[" + ping(1) + "]", {}, "", 400, mcp::kInvalidRequest},
      {"id null", ping(nullptr), {}, "", 400, mcp::kInvalidRequest},
      {"no method", R"({"jsonrpc":"2.0","id":1})", {}, "", 400, mcp::kInvalidRequest},
      {"an unknown method is no malformed request", R"({"jsonrpc":"2.0","id":1,"method":"nothing"})", {}, "", 200,
       mcp::kMethodNotFound},
      {"revision spoken", ping(1), {{"MCP-Protocol-Version", "2025-11-25"}}, "", 200, 0},
      {"revision spoken", ping(1), {{"MCP-Protocol-Version", "2026-07-28"}}, "", 200, 0},
      {"revision not spoken", ping(1), {{"MCP-Protocol-Version", "1999-01-01"}}, "", 400, mcp::kInvalidRequest},
      {"the endpoint itself, mounted", ping(1), {}, "/", 200, 0},
      {"below the endpoint", ping(1), {}, "/extra", 404, 0},
  };
  for (const auto& c : cases) {
    auto req = movantra::testing::makeRequest("POST", "/mcp", c.headers);
    req.remoteAddr = "203.0.113.5:4711";
    req.body = c.body;
    // An empty routePath in a case means that the request keeps what makeRequest gave it.
    if (!c.routePath.empty()) req.routePath = c.routePath;
    Recorder w;
    handler()(req, w);
    EXPECT_EQ(w.code, c.status) << c.name;
    // The 404 concerns the path and not the message, so its body is not held to the JSON-RPC form.
    if (c.status == 404) continue;
    auto answer = Mj::parse(w.body, nullptr, false);
    // This has to stop the test, because the lookups below need an object and would throw on a
    // discarded or other value.
    ASSERT_TRUE(answer.is_object()) << c.name << ": " << w.body;
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json") << c.name;
    if (c.code == 0) {
      EXPECT_TRUE(answer.contains("result")) << c.name << ": " << w.body;
    } else {
      EXPECT_EQ(answer["error"]["code"], c.code) << c.name << ": " << w.body;
    }
  }
}

// A code with a "/" or dots is a code that is not found, not another route.
TEST_F(PublicMCP, CodesAreLookedUpAsCodes) {
  std::vector<std::string> asked;
  auto real = publicToolRouter();
  // Notes the target as the tool built it, still encoded, and then hands the request to the real
  // routes. asked is held by reference and the router by copy, so no tool may be called through
  // this once the test body has ended.
  routes_ = [&asked, real](http::Request& req, http::ResponseWriter& w) {
    asked.push_back(req.target);
    real(req, w);
  };
  // Put into the path unencoded, "1AB234/pdf" would ask for something below an existing code, the
  // dots could climb to /catalog, and "1AA101?x=1" would find 1AA101 with a stray query. Encoded,
  // they are plain codes nobody has.
  for (const char* code : {"1AB234/pdf", "../catalog", "..", "1AA101?x=1"}) {
    auto r = tool("tg_lookup", {{"code", code}});
    EXPECT_EQ(r["isError"], false) << code << ": " << r.dump();
    EXPECT_EQ(r["structuredContent"]["found"], false) << code;
    EXPECT_EQ(r["structuredContent"]["query"]["value"], code) << "the code as sent";
  }
  auto vin = tool("vin_decode", {{"vin", "WVW/../1"}});
  EXPECT_EQ(vin["isError"], false) << vin.dump();
  // The slash arrives as %2F, so the whole code stays one path segment.
  EXPECT_EQ(asked[0], "/tg/1AB234%2Fpdf");
}

// The two descriptions name what the routes read: each label fuel the
// energy_label description lists is one the route classifies, and the
// valuation is a CHF amount the estimate takes.
TEST_F(PublicMCP, FieldDescriptionsNameWhatTheRoutesRead) {
  auto tools = rpc("tools/list", Mj::object())["result"]["tools"];
  // Gives an empty string when the tool or the description is missing, so that the checks below
  // fail with a message instead of stopping the run.
  auto field = [&](const char* tool, const char* key) {
    for (const auto& t : tools)
      if (t["name"] == tool) return t["inputSchema"]["properties"][key].value("description", std::string());
    return std::string();
  };
  std::string fuel = field("energy_label", "fuel");
  for (const char* f : {"petrol", "diesel", "electric", "hydrogen", "cng", "lpg", "e85"}) {
    EXPECT_NE(fuel.find(f), std::string::npos) << f;
    auto r = tool("energy_label", {{"fuel", f}, {"cons", 5.5}, {"year", 2024}});
    // Rules out this one message and nothing more: a fuel may still get another answer for these
    // values, as long as the route knows its name.
    EXPECT_NE(r["structuredContent"].value("message", ""), "fuel_unknown") << f;
  }
  EXPECT_EQ(fuel.find("benzin"), std::string::npos);
  EXPECT_EQ(field("cost_estimate", "valuation"), "Your own valuation of the car today, in CHF.");
  // The valuation is sent as a string and comes back as the number 15000, so the text reached the
  // estimate and was read as an amount.
  auto est = tool("cost_estimate", {{"tg", "1AA101"}, {"valuation", "15000"}});
  EXPECT_EQ(est["structuredContent"]["inputs"]["user_valuation"], 15000) << est.dump();
}

// The handler mounted at "/mcp" charges the budget it is given under the
// key the caller layer put on the request.
TEST_F(PublicMCP, TheMountedHandlersBudgetUnderTheRemoteAddress) {
  // A budget apart from the fixture's and on the real clock, so that the charge can be seen to
  // land in the one passed in the options.
  McpBudget budget(kMCPCallerPerMin, kMCPGlobalPerMin, [] { return std::chrono::system_clock::now(); });
  // Nothing is wrapped around this handler, unlike the fixture's own, so it has to bring the
  // caller layer itself. Without that layer the charge below would not be found under the remote
  // address.
  auto h = PublicMCPHandler({.version = "test", .budget = &budget});
  auto req = movantra::testing::makeRequest("POST", "/mcp", {{"Movantra-Mcp-Caller", "chosen"}});
  req.remoteAddr = "192.0.2.44:999";
  req.body = Mj({{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "tools/call"},
                 {"params", {{"name", "catalog_search"}, {"arguments", Mj::object()}}}})
                 .dump();
  Recorder w;
  h(req, w);
  ASSERT_EQ(w.code, 200) << w.body;
  // A full bucket of 600 less the 10 units catalog_search costs.
  EXPECT_EQ(budget.callerTokens("192.0.2.44"), 590.0);
  EXPECT_FALSE(budget.callerTokens("chosen"));
}

TEST_F(PublicMCP, EightReadOnlyToolsOverTheirRoutes) {
  auto tools = rpc("tools/list", Mj::object())["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    // The whole object is compared, so an extra annotation fails the test just as a missing one
    // does.
    EXPECT_EQ(t["annotations"], Mj({{"title", t["title"]}, {"readOnlyHint", true}})) << t["name"];
    EXPECT_EQ(t["outputSchema"]["type"], "object");
  }
  // The order is checked too: this is the order in which tools/list gives the tools.
  EXPECT_EQ(names, (std::vector<std::string>{"tg_lookup", "vin_decode", "catalog_search", "energy_label", "canton_tax",
                                             "survivors", "realworld_consumption", "cost_estimate"}));

  // What each call asks of the routes.
  std::vector<std::string> asked;
  auto real = publicToolRouter();
  routes_ = [&asked, real](http::Request& req, http::ResponseWriter& w) {
    asked.push_back(req.target);
    real(req, w);
  };

  // The blanks are cut off before the route is asked, which the list below shows as "/tg/1aa101".
  // The letters are left as sent; the link and the answer have them in capitals.
  auto found = tool("tg_lookup", {{"code", " 1aa101 "}});
  EXPECT_EQ(found["isError"], false);
  const auto& s = found["structuredContent"];
  EXPECT_EQ(s["vehicle"]["tg_code"], "1AA101");
  EXPECT_EQ(s["source"]["explore_url"], "https://site.example/de/typenschein/?ref=mcp&tg=1AA101");
  EXPECT_EQ(s["source"]["attribution"], "Quelle: ASTRA / opendata.swiss");
  // The text block holds the same object as structuredContent, written out as JSON, for clients
  // that read text alone.
  EXPECT_EQ(Mj::parse(found["content"][0]["text"].get<std::string>()), s);

  auto missing = tool("tg_lookup", {{"code", "9ZZ999"}});
  EXPECT_EQ(missing["isError"], false) << "a 404 is an answer";
  EXPECT_EQ(missing["structuredContent"]["found"], false);
  // With nothing found the link goes to the plain page, without the tg parameter that would lead
  // to a code that does not exist.
  EXPECT_EQ(missing["structuredContent"]["source"]["explore_url"], "https://site.example/de/typenschein/?ref=mcp");

  // The look-ups above have already made this bucket, so the optional holds a value. Comparing
  // before and after keeps the check independent of what they cost.
  double before = *budget_.callerTokens("203.0.113.5");
  auto catalog = tool("catalog_search");
  EXPECT_EQ(catalog["structuredContent"]["count"], 2);
  EXPECT_EQ(before - *budget_.callerTokens("203.0.113.5"), 10);
  EXPECT_EQ(catalog["structuredContent"]["source"]["explore_url"], "https://site.example/de/autos/?ref=mcp");

  // The query loses its outer blanks and becomes q, with the inner blank written as "+".
  // Parameters are sorted by name, so make comes before q whatever the order of the arguments.
  tool("catalog_search", {{"query", " golf gti "}, {"make", "VW"}});
  // A number of 0 counts as not given, so cons is missing from the request. The next call shows
  // that a negative one is passed on for the route to judge, and that 2024.0 is accepted as an
  // integer.
  tool("energy_label", {{"tg", "1AA101"}, {"cons", 0}, {"year", 2021}});
  tool("energy_label", {{"fuel", "petrol"}, {"cons", -1.5}, {"year", 2024.0}});
  auto label = tool("energy_label", {{"tg", "1aa101"}});
  EXPECT_EQ(label["structuredContent"]["source"]["explore_url"],
            "https://site.example/de/energieetikette/?ref=mcp&tg=1AA101");
  // True is sent as all=1; false in the next call and the blank canton here are left out
  // altogether.
  tool("canton_tax", {{"tg", "1AA101"}, {"all", true}, {"canton", ""}});
  tool("canton_tax", {{"tg", "1AA101"}, {"all", false}, {"canton", "zh"}});
  tool("cost_estimate", {{"tg", "1AA101"}, {"neupreis", 40000.5}, {"km_year", 12000}, {"elec_cons", 0}});
  // A year no integer holds never reaches the route (nor a year of its own choosing).
  auto huge = tool("canton_tax", {{"tg", "1AA101"}, {"canton", "ZH"}, {"year", 1e30}});
  EXPECT_EQ(huge["isError"], true);
  EXPECT_EQ(huge["content"][0]["text"], "invalid arguments: year: want integer");
  // The ten targets stand in the order of the calls. The eleventh call, with the year 1e30, has
  // left no entry, so it was refused before a route was asked.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/tg/1aa101", "/tg/9ZZ999", "/catalog", "/catalog?make=VW&q=golf+gti",
                       "/energylabel?tg=1AA101&year=2021", "/energylabel?cons=-1.5&fuel=petrol&year=2024",
                       "/energylabel?tg=1aa101", "/cantontax?all=1&tg=1AA101", "/cantontax?canton=zh&tg=1AA101",
                       "/estimate?km_year=12000&neupreis=40000.5&tg=1AA101"}));

  // The texts come in the routes' default language.
  auto tax = tool("canton_tax", {{"tg", "1AA101"}, {"canton", "ZH"}});
  // The same question goes to the route directly in both languages. Matching the German text would
  // prove little if the label were the same everywhere, so it must also differ from the French
  // one.
  auto de = Mj::parse(get("/cantontax?tg=1AA101&canton=ZH&lang=de").body);
  auto fr = Mj::parse(get("/cantontax?tg=1AA101&canton=ZH&lang=fr").body);
  const auto& basis = tax["structuredContent"]["tax"]["basis_label"];
  ASSERT_TRUE(basis.is_string()) << tax.dump();
  EXPECT_EQ(basis, de["tax"]["basis_label"]);
  EXPECT_NE(basis, fr["tax"]["basis_label"]);
}

TEST_F(PublicMCP, UpstreamFailureIsAToolError) {
  // Three kinds of answer by path: a 503, a 200 whose body is not JSON, and for other paths a 404
  // with a JSON body. The first two become tool errors, the third is passed on as a result.
  routes_ = [](http::Request& req, http::ResponseWriter& w) {
    if (req.path == "/cantontax") return http::plainText(w, 503, "busy");
    if (req.path == "/survivors") return http::plainText(w, 200, "not json");
    w.writeHeader(404);
    (void)w.write(R"({"found":false,"message":"not_found"})");
  };
  auto tax = tool("canton_tax", {{"tg", "1AA101"}, {"canton", "ZH"}});
  EXPECT_EQ(tax["isError"], true);
  EXPECT_EQ(tax["content"][0]["text"], "public API /cantontax: upstream status 503");
  auto surv = tool("survivors");
  EXPECT_EQ(surv["isError"], true);
  // Just the start is compared, because what follows is the wording of the JSON parser.
  EXPECT_TRUE(surv["content"][0]["text"].get<std::string>().starts_with("public API /survivors: decode: "));
  auto rw = tool("realworld_consumption", {{"min_n", 5}});
  EXPECT_EQ(rw["isError"], false);
  EXPECT_EQ(rw["structuredContent"]["message"], "not_found");
}

TEST(PublicMCPQuery, NumbersLinksAndEncoding) {
  struct Num {
    double v;
    const char* text;  // nullptr: not set
  };
  // 0 leaves the parameter unset. Other values are written in plain decimals without an exponent,
  // even 1e21 and 1e-7, and in the shortest form, so 0.1 does not grow a tail of digits.
  for (auto [v, text] : {Num{0, nullptr}, Num{15.5, "15.5"}, Num{-1.5, "-1.5"}, Num{0.1, "0.1"},
                         Num{1e21, "1000000000000000000000"}, Num{1e-7, "0.0000001"}, Num{40000, "40000"}}) {
    PublicQuery q;
    setNum(q, "x", v);
    if (text) EXPECT_EQ(q["x"], text) << v;
    else EXPECT_FALSE(q.contains("x"));
  }
  // A code of blanks counts as none and adds no tg parameter; in the next line the code is trimmed
  // and put in capitals.
  EXPECT_EQ(explore("https://a.example", "/de/autos/", " "), "https://a.example/de/autos/?ref=mcp");
  EXPECT_EQ(explore("https://a.example", "/de/typenschein/", " 1aa101"), "https://a.example/de/typenschein/?ref=mcp&tg=1AA101");
  // The names are sorted, a blank becomes "+", and the ü is encoded byte by byte from its UTF-8
  // form as %C3%BC. The "&" and "=" inside the value must be escaped, or they would start a new
  // parameter.
  EXPECT_EQ(encodePublicQuery({{"q", "a&b=c ü"}, {"make", "VW"}}), "make=VW&q=a%26b%3Dc+%C3%BC");
}

TEST(PublicMCPBudget, BucketsOnAClockOfTheirOwn) {
  ManualClock clock;
  // 600 a minute is 10 units a second for a caller, and the bucket holds at most one minute's
  // worth. The waits below follow from these two numbers.
  McpBudget b(600, 12000, clock.fn());
  // Twelve survivor curves from a full bucket, then a wait of 50 units at 600 a minute.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(b.take("a", 50).bucket, "") << i;
  auto refused = b.take("a", 50);
  EXPECT_EQ(refused.bucket, "caller");
  EXPECT_EQ(refused.wait, 5s);
  EXPECT_EQ(overBudget(b, "survivors", refused),
            "rate limited: too many expensive lookups from this caller; retry in 5 s");
  // Were the global bucket charged before the caller's was checked, it would stand at 12000 - 650
  // here.
  EXPECT_EQ(b.globalTokens(), 12000 - 600) << "a refused call is charged nowhere";

  // 0.5 units left for a cost of 1: 0.05 s, told as 1 s.
  ASSERT_EQ(b.take("b", 599.5).bucket, "");
  auto half = b.take("b", 1);
  EXPECT_EQ(half.bucket, "caller");
  EXPECT_EQ(half.wait, 50ms);
  EXPECT_TRUE(overBudget(b, "tg_lookup", half).ends_with("retry in 1 s"));

  // No key: the global bucket alone.
  size_t callers = b.callers();
  // An empty key must not create a bucket of its own, or callers without an address would share
  // and exhaust one. The count of callers therefore stays as it was.
  ASSERT_EQ(b.take("", 7).bucket, "");
  EXPECT_EQ(b.callers(), callers);
  // Caller a took 600, b took 599.5 and the call without a key 7, which leaves 10793.5. The
  // refused call of b is not in it, and the clock has not moved, so the sum is exact.
  EXPECT_EQ(b.globalTokens(), 12000 - 600 - 599.5 - 7);

  // Time refills: a second after, caller a has 10 units again.
  clock.now += 1s;
  EXPECT_EQ(b.take("a", 10).bucket, "");
  // The bucket of a was empty, got 10 units in that second, and the line above spent them.
  EXPECT_EQ(b.take("a", 10).bucket, "caller");

  // The same clock reading adds nothing and keeps the time of the last refill.
  TokenBucket t;
  // The first refill of a new bucket fills it to the limit, whatever the clock says.
  t.refill(clock.now, 600);
  EXPECT_EQ(t.tokens, 600);
  t.tokens = 3;
  t.refill(clock.now, 600);
  // A reading from before the last refill must change nothing. If it moved last back, the same
  // second would be credited again at the next call.
  t.refill(clock.now - 1s, 600);
  EXPECT_EQ(t.tokens, 3);
  EXPECT_EQ(t.last, clock.now);
  t.refill(clock.now + 100ms, 600);
  // 100 ms at 10 units a second add 1 to the 3 that were left. The sum comes from a division, so
  // it is compared with a tolerance.
  EXPECT_DOUBLE_EQ(t.tokens, 4);
}

TEST(PublicMCPBudget, RefusalsAreCountedAndTheGlobalOneWarnsOnceAMinute) {
  movantra::testing::LogCapture logs;
  ManualClock clock;
  const auto counters = mcpCounters(metrics::Registry::process());
  McpBudget b(600, 100, clock.fn(), counters.shed);
  auto& shed = *counters.shed;
  double globalBefore = shed.value({"global", "tg_lookup"}), callerBefore = shed.value({"caller", "survivors"});
  // A hundred callers spend 1 unit each and empty the global bucket of 100 while their own buckets
  // stay nearly full, so the refusals that follow can come from the global one alone.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(chargeMCP(b, "c" + std::to_string(i), "tg_lookup", 1), "");
  // One unit at 100 a minute takes 0.6 s, which is told as 1 s. The callers are new ones, so none
  // of them is over its own budget.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(chargeMCP(b, "d" + std::to_string(i), "tg_lookup", 1),
              "the public Movantra data service is busy right now; retry in 1 s");
  EXPECT_EQ(logs.records("\xc2\xa7" "117: public MCP tier shedding load at the global budget").size(), 1u);
  // 59 s bring back about 98.3 units. Taking 98 leaves too little for a cost of 5, so a refusal
  // falls inside the minute after the first warning and must not log another.
  clock.now += 59s;
  ASSERT_EQ(chargeMCP(b, "e", "tg_lookup", 98), "");
  EXPECT_NE(chargeMCP(b, "e", "tg_lookup", 5), "");
  EXPECT_EQ(logs.records("\xc2\xa7" "117: public MCP tier shedding load at the global budget").size(), 1u);
  // Now 60 s have passed since the first warning. About 2 units are there, 1.5 are taken, and the
  // refusal of 100 may warn again.
  clock.now += 1s;
  ASSERT_EQ(chargeMCP(b, "f", "tg_lookup", 1.5), "");
  EXPECT_NE(chargeMCP(b, "f", "tg_lookup", 100), "");
  auto warned = logs.records("\xc2\xa7" "117: public MCP tier shedding load at the global budget");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["tool"], "tg_lookup");
  EXPECT_EQ(warned[0]["budget_per_min"], 12000);
  // The twenty refusals of the loop and one each from callers e and f. The counter goes up even
  // where the warning is held back.
  EXPECT_EQ(shed.value({"global", "tg_lookup"}) - globalBefore, 22);

  McpBudget c(600, 12000, clock.fn(), counters.shed);
  // Twelve curves at 50 units use up the 600 of one caller, and the thirteenth is refused. The
  // global bucket of 12000 is far from empty, so the refusal counts as "caller".
  for (int i = 0; i < 13; ++i) (void)chargeMCP(c, "x", "survivors", 50);
  EXPECT_EQ(shed.value({"caller", "survivors"}) - callerBefore, 1);
}

TEST(PublicMCPBudget, IdleCallersArePrunedAtTheLimit) {
  ManualClock clock;
  // The global budget is set so high that it does not refuse a call while the loop fills the
  // table.
  McpBudget b(600, 1e9, clock.fn());
  // The first ten callers empty their buckets, the others take a single unit. This brings the
  // table to the size at which the next new caller sets off the pruning.
  for (size_t i = 0; i < kMCPPruneAt; ++i) ASSERT_EQ(b.take("ip" + std::to_string(i), i < 10 ? 600 : 1).bucket, "");
  clock.now += 1s;  // 10 units back: the small spenders are full again
  // A full bucket is worth the same as a new one, so dropping it forgets nothing. The ten big
  // spenders hold 10 of 600 units and must stay, or they would come back with a fresh budget.
  ASSERT_EQ(b.take("new", 1).bucket, "");
  EXPECT_EQ(b.callers(), 11u) << "the ten busy callers and the new one";
}

TEST(PublicMCPClients, Labels) {
  struct Case {
    std::string ua, declared, label;
  };
  // The User-Agent goes first, even when it is not recognised: "node" gives "other" although the
  // client declares Cursor. The declared name decides when there is no User-Agent, and with
  // neither the label is "none".
  for (const auto& c : {Case{"Claude-Code/2.1.4 (cli)", "", "claude-code"}, Case{"claude-user", "", "claude-ai"},
                        Case{"Anthropic/1", "", "claude-ai"}, Case{"openai-mcp/1.0", "", "chatgpt"},
                        Case{"", "Cursor", "cursor"}, Case{"Visual Studio Code", "", "vscode"},
                        Case{"mcp-inspector/0.9", "", "inspector"}, Case{"curl/8.5.0", "claude", "curl"},
                        Case{"node", "Cursor", "other"}, Case{"", "", "none"}})
    EXPECT_EQ(mcpClientOf(c.ua, c.declared), c.label) << c.ua << " / " << c.declared;
}

TEST_F(PublicMCP, RequestCounters) {
  auto& reqs = *counters_.requests;
  auto count = [&](std::vector<std::string> labels) { return reqs.value(labels); };
  auto before = [&](std::vector<std::string> labels) { return count(labels); };
  // The labels stand in the order tier, method, tool, client, outcome. Method and tool names come
  // from the client, so unregistered ones are counted as "other" and "unknown"; otherwise a caller
  // could create new series at will.
  std::vector<std::string> other = {"public", "other", "", "curl", "error"},
                           unknown = {"public", "tools/call", "unknown", "claude-code", "error"},
                           called = {"public", "tools/call", "tg_lookup", "none", "ok"},
                           cursor = {"public", "initialize", "", "cursor", "ok"},
                           refused = {"public", "tools/call", "survivors", "none", "error"};
  // Read before the first request, since earlier tests in the same process may have raised these
  // counters.
  double o = before(other), u = before(unknown), c = before(called), cu = before(cursor), r = before(refused);

  rpc("resources/templates/list", Mj::object(), {{"User-Agent", "curl/8.5.0"}});
  rpc("tools/call", {{"name", "nope"}, {"arguments", Mj::object()}}, {{"User-Agent", "Claude-Code/2.0"}});
  tool("tg_lookup", {{"code", "1AA101"}});
  // No User-Agent is sent here, so the label "cursor" comes from the name in clientInfo.
  rpc("initialize", {{"protocolVersion", "2025-11-25"},
                     {"capabilities", Mj::object()},
                     {"clientInfo", {{"name", "Cursor"}, {"version", "1"}}}});
  // 599 units left after the look-up: eleven curves, and the twelfth refused.
  for (int i = 0; i < 12; ++i) tool("survivors");

  EXPECT_EQ(count(other) - o, 1);
  EXPECT_EQ(count(unknown) - u, 1);
  EXPECT_EQ(count(called) - c, 1);
  EXPECT_EQ(count(cursor) - cu, 1);
  EXPECT_EQ(count(refused) - r, 1) << "the 13th curve, refused by the budget";
  EXPECT_NE(metrics::Registry::process().text().find("tool (tools/call only; \"unknown\" for an unregistered name)"),
            std::string::npos);
}

// The limiter in front refuses the 61st request of an address before the
// MCP layer sees it, so the budget is not charged.
TEST_F(PublicMCP, LimiterRefusesBeforeTheBudget) {
  // The limiter is the outer layer, so a request it refuses does not reach the handler that
  // charges budget_.
  auto limited = publicMCPLimiter()(handler());
  Mj call = {{"jsonrpc", "2.0"},
             {"id", 1},
             {"method", "tools/call"},
             {"params", {{"name", "tg_lookup"}, {"arguments", {{"code", "1AA101"}}}}}};
  auto send = [&] {
    auto req = movantra::testing::makeRequest("POST", "/mcp");
    req.remoteAddr = "198.51.100.61:1000";
    req.body = call.dump();
    Recorder w;
    limited(req, w);
    return w.code;
  };
  for (int i = 0; i < 60; ++i) ASSERT_EQ(send(), 200) << i;
  EXPECT_EQ(send(), 429);
  // 600 less 60 look-ups at 1 unit each. Had the refused request been charged as well, 539 would
  // be left.
  EXPECT_EQ(budget_.callerTokens("198.51.100.61"), 540.0);
}

}  // namespace
}  // namespace movantra::features::publicapi
