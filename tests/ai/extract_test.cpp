/*
 * Checks how answers of a language model become invoices and service records, from raw JSON up to
 * whole calls over HTTP. The parsing, prompt, image and validation tests call their functions
 * directly and need no server. The call tests first create a FakeLLM, queue its answers per path,
 * make the call and then read back the recorded requests. Their order and bodies show which route
 * a document took: the text layer alone, or OCR followed by an extraction. The fake also restores
 * the shared base URL and timeouts when it goes out of scope, so its lifetime has to span the
 * call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// Both fixture headers name a leak of a library; one list holds both.
#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
// LeakSanitizer finds this hook by its unmangled name, hence extern "C". Each line of the string
// is one pattern to ignore.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libfontconfig\n"; }
#include "../image/fixtures.hpp"
#include "../pdf/pdf_fixtures.hpp"
#include "ai/client.hpp"
#include "ai/extract.hpp"
#include "core/base64.hpp"
#include "fake_llm.hpp"
#include "image/image.hpp"
#include "model/catalog.hpp"

namespace movantra::ai {
namespace {

using namespace std::chrono_literals;
using movantra::testing::FakeLLM;
namespace fx = movantra::testing::images;

TEST(InvoiceAnswers, ParseFencedBareAndWrapped) {
  // The unknown key "extra" must not upset the parser, and the second invoice leaves out mileage
  // and line items, so both count as optional.
  auto wrapped = R"({"invoices":[{"date":"2024-05-02","amount":120.5,"mileage":45200,"pages":[1,2],)"
                 R"("line_items":[{"description":"Service","amount":100,"kind":"werkstatt","catalog_items":["oil"]}]},)"
                 R"({"date":"2024-06-01","amount":80,"pages":[3]}],"extra":1})";
  for (std::string text : {std::string(wrapped), "```json\n" + std::string(wrapped) + "\n```"}) {
    auto r = parseExtractionResult(text);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // a list of one element does without them.
    EXPECT_EQ((*r)[0].Pages, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ((*r)[0].Mileage, 45200);
    EXPECT_EQ((*r)[0].LineItems[0].CatalogItems, std::vector<std::string>{"oil"});
    EXPECT_EQ((*r)[1].Pages, std::vector<int64_t>{3});
  }
  // An object without the "invoices" key is read as a single invoice.
  auto bare = parseExtractionResult(R"({"amount":120.5,"vendor":"Garage"})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_DOUBLE_EQ((*bare)[0].Amount, 120.5);

  struct Case {
    const char* answer;
    const char* prefix;
  } failing[] = {
      {R"({"invoices":[]})", "extraction returned no invoices (raw: {\"invoices\":[]})"},
      {R"({"amount":0,"date":"","line_items":[]})", "extraction returned no invoices (raw: "},
      {R"({"invoices":[{"amount":"120.50"}]})", "parse extraction JSON: "},
      {R"({"invoices":[{"amount":1,"mileage":1523.5}]})", "parse extraction JSON: "},
      {"no json", "parse extraction JSON: "},
  };
  // An empty list and a bare object with no amount, date or items both count as "no invoices".
  // Wrong number types are parse errors instead: the quoted "120.50" and the fractional mileage
  // 1523.5 are refused, not converted. Only the prefix is compared, because the rest of the
  // message varies with the answer.
  for (const auto& c : failing) {
    auto r = parseExtractionResult(c.answer);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
  }
}

TEST(InvoiceAnswers, TokenBudgetsGrowWithPages) {
  // The expected budget is 1024 tokens a page, held between 1024 and 8192: 3 pages give 3072, 8
  // pages reach 8192 exactly, 12 pages would give 12288 and are cut to 8192, and 0 pages still get
  // 1024.
  for (auto [pages, want] : {std::pair{0, 1024}, {1, 1024}, {3, 3072}, {8, 8192}, {12, 8192}})
    EXPECT_EQ(invoiceTokenBudget(pages), want) << pages;
}

TEST(InvoicePrompt, CarriesTheCatalogueKeysAfterTheHead) {
  const auto& p = buildOCRPrompt();
  std::string keys;
  for (const auto& item : model::Catalog()) keys += (keys.empty() ? "" : ", ") + std::string(item.Key);
  // The heading before and the notes after the keys are part of the search text, so a missing,
  // extra or reordered key makes the search fail.
  EXPECT_NE(p.find("§15 catalog keys (use only these exact strings):\n" + keys + "\nSwiss-specific notes:"),
            std::string::npos);
  // The list above comes from the same catalogue as the prompt, so both would change together.
  // Fixing its two ends by hand catches an empty or reordered catalogue.
  EXPECT_TRUE(keys.starts_with("oil, air_filter, fuel_filter"));
  EXPECT_TRUE(keys.ends_with("tacho_cal, sp_check, uvv_check, bkfg"));
  EXPECT_TRUE(buildBookletPrompt().ends_with("Use ONLY these exact §15 catalog keys in catalog_items:\n" + keys));
}

TEST(InvoiceCalls, TheTextComesFirstThenThePrompt) {
  FakeLLM llm;
  llm.chat(R"({"invoices":[{"date":"2024-01-01","amount":10}]})");
  auto r = callMistralExtract("k", "<!-- page 1 -->\nRechnung", invoiceTokenBudget(3));
  ASSERT_TRUE(r) << r.error().message;
  auto body = nlohmann::json::parse(llm.seen()[0].body);
  EXPECT_EQ(body["max_tokens"], 3072);
  // The whole content is compared, so nothing may slip in between the text, the separator and the
  // prompt.
  EXPECT_EQ(body["messages"][0]["content"], "<!-- page 1 -->\nRechnung\n\n---\n\n" + buildOCRPrompt());
}

TEST(InvoiceCalls, APDFWithTextMakesOneCallAndFallsBackToOCR) {
  // With the 80 filler letters the page's text layer holds 103 characters, enough for the route
  // that needs no OCR.
  std::string text(80, 'R');
  std::string pdf = movantra::testing::pdfs::makePDF({"Rechnung Garage Muster " + text});
  std::string url = "data:application/pdf;base64," + base64Encode(pdf);
  {
    FakeLLM llm;
    llm.chat(R"({"invoices":[{"date":"2024-01-01","amount":10}]})");
    auto r = callInvoicePDF("k", pdf, 1, "document_url", "", url);
    ASSERT_TRUE(r) << r.error().message;
    auto seen = llm.seen();
    // A single request, sent to the chat path with the PDF's own words in it, shows that OCR was
    // not asked.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/chat/completions");
    EXPECT_NE(seen[0].body.find("Rechnung Garage Muster"), std::string::npos);
  }
  {
    // The extraction on the text layer times out: OCR and a second extraction follow.
    FakeLLM llm;
    // The extraction limit of 300 ms lies well below the 800 ms delay of the first chat answer, so
    // that call must time out. The other limits stay generous to keep a slow machine from failing
    // them.
    SetTimeouts({.OCR = 2s, .Extract = 300ms, .Text = 2s});
    // Answers to one path are used in order: the late "{}" meets the first extraction, the next
    // one the second extraction after OCR.
    llm.answer("/v1/chat/completions", 200, "{}", 800ms);
    llm.answer("/v1/chat/completions", 200,
               R"({"choices":[{"message":{"content":"{\"invoices\":[{\"date\":\"2024-02-02\",\"amount\":5}]}"}}]})");
    llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"OCR text"}]})");
    auto r = callInvoicePDF("k", pdf, 1, "document_url", "", url);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0].Date, "2024-02-02");
    auto seen = llm.seen();
    // The fake records a request on arrival, before it delays the answer, so the call that timed
    // out is counted too: chat, OCR, chat.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].target, "/v1/ocr");
    EXPECT_NE(seen[1].body.find(R"("type":"document_url","document_url":"data:application/pdf;base64,)"),
              std::string::npos);
    // The body is searched as raw JSON, where the line break after the page marker is still
    // written as a backslash and an n.
    EXPECT_NE(seen[2].body.find("<!-- page 1 -->\\nOCR text"), std::string::npos);
  }
  {
    // A scan without a text layer goes straight to OCR.
    FakeLLM llm;
    llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"scan"}]})");
    llm.chat(R"({"invoices":[{"date":"2024-01-01","amount":10}]})");
    // The url still encodes the PDF with text. That OCR comes first shows that the route is chosen
    // from the PDF bytes, not from the url.
    ASSERT_TRUE(callInvoicePDF("k", movantra::testing::pdfs::makePDF({""}), 1, "document_url", "", url));
    EXPECT_EQ(llm.seen()[0].target, "/v1/ocr");
  }
}

TEST(PreparedImages, AreUprightAndAtMost1600) {
  struct Case {
    std::string bytes;
    int w, h;
  } cases[] = {
      {fx::jpeg(1200, 2400), 800, 1600},
      {fx::jpeg(900, 700), 900, 700},
      {fx::jpeg(80, 40, 6), 40, 80},  // EXIF "turned by 90°": sent upright
      {fx::save(fx::twoTone(64, 48), ".heic"), 64, 48},
  };
  // The longer edge is limited to 1600 in proportion: 1200 x 2400 shrinks by two thirds to 800 x
  // 1600, while 900 x 700 is not enlarged. The HEIC picture keeps its size as well.
  for (const auto& c : cases) {
    auto b64 = prepareImage(c.bytes);
    ASSERT_TRUE(b64) << b64.error().message;
    auto jpeg = base64Decode(*b64);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(fx::sizeOf(*jpeg), (fx::Dim{c.w, c.h}));
  }
  // The size alone does not tell which way the picture was turned. Red at (20, 10), in the upper
  // part of the 40 x 80 result, settles the direction.
  auto upright = base64Decode(*prepareImage(fx::jpeg(80, 40, 6)));
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*upright, 20, 10)));
  auto junk = prepareImage("not an image at all");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().message.starts_with("decode image: ")) << junk.error().message;
}

TEST(BookletAnswers, FlexIntReadsWhatTheModelWrites) {
  struct Case {
    const char* json;
    // nullopt stands for a value that must be refused, which differs from an empty value read as
    // 0.
    std::optional<int64_t> want;
  } cases[] = {
      {R"("106 655")", 106655}, {R"("78'520 km")", 78520}, {R"("80.000")", 80000}, {"80.000", 80},
      {"1523.9", 1523},         {"-5", -5},                {R"("-5")", 5},         {"null", 0},
      {"  ", 0},                {R"("km")", 0},            {"true", std::nullopt}, {"{}", std::nullopt},
      {"[1]", std::nullopt},
  };
  // Quoted text is reduced to its digits: "78'520 km" gives 78520, "80.000" gives 80000, and "-5"
  // loses its sign. A bare number keeps its numeric meaning, so 80.000 is 80, -5 stays negative
  // and 1523.9 is cut to 1523. Null, blanks and text without digits give 0; booleans, objects and
  // arrays fail.
  for (const auto& c : cases) {
    auto v = flexInt(c.json);
    EXPECT_EQ(v ? std::optional<int64_t>(*v) : std::nullopt, c.want) << c.json;
  }
  // One unreadable reading fails the whole answer; the record is not dropped quietly.
  auto r = parseBookletResult(R"({"records":[{"date":"2020-01-01","performed_km":true}]})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("parse booklet JSON: ")) << r.error().message;
  // A bare object counts as a record as soon as it has a date, even with a reading of 0. The same
  // object with an empty date, below, does not.
  auto bare = parseBookletResult("```json\n{\"date\":\"2019-04-02\",\"performed_km\":0}\n```");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ((*bare)[0].Date, "2019-04-02");
  auto none = parseBookletResult(R"({"date":"","performed_km":0})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, R"(booklet extraction returned no records (raw: {"date":"","performed_km":0}))");
}

// A scheduled value of 0 means that the record names no milestone.
ServiceRecord rec(std::string date, int64_t km, int64_t scheduled = 0) {
  ServiceRecord r;
  r.Date = std::move(date);
  r.PerformedKm = km;
  r.ScheduledKm = scheduled;
  return r;
}

// Records without warnings keep an empty inner list, so positions still match the records when a
// case is compared.
std::vector<std::vector<std::string>> warningsOf(const std::vector<ServiceRecord>& rs) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : rs) out.push_back(r.Warnings);
  return out;
}

TEST(BookletValidation, SortsAndWarns) {
  // A fixed day keeps the test independent of the clock. The day itself is not yet the future, the
  // one after it is.
  const std::string today = "2025-06-15";
  using W = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<ServiceRecord> in;
    // Listed in order of date, as the result is, not in the order of the input.
    W want;
  } cases[] = {
      {"lower reading keeps the good anchor",
       {rec("2021-05-01", 60000), rec("2020-03-01", 45000), rec("2022-06-01", 52000), rec("2023-01-01", 70000)},
       {{},
        {},
        {"odometer 52000 km is LOWER than earlier reading 60000 km (2021-05-01) \u2013 likely misread from an "
         "adjacent field"},
        {}}},
      {"jump of exactly 150,000", {rec("2020-01-01", 40000), rec("2021-01-01", 190000)}, {{}, {}}},
      {"jump of 150,001",
       {rec("2020-01-01", 40000), rec("2021-01-01", 190001)},
       {{}, {"odometer jumps 150001 km since 2020-01-01 \u2013 implausibly large, likely misread"}}},
      {"ten times the milestone", {rec("2020-01-01", 150000, 15000)}, {{}}},
      {"more than ten times",
       {rec("2020-01-01", 150001, 15000)},
       {{"odometer 150001 km is 10\u00d7 the scheduled 15000 km milestone \u2013 likely a Blatt-Nr./Rep.-Auftr.-Nr. "
         "misread, not the Kilometerstand"}}},
      {"large milestones never", {rec("2020-01-01", 900000, 60000)}, {{}}},
      {"milestone order",
       {rec("2020-01-01", 30000, 30000), rec("2021-01-01", 40000, 0), rec("2022-01-01", 50000, 20000)},
       {{}, {}, {"scheduled milestone 20000 km < previous 30000 km \u2013 milestone/odometer may be swapped"}}},
      {"bad and future dates",
       {rec("", 0), rec("2019-13-01", 0), rec("2025-06-16", 0), rec("31.12.2019", 0), rec("2025-06-15", 0)},
       // sorted as text: "", "2019-13-01", "2025-06-15", "2025-06-16", "31.12.2019"
       {{}, {"unparseable date \"2019-13-01\""}, {}, {"date 2025-06-16 is in the future"},
        {"unparseable date \"31.12.2019\""}}},
  };
  // Several cases sit right on a limit. 190000 - 40000 is exactly 150000 and passes, one more
  // warns; 150000 is exactly ten times 15000 and passes, 150001 warns. 900000 is fifteen times
  // 60000, yet such a large milestone is exempt. A milestone of 0 is skipped, so 20000 is held
  // against the 30000 two records earlier. An empty date gets no warning.
  for (auto& c : cases) {
    auto out = validateBooklet(c.in, today);
    EXPECT_EQ(warningsOf(out), c.want) << c.name;
  }
  auto sorted = validateBooklet(cases[0].in, today);
  EXPECT_EQ(sorted[0].Date, "2020-03-01");
  // The suspicious reading of 52000 stays where its date puts it; the reading does not influence
  // the order.
  EXPECT_EQ(sorted[2].Date, "2022-06-01");
  // Old warnings go before new ones are added; the caller's list stays.
  std::vector<ServiceRecord> stale{rec("2020-01-01", 1)};
  stale[0].Warnings = {"old"};
  // A lone record at 1 km earns no warning, so an empty list means that "old" was removed.
  EXPECT_TRUE(validateBooklet(stale, today)[0].Warnings.empty());
  EXPECT_EQ(stale[0].Warnings, std::vector<std::string>{"old"});
}

TEST(BookletCalls, UseTheFixedBudgetAfterOCR) {
  FakeLLM llm;
  llm.answer("/v1/ocr", 200, R"({"pages":[{"index":0,"markdown":"Stempel"}]})");
  llm.chat(R"({"records":[{"date":"2020-01-01","performed_km":"45'000"}]})");
  auto r = callBookletWithDoc("k", "image_url", "data:image/jpeg;base64,AA", "");
  ASSERT_TRUE(r) << r.error().message;
  // The quoted "45'000" passes through the same lenient number reading as in the FlexInt test.
  EXPECT_EQ((*r)[0].PerformedKm, 45000);
  // Request 0 went to OCR, so the extraction is request 1.
  auto body = nlohmann::json::parse(llm.seen()[1].body);
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_TRUE(std::string(body["messages"][0]["content"]).starts_with("<!-- page 1 -->\nStempel\n\n---\n\n"));
}

}  // namespace
}  // namespace movantra::ai
