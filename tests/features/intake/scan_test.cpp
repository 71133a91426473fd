// The batch scans against a language-model provider on loopback: the gate
// and the page budget, the one worker per batch, and what the invoice and
// booklet workers make of the provider's answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qrencode.h>

#include <mutex>
#include <thread>

#include "ai/gate.hpp"
#include "bus/bus.hpp"
#include "core/base64.hpp"
#include "db/db.hpp"
#include "fake_llm.hpp"
#include "features/intake/intake.hpp"
#include "features/intake/scan.hpp"
#include "fixture.hpp"
#include "fixtures.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra::features::intake {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;
namespace img = movantra::testing::images;
namespace pdfs = movantra::testing::pdfs;
using namespace std::chrono_literals;

// A QR code of text as a JPEG, 4 pixels a module with a quiet zone.
std::string qrJPEG(const std::string& text) {
  // Version 0 lets the library pick the smallest symbol that holds the text. The text is passed as
  // a C string, so it ends at the first NUL byte. The returned symbol belongs to the caller until
  // QRcode_free.
  QRcode* q = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!q) throw std::runtime_error("qrencode failed");
  // The margin is four modules of 4 pixels on each side, so a 21-module code gives 21 * 4 + 2 * 16
  // = 116 pixels square.
  const int scale = 4, margin = 4 * scale, size = q->width * scale + 2 * margin;
  // Every byte starts at 255, opaque white. Only the dark modules have to be painted, and the
  // quiet zone needs no code of its own.
  std::vector<unsigned char> bgra(static_cast<size_t>(size) * size * 4, 255);
  // Only the lowest bit of a module byte tells dark from light; the other bits carry flags of the
  // library, hence the mask. Each dark module becomes a block of 4 by 4 pixels.
  for (int y = 0; y < q->width; ++y)
    for (int x = 0; x < q->width; ++x)
      if (q->data[y * q->width + x] & 1)
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            // Row times width plus column, times four bytes a pixel. With size 116 the first pixel
            // of module (0, 0) lies at (16 * 116 + 16) * 4 = 7488. The fourth byte, alpha, stays
            // 255.
            size_t at = (static_cast<size_t>(margin + y * scale + dy) * size + (margin + x * scale + dx)) * 4;
            bgra[at] = bgra[at + 1] = bgra[at + 2] = 0;
          }
  // The symbol can go here because its modules are painted and size holds its own copy of the
  // dimension.
  QRcode_free(q);
  auto i = image::imageFromBGRA(bgra.data(), size, size, size * 4);
  if (!i) throw std::runtime_error(i.error().message);
  return *image::encodeJPEG(*i, 95);
}

// A QR-bill payload with the amount and creditor given.
std::string bill(std::string_view amount, std::string_view creditor) {
  // The payload is positional: a field is known by its line number, so all 31 lines must exist
  // even where they stay blank. Moving an index here puts the value into another field.
  std::vector<std::string> l(31);
  l[0] = "SPC";
  l[3] = "CH4431999123000889012";
  l[5] = creditor;
  l[18] = amount;
  l[19] = "CHF";
  l[27] = "NON";
  std::string out;
  // Newlines go between the elements only, 30 for 31 lines, so no extra line follows the last one.
  for (size_t i = 0; i < l.size(); ++i) out += l[i] + (i + 1 < l.size() ? "\n" : "");
  return out;
}

// The provider's content is JSON carried as text, hence the dump. An empty list still gives an
// object with an empty invoices array, which is what the test for nothing recognised needs.
std::string invoices(std::vector<nlohmann::json> list) {
  return nlohmann::json{{"invoices", nlohmann::json(std::move(list))}}.dump();
}
// One invoice as the model would report it. The pages list {1} is what later shows up as the label
// "Seite 1".
nlohmann::json invoice(double amount, std::string type = "werkstatt", std::string vendor = "Garage") {
  return {{"date", "2024-03-05"}, {"amount", amount}, {"currency", ""},   {"mileage", 45000},
          {"description", "Service"}, {"type", type}, {"vendor", vendor}, {"confidence", 0.9},
          {"line_items", nlohmann::json::array()}, {"pages", {1}}};
}

