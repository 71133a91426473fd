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

#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "fake_llm.hpp"
#include "image/fixtures.hpp"
#include "pdf/pdf.hpp"
#include "pdf/pdf_fixtures.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;
using namespace std::chrono_literals;

int intakeServer(int, char**) {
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
  testing::images::startVips();
  const std::string a = testing::images::jpeg(640, 480, 0, true), b = testing::images::jpeg(480, 640, 0, true),
                    c = testing::pdfs::makePDF({""});
  // The first page drawn opens the PDF and image libraries and their fonts:
  // done here, the PDF card's picture meets its time budget on a busy machine
  // as it does in a program that has drawn one before.
  (void)pdf::renderPDFPageJPEG(c, 0);
  return e2e::runAssembled(
      {.name = "intake",
       .configure = [&llm](config::Config& cfg) {
         cfg.LLMBaseURL = llm.base();
         // The test's PDF card shows its first page, however loaded the machine.
         cfg.PDFThumbBudget = 120s;
       },
       .seed = [](db::Pool& w) {
         return e2e::execAll(
             w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Test car', 'Make', "
                 "'Model', 'default')",
                 "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'ocr_api_key', "
                 "'sk-test')",
                 "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'locale', 'de')"});
       },
       .wrap = [&](const app::App&, http::Handler inner) -> http::Handler {
         return [inner, &a, &b, &c, &llm](http::Request& req, http::ResponseWriter& w) {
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
       }});
}
