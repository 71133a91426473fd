/*
 * Checks the branded 404 and 500 pages, first by calling their renderers directly, then behind the
 * recovery middleware, and last through the full router and outer chain. Requests are built in
 * memory and answered into a recording writer, so no socket is involved. Cookie, target and
 * request id go in; status, headers and HTML are read back. Where a handler throws, a capture
 * takes the place of the process-wide log handler and has to be in place before the request runs.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>
#include <stdexcept>

#include "errorpage/errorpage.hpp"
#include "http/middleware.hpp"
#include "edge/edge.hpp"
#include "log/log.hpp"

using namespace movantra;

namespace {

// Code 0 means that nothing was sent, which the upgrade test relies on. As on a real connection,
// the first status wins and a write without one implies 200.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    if (code == 0) code = s;
  }
  std::size_t write(std::string_view data) override {
    if (code == 0) code = 200;
    body += data;
    return data.size();
  }
  void flush() override {}
  int status() const override { return code; }

  http::Headers headers;
  int code = 0;
  std::string body;
};

// The target keeps its query while the path ends before the question mark:
// "/fahrzeug/42?tab=journal" gives the path "/fahrzeug/42". An empty cookie adds no header at all.
http::Request request(std::string method, std::string target, std::string cookie = {}) {
  http::Request req;
  req.method = std::move(method);
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  if (!cookie.empty()) req.headers.add("Cookie", std::move(cookie));
  return req;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Collects log lines while alive.
struct LogCapture {
  // The old handler is saved before the new one is set. The callback holds a pointer to this
  // object, so the capture must stay at its address and outlive the logging it receives.
  LogCapture() : previous(log::defaultHandler()) {
    log::setDefault(log::contextHandler(log::makeHandler(log::Format::Text, log::Level::Debug, [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines += l;
      lines += '\n';
    })));
  }
  // Runs before the members are destroyed, so the callback is unhooked while its mutex and string
  // still exist.
  ~LogCapture() { log::setDefault(previous); }
  std::shared_ptr<log::Handler> previous;
  std::mutex mu;
  std::string lines;
};

}  // namespace

// The locale is found behind another cookie too, and a language without a page of its own, such as
// es, falls back to English just like a missing cookie.
TEST(NotFoundPage, LanguageComesFromTheCookieElseEnglish) {
  struct Case {
    const char* cookie;
    const char* lang;
    const char* title;
  } cases[] = {
      {"movantra_locale=fr", "fr", "404 – Page introuvable – Movantra"},
      {"theme=dark; movantra_locale=it", "it", "404 – Pagina non trovata – Movantra"},
      {"movantra_locale=de", "de", "404 – Seite nicht gefunden – Movantra"},
      {"", "en", "404 – Page not found – Movantra"},
      {"movantra_locale=es", "en", "404 – Page not found – Movantra"},
  };
  for (const auto& c : cases) {
    auto req = request("GET", "/nirgends", c.cookie);
    Recorder w;
    errorpage::RenderNotFound(req, w);
    EXPECT_EQ(w.code, 404);
    EXPECT_EQ(w.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(has(w.body, fmt::format("<html lang=\"{}\">", c.lang))) << c.cookie;
    EXPECT_TRUE(has(w.body, fmt::format("<title>{}</title>", c.title))) << c.cookie << "\n" << w.body;
  }
  auto req = request("GET", "/nirgends", "movantra_locale=fr");
  Recorder w;
  errorpage::RenderNotFound(req, w);
  EXPECT_TRUE(has(w.body, "Cette page ne figure dans aucun carnet d’entretien."));
  EXPECT_TRUE(has(w.body, "<span class=\"sp-readout__path\">GET /nirgends</span>"));
  EXPECT_TRUE(has(w.body, "<a class=\"btn sp-btn--solid\" href=\"/\">Retour à Movantra</a>"));
  // Only the 500 page carries the robots tag; the 404 page leaves it out.
  EXPECT_FALSE(has(w.body, "robots"));
}

TEST(NotFoundPage, RequestLineIsCutAndEscaped) {
  std::string path64 = "/" + std::string(59, 'a');  // "GET " + 60 = 64
  EXPECT_EQ(errorpage::requestLine("GET", path64), "GET " + path64);
  std::string path100 = "/" + std::string(99, 'b');
  // "GET " and the 100 characters of the path make 104. The limit of 64 includes the ellipsis, so
  // 63 characters of the line remain.
  EXPECT_EQ(errorpage::requestLine("GET", path100), ("GET " + path100).substr(0, 63) + "…");
  // Counted in code points, not bytes.
  std::string umlauts = "/";
  for (int i = 0; i < 59; ++i) umlauts += "ä";
  // 64 code points but 123 bytes, so a limit counted in bytes would cut this line.
  EXPECT_EQ(errorpage::requestLine("GET", umlauts), "GET " + umlauts);

  auto req = request("GET", "/x<script>\"'");
  Recorder w;
  errorpage::RenderErrorPage(req, w, 404, "");
  EXPECT_EQ(w.code, 404);
  EXPECT_TRUE(has(w.body, "GET /x&lt;script&gt;&#34;&#39;")) << w.body;
  // Holds for the whole page, so a plain script tag added to the template would fail here as well.
  EXPECT_FALSE(has(w.body, "<script>"));
}

// The recovery of the router with this page as its renderer, behind the
// request id and access log of the outer chain.
http::Handler recovered(http::Handler h) {
  // The recoverer sits next to the handler, inside Wrap. A throw becomes a page before it reaches
  // the outer layers, and the request id already exists when the page is rendered.
  return http::Wrap(edge::BrandedRecoverer(errorpage::RenderErrorPage)(std::move(h)));
}

TEST(ServerErrorPage, ThrowingHandlerGetsThePageWithItsReference) {
  LogCapture logs;
  auto handler = recovered([](http::Request&, http::ResponseWriter&) { throw std::runtime_error("boom in handler"); });
  auto req = request("GET", "/fahrzeug/42?tab=journal", "movantra_locale=fr");
  // An id that arrives with the request is kept, and the same value must show up in the response
  // header, on the page and in the log, so that a reader's reference leads to the log line.
  req.headers.add("X-Request-Id", "host/abc-000007");
  Recorder w;
  handler(req, w);
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.headers.get("X-Request-Id"), "host/abc-000007");
  EXPECT_TRUE(has(w.body, "<meta name=\"robots\" content=\"noindex\">"));
  EXPECT_TRUE(has(w.body, "<title>500 – Une erreur est survenue – Movantra</title>"));
  EXPECT_TRUE(has(w.body, "<span class=\"sp-readout__path\">Référence · host/abc-000007</span>")) << w.body;
  // The retry link repeats the full target with its query, so the reader returns to the same tab.
  EXPECT_TRUE(has(w.body, "<a class=\"btn sp-btn--solid\" href=\"/fahrzeug/42?tab=journal\">Réessayer</a>"));
  EXPECT_TRUE(has(w.body, "<a class=\"btn sp-btn--outline\" href=\"/\">Retour à Movantra</a>"));
  EXPECT_TRUE(has(logs.lines, "request panic")) << logs.lines;
  EXPECT_TRUE(has(logs.lines, "boom in handler"));
  EXPECT_TRUE(has(logs.lines, "request_id=host/abc-000007"));
}

TEST(ServerErrorPage, WithoutRequestIdThereIsNoReferenceLine) {
  // Called without the outer chain, so no id is assigned. A link that starts with two slashes
  // would name another host to a browser, hence the retry link to "/".
  auto req = request("POST", "//evil.example/x");
  Recorder w;
  errorpage::RenderServerError(req, w);
  EXPECT_EQ(w.code, 500);
  EXPECT_FALSE(has(w.body, "sp-readout"));
  EXPECT_TRUE(has(w.body, "<a class=\"btn sp-btn--solid\" href=\"/\">Try again</a>"));  // never off-site
  EXPECT_TRUE(has(w.body, "Back to Movantra"));
}

TEST(ServerErrorPage, StartedResponsesAndUpgradesGetNothingMore) {
  LogCapture logs;
  auto afterStatus = recovered([](http::Request&, http::ResponseWriter& w) {
    w.writeHeader(202);
    w.write("partial");
    throw std::logic_error("late");
  });
  auto req = request("GET", "/api/sse");
  Recorder w;
  afterStatus(req, w);
  EXPECT_EQ(w.code, 202);
  // This is the check that counts: the recorder keeps the first status anyway, but a page added
  // after the start would show up in the body.
  EXPECT_EQ(w.body, "partial");
  EXPECT_TRUE(has(logs.lines, "late"));

  // Throws an int, so the recovery has to catch more than std::exception.
  auto upgrade = recovered([](http::Request&, http::ResponseWriter&) { throw 42; });
  auto req2 = request("GET", "/ws");
  req2.headers.add("Connection", "Upgrade");
  Recorder w2;
  upgrade(req2, w2);
  // The handler wrote nothing, so a page would still have been possible; the Connection header
  // alone makes the recovery stay silent.
  EXPECT_EQ(w2.code, 0);
  EXPECT_TRUE(w2.body.empty());
}

TEST(NotFoundPage, RouterAnswersUnknownPagesWithIt) {
  edge::RouterOptions opts;
  opts.version = "test";
  opts.notFoundPage = errorpage::RenderNotFound;
  opts.errorPage = errorpage::RenderErrorPage;
  auto routes = edge::SetupRouter(opts);
  // Registered after the router is set up, so the route runs inside its middleware.
  routes.app->get("/boom", [](http::Request&, http::ResponseWriter&) { throw std::runtime_error("x"); });
  auto root = edge::OuterChain(routes.root->handler(), {.errorPage = errorpage::RenderErrorPage});

  auto req = request("GET", "/gibt-es-nicht", "movantra_locale=fr");
  req.host = "localhost";
  req.headers.add("Host", "localhost");
  Recorder w;
  root(req, w);
  EXPECT_EQ(w.code, 404);
  EXPECT_TRUE(has(w.body, "<html lang=\"fr\">"));
  EXPECT_TRUE(has(w.body, "Page introuvable"));

  auto api = request("GET", "/api/gibt-es-nicht", "movantra_locale=fr");
  api.headers.add("Host", "localhost");
  Recorder wa;
  root(api, wa);
  EXPECT_EQ(wa.code, 404);
  // Paths below /api get the plain text answer, whatever language the cookie asks for.
  EXPECT_EQ(wa.body, "404 page not found\n");

  LogCapture logs;
  auto boom = request("GET", "/boom", "movantra_locale=it");
  boom.headers.add("Host", "localhost");
  Recorder wb;
  root(boom, wb);
  EXPECT_EQ(wb.code, 500);
  EXPECT_TRUE(has(wb.body, "Qualcosa è andato storto"));
  // The request brought no id, so the chain makes one; page and header must agree on it.
  EXPECT_TRUE(has(wb.body, "Riferimento · " + wb.headers.get("X-Request-Id"))) << wb.body;
}