// Log records at Warn and above, kept while the test runs.
struct LogLines {
  // The handler captures this, so it must be replaced before the object dies. The lock is needed
  // because scan workers log from their own threads while the test may read.
  LogLines() {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn, [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    }));
  }
  // Installs a fresh handler at Info, so later log lines no longer reach the members of this
  // object.
  ~LogLines() { log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info)); }
  std::string joined() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // Guards lines, both in the handler and in joined().
  std::mutex mu;
  std::vector<std::string> lines;
};

// The fixture wires one handler to a test database, an event bus and the provider on loopback. A
// test stages files, calls scan(), which returns once the request is answered, and then job(),
// which waits for the worker and reads the recorded outcome.
struct Scan : ::testing::Test {
  Scan() {
    db.car("car1", "default");
    db.setting("default", "ocr_api_key", "sk-test");
    h.cmds.writer = db.writer;
    h.cmds.bus = bus;
    // Every request acts as the profile "default", so the car, the settings and the staged files
    // are all created under that name.
    h.cmds.profileOf = [](const http::Request&) { return std::string("default"); };
    tab = bus->Subscribe(ctx, "tab1");
    // Reading a file takes an OCR call and then a chat call. The OCR answer is the same for all
    // tests, so each test scripts only the chat answer.
    llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Rechnung"}]})");
  }
  // Workers use the database and the bus, so they are waited for before any member is destroyed.
  // Only then is the context of the tab's subscription cancelled.
  ~Scan() override {
    h.waitForScans(20s);
    ctx.cancel();
  }

  // The files staged into slots 0, 1, ... of the batch.
  void stage(const std::string& batch, const std::vector<std::string>& files, std::string kind = "invoice") {
    // Opens the batch the way an upload does: first a placeholder for each slot, then the content
    // of each slot. The slot is the index in files, which results later name as SourceSlot. A
    // failed ASSERT leaves only this function, not the calling test.
    std::vector<StagedPlaceholder> ph;
    for (size_t i = 0; i < files.size(); ++i) ph.push_back({int64_t(i), "f" + std::to_string(i), ""});
    ASSERT_TRUE(insertPlaceholders(*db.writer, "default", "car1", batch, kind, ph));
    for (size_t i = 0; i < files.size(); ++i) {
      auto s = sniffUpload(files[i]);
      // The stored page count is what the budget adds up. A file that sniffUpload does not support
      // counts as one page.
      int pages = s.supported ? s.pages : 1;
      if (files[i].starts_with("%PDF") && !s.supported) pages = 1;
      ASSERT_TRUE(fillStaged(*db.writer, "default", "car1", batch, int64_t(i), pages, "", "", files[i]));
    }
  }
  // Calls the handler method directly, without a server, so everything a router would supply is
  // set by hand: the query, the body with the tab id, the path parameter and the localizer.
  Recorder scan(const std::string& batch, bool booklet = false, std::string locale = "de") {
    http::Request req;
    req.method = "POST";
    req.rawQuery = "batch=" + batch;
    req.body = R"({"tabId":"tab1"})";
    req.headers.set("Content-Type", "application/json");
    req.pathParams.emplace_back("id", "car1");
    // The localizer on the request decides the language of the error text that ends up in the job.
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    Recorder w;
    if (booklet) h.ScanBookletBatch(req, w);
    else h.ScanBatch(req, w);
    return w;
  }
  // Waits for the workers before reading, so the row is in its final state. It returns a value, so
  // it cannot use ASSERT; a missing job is reported as a failure and an empty ScanJob lets the
  // test go on.
  ScanJob job(const std::string& batch) {
    EXPECT_TRUE(h.waitForScans(20s));
    auto j = getScanJob(*db.writer, "default", batch);
    // Two levels: the outer result is false when the query failed, the inner optional is empty
    // when the profile has no such job.
    if (!j || !*j) {
      ADD_FAILURE() << "no job for " << batch;
      return {};
    }
    return **j;
  }
  int64_t usage() { return ai::getMonthlyUsage(*ai::profileUsageStore(*db.writer, "default")); }
  // Empties the tab's queue and keeps the "ui." events as type:batch, for example
  // "ui.intake.scan:b1". A second call returns only what arrived since the first.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop())
      if (ev->Type.starts_with("ui.")) out.push_back(ev->Type + ":" + ev->BatchID);
    return out;
  }
  // Counts the extraction calls alone, since seen() also lists the OCR calls. Two files read give
  // four requests but two chat calls.
  int chatCalls() {
    int n = 0;
    for (const auto& s : llm.seen()) n += s.target == "/v1/chat/completions";
    return n;
  }

  // Members are destroyed in reverse order, so the handler, declared last, goes first, while the
  // bus, the database and the provider still exist.
  movantra::testing::FakeLLM llm;
  DB db;
  Context ctx = Context::WithCancel();
  std::shared_ptr<bus::EventBus> bus = bus::EventBus::Create();
  bus::EventBus::Receiver tab;
  OCRHandler h;
};

