// The type-certificate step: the parse of the model's answers, the power
// check, the merge into a car request, and the two cache layers over a real
// database, a mirror folder and a stand-in provider.
#include <gtest/gtest.h>

#include <fstream>

#include "db/db.hpp"
#include "db/open.hpp"
#include "fake_llm.hpp"
#include "features/vehicles/commands.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/ledger/package.hpp"
#include "features/refdata/typenschein.hpp"
#include "regscan_fixtures.hpp"
#include "metrics/metrics.hpp"
#include "support.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::regscan {
namespace {

TEST(TypenscheinParse, AnswerTable) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;  // start of the error; empty: parses
    int64_t ccm = 0, seats = 0;
    double ps = 0;
  };
  const Case cases[] = {
      {"fence with language tag", "```json\n{\"typenschein\":{\"displacement_ccm\":1584,\"power_ps\":50}}\n```", "",
       1584, 0, 50},
      {"bare record", R"({"displacement_ccm":"2'434","seats_total":4})", "", 2434, 4},
      {"wrapper of zeros read as a bare record", R"({"typenschein":{"displacement_ccm":0,"power_ps":0}})", "", 0},
      {"quoted power in a bare record", R"({"power_ps":"90","displacement_ccm":1600})", "parse typenschein JSON: "},
      {"quoted confidence", R"({"confidence":"0.8"})", "parse typenschein JSON: "},
      {"not JSON", "no idea", "parse typenschein JSON: invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = refdata::parseTypenscheinResult(c.answer);
    if (!c.error.empty()) {
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().message.starts_with(c.error)) << t.error().message;
      EXPECT_NE(t.error().message.find("(raw: "), std::string::npos);
      continue;
    }
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->DisplacementCcm, c.ccm);
    EXPECT_EQ(t->SeatsTotal, c.seats);
    EXPECT_EQ(t->PowerPS, c.ps);
  }
  auto variants = refdata::parseTypenscheinResult(
      R"({"typenschein":{"seats_total":4,"variants":[{"label":"L","note":"long"}],"notes":"smudged"}})");
  ASSERT_TRUE(variants);
  EXPECT_EQ(variants->Variants, (std::vector<refdata::TypenscheinVariant>{{"L", "long"}}));
  // The cache's encoding reads back as the same record.
  auto again = refdata::parseTypenscheinResult(refdata::encodeTypenschein(*variants));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *variants);
}

TEST(TypenscheinMerge, PowerCheckAndEmptyFieldsOnly) {
  struct Case {
    double ps, steuer, kw;
  };
  for (const auto& c : {Case{7, 7.5, 0}, Case{7, 7, 0}, Case{90, 9.5, 66.195}, Case{90, 0, 66.195}}) {
    SCOPED_TRACE(c.ps);
    refdata::Typenschein t{.PowerStandard = "DIN", .PowerRPM = 5000};
    t.PowerPS = c.ps;
    t.SteuerPS = c.steuer;
    refdata::applyPowerCheck(t);
    ledger::CreateCarRequest r;
    auto filled = refdata::mergeTypenscheinSpec(&r, &t);
    EXPECT_NEAR(r.PowerKw, c.kw, 1e-9);
    EXPECT_EQ(std::find(filled.begin(), filled.end(), "power_kw") != filled.end(), c.kw > 0);
    if (c.kw == 0) {
      EXPECT_EQ(t.PowerRPM, 0);
    }
  }

  refdata::Typenschein t{.SeatsFront = 2,
                         .KerbWeightKg = 780,
                         .GrossWeightKg = 1150,
                         .TrailerLoadKg = 400,
                         .DisplacementCcm = 1192,
                         .Fuel = "Benzin"};
  ledger::CreateCarRequest r{.Drivetrain = "diesel"};
  r.GrossWeightKg = 1200;
  EXPECT_EQ(refdata::mergeTypenscheinSpec(&r, &t),
            (std::vector<std::string>{"displacement_ccm", "kerb_weight_kg", "trailer_load_kg"}));
  EXPECT_EQ(r.Drivetrain, "diesel");
  EXPECT_EQ(r.GrossWeightKg, 1200);
  EXPECT_EQ(r.Seats, 0);
  ledger::CreateCarRequest empty;
  EXPECT_EQ(refdata::mergeTypenscheinSpec(&empty, &t).back(), "drivetrain");
  EXPECT_EQ(empty.Drivetrain, "benzin");
  EXPECT_TRUE(refdata::mergeTypenscheinSpec(nullptr, &t).empty());
}

