// The registration-scan route and its job against a provider on loopback:
// what the upload checks refuse before a job runs, what a finished job
// stores and tells the tab, the PDF paths and the page budget, keeping the
// source, and the type-certificate step inside the chain.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "ai/gate.hpp"
#include "bus/bus.hpp"
#include "db/assets.hpp"
#include "db/db.hpp"
#include "fake_llm.hpp"
#include "features/intake/scanjobs.hpp"
#include "features/regscan/scan.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/ledger/package.hpp"
#include "features/refdata/typenschein.hpp"
#include "i18n/i18n.hpp"
#include "metrics/metrics.hpp"
#include "regscan_fixtures.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::regscan {
namespace {

using namespace std::chrono_literals;
using ledger::testing::Recorder;
namespace img = movantra::testing::images;
namespace pdfs = movantra::testing::pdfs;

const std::string kRecord =
    R"({"registration":{"make":"Volkswagen","model":"Golf","vin":"WVWZZZ1KZAW000001","license_plate":"ZH 12345",)"
    R"("canton":"","first_registration":"05.03.2019","mfk_last_date":"2031-01-01","gross_weight_kg":"1'900",)"
    R"("kerb_weight_kg":1400,"power_kw":110,"seats":5,"fuel":"Diesel","vehicle_genre":"Personenwagen",)"
    R"("confidence":0.9}})";

std::string multipart(const std::string& field, const std::string& filename, const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

struct RegScan : ::testing::Test {
  RegScan() {
    db.setting("default", "ocr_api_key", "sk-test");
    auto h = std::make_shared<intake::OCRHandler>();
    h->cmds.writer = db.writer;
    h->cmds.bus = bus;
    h->store = std::make_shared<db::assets::BlobStore>(db.writer);
    h->cmds.profileOf = [](const http::Request&) { return std::string("default"); };
    ocr = h;
    scans.ocr = ocr;
    scans.typenschein = refdata::typenscheinOutcomes(registry);
    tab = bus->Subscribe(ctx, "tab1");
    internal = bus->SubscribeInternal(ctx);
  }
  ~RegScan() override {
    ocr->waitForScans(20s);
    ctx.cancel();
  }

  Recorder post(const std::string& body, const std::string& query = "tab=tab1", const std::string& locale = "de") {
    http::Request req;
    req.method = "POST";
    req.path = "/api/cars/scan";
    req.rawQuery = query;
    req.body = body;
    req.headers.set("Content-Type", "multipart/form-data; boundary=XyZ");
    req.headers.set("Content-Length", std::to_string(body.size()));
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    Recorder w;
    scans.ScanRegistration(req, w);
    return w;
  }
  Recorder upload(const std::string& bytes, const std::string& name = "ausweis.jpg") {
    return post(multipart("ausweis", name, bytes));
  }
  // The one registration job, once it has ended.
  intake::ScanJob job() {
    EXPECT_TRUE(ocr->waitForScans(20s));
    auto batch = db.writer->queryValue<std::string>("SELECT batch_id FROM scan_jobs WHERE kind = 'registration' "
                                                    "ORDER BY updated_at DESC, rowid DESC LIMIT 1");
    if (!batch) {
      ADD_FAILURE() << "no registration job";
      return {};
    }
    auto j = intake::getScanJob(*db.writer, "default", *batch);
    return j && *j ? **j : intake::ScanJob{};
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type);
    return out;
  }
  std::vector<std::string> internalEvents() {
    std::vector<std::string> out;
    while (auto ev = internal->tryPop()) out.push_back(ev->Type);
    return out;
  }
  size_t calls(std::string_view path) {
    size_t n = 0;
    for (const auto& s : llm.seen()) n += s.target == path;
    return n;
  }
  int64_t count(const std::string& sql) { return *db.writer->queryValue<int64_t>(sql); }
  int64_t usage() { return ai::getMonthlyUsage(*ai::profileUsageStore(*db.writer, "default")); }

  movantra::testing::FakeLLM llm;
  ledger::testing::DB db;
  Context ctx = Context::WithCancel();
  std::shared_ptr<bus::EventBus> bus = bus::EventBus::Create();
  bus::EventBus::Receiver tab, internal;
  std::shared_ptr<const intake::OCRHandler> ocr;
  metrics::Registry registry;
  RegistrationScanHandler scans;
};

TEST_F(RegScan, AnImageBecomesACarAndADoneJobForTheTab) {
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Fahrzeugausweis"}]})");
  llm.chat("```json\n" + kRecord + "\n```");
  EXPECT_EQ(upload(img::jpeg(800, 500)).status(), 204);
  auto j = job();
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  EXPECT_TRUE(j.BatchID.starts_with("reg-"));
  EXPECT_EQ(j.BatchID.size(), 30u);
  EXPECT_EQ(j.TabID, "tab1");
  EXPECT_EQ(j.Total, 1);
  auto r = intake::decodeRegistrationScanResult(j.ResultJSON);
  ASSERT_TRUE(r) << j.ResultJSON;
  ASSERT_TRUE(r->Scan.Filled);
  auto filled = *r->Scan.Filled;
  EXPECT_EQ(std::vector<std::string>(filled.begin(), filled.begin() + 4),
            (std::vector<std::string>{"make", "model", "vin", "license_plate"}));
  ASSERT_TRUE(r->Scan.Notices);
  ASSERT_EQ(r->Scan.Notices->size(), 1u);
  EXPECT_EQ((*r->Scan.Notices)[0].Field, "mfk_last_date");
  EXPECT_EQ((*r->Scan.Notices)[0].Message, "Prüfdatum (MFK) liegt in der Zukunft – bitte prüfen.");
  EXPECT_FALSE(r->Scan.ImageB64.empty());