// The two chat answers are used in order. The encrypted PDF in slot 1 never reaches the chat call,
// so the second answer, 300, goes to the file in slot 2.
TEST_F(Scan, ABatchSkipsAPasswordProtectedPdfAndBooksOnlyThePagesRead) {
  LogLines logs;
  llm.chat(invoices({invoice(100)}));
  llm.chat(invoices({invoice(300)}));
  stage("b1", {img::jpeg(400, 300), pdfs::encryptPDF(pdfs::makePDF({"Rechnung eins", "Rechnung zwei"}), "pw"),
               img::jpeg(300, 400)});
  EXPECT_EQ(scan("b1").status(), 204);
  auto j = job("b1");
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  // The job counts files, and the skipped one is counted as done too: 3 of 3.
  EXPECT_EQ(j.Total, 3);
  EXPECT_EQ(j.Current, 3);
  auto r = decodeInvoiceScanResult(j.ResultJSON);
  ASSERT_TRUE(r && r->batch && r->batch->Invoices) << j.ResultJSON;
  ASSERT_EQ(r->batch->Invoices->size(), 2u);
  EXPECT_EQ((*r->batch->Invoices)[0].SourceSlot, 0);
  EXPECT_EQ((*r->batch->Invoices)[0].Amount, 100);
  // The slot stays that of the staged file; it does not close up when a file before it is skipped.
  EXPECT_EQ((*r->batch->Invoices)[1].SourceSlot, 2);
  EXPECT_EQ((*r->batch->Invoices)[1].Amount, 300);
  // Here the total is the number of invoices recognised, 2, and not the 3 files of the job.
  EXPECT_EQ((*r->batch->Invoices)[1].Total, 2);
  EXPECT_EQ((*r->batch->Invoices)[1].PagesLabel, "Seite 1");
  EXPECT_FALSE((*r->batch->Invoices)[0].ThumbB64.empty());
  EXPECT_EQ(r->batch->UsageCount, 2);
  EXPECT_EQ(r->batch->MonthlyCap, 10);
  EXPECT_EQ(r->batch->BatchID, "b1");
  // Two images of one page each were read, so two pages are booked. The encrypted PDF costs
  // nothing.
  EXPECT_EQ(usage(), 2);
  EXPECT_EQ(chatCalls(), 2);
  auto log = logs.joined();
  EXPECT_NE(log.find("intake batch: invoice OCR failed"), std::string::npos) << log;
  EXPECT_NE(log.find("passwordProtected=true"), std::string::npos) << log;
  // The API key set in the fixture must not appear in a log line, not even when a read fails.
  EXPECT_EQ(log.find("sk-test"), std::string::npos);
  auto evs = events();
  // started, three files taken up, done
  EXPECT_EQ(evs, std::vector<std::string>(5, "ui.intake.scan:b1"));
}

