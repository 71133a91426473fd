/*
 * Runs the HTTP middleware without a socket: a request is built in memory, passed through a
 * wrapped handler, and the status, headers and body are read back from a Recorder. Where a
 * middleware may refuse, the tests check its verdict function, the recorded answer, or a flag set
 * by the inner handler. The logging and metrics tests put a Router inside the middleware, because
 * their results depend on which route matched. Cookie parsing and formatting are checked as plain
 * functions.
 */
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include "http/cookie.hpp"
#include "http/httpmetrics.hpp"
#include "http/routematcher.hpp"
#include "metrics/metrics.hpp"
#include "testclient.hpp"

namespace movantra::http {
namespace {

using movantra::testing::LogCapture;
using movantra::testing::makeRequest;
using movantra::testing::Recorder;

// The header counts when the peer is loopback and the value is a bare address; it is then trimmed,
// written in canonical form and stored without a port. In the other rows remoteAddr stays
// untouched, port included.
TEST(RealIP, OnlyFromLoopbackAndOnlyAnAddress) {
  struct Case {
    std::string peer, header, want;
  } cases[] = {
      {"127.0.0.1:5000", "203.0.113.7", "203.0.113.7"},
      {"[::1]:5000", " 203.0.113.7 ", "203.0.113.7"},
      {"127.0.0.1:5000", "2001:DB8::0:1", "2001:db8::1"},
      {"192.0.2.10:5000", "203.0.113.7", "192.0.2.10:5000"},
      {"127.0.0.1:5000", "not an address", "127.0.0.1:5000"},
      {"127.0.0.1:5000", "", "127.0.0.1:5000"},
      {"127.0.0.1:5000", "203.0.113.7:80", "127.0.0.1:5000"},
  };
  for (const auto& c : cases) {
    // X-Forwarded-For is present in each case and its address is never expected, which shows that
    // it is ignored.
    auto req = makeRequest("GET", "/", {{"X-Real-IP", c.header}, {"X-Forwarded-For", "198.51.100.1"}});
    req.remoteAddr = c.peer;
    Recorder w;
    std::string seen;
    RealIP([&](Request& r, ResponseWriter&) { seen = r.remoteAddr; })(req, w);
    EXPECT_EQ(seen, c.want) << c.peer << " / " << c.header;
  }
}

TEST(RequestID, KeepsAcceptableIdsEchoesThemAndCountsNewOnes) {
  // Returns the id the handler saw, after checking that the log context and the response header
  // carry the same one. An empty argument sends no header at all, rather than an empty one.
  auto run = [](const std::string& incoming) {
    auto req = makeRequest("GET", "/", incoming.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                        : std::vector<std::pair<std::string, std::string>>{
                                                              {"X-Request-Id", incoming}});
    Recorder w;
    std::string inside;
    Wrap([&](Request& r, ResponseWriter& out) {
      inside = requestID(r);
      EXPECT_EQ(log::currentRequestId(), inside);
      out.write("x");
    })(req, w);
    EXPECT_EQ(w.headers.get("X-Request-Id"), inside);
    return inside;
  };
  EXPECT_EQ(run("abc"), "abc");
  EXPECT_EQ(run("host/AbC-000123"), "host/AbC-000123");

  // The two declarators are evaluated left to right, so second is the later id and its counter
  // must be exactly one higher. Nothing else may request an id in between.
  std::string first = run(""), second = run("");
  auto dash = first.rfind('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(first.substr(0, dash), second.substr(0, dash));
  // The slash sits 11 places before the dash, which leaves ten characters between them. The digits
  // after the dash number at least six.
  EXPECT_EQ(first.find('/'), dash - 11);
  EXPECT_GE(first.size() - dash - 1, 6u);
  EXPECT_EQ(std::stoull(second.substr(dash + 1)), std::stoull(first.substr(dash + 1)) + 1);

  // too long, or characters that could forge log lines or markup: replaced
  for (std::string bad : {std::string(201, 'a'), std::string("a b"), std::string("<script>"),
                          std::string("id\"quoted"), std::string("x\x01y")}) {
    // The prefix must equal that of a generated id, which proves the value was replaced and not
    // just cleaned or cut.
    std::string got = run(bad);
    EXPECT_NE(got, bad);
    EXPECT_EQ(got.substr(0, dash), first.substr(0, dash));
  }
}

// Five requests give four records: the exact path "/health" is skipped, but "/health/" is not, and
// as it matches no route it is logged as a 404.
TEST(AccessLog, OneRecordPerRequestWithLevelsAndSkippedProbes) {
  LogCapture logs;
  Router r;
  r.get("/health", [](Request&, ResponseWriter& w) { w.write("OK"); });
  r.get("/nothing", [](Request&, ResponseWriter&) {});
  r.get("/boom", [](Request&, ResponseWriter& w) { w.writeHeader(502); });
  r.get("/page", [](Request&, ResponseWriter& w) { w.write("hello"); });
  // RealIP has to be outermost, so that the address is already rewritten when Wrap logs the
  // request; otherwise the last record would not show 203.0.113.7.
  auto h = RealIP(Wrap([&r](Request& req, ResponseWriter& w) { r.serve(req, w); }));
  auto hit = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The added query must not show up in the log: the path fields below are expected without
    // "?q=1".
    auto req = makeRequest("GET", path + "?q=1", std::move(headers));
    Recorder w;
    h(req, w);
  };
  hit("/health");
  hit("/health/");
  hit("/nothing");
  hit("/boom");
  hit("/page", {{"X-Request-Id", "abc"}, {"X-Real-IP", "203.0.113.7"}});

  auto recs = logs.records("request");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0]["path"], "/health/");
  EXPECT_EQ(recs[0]["status"], 404);
  EXPECT_EQ(recs[0]["level"], "WARN");
  // A handler that writes nothing is logged with status 0 at INFO, while a 404 is WARN and a 502
  // is ERROR.
  EXPECT_EQ(recs[1]["status"], 0);
  EXPECT_EQ(recs[1]["level"], "INFO");
  EXPECT_EQ(recs[2]["level"], "ERROR");
  const auto& page = recs[3];
  std::vector<std::string> keys;
  for (auto& [k, v] : page.items()) keys.push_back(k);
  // The comparison covers the order of the fields as well as their names, so adding or moving one
  // in the log record breaks it.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status", "bytes", "duration_ms",
                                            "remote", "request_id"}));
  EXPECT_EQ(page["path"], "/page");
  EXPECT_EQ(page["bytes"], 5);
  EXPECT_EQ(page["remote"], "203.0.113.7");
  EXPECT_EQ(page["request_id"], "abc");
  EXPECT_TRUE(page["duration_ms"].is_number());
}

