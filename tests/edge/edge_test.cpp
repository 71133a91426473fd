#include "edge/edge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../http/testclient.hpp"
#include "http/compress.hpp"
#include "http/ratelimit.hpp"
#include "metrics/metrics.hpp"

namespace movantra::edge {
namespace {

using movantra::testing::Conn;
using movantra::testing::fetch;
using movantra::testing::LogCapture;
using movantra::testing::makeRequest;
using movantra::testing::Recorder;
using movantra::testing::Response;
using movantra::testing::TestServer;
using H = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

std::string bigPage() {
  std::string s = "<!doctype html><html><body><table>";
  for (int i = 0; s.size() < 20 * 1024; ++i)
    s += "<tr><td>" + std::to_string(i) + "</td><td>Service 45'000 km</td><td>CHF 612.40</td></tr>";
  return s + "</table></body></html>";
}

// The whole edge on a loopback socket: outer chain, root router, group.
struct Edge {
  metrics::Registry registry;
  Routes routes;
  std::unique_ptr<TestServer> server;
  std::vector<std::string> hookTrail;
  std::string lastReference;

  explicit Edge(RouterOptions opts = {}) {
    if (opts.version.empty()) opts.version = "1.2.3";
    opts.registry = &registry;
    opts.publicBaseURL = "https://garage.example.ch";
    if (!opts.ready) opts.ready = [](Duration) { return ok(); };
    opts.notFoundPage = [](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(404);
      w.write("<h1>404</h1>");
    };
    opts.errorPage = [this](http::Request&, http::ResponseWriter& w, int status, const std::string& ref) {
      lastReference = ref;
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(status);
      w.write("<h1>500</h1>" + ref);
    };
    auto mark = [this](std::string name) -> http::Middleware {
      return [this, name](http::Handler next) -> http::Handler {
        return [this, name, next](http::Request& req, http::ResponseWriter& w) {
          if (req.path == "/hooks") hookTrail.push_back(name + (w.setWriteTimeout(15s) ? "+conn" : ""));
          next(req, w);
        };
      };
    };
    opts.hooks = {mark("profile"), mark("locale"), mark("theme"), mark("ai"), mark("reminders")};
    routes = SetupRouter(opts);

    std::string page = bigPage();
    routes.app->get("/fahrzeuge", [page](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.write(page);
    });
    routes.app->get("/hooks", [](http::Request&, http::ResponseWriter& w) { w.write("hooks"); });
    routes.app->get("/panic",
                    [](http::Request&, http::ResponseWriter&) -> void { throw std::runtime_error("kaputt"); });
    routes.app->get("/late-panic", [](http::Request&, http::ResponseWriter& w) {
      w.writeHeader(202);
      w.write("partial");
      w.flush();
      throw std::runtime_error("too late");
    });
    routes.api->query("/cars/suggest-make", [](http::Request& req, http::ResponseWriter& w) {
      w.header().set("Content-Type", "application/json");
      w.write("[\"" + req.body + "\"]");
    });
    routes.api->post("/cars/{id}", [](http::Request&, http::ResponseWriter& w) { w.writeHeader(204); });
    routes.api->get("/sse", [page](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/html");
      w.write(page);
    });
    routes.api->post("/cars/{id}/uploads", [page](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "text/plain");
      w.write(w.setReadTimeout(300s) ? page : "no deadline");
    });
    routes.root->post("/feedback", http::LimitBy(2, 60s, http::KeyByRemoteIP)(
                                       [](http::Request&, http::ResponseWriter& w) { w.writeHeader(204); }));
    routes.root->get("/outside-panic",
                     [](http::Request&, http::ResponseWriter&) -> void { throw std::logic_error("x"); });
    server = std::make_unique<TestServer>(OuterChain(
        routes.root->handler(), {.publicBaseURL = "https://garage.example.ch", .errorPage = opts.errorPage}));
  }
  int port() const { return server->port(); }
  Response get(const std::string& path, H headers = {}) { return fetch(port(), "GET", path, std::move(headers)); }
};

bool hasSecurityHeaders(const Response& r) {
  return r.headers.get("X-Content-Type-Options") == "nosniff" && r.headers.get("X-Frame-Options") == "SAMEORIGIN" &&
         r.headers.get("Referrer-Policy") == "strict-origin-when-cross-origin" &&
         r.headers.has("Content-Security-Policy");
}

TEST(Edge, HealthAndReadyLiveOutsideTheGroup) {
  LogCapture logs;
  Edge e;
  auto h = e.get("/health", {{"Accept-Encoding", "br"}, {"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "OK 1.2.3");
  EXPECT_EQ(h.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.headers.get("Cache-Control"), "no-store");
  EXPECT_TRUE(h.headers.has("X-Request-Id"));
  for (auto name : {"X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy", "Content-Security-Policy",
                    "Strict-Transport-Security", "Content-Encoding", "Vary"})
    EXPECT_FALSE(h.headers.has(name)) << name;
  auto r = e.get("/ready");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "READY");
  EXPECT_EQ(e.get("/health/").status, 404);
  auto records = logs.records("request");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["path"], "/health/");
  EXPECT_EQ(records[0]["level"], "WARN");
}

TEST(Edge, ReadyReportsAnUnreachableDatabaseAndHealthStaysUp) {
  LogCapture logs;
  RouterOptions opts;
  opts.version = "";
  Duration asked{};
  opts.ready = [&asked](Duration timeout) -> Result<void> {
    asked = timeout;
    return fail("database is locked");
  };
  Edge e(opts);
  auto r = e.get("/ready");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "database unavailable\n");
  EXPECT_EQ(asked, 2s);
  auto warn = logs.records("readiness probe: db unreachable");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["error"], "database is locked");
  EXPECT_EQ(e.get("/health").status, 200);