// A refusal is answered with 204 like a started scan. The reason is found only in the job, which
// is why each case reads the job and not the response body.
TEST_F(Scan, TheGateAndTheBudgetRefuseAsFailedJobs) {
  auto capHit = bus->SubscribeInternal(ctx);
  // The images count one page each and the PDF two, 4 in all.
  stage("big", {img::jpeg(40, 30), img::jpeg(40, 30), pdfs::makePDF({"eins", "zwei"})});
  auto usageSt = ai::profileUsageStore(*db.writer, "default");
  // 8 pages of the monthly cap of 10 are used up, which leaves 2 for the batch.
  ASSERT_TRUE(ai::incrementMonthlyUsage(*usageSt, 8));

  // The batch "empty" is never staged, so it reaches the check for files with nothing to scan.
  struct Case {
    std::string batch, locale, want;
  };
  // 4 pages with 2 left, in the request's language.
  for (const auto& c : {Case{"big", "fr", i18n::NewLocalizer("fr").T("ocr.err.over_budget")},
                        Case{"big", "de", i18n::NewLocalizer("de").T("ocr.err.over_budget")},
                        Case{"empty", "de", i18n::NewLocalizer("de").T("ocr.err.no_files")}}) {
    EXPECT_EQ(scan(c.batch, false, c.locale).status(), 204);
    auto j = job(c.batch);
    EXPECT_EQ(j.Status, "error") << c.batch;
    EXPECT_EQ(j.ErrKey, c.want) << c.batch;
    EXPECT_EQ(j.Kind, "invoice");
    EXPECT_EQ(j.TabID, "tab1");
  }
  // Without this the first two cases would also pass if the request's language were ignored.
  EXPECT_NE(i18n::NewLocalizer("fr").T("ocr.err.over_budget"), i18n::NewLocalizer("de").T("ocr.err.over_budget"));
  // Scanning the same batch as a booklet starts its job row afresh, so the kind changes although
  // this scan is refused too.
  EXPECT_EQ(scan("big", true).status(), 204);
  EXPECT_EQ(job("big").Kind, "booklet");

  // At the cap: the gate names usage and cap and tells the process.
  while (capHit->tryPop()) {
  }
  // 8 + 2 = 10 reaches the cap; the refused scans booked nothing. The queue was emptied just
  // before, so a cap event seen below comes from the next scan.
  ASSERT_TRUE(ai::incrementMonthlyUsage(*usageSt, 2));
  EXPECT_EQ(scan("big").status(), 204);
  // The batch is over the budget here as well, so this text shows that the cap is checked before
  // the budget.
  EXPECT_EQ(job("big").ErrKey, "Monatliches Scan-Limit erreicht (10/10). Erhöhe das Limit in den Einstellungen.");
  bool hit = false;
  while (auto ev = capHit->tryPop()) hit = hit || ev->Type == "internal.ocr.cap_hit";
  EXPECT_TRUE(hit);

  // Usage is still at the cap, so the key error shows that the key is checked before the cap.
  db.setting("default", "ocr_api_key", "");
  EXPECT_EQ(scan("big").status(), 204);
  EXPECT_EQ(job("big").ErrKey, i18n::NewLocalizer("de").T("ocr.err.no_key"));
  // The key is still missing, so this message shows that the switch for AI functions is checked
  // before the key.
  db.setting("default", "ai_ocr", "false");
  EXPECT_EQ(scan("big").status(), 204);
  EXPECT_EQ(job("big").ErrKey, "KI-Funktionen sind in den Einstellungen deaktiviert.");
  // All refusals come before any call to the provider.
  EXPECT_TRUE(llm.seen().empty());
  EXPECT_EQ(usage(), 10);
}

TEST_F(Scan, TwoRequestsAtOnceStartOneWorker) {
  // The delay of 1 s keeps the first worker busy, so the second request meets a batch already in
  // work.
  llm.answer("/v1/chat/completions", 200,
             nlohmann::json{{"choices", {{{"message", {{"content", invoices({invoice(80)})}}}}}}}.dump(), 1s);
  stage("b1", {img::jpeg(40, 30)});
  // Each thread writes its own element, which needs no lock. The joins below come before the
  // elements are read.
  std::vector<int> status(2);
  std::thread a([&] { status[0] = scan("b1").status(); });
  std::thread b([&] { status[1] = scan("b1").status(); });
  a.join();
  b.join();
  EXPECT_EQ(status, (std::vector<int>{204, 204}));
  EXPECT_EQ(job("b1").Status, "done");
  EXPECT_EQ(llm.seen().size(), 2u);  // one OCR call, one extraction
  // One page, booked once, although two requests were accepted.
  EXPECT_EQ(usage(), 1);
  // Once the worker is gone the batch can be scanned again.
  EXPECT_FALSE(h.scanInflight->claimed("b1"));
}