  auto car = db.writer->queryRow("SELECT make, vin, mfk_canton, gross_weight_kg, first_registration, drivetrain, "
                                 "owner_profile_id FROM cars WHERE id = ?",
                                 r->CarID);
  ASSERT_TRUE(car);
  std::string make, vin, canton, first, drivetrain, owner;
  int64_t gross = 0;
  ASSERT_TRUE(car->scan(make, vin, canton, gross, first, drivetrain, owner));
  EXPECT_EQ(make, "Volkswagen");
  EXPECT_EQ(vin, "WVWZZZ1KZAW000001");
  EXPECT_EQ(canton, "ZH");
  EXPECT_EQ(gross, 1900);
  EXPECT_TRUE(first.starts_with("2019-03-05"));
  EXPECT_EQ(drivetrain, "diesel");
  EXPECT_EQ(owner, "default");
  car->close();

  EXPECT_EQ(usage(), 1);
  // Without "ocr_store_source" nothing of the image is kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM car_assets"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
  auto evs = events();
  EXPECT_NE(std::find(evs.begin(), evs.end(), "ui.ausweis.progress"), evs.end());
  std::erase(evs, "ui.ausweis.progress");
  EXPECT_EQ(evs, (std::vector<std::string>{"ui.intake.scan", "ocr.usage", "car.created", "ui.intake.scan"}));
  ASSERT_EQ(calls("/v1/ocr"), 1u);
  auto ocrBody = nlohmann::json::parse(llm.seen()[0].body);
  EXPECT_EQ(ocrBody["document"]["type"], "image_url");
  EXPECT_TRUE(ocrBody["document"]["image_url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  auto chat = nlohmann::json::parse(llm.seen()[1].body);
  EXPECT_EQ(chat["max_tokens"], 1500);
  EXPECT_EQ(chat["response_format"]["type"], "json_object");
  EXPECT_TRUE(chat["messages"][0]["content"].get<std::string>().starts_with("<!-- page 1 -->\nFahrzeugausweis\n\n---\n\n"));
}

TEST_F(RegScan, KeepingTheSourceStoresTheImageAsADocument) {
  db.setting("default", "ocr_store_source", "true");
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Fahrzeugausweis"}]})");
  llm.chat(kRecord);
  ASSERT_EQ(upload(img::jpeg(640, 400)).status(), 204);
  auto j = job();
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  auto r = intake::decodeRegistrationScanResult(j.ResultJSON);
  ASSERT_TRUE(r);
  auto key = "vehicle-doc/" + r->CarID + ".jpg";
  EXPECT_EQ(*db.writer->queryValue<std::string>("SELECT content_type FROM car_assets WHERE key = ?", key), "image/jpeg");
  auto doc = db.writer->queryRow("SELECT d.kind, d.title, d.asset_key, d.doc_date, dc.car_id FROM documents d "
                                 "JOIN document_cars dc ON dc.document_id = d.id");
  ASSERT_TRUE(doc);
  std::string kind, title, asset, date, car;
  ASSERT_TRUE(doc->scan(kind, title, asset, date, car));
  doc->close();
  EXPECT_EQ(kind, "ausweis");
  EXPECT_EQ(title, "Fahrzeugausweis");
  EXPECT_EQ(asset, key);
  EXPECT_TRUE(date.starts_with("2019-03-05"));
  EXPECT_EQ(car, r->CarID);
}

TEST_F(RegScan, APDFWithATextLayerIsReadWithoutOCR) {
  db.setting("default", "ocr_store_source", "true");
  llm.chat(kRecord);
  auto pdf = pdfs::makePDF({"Fahrzeugausweis Permis de circulation 21 Volkswagen Golf 23 WVWZZZ1KZAW000001"});
  ASSERT_EQ(upload(pdf, "ausweis.pdf").status(), 204);
  auto j = job();
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  EXPECT_EQ(calls("/v1/ocr"), 0u);
  EXPECT_EQ(calls("/v1/chat/completions"), 1u);
  auto r = intake::decodeRegistrationScanResult(j.ResultJSON);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Scan.ImageB64.empty());
  EXPECT_EQ(*db.writer->queryValue<std::string>("SELECT content_type FROM car_assets WHERE key = ?",
                                               "vehicle-doc/" + r->CarID + ".md"),
            "text/markdown");
  EXPECT_EQ(count("SELECT COUNT(*) FROM car_assets WHERE key LIKE '%.jpg'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
  EXPECT_EQ(usage(), 1);
}

TEST_F(RegScan, AFailedTextLayerReadingFallsBackToOCR) {
  llm.answer("/v1/chat/completions", 500, R"({"error":{"message":"overloaded"}})");
  llm.chat(kRecord);
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Fahrzeugausweis"}]})");
  auto pdf = pdfs::makePDF({"Fahrzeugausweis Permis de circulation 21 Volkswagen Golf 23 WVWZZZ1KZAW000001"});
  ASSERT_EQ(upload(pdf, "ausweis.pdf").status(), 204);
  auto j = job();
  ASSERT_EQ(j.Status, "done") << j.ErrKey;
  EXPECT_EQ(calls("/v1/ocr"), 1u);
  EXPECT_EQ(calls("/v1/chat/completions"), 2u);
  auto ocrBody = nlohmann::json::parse(llm.seen()[1].body);
  EXPECT_EQ(ocrBody["document"]["type"], "document_url");
  EXPECT_TRUE(ocrBody["document"]["document_url"].get<std::string>().starts_with("data:application/pdf;base64,JVBERi"));
}

TEST_F(RegScan, PDFPagesAreCheckedAgainstTheMonthsAllowance) {
  llm.chat(kRecord);
  const std::string line = "Fahrzeugausweis Seite mit genug Text fuer die Textebene ";
  auto pdf = pdfs::makePDF({line + "1", line + "2", line + "3"});
  db.setting("default", "ocr_monthly_cap", "10");
  ASSERT_TRUE(ai::incrementMonthlyUsage(*ai::profileUsageStore(*db.writer, "default"), 8));
  ASSERT_EQ(upload(pdf, "a.pdf").status(), 204);
  auto j = job();
  EXPECT_EQ(j.Status, "error");
  EXPECT_EQ(j.ErrKey, i18n::NewLocalizer("de").T("ocr.err.over_budget"));
  EXPECT_EQ(internalEvents(), std::vector<std::string>{"internal.ocr.cap_hit"});
  EXPECT_TRUE(llm.seen().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM cars"), 0);

  db.setting("default", "ocr_monthly_cap", "11");
  ASSERT_EQ(upload(pdf, "a.pdf").status(), 204);
  j = job();
  EXPECT_EQ(j.Status, "done") << j.ErrKey;
  EXPECT_EQ(usage(), 11);
}

// The upload route counts a PDF's pages within the upload's budget; a file
// whose pages are not counted in time is refused before a job runs.
TEST_F(RegScan, APDFWhosePagesAreNotCountedInTimeIsRefused) {
  auto impatient = std::make_shared<intake::OCRHandler>(*ocr);
  impatient->thumbBudget = Duration::zero();
  scans.ocr = impatient;
  EXPECT_EQ(post(multipart("ausweis", "a.pdf", pdfs::slowPDF())).status(), 204);
  scans.ocr = ocr;
  EXPECT_EQ(job().ErrKey, i18n::NewLocalizer("de").T("ocr.err.bad_image"));
  EXPECT_TRUE(llm.seen().empty());
}

TEST_F(RegScan, TheUploadIsCheckedBeforeAJobRuns) {
  const auto de = i18n::NewLocalizer("de");
  auto locked = pdfs::encryptPDF(pdfs::makePDF({"Fahrzeugausweis"}), "pw");
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // message key
  };
  const Case cases[] = {
      {"text file", multipart("ausweis", "a.txt", "Fahrzeugausweis ZH 12345"), "ocr.err.bad_image"},
      {"damaged PDF", multipart("ausweis", "a.pdf", "%PDF-1.4 nothing"), "ocr.err.bad_image"},
      {"locked PDF", multipart("ausweis", "a.pdf", locked), "ocr.err.bad_image"},
      {"empty file", multipart("ausweis", "a.jpg", ""), "ocr.err.bad_form"},
      {"one byte past 25 MiB", multipart("ausweis", "a.jpg", "\xFF\xD8\xFF" + std::string(26'214'398, 'x')),
       "ocr.err.bad_form"},
      {"other field", multipart("file", "a.jpg", img::jpeg(10, 10)), "ocr.err.no_file"},
      {"not multipart", "hello", "ocr.err.bad_form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.writer->exec("DELETE FROM scan_jobs"));
    EXPECT_EQ(post(c.body).status(), 204);
    auto j = job();
    EXPECT_EQ(j.Status, "error");
    EXPECT_EQ(j.Kind, "registration");
    EXPECT_EQ(j.TabID, "tab1");
    EXPECT_EQ(j.ErrKey, de.T(c.error));
    auto evs = events();
    std::erase(evs, "ui.ausweis.progress");
    EXPECT_EQ(evs, std::vector<std::string>{"ui.intake.scan"});
  }
  EXPECT_TRUE(llm.seen().empty());

  // Exactly 25 MiB passes the upload checks; the job then finds no image in it.
  ASSERT_TRUE(db.writer->exec("DELETE FROM scan_jobs"));
  EXPECT_EQ(post(multipart("ausweis", "a.jpg", "\xFF\xD8\xFF" + std::string(26'214'397, 'x'))).status(), 204);
  EXPECT_EQ(job().ErrKey, de.T("ocr.err.bad_image"));
  auto evs = events();
  EXPECT_EQ(evs.front(), "ui.ausweis.progress");
  std::erase(evs, "ui.ausweis.progress");
  EXPECT_EQ(evs, (std::vector<std::string>{"ui.intake.scan", "ui.intake.scan"}));

  // No tab: 400 and no row. AI reading off: a failed row with the gate's text, in the request's language.
  ASSERT_TRUE(db.writer->exec("DELETE FROM scan_jobs"));
  auto w = post(multipart("ausweis", "a.jpg", img::jpeg(10, 10)), "");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body, "Fehlende Tab-Kennung");
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_jobs"), 0);
  db.setting("default", "ai_ocr", "false");
  EXPECT_EQ(post(multipart("ausweis", "a.jpg", img::jpeg(10, 10)), "tab=tab1", "fr").status(), 204);
  EXPECT_EQ(job().ErrKey, i18n::NewLocalizer("fr").T("ocr.err.ai_disabled"));
}

TEST_F(RegScan, AFailedReadingShowsTheReasonButNotTheAnswer) {
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Fahrzeugausweis"}]})");
  llm.chat(R"({"registration":{"model":"Golf","stammnummer":"123.456.789"}})");
  ASSERT_EQ(upload(img::jpeg(100, 80)).status(), 204);
  auto j = job();
  EXPECT_EQ(j.Status, "error");
  EXPECT_EQ(j.ErrKey, "Scan fehlgeschlagen: registration extraction returned no usable fields");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cars"), 0);