  Recorder w;
  auto req = makeRequest("GET", "/health");
  HealthHandler("")(req, w);
  EXPECT_EQ(w.body, "OK dev");
}

// Probes against a writer that stays busy share the one ping in flight
// instead of starting one each; once it answers, the next probe pings anew.
TEST(ReadyProbe, OnePingInFlightWhileTheWriterIsBusy) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> pings{0};
  auto ready = SingleFlightPing([&]() -> Result<void> {
    ++pings;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return ok();
  });
  std::vector<std::thread> probes;
  std::atomic<int> timedOut{0};
  for (int i = 0; i < 8; ++i)
    probes.emplace_back([&] {
      auto r = ready(50ms);
      if (!r && r.error().message == "ping: context deadline exceeded") ++timedOut;
    });
  for (auto& t : probes) t.join();
  EXPECT_EQ(timedOut, 8);
  EXPECT_EQ(pings, 1) << "every probe joined the running ping";

  // A probe that arrives while it still runs gets its answer once it comes.
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  });
  EXPECT_TRUE(ready(5s).has_value());
  late.join();
  EXPECT_EQ(pings, 1);
  EXPECT_TRUE(ready(5s).has_value());
  EXPECT_EQ(pings, 2) << "a finished ping is not reused";

  auto failing = SingleFlightPing([]() -> Result<void> { return fail("database is locked"); });
  auto r = failing(1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "database is locked");
}