// A batch with one invoice fills single in the result; batch is used when there are several.
TEST_F(Scan, InvoiceKindsAndTheQrBill) {
  auto fuel = invoice(120, "fuel");
  fuel["line_items"] = {{{"description", "Diesel"}, {"amount", 100}, {"kind", "fuel"}},
                        {{"description", "Reifen"}, {"amount", 20}, {"kind", "tires"}}};
  llm.chat(invoices({fuel}));
  stage("fuel", {img::jpeg(40, 30)});
  EXPECT_EQ(scan("fuel").status(), 204);
  auto j = job("fuel");
  auto r = decodeInvoiceScanResult(j.ResultJSON);
  ASSERT_TRUE(r && r->single) << j.ResultJSON;
  // The type "fuel" is not kept for an invoice and becomes "werkstatt". The same goes for the line
  // item of that kind, while "tires" stays.
  EXPECT_EQ(r->single->Type, "werkstatt");
  ASSERT_TRUE(r->single->LineItems);
  EXPECT_EQ((*r->single->LineItems)[0].Kind, "werkstatt");
  EXPECT_EQ((*r->single->LineItems)[1].Kind, "tires");
  EXPECT_EQ(r->single->BatchID, "fuel");
  EXPECT_FALSE(r->single->StoreDefault);

  // A photographed invoice with a QR bill of amount 0 keeps its amount and
  // takes the creditor as vendor.
  llm.chat(invoices({invoice(89.5, "werkstatt", "Extrahiert")}));
  // Turns on storing of the source by default, which shows as StoreDefault in the results from
  // here on. The fuel scan above ran without it.
  db.setting("default", "ocr_store_source", "true");
  stage("qr", {qrJPEG(bill("", "Garage Muster AG"))});
  EXPECT_EQ(scan("qr").status(), 204);
  j = job("qr");
  r = decodeInvoiceScanResult(j.ResultJSON);
  ASSERT_TRUE(r && r->single) << j.ResultJSON;
  EXPECT_EQ(r->single->Amount, 89.5);
  EXPECT_EQ(r->single->Vendor, "Garage Muster AG");
  EXPECT_TRUE(r->single->StoreDefault);

  // With an amount the bill's amount wins.
  stage("qr2", {qrJPEG(bill("245.80", "Garage Muster AG"))});
  EXPECT_EQ(scan("qr2").status(), 204);
  r = decodeInvoiceScanResult(job("qr2").ResultJSON);
  ASSERT_TRUE(r && r->single);
  EXPECT_EQ(r->single->Amount, 245.8);
}

TEST_F(Scan, NothingRecognisedFailsTheJob) {
  // The provider answers properly but with an empty invoices list, so the failure comes from the
  // content and not from the call.
  llm.chat(invoices({}));
  stage("b1", {img::jpeg(40, 30)});
  EXPECT_EQ(scan("b1").status(), 204);
  auto j = job("b1");
  EXPECT_EQ(j.Status, "error");
  EXPECT_EQ(j.ErrKey, i18n::NewLocalizer("de").T("ocr.err.no_invoice"));
  EXPECT_EQ(usage(), 0);  // an answer without invoices is a failed read: nothing booked
}

// The model lists the newer record first, and "xyz" is not a catalogue item. The test covers the
// filter and the sorting together.
TEST_F(Scan, BookletRecordsKeepOnlyCatalogueItems) {
  llm.chat(nlohmann::json{{"records",
                           {{{"date", "2023-05-01"}, {"performed_km", 60000}, {"catalog_items", {"oil", "air_filter", "xyz"}},
                             {"vendor", "Garage"}, {"confidence", 0.9}},
                            {{"date", "2021-05-01"}, {"performed_km", 30000}, {"catalog_items", {"xyz"}}}}}}
               .dump());
  stage("bk", {img::jpeg(40, 30)}, "booklet");
  EXPECT_EQ(scan("bk", true).status(), 204);
  auto j = job("bk");
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  EXPECT_EQ(j.Kind, "booklet");
  auto r = decodeBookletPreviewData(j.ResultJSON);
  ASSERT_TRUE(r && r->Records) << j.ResultJSON;
  ASSERT_EQ(r->Records->size(), 2u);
  // oldest first
  EXPECT_EQ((*r->Records)[0].Date, "2021-05-01");
  // When no item survives the filter, the list is absent and not merely empty.
  EXPECT_FALSE((*r->Records)[0].CatalogItems);
  EXPECT_EQ((*r->Records)[1].CatalogItems, (std::vector<std::string>{"oil", "air_filter"}));
  // Numbers are given after sorting: the record of 2023 came first in the answer but is number 2
  // of 2.
  EXPECT_EQ((*r->Records)[1].Number, 2);
  EXPECT_EQ((*r->Records)[1].Total, 2);
  EXPECT_TRUE((*r->Records)[1].HasPhoto);
  EXPECT_EQ((*r->Records)[1].PhotoSlot, 0);
}

