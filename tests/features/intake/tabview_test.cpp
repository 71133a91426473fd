// What a tab's stream shows of a scan job: progress while it runs, the
// dialog of its final state once (the row goes after it was shown), and
// nothing for another profile's job or one already shown.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "features/intake/tabview.hpp"
#include "fixture.hpp"
#include "live/fixture.hpp"
#include "ui/ui.hpp"
#include "web/sse.hpp"

namespace movantra::features::intake {
namespace {

using ledger::testing::DB;

// Renders into a recording writer, with stub dialogs that note their name and return a small
// marker element. A test can so check separately which dialog was chosen and what was sent to the
// tab. The job state lives in the database and not in this struct.
struct TabFixture {
  DB db;
  std::shared_ptr<live::Handlers> h = live::Handlers::Create({});
  live::TabState tab;
  ui::LocText text{i18n::NewLocalizer("de")};
  live::testing::RecordingWriter w;
  std::vector<std::string> rendered;
  IntakeLiveDeps deps;

  TabFixture() {
    tab.profileID = "anna";
    db.car("C1", "anna");
    // Reader and writer are the same handle, so a render sees what the test has just written.
    deps.reader = db.writer;
    deps.writer = db.writer;
    // The inner lambda takes const auto&, so one factory serves three dialogs whose data types
    // differ. The name is captured by copy because the parameter is gone once the factory returns.
    auto dialog = [this](std::string name) {
      return [this, name](live::Stream&, const auto&) -> std::optional<web::TrustedHtml> {
        rendered.push_back(name);
        return web::TrustedHtml("<dialog id=\"" + name + "-modal\"></dialog>");
      };
    };
    deps.dialogs.single = dialog("single");
    deps.dialogs.batch = dialog("batch");
    deps.dialogs.booklet = dialog("booklet");
    // Keeps the message along with the name, so tests can compare the exact text the dialog was
    // given.
    deps.dialogs.error = [this](live::Stream&, const std::string& text) -> std::optional<web::TrustedHtml> {
      rendered.push_back("error:" + text);
      return web::TrustedHtml("<dialog id=\"ocr-error-modal\"></dialog>");
    };
    deps.dialogs.carForm = [this](live::Stream&, const model::Car& car,
                                  const ScanContext& scan) -> std::optional<web::TrustedHtml> {
      // at(0) throws on an empty list, so a scan that arrives without filled fields fails the test
      // instead of passing unnoticed.
      rendered.push_back("car:" + car.ID + ":" + scan.Filled.value_or(std::vector<std::string>{}).at(0));
      return web::TrustedHtml("<dialog id=\"car-form-modal\"></dialog>");
    };
  }