TEST(HostCheck, LoopbackAndConfiguredHostsOnly) {
  HostPolicy policy{.hosts = {"garage.example.ch"}};
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"localhost", true},       {"LOCALHOST:8080", true},         {"127.0.0.1:9", true},
      {"127.1.2.3", true},       {"[::1]:8080", true},             {"[::1]", true},
      {"garage.example.ch", true}, {"Garage.Example.CH:443", true}, {"localhost.", true},
      {"", true},                {"evil.example", false},          {"localhost.evil.example", false},
      {"192.168.1.5:8080", false}, {"[2001:db8::1]:80", false},     {"garage.example.ch.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, policy), c.ok) << c.host;
  // allowIPLiterals opens the check to numeric addresses outside loopback, but a name still has to
  // be listed.
  HostPolicy lan{.allowIPLiterals = true};
  EXPECT_TRUE(hostAllowed("192.168.1.5:8080", lan));
  EXPECT_TRUE(hostAllowed("[2001:db8::1]:80", lan));
  EXPECT_FALSE(hostAllowed("evil.example", lan));

  auto req = makeRequest("GET", "/", {{"Host", "evil.example"}});
  Recorder w;
  bool ran = false;
  HostCheck(policy)([&](Request&, ResponseWriter&) { ran = true; })(req, w);
  // The answer must come from the middleware itself, with 421 (Misdirected Request) and without
  // the handler running.
  EXPECT_FALSE(ran);
  EXPECT_EQ(w.code, 421);
}

