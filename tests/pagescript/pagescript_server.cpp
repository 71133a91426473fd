// A small server for the browser tests of the page script and the installed
// web app: the embedded static files, "/sw.js" and "/health" through the
// router's own handlers, and a few test pages. It binds 127.0.0.1 on the
// port given with --port (0, the default, picks a free one), prints
// "listening <port>" and serves until it is killed. --health-status makes
// "/health" answer with that status instead.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "embed/embed.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "edge/edge.hpp"
#include "web/escape.hpp"

using namespace movantra;

namespace {

// Colour tokens as the stylesheet declares them: one value per scheme, the
// scheme chosen by the theme attribute on the html element.
constexpr std::string_view kTokens = R"(
:root { color-scheme: light dark;
  --accent: light-dark(#1f6f5e, #7fc4b0); --accent-ink: light-dark(#ffffff, #0c1a17);
  --text-1: light-dark(#161616, #f0eee8); --text-2: light-dark(#444444, #c8c6c0); --text-3: light-dark(#777777, #9a9894);
  --surface-raised: light-dark(#ffffff, #23272a); --border: light-dark(#dddad2, #3a3f42);
  --font-sans: system-ui, sans-serif; --font-mono: ui-monospace, monospace; }
:root[data-theme="dark"] { color-scheme: dark; }
:root[data-theme="light"] { color-scheme: light; }
body { margin: 16px; background: light-dark(#faf9f5, #121416); color: var(--text-1); font-family: var(--font-sans); }
.wide { width: 720px; }
)";

// The JSON sits in a double-quoted attribute, so its quotes must be escaped or the first one would
// end the attribute. The browser undoes the escaping before a script reads the value.
std::string option(std::string_view json) {
  return "<qv-echarts option=\"" + web::escapeHTML(json) + "\"></qv-echarts>";
}

// The title is escaped, but the body goes in as it stands: callers must pass finished markup. The
// tokens follow the linked stylesheet, so that they win over rules of equal specificity there.
std::string page(std::string_view title, std::string_view body) {
  std::string h;
  h += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  h += web::escapeHTML(title);
  h += "</title><link rel=\"manifest\" href=\"/static/manifest.json\">";
  h += "<link rel=\"stylesheet\" href=\"/static/pagescript.css\"><style>";
  h += kTokens;
  h += "</style><script type=\"module\" src=\"/static/main.js\"></script>";
  // A worker may by default control just the paths below its own script. Serving it from the root
  // is what allows the scope "/".
  h += "<script>if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js', {scope: '/'});</script>";
  h += "</head><body>";
  h += body;
  h += "</body></html>";
  return h;
}

std::string homePage() {
  std::string b = "<h1 id=\"home\">Home</h1>";
  b += i18n::NewLocalizer("en").UIDialogHTML();
  // The first two switches share the cookie movantra_theme, while the third has its own cookie and
  // sets data-other, an attribute that the token rules above do not react to.
  b += R"(<qv-theme-switch id="ts1" compact cookie="movantra_theme" attribute="data-theme" label="Appearance" labels='["Automatic","Dark","Light"]'></qv-theme-switch>)";
  b += R"(<qv-theme-switch id="ts2" cookie="movantra_theme"></qv-theme-switch>)";
  b += R"(<qv-theme-switch id="ts3" cookie="qv-theme-dom" attribute="data-other" domain="example.com"></qv-theme-switch>)";
  b += "<div class=\"wide\">";
  // The raw strings need the ~ delimiter because the JSON contains )" after var(--accent, which
  // would end a plain raw string. The backslashes in the series name reach the JSON as escapes.
  b += option(R"~({"xAxis":{"type":"category","data":["Jan","Feb","Mar","Apr"]},"yAxis":{},"tooltip":{"trigger":"axis"},)~"
              R"~("series":[{"type":"bar","name":"Fuel \"95\"","data":[1200.5,980,1430,1610],"itemStyle":{"color":"var(--accent)"}}]})~");
  b += "</div>";
  return page("Home", b);
}

std::string chartsPage() {
  std::string b = "<div class=\"wide\">";
  b += "<div id=\"bar\">" +
       option(R"({"legend":{},"tooltip":{"trigger":"axis"},"xAxis":{"type":"category","data":["2023","2024","2025"]},"yAxis":{"type":"value"},)"
              R"("series":[{"type":"bar","name":"Costs","data":[4200,5150.25,3980]},{"type":"line","name":"Budget","data":[4500,4500,4800]}]})") +
       "</div>";
  // Census: 12 readings a year apart, from 2014 on.
  std::string pts;
  // The times are Unix milliseconds in steps of 365.25 days. The count rises by 850 a step to 8000
  // at i = 8, then falls by 50: at i = 9 it is 1200 + 7650 - 900 = 7950. The curve thus has a peak
  // before its last point.
  for (int i = 0; i < 12; ++i) {
    if (i) pts += ",";
    long long t = (1388534400LL + i * 31557600LL) * 1000;
    int n = 1200 + i * 850 - (i > 8 ? (i - 8) * 900 : 0);
    pts += "{\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) + ",\"tip\":\"<b>" + std::to_string(n) + " cars</b>\"}";
  }
  b += "<div id=\"census\">" + option(R"({"kind":"census","name":"Stock","points":[)" + pts + "]}") + "</div>";
  b += "<div id=\"energy\">" +
       option(R"({"kind":"energylabel","mark":"C","today":"E","markLabel":"2019","todayLabel":"today"})") + "</div>";
  // The window runs from the start of 2015 to the start of 2026, in Unix milliseconds. The third
  // bar goes back to row 0 and ends past the window, and it has no tip. In a raw string \n stays
  // two characters, which the JSON parser turns into a line break.
  b += "<div id=\"gantt\">" +
       option(R"({"kind":"gantt","window":[1420070400000,1767225600000],"rows":[{"name":"Golf"},{"name":"Model 3"}],)"
              R"("bars":[{"row":0,"start":1420070400000,"end":1546300800000,"range":"2015 – 2019","tip":"Golf\n2015 – 2019"},)"
              R"({"row":1,"start":1546300800000,"end":1767225600000,"ongoing":true,"range":"since 2019","tip":"Model 3\nsince 2019"},)"
              R"({"row":0,"start":1700000000000,"end":1800000000000,"range":"again"}]})") +
       "</div>";
  // Three options that describe no chart: text that does not parse, an unknown kind and an empty
  // object.
  b += "<div id=\"bad\">" + option("{not json") + "</div>";
  b += "<div id=\"unknown\">" + option(R"({"kind":"nope"})") + "</div>";
  b += "<div id=\"empty\">" + option("{}") + "</div>";
  // The spacer pushes the last chart far below the first screen, so a test can look at it before
  // and after scrolling. Its fallback paragraph is there from the start.
  b += "<div style=\"height: 3000px\"></div>";
  b += "<div id=\"far\"><qv-echarts renderer=\"svg\" option=\"" + web::escapeHTML(R"({"series":[{"type":"pie","data":[1,2]}]})") +
       "\"><p class=\"fallback\">Loading</p></qv-echarts></div>";
  b += "</div>";
  return page("Charts", b);
}

}  // namespace

int pagescriptServer(int argc, char** argv) {
  // Linux sends this process SIGTERM when its parent ends, so a test run that breaks off leaves no
  // server behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int port = 0;
  int healthStatus = 200;
  // Arguments are read in pairs. A last flag without a value is ignored and an unknown flag is
  // skipped together with its value. A port that is no number becomes 0 and so picks a free one.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    if (flag == "--health-status") healthStatus = std::atoi(argv[i + 1]);
  }
  // Both are built once and captured by reference in the handler below; they must stay in this
  // scope until serve() returns.
  auto assets = edge::StaticAssets();
  auto health = edge::HealthHandler("test");
  http::Server server([&](http::Request& req, http::ResponseWriter& w) {
    auto html = [&](const std::string& body) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.write(body);
    };
    if (req.path == "/health") {
      if (healthStatus == 200) return health(req, w);
      w.writeHeader(healthStatus);
      w.write("unavailable\n");
      return;
    }
    if (req.path == "/sw.js") return assets.serviceWorker(req, w);
    // Stand-ins for the shell assets while the program has none embedded.
    if ((req.path == "/static/movantra.css" || req.path == "/static/icons.svg") && !embed::Find(req.path.substr(1))) {
      bool css = req.path.ends_with(".css");
      w.header().set("Content-Type", css ? "text/css; charset=utf-8" : "image/svg+xml");
      w.write(css ? "/* shell */\n" : "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n");
      return;
    }
    // This must come after the check for the two shell assets, whose paths start with /static/ as
    // well and would otherwise end up here.
    if (req.path.starts_with("/static/")) return assets.files(req, w);
    if (req.path == "/") return html(homePage());
    if (req.path == "/charts") return html(chartsPage());
    if (req.path == "/other") return html(page("Other", "<h1 id=\"other\">Other page</h1>"));
    w.writeHeader(404);
  });
  // The result carries the port actually bound, which differs from the requested one when that is
  // 0.
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "listen: %s\n", bound.error().what().c_str());
    return 1;
  }
  std::printf("listening %d\n", *bound);
  // Stdout is fully buffered when it goes to a pipe, and serve() blocks. Without the flush a test
  // waiting for the port would not see the line.
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
