// A server for the browser test of the intake dialog: the assembled program
// on a fresh database with one car "C1" of the default profile and a
// provider key, reading documents through a fake language-model provider on
// loopback whose every answer takes a while (so that the test sees a scan
// run file by file). Beside the program it serves the test's files:
// "/test/files/a.jpg", "/test/files/b.jpg" (pictures of 640×480 and 480×640)
// and "/test/files/c.pdf" (a one-page PDF without text). The test steps a
// scan with POST "/test/llm/hold" (the OCR answers wait), "/test/llm/pass"
// (one held answer goes) and "/test/llm/release". It prints
// "listening <port>" and serves until it is killed.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "app/setup.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "http/server.hpp"
#include "image/fixtures.hpp"
#include "log/log.hpp"
#include "pdf/pdf.hpp"
#include "pdf/pdf_fixtures.hpp"
#include "e2e/subscribed.hpp"

using namespace movantra;
using namespace std::chrono_literals;

int intakeServer(int, char**) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  char tmpl[] = "/tmp/movantra-intake-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;

  testing::FakeLLM llm;
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Rechnung Garage"}]})", 1200ms);
  llm.answer("/v1/chat/completions", 200,
             nlohmann::json{{"choices",
                             {{{"message",
                                {{"content",
                                  R"({"invoices":[{"date":"2024-03-05","amount":180.5,"type":"werkstatt",)"
                                  R"("vendor":"Garage","confidence":0.9,"pages":[1]}]})"}}}}}}}
                 .dump(),
             400ms);

  config::Config cfg;
  cfg.DBPath = dir + "/movantra.db";
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  cfg.LLMBaseURL = llm.base();
  // The test's PDF card shows its first page, however loaded the machine.
  cfg.PDFThumbBudget = 120s;
  {
    auto w = db::Open(cfg.DBPath);
    if (!w) return 1;
    for (const char* sql :
         {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Test car', 'Make', 'Model', "
          "'default')",
          "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', 'sk-test')",
          "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'locale', 'de')",
          "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', "
          "'false')"})
      if (!(*w)->exec(sql)) return 1;
    (void)(*w)->close();
  }
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "0.0.0-test", cfg);
  if (!app) {
    std::fprintf(stderr, "setup: %s\n", app.error().message.c_str());
    return 1;
  }
  testing::images::startVips();
  const std::string a = testing::images::jpeg(640, 480, 0, true), b = testing::images::jpeg(480, 640, 0, true),
                    c = testing::pdfs::makePDF({""});
  // The first page drawn opens the PDF and image libraries and their fonts:
  // done here, the PDF card's picture meets its time budget on a busy machine
  // as it does in a program that has drawn one before.
  (void)pdf::renderPDFPageJPEG(c, 0);
  http::Handler handler = [inner = app->handler, &a, &b, &c, &llm](http::Request& req, http::ResponseWriter& w) {
    if (req.method == "POST" && req.path.starts_with("/test/llm/")) {
      if (req.path == "/test/llm/hold") llm.hold("/v1/ocr");
      else if (req.path == "/test/llm/pass") llm.pass(1);
      else if (req.path == "/test/llm/release") llm.release();
      else return w.writeHeader(404);
      return w.writeHeader(204);
    }
    if (req.method != "GET" || !req.path.starts_with("/test/files/")) return inner(req, w);
    const std::string* body = req.path == "/test/files/a.jpg"   ? &a
                              : req.path == "/test/files/b.jpg" ? &b
                              : req.path == "/test/files/c.pdf" ? &c
                                                                : nullptr;
    if (!body) return w.writeHeader(404);
    w.header().set("Content-Type", req.path.ends_with(".pdf") ? "application/pdf" : "image/jpeg");
    w.writeHeader(200);
    w.write(*body);
  };
  http::Server server(e2e::withSubscribedRoute(handler, app->tabSubscribed));
  auto port = server.listen("127.0.0.1", 0);
  if (!port) return 1;
  std::printf("listening %d\n", *port);
  std::fflush(stdout);
  auto r = server.serve();
  std::filesystem::remove_all(dir);
  return r ? 0 : 1;
}
