// The scan-job table on a real SQLite file, and the result JSON against
// golden files and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "db/db.hpp"
#include "features/intake/scanjobs.hpp"
#include "features/intake/staging.hpp"
#include "fixture.hpp"

namespace movantra::features::intake {
namespace {

using ledger::testing::DB;

// The source directory comes from the build as a macro, so the golden files are found from
// whatever directory the tests run in.
std::string goldenPath(const std::string& name) {
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/intake/golden/" + name;
}
// The golden file's text; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // Any value of the variable turns the update on, even 0, since only its presence is tested. The
  // temporary stream closes at the end of the statement, so the read below sees the whole text.
  if (std::getenv("MOVANTRA_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << got << "\n";
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Removes the one newline that the update adds. A missing file gives an empty string, so the
  // comparison in the test fails.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A job as a request would start it. Status, progress and result are left at their defaults.
ScanJob job(std::string batch, std::string profile = "anna", std::string tab = "tab1") {
  return {.BatchID = std::move(batch), .ProfileID = std::move(profile), .CarID = "car1", .TabID = std::move(tab),
          .Kind = "invoice", .Total = 3};
}

// The column name is pasted into the SQL because a name cannot be bound as a parameter, so pass
// fixed names only. The batch id is bound.
std::string column(DB& db, const std::string& col, const std::string& batch) {
  return *db.writer->queryValue<std::string>("SELECT " + col + " FROM scan_jobs WHERE batch_id = ?", batch);
}

TEST(ScanJobs, RestartKeepsCreatedAtAndFailureKeepsTheResult) {
  DB db;
  ASSERT_TRUE(startScanJob(*db.writer, job("b1")));
  ASSERT_TRUE(advanceScanJob(*db.writer, "b1", 2));
  ASSERT_TRUE(finishScanJob(*db.writer, "b1", R"({"single":{}})"));
  // Both times are moved far back, so a renewed time differs from the old one even when the test
  // runs within one second.
  db.must("UPDATE scan_jobs SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

  auto again = job("b1");
  again.Kind = "booklet";
  again.TabID = "tab2";
  again.Total = 5;
  // Starting a job whose batch id exists reuses the row: progress goes from 2 back to 0, the total
  // from 3 to 5, and the old result is cleared.
  ASSERT_TRUE(startScanJob(*db.writer, again));
  auto j = getScanJob(*db.writer, "anna", "b1");
  ASSERT_TRUE(j && *j);
  EXPECT_EQ((*j)->Status, "running");
  EXPECT_EQ((*j)->Kind, "booklet");
  EXPECT_EQ((*j)->TabID, "tab2");
  EXPECT_EQ((*j)->Current, 0);
  EXPECT_EQ((*j)->Total, 5);
  EXPECT_EQ((*j)->ResultJSON, "");
  EXPECT_EQ(column(db, "created_at", "b1"), "2020-01-01 00:00:00");
  // updated_at is renewed while created_at stays, so the age of the first start is not lost.
  EXPECT_NE(column(db, "updated_at", "b1"), "2020-01-01 00:00:00");

  // A failure after the result leaves the result in place.
  ASSERT_TRUE(finishScanJob(*db.writer, "b1", R"({"batch":{}})"));
  ASSERT_TRUE(failScanJob(*db.writer, "b1", "Scan fehlgeschlagen"));
  j = getScanJob(*db.writer, "anna", "b1");
  EXPECT_EQ((*j)->Status, "error");
  EXPECT_EQ((*j)->ErrKey, "Scan fehlgeschlagen");
  EXPECT_EQ((*j)->ResultJSON, R"({"batch":{}})");

  ASSERT_TRUE(deleteScanJob(*db.writer, "b1"));
  // Deleting a job that is already gone counts as success.
  ASSERT_TRUE(deleteScanJob(*db.writer, "b1"));
  EXPECT_FALSE(*getScanJob(*db.writer, "anna", "b1"));
}

TEST(ScanJobs, AJobBelongsToItsProfile) {
  DB db;
  ASSERT_TRUE(startScanJob(*db.writer, job("b1", "anna")));
  // The job is failed first so that a wrong takeover would show: a restart would set the status
  // back to running.
  ASSERT_TRUE(failScanJob(*db.writer, "b1", "x"));
  // Another profile with the same batch id neither restarts nor reads it.
  auto other = startScanJob(*db.writer, job("b1", "ben", "tab9"));
  // A foreign profile gets an error from the start, but below an empty result from the reads, as
  // if the job did not exist.
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("start scan job"), std::string::npos);
  EXPECT_EQ(column(db, "status", "b1"), "error");
  EXPECT_EQ(column(db, "profile_id", "b1"), "anna");
  EXPECT_FALSE(*getScanJob(*db.writer, "ben", "b1"));
  // "tab1" is the tab of anna's job. The lookup also filters by profile, so ben finds nothing
  // there.
  EXPECT_FALSE(*latestScanJobForTab(*db.writer, "ben", "tab1"));
}

TEST(ScanJobs, TheNewestJobOfATab) {
  DB db;
  auto none = latestScanJobForTab(*db.writer, "anna", "tab1");
  // Having no job is a success with an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(startScanJob(*db.writer, job("b1")));
  ASSERT_TRUE(startScanJob(*db.writer, job("b2")));
  ASSERT_TRUE(startScanJob(*db.writer, job("b3", "anna", "tab2")));
  // b2 was started after b1 but is now the older by updated_at, and b3 belongs to another tab. So
  // b1 must win, which a lookup by insertion order would miss.
  db.must("UPDATE scan_jobs SET updated_at = '2020-01-01 00:00:00' WHERE batch_id = 'b2'");
  auto j = latestScanJobForTab(*db.writer, "anna", "tab1");
  ASSERT_TRUE(j && *j);
  EXPECT_EQ((*j)->BatchID, "b1");
}

// The ages lie one minute on either side of ten, so the test does not depend on the seconds it
// takes to run.
TEST(ScanJobs, SweepsKeepNineAndDropElevenMinutes) {
  DB db;
  db.car("car1", "anna");
  for (auto b : {"fresh", "nine", "eleven"}) ASSERT_TRUE(startScanJob(*db.writer, job(b)));
  db.must("UPDATE scan_jobs SET updated_at = strftime('%Y-%m-%d %H:%M:%S', 'now', '-9 minutes') WHERE batch_id = 'nine'");
  db.must("UPDATE scan_jobs SET updated_at = strftime('%Y-%m-%d %H:%M:%S', 'now', '-11 minutes') WHERE batch_id = 'eleven'");
  sweepScanJobs(*db.writer);
  EXPECT_TRUE(*getScanJob(*db.writer, "anna", "fresh"));
  EXPECT_TRUE(*getScanJob(*db.writer, "anna", "nine"));
  EXPECT_FALSE(*getScanJob(*db.writer, "anna", "eleven"));

  // Opening a batch sweeps the jobs too.
  db.must("UPDATE scan_jobs SET updated_at = strftime('%Y-%m-%d %H:%M:%S', 'now', '-11 minutes') WHERE batch_id = 'nine'");
  // Opening an unrelated batch is enough to trigger the sweep: the job "nine", now 11 minutes old,
  // goes, and "fresh" stays.
  ASSERT_TRUE(insertPlaceholders(*db.writer, "anna", "car1", "b9", "invoice", {{0, "a.jpg", "image/jpeg"}}));
  EXPECT_FALSE(*getScanJob(*db.writer, "anna", "nine"));
  EXPECT_TRUE(*getScanJob(*db.writer, "anna", "fresh"));
}

// The values are picked for the encoder: characters that need escaping, letters outside ASCII, and
// amounts such as 1234.5 and 0.1 whose number format could drift.
OCRPreviewData preview() {
  OCRPreviewData d;
  d.CarID = "car1";
  d.Date = "2024-03-05";
  d.Amount = 1234.5;
  d.Mileage = 45000;
  d.Description = "Service <A&B>";
  d.Type = "werkstatt";
  d.Vendor = "Garage Muster AG";
  d.Confidence = 0.9;
  // The second item leaves its kind, its list and its last field empty. Those keys are then left
  // out of the JSON, so only the description and the amount remain.
  d.LineItems = std::vector<OCRLineItem>{{"Ölwechsel", 120, "werkstatt", {"oil"}, "wear"}, {"Kleinmaterial", 0.1, "", {}, ""}};
  d.UsageCount = 3;
  d.MonthlyCap = 10;
  d.ImageB64 = "/9j/AA==";
  d.BatchID = "b1";
  d.SourceSlot = 2;
  d.StoreDefault = true;
  return d;
}

TEST(ScanResult, OneAndTwoInvoicesMatchTheirGoldenFiles) {
  InvoiceScanResult one{.single = preview()};
  auto got = encodeInvoiceScanResult(one);
  EXPECT_EQ(got, golden("single.json", got));
  // Only the filled side of the result is written; the other key is missing altogether and not
  // null.
  EXPECT_EQ(got.find("\"batch\""), std::string::npos);
  EXPECT_NE(got.find(R"(Service \u003cA\u0026B\u003e)"), std::string::npos);
  EXPECT_NE(got.find(R"({"description":"Kleinmaterial","amount":0.1})"), std::string::npos);

  OCRBatchPreviewData b;
  b.CarID = "car1";
  b.Invoices.emplace();
  // The second round gives number 2, the date 2024-03-02 and the amount 100 * 2 + 0.25 = 200.25.
  for (int i = 0; i < 2; ++i) {
    OCRBatchInvoice inv;
    inv.Index = i;
    inv.Number = i + 1;
    inv.Total = 2;
    inv.PagesLabel = i == 0 ? "Seite 1" : "Seiten 2–3";
    inv.Date = "2024-03-0" + std::to_string(i + 1);
    inv.Amount = 100 * (i + 1) + 0.25;
    inv.Type = "tires";
    inv.Vendor = "Pneu AG";
    inv.Confidence = 0.7;
    inv.ThumbB64 = "/9j/BB==";
    inv.SourceSlot = i;
    b.Invoices->push_back(inv);
  }
  b.UsageCount = 4;
  b.MonthlyCap = 10;
  b.BatchID = "b1";
  got = encodeInvoiceScanResult({.batch = b});
  EXPECT_EQ(got, golden("batch.json", got));
  EXPECT_EQ(got.find("\"single\""), std::string::npos);

  // Read back, with keys of any letter case and unknown keys ignored.
  auto back = decodeInvoiceScanResult(got);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_TRUE(back->batch && back->batch->Invoices);
  EXPECT_FALSE(back->single);
  EXPECT_EQ(back->batch->Invoices->size(), 2u);
  EXPECT_EQ((*back->batch->Invoices)[1].Total, 2);
  EXPECT_EQ((*back->batch->Invoices)[1].PagesLabel, "Seiten 2–3");
  // The list was never filled, and reading it back keeps that: it is absent, not an empty list.
  EXPECT_FALSE((*back->batch->Invoices)[1].LineItems);

  // "lineitems" and "LineItems" name the same field. The null comes first and the list after it,
  // so the later value counts.
  auto s = decodeInvoiceScanResult(
      R"({"SINGLE":{"carid":"c","AMOUNT":12.5,"lineitems":null,"LineItems":[{"Description":"x","AMOUNT":1,"extra":1}],"other":1}})");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(s->single);
  EXPECT_EQ(s->single->CarID, "c");
  EXPECT_EQ(s->single->Amount, 12.5);
  ASSERT_TRUE(s->single->LineItems);
  EXPECT_EQ((*s->single->LineItems)[0].Description, "x");
  EXPECT_EQ((*s->single->LineItems)[0].Amount, 1);
  // Valid JSON of the wrong shape is an error: an array at the top, or below a string where a
  // number belongs, which is not converted.
  EXPECT_FALSE(decodeInvoiceScanResult("[1]"));
  EXPECT_FALSE(decodeInvoiceScanResult(R"({"single":{"Amount":"12"}})"));
}

TEST(ScanResult, BookletRecordsWriteNullForListsNeverFilled) {
  // Warnings is left unset on purpose; CatalogItems holds one entry to show the difference in the
  // output.
  BookletPreviewData d;
  d.CarID = "car1";
  d.Records = std::vector<BookletRecordView>{{.Index = 0, .Number = 1, .Total = 1, .Date = "2023-01-01",
                                              .PerformedKm = 30000, .CatalogItems = std::vector<std::string>{"oil"},
                                              .Confidence = 0.85, .PhotoSlot = 1, .HasPhoto = true}};
  d.BatchID = "b1";
  auto got = encodeBookletPreviewData(d);
  EXPECT_NE(got.find(R"("CatalogItems":["oil"])"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("Warnings":null)"), std::string::npos) << got;
  auto back = decodeBookletPreviewData(got);
  ASSERT_TRUE(back && back->Records);
  EXPECT_EQ((*back->Records)[0].PerformedKm, 30000);
  EXPECT_FALSE((*back->Records)[0].Warnings);
  EXPECT_TRUE((*back->Records)[0].HasPhoto);
  // Unlike the empty fields of a line item, the keys here are written even for an empty object, so
  // this string also fixes their order.
  EXPECT_EQ(encodeBookletPreviewData({}),
            R"({"CarID":"","Records":null,"UsageCount":0,"MonthlyCap":0,"BatchID":"","StoreDefault":false})");
}

TEST(ScanResult, ARegistrationScanNamesItsCarAndWhatItFilled) {
  // Field names differ by level: the outer keys are car_id and scan, the inner ones are spelled
  // like the members. ImageB64 is not set and is still written.
  RegistrationScanResult r{.CarID = "car1",
                           .Scan = {.Notices = std::vector<ScanNotice>{{"vin", "Prüfen & bestätigen"}},
                                    .Filled = std::vector<std::string>{"make", "vin"}}};
  auto got = encodeRegistrationScanResult(r);
  EXPECT_EQ(got, R"({"car_id":"car1","scan":{"Notices":[{"Field":"vin","Message":"Prüfen \u0026 bestätigen"}],)"
                 R"("Filled":["make","vin"],"ImageB64":""}})");
  // Keys match in any letter case here too. The explicit null gives an absent list, and the
  // missing ImageB64 is not an error.
  auto back = decodeRegistrationScanResult(R"({"CAR_ID":"c","Scan":{"notices":null,"FILLED":["vin"]}})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->CarID, "c");
  EXPECT_FALSE(back->Scan.Notices);
  EXPECT_EQ(back->Scan.Filled, (std::optional<std::vector<std::string>>{{"vin"}}));
}

}  // namespace
}  // namespace movantra::features::intake