// A bis1985 code with its certificate in the mirror, one of the next epoch,
// the main database, and the stand-in provider.
struct TypenscheinCache : ::testing::Test {
  tgdata::testing::TGFile tg;
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> db;
  movantra::testing::FakeLLM llm;
  std::map<std::string, double> before;
  metrics::Registry registry;
  std::shared_ptr<metrics::CounterVec> outcomes = refdata::typenscheinOutcomes(registry);
  double outcome(const char* result) { return outcomes->value({result}); }

  void SetUp() override {
    tg.add({.code = "1A0101", .make = "FIAT", .model = "500", .ccm = 499, .kw = 0, .year = 1968})
        .add({.code = "1B0202", .make = "VW", .model = "Golf", .kw = 0, .year = 1988})
        .sql("UPDATE tg_specs SET source_epoch = 'bis1985', kerb_weight_kg = 0 WHERE tg_code = '1A0101';\n"
             "UPDATE tg_specs SET source_epoch = '1985-1995', kerb_weight_kg = 0 WHERE tg_code = '1B0202';\n");
    tgdata::Publish(tg.open());
    std::filesystem::create_directory(dir.file("tgpdf"));
    for (const char* code : {"1A0101", "1B0202"}) std::ofstream(dir.file("tgpdf") + "/" + code + ".pdf") << "%PDF-1.4 certificate";
    auto m = tgpdf::OpenDir(dir.file("tgpdf"));
    ASSERT_TRUE(m);
    refdata::SetTGPDFMirror(*m);
    auto opened = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    db = *opened;
    for (const char* r : {"cache_hit", "reextract", "filled", "empty", "error"}) before[r] = outcome(r);
  }
  void TearDown() override {
    refdata::SetTGPDFMirror(nullptr);
    tgdata::Publish(tgdata::DB());
    if (db) (void)db->close();
  }
  double counted(const char* result) { return outcome(result) - before[result]; }
  std::vector<std::string> scan(const std::string& code = "1A0101") {
    ledger::CreateCarRequest r{.TypeApproval = code};
    return refdata::enrichCarFromTypenschein(*db, &r, "sk-1", outcomes.get());
  }
  size_t calls(std::string_view path) {
    size_t n = 0;
    for (const auto& s : llm.seen()) n += s.target == path;
    return n;
  }
  void ocrAnswer() { llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Leergewicht 520 kg"}]})"); }
  void chatAnswer(const std::string& record) {
    llm.chat(R"({"typenschein":)" + record + "}");
  }
  int64_t column(const std::string& col) {
    return *db->queryValue<int64_t>("SELECT " + col + " FROM tg_typenschein_cache WHERE tg_code = '1A0101'");
  }
};

TEST_F(TypenscheinCache, OCRRunsOnceThenTheCacheFills) {
  ocrAnswer();
  chatAnswer(R"({"kerb_weight_kg":520,"power_ps":18,"steuer_ps":2.5,"seats_total":4,"fuel":"Benzin"})");
  EXPECT_EQ(scan(), (std::vector<std::string>{"kerb_weight_kg", "seats", "power_kw", "drivetrain"}));
  EXPECT_EQ(counted("filled"), 1);
  EXPECT_EQ(calls("/v1/ocr"), 1u);
  auto ocrBody = nlohmann::json::parse(llm.seen()[0].body);
  EXPECT_EQ(ocrBody["document"]["type"], "document_url");
  EXPECT_TRUE(ocrBody["document"]["document_url"].get<std::string>().starts_with("data:application/pdf;base64,"));
  auto chat = nlohmann::json::parse(llm.seen()[1].body);
  EXPECT_EQ(chat["max_tokens"], 2000);
  EXPECT_EQ(chat["model"], "mistral-small-latest");

  EXPECT_EQ(scan(), (std::vector<std::string>{"kerb_weight_kg", "seats", "power_kw", "drivetrain"}));
  EXPECT_EQ(counted("cache_hit"), 1);
  EXPECT_EQ(llm.seen().size(), 2u);
}