// Puts depth openers before a single 1 and as many closers after it: nested(2) gives "[[1]]". With
// "{\"a\":" and "}" it builds nested objects instead.
std::string nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += "1";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JSONDepthLimit, RefusesDeepValuesBeforeTheHandler) {
  // The limit is inclusive: exactly kMaxJSONDepth levels pass and one more fails.
  EXPECT_TRUE(jsonDepthWithin(nested(kMaxJSONDepth)));
  EXPECT_FALSE(jsonDepthWithin(nested(kMaxJSONDepth + 1)));
  // Brackets inside a string don't count. The escaped quote leaves the string open, so the three
  // brackets after it are text too, and the real depth is three.
  EXPECT_TRUE(jsonDepthWithin(R"({"a":")" + std::string(200, '[') + R"(\"[[[","b":[{}]})"));
  // Here the backslash itself is escaped, so the next quote ends the string and the brackets
  // count. The outer object plus kMaxJSONDepth arrays is one level too many.
  EXPECT_FALSE(jsonDepthWithin(R"({"a":"\\")" + nested(kMaxJSONDepth) + "}"));

  // A parser that recurses once per level could run out of stack on 100000 levels, so the refusal
  // has to come before any handler parses the body.
  std::string deep = R"({"tabId":"t","positions":)" + nested(100000) + "}";
  std::string deepQuery;
  // Each round decodes to {"a": and opens one object. A hundred of them exceed the limit although
  // none is closed, so the openers alone must be enough to refuse.
  for (int i = 0; i < 100; ++i) deepQuery += "%7B%22a%22%3A";
  // The Content-Type can't switch the check off: JSON labelled multipart is still refused. A body
  // that really is a multipart or urlencoded form passes with a hundred brackets in it, since
  // those are field data.
  struct Case {
    const char* name;
    std::string method, target, contentType, body;
    bool passes;
  } cases[] = {
      {"deep body", "POST", "/api/cars/c1/entries", "application/json", deep, false},
      {"deep body, no type", "POST", "/x", "", "  \n" + nested(65, "{\"a\":", "}"), false},
      {"at the limit", "POST", "/x", "application/json", nested(kMaxJSONDepth), true},
      {"deep query", "GET", "/x?a=1&datastar=" + deepQuery, "", "", false},
      {"shallow query", "GET", "/x?datastar=%7B%22a%22%3A%5B1%5D%7D", "", "", true},
      // The routes read a body as JSON whatever its type says, and the parser
      // skips a byte-order mark.
      {"deep body typed multipart", "POST", "/mcp", "multipart/form-data; boundary=b", deep, false},
      {"deep body typed MULTIPART/mixed", "POST", "/x", "MULTIPART/mixed", deep, false},
      {"deep body after a byte-order mark", "POST", "/x", "application/json", "\xEF\xBB\xBF \n" + deep, false},
      {"multipart form", "POST", "/x", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::string(100, '[') + "\r\n--b--\r\n", true},
      {"form", "POST", "/x", "application/x-www-form-urlencoded", "a=" + std::string(100, '['), true},
  };
  for (const auto& c : cases) {
    auto req = makeRequest(c.method, c.target, {{"Content-Type", c.contentType}});
    req.body = c.body;
    Recorder w;
    bool ran = false;
    JSONDepthLimit([&](Request&, ResponseWriter&) { ran = true; })(req, w);
    EXPECT_EQ(ran, c.passes) << c.name;
    if (!c.passes) {
      EXPECT_EQ(w.code, 400) << c.name;
      EXPECT_EQ(w.body, "Request nested too deeply (at most 64 levels)\n") << c.name;
    }
  }
}