TEST_F(Scan, AScanKeepsItsStagedFilesFromTheSweep) {
  llm.chat(invoices({invoice(10)}));
  stage("b1", {img::jpeg(40, 30)});
  // Times are stored as text of fixed width, so comparing them as strings also orders them in
  // time. The rows are set to 59 minutes ago, and the scan has to renew created_at.
  db.must("UPDATE upload_staging SET created_at = strftime('%Y-%m-%d %H:%M:%S', 'now', '-59 minutes')");
  EXPECT_EQ(scan("b1").status(), 204);
  EXPECT_EQ(job("b1").Status, "done");
  // An hour after the file was staged, the sweep of another batch leaves it.
  auto old = *db.writer->queryValue<int64_t>(
      "SELECT COUNT(*) FROM upload_staging WHERE created_at < strftime('%Y-%m-%d %H:%M:%S', 'now', '-30 minutes')");
  EXPECT_EQ(old, 0);
}

TEST_F(Scan, AJobThatCannotBeRecordedFailsTheRequest) {
  // Another profile's job of the same batch id is not taken over.
  ASSERT_TRUE(startScanJob(*db.writer, {.BatchID = "b1", .ProfileID = "other", .CarID = "car9", .TabID = "t9",
                                        .Kind = "invoice", .Total = 1}));
  // The staged files belong to "default" while the job row of the same batch id belongs to
  // "other", so only the recording of the job fails.
  stage("b1", {img::jpeg(40, 30)});
  auto w = scan("b1");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body, "Scan fehlgeschlagen");
  auto row = getScanJob(*db.writer, "other", "b1");
  ASSERT_TRUE(row && *row);
  // The other profile's job must come out unchanged, still running.
  EXPECT_EQ((*row)->Status, "running");
  EXPECT_TRUE(llm.seen().empty());
  // The claim on the batch is given back when the start fails; otherwise later requests would find
  // the batch in work for good.
  EXPECT_FALSE(h.scanInflight->claimed("b1"));

  // A refusal that cannot be recorded fails the same way.
  db.setting("default", "ai_ocr", "false");
  // The refusal has to be written to the same row, which still belongs to the other profile, so
  // the client gets 500 and not a 204 without a job.
  EXPECT_EQ(scan("b1").status(), 500);
}

TEST_F(Scan, TheApplicationEndingStopsTheWorker) {
  llm.answer("/v1/chat/completions", 200,
             nlohmann::json{{"choices", {{{"message", {{"content", invoices({invoice(80)})}}}}}}}.dump(), 3s);
  // A context of its own, so cancelling it ends the worker but not the tab's subscription, which
  // hangs on ctx.
  Context app = Context::WithCancel();
  h.appCtx = app;
  stage("b1", {img::jpeg(40, 30)});
  EXPECT_EQ(scan("b1").status(), 204);
  // Gives the worker time to get into the slow provider call, so the cancel meets a request under
  // way.
  std::this_thread::sleep_for(200ms);
  // At least 2.8 s of the provider's delay are left here. The wait of 2 s below can only succeed
  // if the call is broken off.
  app.cancel();
  // The provider would answer only after 3 s; the worker is gone before.
  EXPECT_TRUE(h.waitForScans(2s));
  auto j = job("b1");
  // The failure is still recorded after the cancel, so the job does not stay on running.
  EXPECT_EQ(j.Status, "error");
  EXPECT_EQ(j.ErrKey, "Scan fehlgeschlagen");
}

}  // namespace
}  // namespace movantra::features::intake