TEST_F(TypenscheinCache, OnlyPre1985CodesLackingPowerOrWeight) {
  ocrAnswer();
  chatAnswer(R"({"kerb_weight_kg":520})");
  EXPECT_TRUE(scan("1B0202").empty());
  ledger::CreateCarRequest full{.TypeApproval = "1A0101"};
  full.PowerKw = 13;
  full.KerbWeightKg = 500;
  EXPECT_TRUE(refdata::enrichCarFromTypenschein(*db, &full, "sk-1", outcomes.get()).empty());
  ledger::CreateCarRequest noKey{.TypeApproval = "1A0101"};
  EXPECT_TRUE(refdata::enrichCarFromTypenschein(*db, &noKey, "", outcomes.get()).empty());
  EXPECT_TRUE(llm.seen().empty());
}

TEST_F(TypenscheinCache, StaleLayersRerunOnlyWhatChanged) {
  ocrAnswer();
  chatAnswer(R"({"kerb_weight_kg":520})");
  ASSERT_EQ(scan().size(), 1u);
  for (int stale : {0, 2}) {
    SCOPED_TRACE(stale);
    ASSERT_TRUE(db->exec("UPDATE tg_typenschein_cache SET extract_version = ?", stale));
    size_t ocrBefore = calls("/v1/ocr"), chatBefore = calls("/v1/chat/completions");
    EXPECT_EQ(scan(), (std::vector<std::string>{"kerb_weight_kg"}));
    EXPECT_EQ(calls("/v1/ocr"), ocrBefore);
    EXPECT_EQ(calls("/v1/chat/completions"), chatBefore + 1);
    EXPECT_EQ(column("extract_version"), 1);
  }
  EXPECT_EQ(counted("reextract"), 2);
  ASSERT_TRUE(db->exec("UPDATE tg_typenschein_cache SET ocr_version = 2"));
  size_t ocrBefore = calls("/v1/ocr");
  EXPECT_EQ(scan().size(), 1u);
  EXPECT_EQ(calls("/v1/ocr"), ocrBefore + 1);
  EXPECT_EQ(column("ocr_version"), 1);
}

TEST_F(TypenscheinCache, AFailedExtractionIsRetriedFromTheStoredText) {
  ocrAnswer();
  llm.answer("/v1/chat/completions", 429, R"({"message":"rate limited"})");
  llm.chat(R"({"typenschein":{"kerb_weight_kg":520}})");
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(counted("error"), 1);
  EXPECT_EQ(column("ok"), 0);
  EXPECT_EQ(column("extract_version"), 0);
  EXPECT_EQ(*db->queryValue<std::string>("SELECT ocr_markdown FROM tg_typenschein_cache"), "<!-- page 1 -->\nLeergewicht 520 kg");

  EXPECT_EQ(scan(), (std::vector<std::string>{"kerb_weight_kg"}));
  EXPECT_EQ(counted("reextract"), 1);
  EXPECT_EQ(calls("/v1/ocr"), 1u);
  EXPECT_EQ(column("ok"), 1);
  EXPECT_EQ(column("extract_version"), 1);
}

TEST_F(TypenscheinCache, AnAnswerWithoutFieldsIsFinal) {
  ocrAnswer();
  chatAnswer(R"({"displacement_ccm":0,"seats_front":2,"confidence":0.2})");
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(counted("empty"), 1);
  EXPECT_EQ(column("ok"), 0);
  EXPECT_EQ(column("extract_version"), 1);
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(counted("cache_hit"), 1);
  EXPECT_EQ(llm.seen().size(), 2u);
}

TEST_F(TypenscheinCache, ProviderErrorsCountAndCacheNothingWithoutOCR) {
  llm.answer("/v1/ocr", 500, R"({"error":{"message":"down"}})");
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(counted("error"), 1);
  EXPECT_EQ(*db->queryValue<int64_t>("SELECT COUNT(*) FROM tg_typenschein_cache"), 0);

  // An error object fails the extraction whatever the status.
  movantra::testing::FakeLLM other;
  other.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"x"}]})");
  other.answer("/v1/chat/completions", 400, R"({"error":{"message":"bad model"}})");
  auto e = refdata::callTypenscheinExtract("sk-1", "x");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "mistral typenschein extract error: bad model");
  other.answer("/v1/chat/completions", 200, R"({"choices":[]})");
  e = refdata::callTypenscheinExtract("sk-1", "x");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "mistral typenschein extract returned no choices");
}

}  // namespace
}  // namespace movantra::features::regscan