// GET passes even when cross-site, but QUERY is checked like the writing methods. A POST with
// neither header is let through, as a client that isn't a browser may send neither.
TEST(SameOrigin, StateChangingRequestsNeedTheirOwnOrigin) {
  OriginPolicy policy{.origins = {"https://garage.example.ch"}};
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string method;
    H headers;
    bool ok;
  } cases[] = {
      {"GET", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"QUERY", {{"Origin", "https://evil.example"}}, false},
      {"QUERY", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"POST", {}, true},
      {"POST", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"POST", {{"Sec-Fetch-Site", "none"}}, true},
      {"POST", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"DELETE", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://127.0.0.1:8080"}}, false},
      {"PUT", {{"Origin", "http://127.0.0.1:8080"}}, true},
      {"PATCH", {{"Origin", "http://LOCALHOST:8080"}}, false},
      {"POST", {{"Origin", "https://garage.example.ch"}}, true},
      {"POST", {{"Origin", "https://evil.example"}}, false},
      {"POST", {{"Origin", "http://127.0.0.1:9999"}}, false},
      {"POST", {{"Origin", "null"}}, false},
  };
  for (const auto& c : cases) {
    auto req = makeRequest(c.method, "/api/cars", c.headers);
    // The Origin rows are compared with this host, so changing it changes which of them pass.
    req.host = "127.0.0.1:8080";
    EXPECT_EQ(sameOriginAllowed(req, policy), c.ok) << c.method << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
  auto req = makeRequest("POST", "/api/cars", {{"Origin", "https://evil.example"}});
  Recorder w;
  SameOrigin(policy)([](Request&, ResponseWriter& w) { w.write("done"); })(req, w);
  EXPECT_EQ(w.code, 403);
}

TEST(Cookies, ParseAndFormat) {
  // Two Cookie headers are searched as one set. Quotes around a value are removed, and the
  // malformed pairs at the end of the first header don't stop "session" in the second from being
  // found.
  auto req = makeRequest("GET", "/", {{"Cookie", "profile_id=01J; movantra_locale=\"fr\"; bad name=x; junk"},
                                      {"Cookie", "session=a.b-c"}});
  EXPECT_EQ(cookie(req, "profile_id"), "01J");
  EXPECT_EQ(cookie(req, "movantra_locale"), "fr");
  EXPECT_EQ(cookie(req, "session"), "a.b-c");
  EXPECT_EQ(cookie(req, "missing"), std::nullopt);

  EXPECT_EQ(cookieString({.name = "profile_id", .value = "01J", .path = "/", .maxAge = 31536000, .httpOnly = true,
                          .sameSite = SameSite::Lax}),
            "profile_id=01J; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  // A negative maxAge is sent as Max-Age=0, which makes a browser drop the cookie; the next case
  // leaves maxAge unset and gets no such attribute.
  EXPECT_EQ(cookieString({.name = "session", .value = "", .path = "/", .maxAge = -1}), "session=; Path=/; Max-Age=0");
  // The semicolon and the quote are dropped from the value because they would break the header;
  // the space that remains is why the result is quoted. The domain loses its leading dot.
  EXPECT_EQ(cookieString({.name = "x", .value = "a;b\"c d", .domain = ".example.ch", .secure = true}),
            "x=\"abc d\"; Domain=example.ch; Secure");
  // A name that isn't a valid token gives an empty string instead of a broken header.
  EXPECT_EQ(cookieString({.name = "bad name", .value = "v"}), "");
}

TEST(Metrics, CountsByRoutePatternAndKeepsStreamsOutOfTheHistogram) {
  metrics::Registry reg;
  auto root = std::make_shared<Router>();
  auto app = root->group();
  // The middleware belongs to the group, not to root, so "/health", registered on root, stays
  // uncounted.
  app->use(MetricsMiddleware(reg));
  auto api = std::make_shared<Router>();
  api->post("/cars/{id}", [](Request&, ResponseWriter& w) { w.writeHeader(204); });
  api->get("/sse", [&](Request&, ResponseWriter& w) {
    // Read inside the handler, the gauge must already include this request; the last check of the
    // test wants it back at 0.
    EXPECT_EQ(reg.gauge("rur_odo_http_requests_in_flight", "")->value(), 1);
    w.write("data");
  });
  api->get("/empty", [](Request&, ResponseWriter&) {});
  app->mount("/api", api);
  // Unmatched paths are counted under the route "other", so made-up URLs can't create new label
  // values.
  app->notFound(notFound);
  root->get("/health", [](Request&, ResponseWriter& w) { w.write("OK"); });

  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/cars/1"}, {"POST", "/api/cars/2"}, {"GET", "/api/sse"}, {"GET", "/api/empty"},
           {"GET", "/nirgends"}, {"GET", "/health"}}) {
    auto req = makeRequest(method, path);
    Recorder w;
    root->serve(req, w);
  }
  // Asking the registry again for the same name and labels returns the metrics the middleware
  // filled.
  auto total = reg.counter("rur_odo_http_requests_total", "", {"method", "route", "code"});
  auto hist = reg.histogram("rur_odo_http_request_duration_seconds", "", {"method", "route"});
  // Two different car ids fall under one pattern, giving a count of 2.
  EXPECT_EQ(total->value({"POST", "/api/cars/{id}", "204"}), 2);
  EXPECT_EQ(hist->count({"POST", "/api/cars/{id}"}), 2u);
  EXPECT_EQ(total->value({"GET", "/api/sse", "200"}), 1);
  // The stream is counted as a request but not timed, since its duration says how long a client
  // stayed, not how fast the answer was.
  EXPECT_EQ(hist->count({"GET", "/api/sse"}), 0u);
  // A handler that writes nothing counts as 200 here, whereas the access log shows 0.
  EXPECT_EQ(total->value({"GET", "/api/empty", "200"}), 1);
  EXPECT_EQ(total->value({"GET", "other", "404"}), 1);
  EXPECT_EQ(total->value({"GET", "/health", "200"}), 0);
  EXPECT_EQ(reg.gauge("rur_odo_http_requests_in_flight", "")->value(), 0);
}

}  // namespace
}  // namespace movantra::http