  // The writer is cleared and a new stream is built each time, so the result is the output of this
  // one render. Calling it twice for a batch therefore acts like a reconnect of the tab.
  std::string render(std::string_view batch) {
    w.clear();
    web::SSE sse(w);
    live::Stream s(sse, tab, *h, text, Context::WithCancel());
    renderScanUpdate(deps, s, batch);
    return w.body();
  }
  // GoogleTest's ASSERT macros do a plain return, so this helper has to be void. A failure here
  // leaves the helper but doesn't stop the calling test.
  void job(const std::string& batch, const std::string& kind, const std::string& profile = "anna") {
    ASSERT_TRUE(startScanJob(*db.writer, {.BatchID = batch, .ProfileID = profile, .CarID = "C1", .TabID = "T1",
                                          .Kind = kind, .Total = 3}));
  }
  bool stored(const std::string& batch) {
    // The outer check is for the query, the inner one for a row. The lookup is made as anna, so
    // this helper can't tell whether another profile's job exists.
    auto j = getScanJob(*db.writer, "anna", batch);
    return j && *j;
  }
};

bool hasText(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(ScanState, ARunningJobShowsItsFileAndSetsTheBusySignalOfItsKind) {
  TabFixture f;
  f.job("B1", "invoice");
  auto body = f.render("B1");
  // Before the first advance there is no file number, so the text stays general.
  EXPECT_TRUE(hasText(body, "Wird gescannt …")) << body;
  EXPECT_TRUE(hasText(body, R"({"_scanning":true})"));
  // The 2 is the current file; the 3 in the text expected below is the total that job() stored.
  ASSERT_TRUE(advanceScanJob(*f.db.writer, "B1", 2));
  body = f.render("B1");
  EXPECT_TRUE(hasText(body, "id=\"scan-progress\"")) << body;
  EXPECT_TRUE(hasText(body, "Scanne Datei 2 von 3 …"));
  EXPECT_TRUE(f.stored("B1")) << "a running job stays";

  // A registration job has signals of its own. Its percentage is sent as 100 while it is still
  // running, and the progress element of the other kinds is left out.
  f.job("R1", "registration");
  body = f.render("R1");
  EXPECT_TRUE(hasText(body, R"({"_ausweispct":100})")) << body;
  EXPECT_TRUE(hasText(body, R"({"_ausweisScan":true})"));
  EXPECT_FALSE(hasText(body, "scan-progress"));
}

TEST(ScanState, ADoneInvoiceJobIsShownOnceAndLeavesNoImageBehind) {
  TabFixture f;
  f.db.setting("anna", "ocr_store_source", "false");
  f.job("B1", "invoice");
  InvoiceScanResult r;
  r.single = OCRPreviewData{.CarID = "C1", .Amount = 12.5, .ImageB64 = "SCANNEDIMAGE", .BatchID = "B1"};
  // The encoded result is stored in the job's row, and the render reads it back from there. Which
  // of single and batch is set decides the dialog.
  ASSERT_TRUE(finishScanJob(*f.db.writer, "B1", encodeInvoiceScanResult(r)));
  auto body = f.render("B1");
  EXPECT_EQ(f.rendered, std::vector<std::string>{"single"});
  EXPECT_TRUE(hasText(body, "single-modal")) << body;
  EXPECT_TRUE(hasText(body, "selector #intake-modal")) << "the intake dialog goes";
  EXPECT_TRUE(hasText(body, R"({"_scanning":false})"));
  EXPECT_FALSE(f.stored("B1"));
  // Searches the whole table and not just B1, so 0 means that no job row holds the image text any
  // more.
  EXPECT_EQ(*f.db.writer->queryValue<int64_t>("SELECT COUNT(*) FROM scan_jobs WHERE result_json LIKE '%SCANNEDIMAGE%'"),
            0);
  // A later event, or a reconnect, finds nothing and renders nothing.
  EXPECT_EQ(f.render("B1"), "");
  EXPECT_EQ(f.rendered.size(), 1u);

  f.job("B2", "invoice");
  // Clears the single result of the first job; without this the second job would carry both kinds.
  r = {};
  r.batch = OCRBatchPreviewData{.CarID = "C1", .Invoices = std::vector<OCRBatchInvoice>(2), .BatchID = "B2"};
  ASSERT_TRUE(finishScanJob(*f.db.writer, "B2", encodeInvoiceScanResult(r)));
  f.render("B2");
  EXPECT_EQ(f.rendered.back(), "batch");
  EXPECT_FALSE(f.stored("B2"));
}

TEST(ScanState, AFailedJobShowsItsStoredTextOnceAndKeepsTheIntakeDialog) {
  TabFixture f;
  f.job("B1", "booklet");
  ASSERT_TRUE(failScanJob(*f.db.writer, "B1", "Keine Dateien gefunden"));
  // The language changes after the error was stored. The German text still comes out, so it is
  // taken from the row and not translated again while rendering.
  f.text = ui::LocText(i18n::NewLocalizer("en"));
  auto body = f.render("B1");
  EXPECT_EQ(f.rendered, std::vector<std::string>{"error:Keine Dateien gefunden"});
  EXPECT_TRUE(hasText(body, R"({"_scanning":false})"));
  EXPECT_FALSE(hasText(body, "#intake-modal"));
  EXPECT_FALSE(f.stored("B1"));
}

TEST(ScanState, JobsThatCannotBeShownStayForALaterTry) {
  TabFixture f;
  // Neither a single nor a batch result.
  f.job("B1", "invoice");
  // Valid JSON, so it is the absence of both results that keeps this job from being shown.
  ASSERT_TRUE(finishScanJob(*f.db.writer, "B1", "{}"));
  // A booklet result that is not JSON.
  f.job("B2", "booklet");
  ASSERT_TRUE(finishScanJob(*f.db.writer, "B2", "not json"));
  // A dialog that is not available.
  f.job("B3", "invoice");
  InvoiceScanResult r;
  r.single = OCRPreviewData{.CarID = "C1"};
  ASSERT_TRUE(finishScanJob(*f.db.writer, "B3", encodeInvoiceScanResult(r)));
  // An empty std::function stands for a dialog that isn't available.
  f.deps.dialogs.single = nullptr;
  for (const char* b : {"B1", "B2", "B3"}) {
    // The body is entirely empty: not even the signal that ends the busy state is sent while the
    // job waits in the table.
    EXPECT_EQ(f.render(b), "") << b;
    EXPECT_TRUE(f.stored(b)) << b;
  }
  EXPECT_TRUE(f.rendered.empty());
}

TEST(ScanState, AnotherProfilesJobRendersNothing) {
  TabFixture f;
  f.job("B1", "invoice", "ben");
  ASSERT_TRUE(failScanJob(*f.db.writer, "B1", "secret"));
  // The job has failed and would be ready to show, but the tab belongs to anna.
  EXPECT_EQ(f.render("B1"), "");
  EXPECT_TRUE(f.rendered.empty());
  // Asked as ben, because stored() looks up as anna and would be false in either case.
  EXPECT_TRUE(*getScanJob(*f.db.writer, "ben", "B1")) << "and leaves it alone";
}

TEST(ScanState, ADoneRegistrationJobOpensTheCarFormOfTheNewCar) {
  TabFixture f;
  f.job("reg-1", "registration");
  ASSERT_TRUE(finishScanJob(*f.db.writer, "reg-1",
                            encodeRegistrationScanResult({.CarID = "C1", .Scan = {.Filled = std::vector<std::string>{"make"}}})));
  auto body = f.render("reg-1");
  // The dialog receives a whole car with the id from the result, and the list of filled fields
  // beside it. The stub joins both into this one string.
  EXPECT_EQ(f.rendered, std::vector<std::string>{"car:C1:make"});
  EXPECT_TRUE(hasText(body, "selector #car-form-modal")) << "an open car form goes first";
  EXPECT_TRUE(hasText(body, R"({"_ausweisScan":false})"));
  EXPECT_FALSE(f.stored("reg-1"));
}

TEST(ScanState, AReloadedTabTakesOverOnlyItsPredecessorsJobs) {
  TabFixture f;
  f.job("B1", "invoice");
  // job() puts every job on tab T1, so both profiles share a tab id here.
  f.job("B2", "invoice", "ben");
  auto latest = latestScanBatchFn(f.db.writer);
  auto takeOver = takeOverScansFn(f.db.writer);
  // The arguments are the profile, the old tab id and the new one.
  takeOver("anna", "T1", "T2");
  EXPECT_EQ(latest("anna", "T2"), "B1");
  EXPECT_EQ(latest("anna", "T1"), std::nullopt);
  EXPECT_EQ(latest("ben", "T1"), "B2") << "another profile's job on the same tab id stays";
  EXPECT_EQ(latest("ben", "T2"), std::nullopt);
  // Reads the row directly, so the move is confirmed without going through the lookup by profile
  // and tab. The result is again two layers deep, hence the double dereference below.
  auto tab = scanJobTab(*f.db.writer, "B1");
  ASSERT_TRUE(tab && *tab);
  EXPECT_EQ(**tab, "T2");
}

}  // namespace
}  // namespace movantra::features::intake