TEST(Edge, StaticAssetCarriesETagAndAnswers304) {
  Edge e;
  auto a = e.get("/static/favicon.svg", {{"Accept-Encoding", "identity"}});
  ASSERT_EQ(a.status, 200);
  std::string etag = a.headers.get("ETag");
  ASSERT_EQ(etag.size(), 18u);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');
  EXPECT_EQ(etag.find_first_not_of("0123456789abcdef", 1), 17u);
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-cache");
  EXPECT_EQ(a.headers.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(a.body, *embed::Find("static/favicon.svg"));
  EXPECT_TRUE(hasSecurityHeaders(a));

  auto b = e.get("/static/favicon.svg", {{"If-None-Match", etag}});
  EXPECT_EQ(b.status, 304);
  EXPECT_EQ(b.body, "");
  EXPECT_EQ(b.headers.get("ETag"), etag);

  auto missing = e.get("/static/nope.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(hasSecurityHeaders(missing));
  EXPECT_EQ(e.get("/static/").status, 404);
  EXPECT_EQ(e.get("/static/../static/favicon.svg").status, 404);
}

// The icons the pages link besides the SVG one are rendered at build time:
// an icon file with PNG entries of 16, 32 and 48 px, and a 180 px PNG.
TEST(Edge, BrowserIconsAreServed) {
  Edge e;
  auto be32 = [](const std::string& s, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  const std::string png = "\x89PNG\r\n\x1a\n";

  auto ico = e.get("/static/favicon.ico", {{"Accept-Encoding", "identity"}});
  ASSERT_EQ(ico.status, 200);
  EXPECT_EQ(ico.headers.get("Content-Type"), "image/vnd.microsoft.icon");
  const std::string& b = ico.body;
  ASSERT_GE(b.size(), 6u + 3 * 16);
  EXPECT_EQ(b.substr(0, 6), std::string("\0\0\1\0\3\0", 6)) << "an icon file of three images";
  for (int i = 0; i < 3; ++i) {
    std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    unsigned size = static_cast<unsigned char>(b[entry]);
    EXPECT_EQ(size, 16u * (static_cast<unsigned>(i) + 1));
    unsigned len = static_cast<unsigned char>(b[entry + 8]) | static_cast<unsigned char>(b[entry + 9]) << 8 |
                   static_cast<unsigned char>(b[entry + 10]) << 16;
    unsigned off = static_cast<unsigned char>(b[entry + 12]) | static_cast<unsigned char>(b[entry + 13]) << 8 |
                   static_cast<unsigned char>(b[entry + 14]) << 16;
    ASSERT_LE(std::size_t(off) + len, b.size());
    EXPECT_EQ(b.substr(off, 8), png);
    EXPECT_EQ(be32(b, off + 16), size) << "the entry's size is its image's";
  }

  auto touch = e.get("/static/apple-touch-icon.png", {{"Accept-Encoding", "identity"}});
  ASSERT_EQ(touch.status, 200);
  EXPECT_EQ(touch.headers.get("Content-Type"), "image/png");
  ASSERT_GE(touch.body.size(), 24u);
  EXPECT_EQ(touch.body.substr(0, 8), png);
  EXPECT_EQ(be32(touch.body, 16), 180u);
  EXPECT_EQ(be32(touch.body, 20), 180u);
}

TEST(StaticAssets, ServiceWorkerRangesAndNoListings) {
  std::string sw = "self.addEventListener('fetch', () => {});";
  embed::File files[] = {
      {"static/app.css", "body{margin:0}"}, {"static/fonts/a.woff2", "0123456789"}, {"static/sw.js", sw}};
  auto h = StaticAssets(files);
  auto serve = [](const http::Handler& handler, const std::string& path, H headers = {}) {
    auto req = makeRequest("GET", path, std::move(headers));
    Recorder w;
    handler(req, w);
    return w;
  };
  auto worker = serve(h.serviceWorker, "/sw.js");
  EXPECT_EQ(worker.code, 200);
  EXPECT_EQ(worker.body, sw);
  EXPECT_EQ(worker.headers.get("Service-Worker-Allowed"), "/");
  EXPECT_EQ(worker.headers.get("Content-Type"), "application/javascript");
  EXPECT_EQ(worker.headers.get("Cache-Control"), "no-cache");
  EXPECT_FALSE(worker.headers.has("ETag"));

  EXPECT_EQ(serve(h.files, "/static/app.css").headers.get("Content-Type"), "text/css; charset=utf-8");
  struct Range {
    std::string range;
    int status;
    std::string body, contentRange;
  } ranges[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "invalid range\n", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const auto& r : ranges) {
    auto w = serve(h.files, "/static/fonts/a.woff2", {{"Range", r.range}});
    EXPECT_EQ(w.code, r.status) << r.range;
    EXPECT_EQ(w.body, r.body) << r.range;
    EXPECT_EQ(w.headers.get("Content-Range"), r.contentRange) << r.range;
  }
  auto dir = serve(h.files, "/static/fonts");
  EXPECT_EQ(dir.code, 404);
  EXPECT_EQ(dir.body, "404 page not found\n");
  EXPECT_EQ(serve(h.files, "/static/fonts/").code, 404);
  auto weak = serve(h.files, "/static/app.css");
  EXPECT_EQ(serve(h.files, "/static/app.css", {{"If-None-Match", "\"x\", W/" + weak.headers.get("ETag")}}).code, 304);
}

TEST(Edge, LargePageIsCompressedExceptOnRawConnectionPaths) {
  Edge e;
  std::string page = bigPage();
  auto br = e.get("/fahrzeuge", {{"Accept-Encoding", "br"}});
  ASSERT_EQ(br.status, 200);
  EXPECT_EQ(br.headers.get("Content-Encoding"), "br");
  EXPECT_EQ(br.headers.get("Vary"), "Accept-Encoding");
  EXPECT_TRUE(hasSecurityHeaders(br));
  EXPECT_LT(br.body.size(), page.size() / 5);
  EXPECT_EQ(http::decompress("br", br.body).value_or("undecodable"), page);

  auto many = e.get("/fahrzeuge", {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
  EXPECT_EQ(many.headers.get("Content-Encoding"), "zstd");
  EXPECT_EQ(http::decompress("zstd", many.body).value_or(""), page);
  EXPECT_EQ(e.get("/fahrzeuge").body, page);

  auto sse = e.get("/api/sse", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(sse.headers.get("Content-Encoding"), "");
  EXPECT_EQ(sse.body, page);
  auto upload = fetch(e.port(), "POST", "/api/cars/3/uploads", {{"Accept-Encoding", "br"}}, "file");
  EXPECT_EQ(upload.headers.get("Content-Encoding"), "");
  EXPECT_EQ(upload.body, page);  // the handler reached the connection's deadlines
}

TEST(Edge, MethodsAndNotFound) {
  Edge e;
  auto q = fetch(e.port(), "QUERY", "/api/cars/suggest-make", {}, "Vol");
  EXPECT_EQ(q.status, 200);
  EXPECT_EQ(q.body, "[\"Vol\"]");
  auto g = e.get("/api/cars/suggest-make");
  EXPECT_EQ(g.status, 405);
  EXPECT_EQ(g.headers.values("Allow"), (std::vector<std::string>{"QUERY"}));
  EXPECT_EQ(g.body, "");

  auto api = e.get("/api/nothing");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.body, "404 page not found\n");
  EXPECT_EQ(api.headers.get("Content-Type"), "text/plain; charset=utf-8");

  auto page = e.get("/nirgends");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body, "<h1>404</h1>");
  EXPECT_TRUE(hasSecurityHeaders(page));

  auto total = e.registry.counter("rur_odo_http_requests_total", "", {"method", "route", "code"});
  EXPECT_EQ(total->value({"QUERY", "/api/cars/suggest-make", "200"}), 1);
  EXPECT_EQ(total->value({"GET", "other", "404"}), 2);
}

TEST(Edge, LimiterAnswers429WithRetryAfter) {
  Edge e;
  EXPECT_EQ(fetch(e.port(), "POST", "/feedback").status, 204);
  EXPECT_EQ(fetch(e.port(), "POST", "/feedback").status, 204);
  auto r = fetch(e.port(), "POST", "/feedback");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.headers.get("Retry-After"), "60");
  EXPECT_EQ(r.body, "Too Many Requests\n");
  // a loopback proxy naming another client gives it its own budget
  EXPECT_EQ(fetch(e.port(), "POST", "/feedback", {{"X-Real-IP", "203.0.113.7"}}).status, 204);
}

TEST(Edge, CrossSitePostAndForgedHostAreRefused) {
  Edge e;
  auto cross = fetch(e.port(), "POST", "/api/cars/1", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_TRUE(hasSecurityHeaders(cross));
  EXPECT_EQ(fetch(e.port(), "POST", "/api/cars/1", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  std::string self = "http://127.0.0.1:" + std::to_string(e.port());
  EXPECT_EQ(fetch(e.port(), "POST", "/api/cars/1", {{"Origin", self}}).status, 204);
  EXPECT_EQ(fetch(e.port(), "POST", "/api/cars/1", {{"Sec-Fetch-Site", "same-origin"}}).status, 204);

  auto forged = e.get("/health", {{"Host", "rebind.evil.example:8080"}});
  EXPECT_EQ(forged.status, 421);
  EXPECT_TRUE(forged.headers.has("X-Request-Id"));
  EXPECT_EQ(e.get("/fahrzeuge", {{"Host", "localhost:" + std::to_string(e.port())}}).status, 200);
  EXPECT_EQ(e.get("/fahrzeuge", {{"Host", "garage.example.ch"}}).status, 200);
}

// One request nested 100,000 deep is refused at the edge; the server goes on.
TEST(Edge, DeeplyNestedJSONIsRefusedBeforeAnyRoute) {
  Edge e;
  std::string deep = R"({"tabId":"t","positions":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Whatever the type says, and behind a byte-order mark.
  for (auto [type, body] : {std::pair<std::string, std::string>{"application/json", deep},
                            {"multipart/form-data; boundary=x", deep},
                            {"Multipart/Mixed", deep},
                            {"application/json", "\xEF\xBB\xBF" + deep}}) {
    auto r = fetch(e.port(), "POST", "/api/cars/1", {{"Content-Type", type}}, body);
    EXPECT_EQ(r.status, 400) << type;
    EXPECT_EQ(r.body, "Request nested too deeply (at most 64 levels)\n") << type;
  }
  EXPECT_EQ(fetch(e.port(), "POST", "/api/cars/1", {{"Content-Type", "application/json"}}, R"({"a":[[1]]})").status,
            204);
}

TEST(Edge, PanicsAreRecoveredWithTheErrorPageAndLogged) {
  LogCapture logs;
  Edge e;
  auto r = e.get("/panic", {{"X-Request-Id", "abc"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "<h1>500</h1>abc");
  EXPECT_EQ(r.headers.get("X-Request-Id"), "abc");
  EXPECT_TRUE(hasSecurityHeaders(r));
  auto panics = logs.records("request panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["panic"], "kaputt");
  EXPECT_EQ(panics[0]["request_id"], "abc");

  Conn c(e.port());
  ASSERT_TRUE(c.send("GET", "/late-panic"));
  auto late = c.read();
  EXPECT_EQ(late.status, 202);
  EXPECT_EQ(late.body, "partial");

  auto outside = e.get("/outside-panic");
  EXPECT_EQ(outside.status, 500);
  EXPECT_FALSE(hasSecurityHeaders(outside));
  EXPECT_EQ(e.lastReference, outside.headers.get("X-Request-Id"));

  auto upgrade = e.get("/panic", {{"Connection", "Upgrade"}});
  EXPECT_EQ(upgrade.body, "");  // nothing rendered

  auto logged = logs.records("request");
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[1]["status"], 202);
}

TEST(Edge, HooksRunInOrderAfterCompression) {
  Edge e;
  EXPECT_EQ(e.get("/hooks").body, "hooks");
  EXPECT_EQ(e.hookTrail, (std::vector<std::string>{"profile", "locale", "theme", "ai", "reminders"}));
  auto hsts = e.get("/hooks", {{"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(hsts.headers.get("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
  EXPECT_FALSE(e.get("/hooks").headers.has("Strict-Transport-Security"));
}

// Each answer of the group names a fresh script nonce and no inline
// scripts; the static files allow this origin's script files only. Private
// answers are not stored; public pages, static files and a handler's own
// choice keep their caching.
TEST(Edge, ScriptNoncesAndPrivateAnswers) {
  RouterOptions opts;
  opts.publicPages.add("GET", "/hooks");
  Edge e(std::move(opts));
  auto nonceOf = [](const Response& r) {
    std::string csp = r.headers.get("Content-Security-Policy");
    auto at = csp.find("script-src 'nonce-");
    if (at == std::string::npos) return std::string();
    auto from = at + 18;
    return csp.substr(from, csp.find('\'', from) - from);
  };
  auto a = e.get("/fahrzeuge"), b = e.get("/fahrzeuge");
  const std::string csp = a.headers.get("Content-Security-Policy");
  const std::string scripts = csp.substr(csp.find("script-src"),
                                         csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(scripts.find("unsafe-inline"), std::string::npos) << scripts;
  EXPECT_NE(scripts.find("'strict-dynamic' 'unsafe-eval' 'self'"), std::string::npos) << scripts;
  EXPECT_EQ(nonceOf(a).size(), 24u) << csp;
  EXPECT_NE(nonceOf(a), nonceOf(b));
  auto icon = e.get("/static/favicon.svg");
  EXPECT_NE(icon.headers.get("Content-Security-Policy").find("script-src 'self';"), std::string::npos);

  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  Conn c(e.port());
  ASSERT_TRUE(c.send("POST", "/api/cars/1", {{"Content-Type", "application/json"}}, "{}"));
  EXPECT_EQ(c.read().headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(e.get("/api/nope").headers.get("Cache-Control"), "no-store");
  EXPECT_FALSE(e.get("/hooks").headers.has("Cache-Control"));
  EXPECT_EQ(icon.headers.get("Cache-Control"), "no-cache");
}

// HSTS believes X-Forwarded-Proto only from a proxy on loopback.
TEST(Edge, ForwardedTLSCountsFromLoopbackOnly) {
  for (const auto& [peer, hsts] :
       {std::pair{"127.0.0.1:4000", true}, std::pair{"[::1]:4000", true}, std::pair{"192.0.2.1:4000", false}}) {
    auto req = makeRequest("GET", "/", {{"X-Forwarded-Proto", "https"}});
    req.remoteAddr = peer;
    Recorder w;
    WriteSecurityHeaders(w, req);
    EXPECT_EQ(w.headers.has("Strict-Transport-Security"), hsts) << peer;
  }
}

TEST(Edge, RawConnectionPaths) {
  for (std::string p :
       {"/api/sse", "/api/cars/scan", "/api/documents", "/api/restore", "/api/backup", "/api/cars/1/entries/scan",
        "/api/cars/1/booklet/scan", "/api/cars/1/uploads", "/api/profiles/1/photo"})
    EXPECT_TRUE(needsRawConn(p)) << p;
  for (std::string p : {"/api/sse/x", "/api/documents/1", "/fahrzeuge", "/api/cars/1/photos"})
    EXPECT_FALSE(needsRawConn(p)) << p;
}

}  // namespace
}  // namespace movantra::edge