  llm.answer("/v1/ocr", 500, R"({"error":{"message":"upstream down"}})");
  ASSERT_EQ(upload(img::jpeg(100, 80)).status(), 204);
  EXPECT_EQ(job().ErrKey, "Scan fehlgeschlagen: OCR step: mistral OCR API error: upstream down");
  EXPECT_EQ(usage(), 0);
}

// A pre-1985 type approval whose certificate is in the mirror: the chain
// reads it once, the second car of the code comes from the cache.
TEST_F(RegScan, ThePre1985CertificateFillsAfterTheScansOwnNames) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1A0101", .make = "FIAT", .model = "500", .ccm = 499, .kw = 0, .year = 1968})
      .sql("UPDATE tg_specs SET source_epoch = 'bis1985', kerb_weight_kg = 0, gross_weight_kg = 0, seats = 0 "
           "WHERE tg_code = '1A0101';\n");
  tgdata::Publish(tg.open());
  movantra::testing::TempDir mirror;
  std::ofstream(mirror.file("1A0101.pdf")) << "%PDF-1.4 certificate";
  refdata::SetTGPDFMirror(*tgpdf::OpenDir(mirror.path()));
  const auto hits = scans.typenschein->value({"cache_hit"});

  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Ausweis"}]})");
  llm.chat(R"({"registration":{"make":"Fiat","model":"500 L","license_plate":"TI 1","type_approval":"1A0101"}})");
  llm.chat(R"({"typenschein":{"kerb_weight_kg":520,"power_ps":18,"steuer_ps":2.5}})");
  llm.chat(R"({"registration":{"make":"Fiat","model":"500 L","license_plate":"TI 1","type_approval":"1A0101"}})");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(upload(img::jpeg(100, 80)).status(), 204);
    auto j = job();
    ASSERT_EQ(j.Status, "done") << j.ErrKey;
    auto r = intake::decodeRegistrationScanResult(j.ResultJSON);
    ASSERT_TRUE(r && r->Scan.Filled);
    const std::vector<std::string> scanNames = {"make", "model", "license_plate", "mfk_canton", "type_approval"};
    ASSERT_GT(r->Scan.Filled->size(), scanNames.size());
    const auto split = r->Scan.Filled->begin() + std::ptrdiff_t(scanNames.size());
    EXPECT_EQ(std::vector<std::string>(r->Scan.Filled->begin(), split), scanNames);
    auto rest = std::vector<std::string>(split, r->Scan.Filled->end());
    EXPECT_NE(std::find(rest.begin(), rest.end(), "kerb_weight_kg"), rest.end()) << j.ResultJSON;
    EXPECT_NE(std::find(rest.begin(), rest.end(), "power_kw"), rest.end()) << j.ResultJSON;
    EXPECT_EQ(*db.writer->queryValue<int64_t>("SELECT kerb_weight_kg FROM cars WHERE id = ?", r->CarID), 520);
  }
  // Two registration OCRs and one certificate OCR.
  EXPECT_EQ(calls("/v1/ocr"), 3u);
  EXPECT_EQ(scans.typenschein->value({"cache_hit"}) - hits, 1);
  refdata::SetTGPDFMirror(nullptr);
  tgdata::Publish(tgdata::DB());
}

}  // namespace
}  // namespace movantra::features::regscan
