/*
 * Takes a pasted fuel log through its import: text is parsed into records, a language model or the
 * header words assign the columns, and the rows are checked, previewed and stored. The separate
 * steps are tested directly on parsed text, while the handler tests go through Fixture, which ties
 * a database, an event bus and a listening tab to one command object. Where a model is to answer,
 * the fake has to exist before the handler is called. The tab's queue is emptied when it is read,
 * so the order of those reads matters. The cost import and the dialogs are covered where they
 * share the model call or its notice.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/client.hpp"
#include "fake_llm.hpp"
#include "features/journal/commands.hpp"
#include "features/journal/import_modals.hpp"
#include "features/journal/tankbuch_modals.hpp"
#include "features/journal/llm_mapping.hpp"
#include "features/journal/tankbuch.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::journal {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// The acting profile comes from a header that request() sets, so a case changes the user through
// one argument, without a session.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A car of anna's with cleo as viewer, anna's key stored, and a tab that listens.
struct Fixture {
  // Members are initialised in the order they are declared, so g and bus have to stay above cmds,
  // which takes both. The subscription is made in the body, when ctx already exists.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.share("C1", "cleo", "viewer");
    g.setting("anna", "ocr_api_key", "sk-anna-secret");
    tab = bus->Subscribe(ctx, "T1");
  }
  // Runs before the members are destroyed, so the subscription's context ends while bus and tab
  // still exist.
  ~Fixture() { ctx.cancel(); }

  // A body given as text is sent as it stands, so broken JSON such as a lone "{" can reach a
  // handler; any other value is serialised first.
  http::Request request(std::string car, const nlohmann::json& body, std::string profile = "anna") {
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", std::move(car)}};
    req.body = body.is_string() ? body.get<std::string>() : body.dump();
    req.headers.set("X-Test-Profile", profile);
    // The expected texts in these tests are English, so the request has to carry the English
    // localizer.
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    return req;
  }
  // Takes everything waiting in the tab's queue, written as "type" or "type:message". A second
  // call therefore shows only what was published after the first.
  std::vector<std::string> uiEvents() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type + (ev->Message.empty() ? "" : ":" + ev->Message));
    return out;
  }
  // The query has to yield a value, as count(*) does even on an empty table, because the result is
  // dereferenced directly.
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  JournalCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab;
};

// A parse error becomes an exception, which fails the running test with the parser's message.
// Tests about unreadable text go through a handler instead, where the error is an answer.
Records parse(std::string_view text) {
  auto r = ParseCSV(text);
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

// Both totals agree with price times quantity: 40.5 × 1.90 = 76.95 and 38 × 0.45 = 17.10. The
// first quantity has a decimal comma, the second carries its own unit, and the last row has no
// station.
const char* kLog =
    "Datum;km-Stand;Menge;Preis/l;Total;Tankstelle\n"
    "2024-03-01;45000;40,5;1.90;76.95;Shell\n"
    "2024-03-20;45600;38 kWh;0.45;17.10;\n";

// These columns fit kLog, and the header words lead to the same ones. Tests on kLog therefore tell
// a model's mapping from a guessed one by the heuristic hint in the preview, not by the columns.
std::string modelMapping(double confidence = 0.9) {
  return TankbuchColumnMapping{.DateCol = 0, .OdometerCol = 1, .QuantityCol = 2, .PricePerUnitCol = 3,
                               .AmountCol = 4, .DescriptionCol = 5, .Unit = "L", .Category = "fuel",
                               .HasHeader = true, .Confidence = confidence}
      .ToJSON();
}

// The heuristic reports a fixed middling confidence of 0.5 here. The expected value leaves
// DistanceCol, Unit and Category at their defaults, so a guess that set one of them differently
// would fail the comparison.
TEST(TankbuchHeuristic, MapsHeaderWordsBySubstring) {
  auto m = autoDetectTankbuchHeuristic(parse("Datum;km-Stand;Menge;Preis/l;Total;Tankstelle\n"));
  EXPECT_EQ(m, (TankbuchColumnMapping{.DateCol = 0, .OdometerCol = 1, .QuantityCol = 2, .PricePerUnitCol = 3,
                                      .AmountCol = 4, .DescriptionCol = 5, .HasHeader = true, .Confidence = 0.5}));
  // A kWh quantity switches the unit; Preis/kWh is the price and does not;
  // Ladeort is a place.
  auto e = autoDetectTankbuchHeuristic(parse("Datum;Geladen kWh;Preis/kWh;Ladeort\n"));
  EXPECT_EQ(e.QuantityCol, 1);
  EXPECT_EQ(e.PricePerUnitCol, 2);
  EXPECT_EQ(e.DescriptionCol, 3);
  EXPECT_EQ(e.Unit, "kWh");
  EXPECT_EQ(e.Category, "electricity");
}

// A price header is ambiguous, and the other headers decide. Beside a quantity it is a price per
// unit, unless a total is named; without a quantity it can only be the sum paid.
TEST(TankbuchHeuristic, ABarePriceIsTheUnitPriceBesideAQuantity) {
  struct Case {
    const char* header;
    int64_t price, amount;
  } cases[] = {
      {"Datum;Liter;Preis", 2, -1},
      {"Datum;Liter;Price", 2, -1},
      {"Datum;Liter;Gesamtpreis", -1, 2},
      {"Datum;Liter;Preis;Total", -1, 3},  // a total wins; the bare price is not taken
      {"Datum;Preis;Tankstelle", -1, 1},   // no quantity: the price is what was paid
  };
  for (const auto& c : cases) {
    auto m = autoDetectTankbuchHeuristic(parse(std::string(c.header) + "\n"));
    EXPECT_EQ(m.PricePerUnitCol, c.price) << c.header;
    EXPECT_EQ(m.AmountCol, c.amount) << c.header;
  }
  // Carries the guess on to the finished row: 2.5 × 1.25 = 3.125, rounded to 3.13. Had the column
  // been taken for the amount, the row would hold 1.25.
  const auto log = parse("Datum;Liter;Preis\n2024-01-01;2,5;1.25\n");
  auto rows = MapAndValidateTankbuch(i18n::NewLocalizer("en"), log, autoDetectTankbuchHeuristic(log));
  ASSERT_EQ(rows.rows.size(), 1u) << (rows.errors.empty() ? "" : rows.errors.front());
  EXPECT_DOUBLE_EQ(rows.rows[0].Amount, 3.13);
}

// The unit decides and the category follows, even against a category that was given: "liter" with
// electricity ends as L and fuel. Case and outer blanks in the unit do not count, an empty unit
// becomes L, and the confidence is clamped to 0 to 1. The mapping is changed in place.
TEST(TankbuchMapping, NormalisesUnitsAndCategories) {
  struct Case {
    const char* unit;
    const char* category;
    double confidence;
    const char* wantUnit;
    const char* wantCategory;
    double wantConfidence;
  } cases[] = {
      {"KWH ", "fuel", 1.7, "kWh", "electricity", 1},
      {"liter", "electricity", -0.2, "L", "fuel", 0},
      {"", "", 0.4, "L", "fuel", 0.4},
      {"kWh", "electricity", 0.8, "kWh", "electricity", 0.8},
  };
  for (const auto& c : cases) {
    TankbuchColumnMapping m{.Unit = c.unit, .Category = c.category, .Confidence = c.confidence};
    normalizeTankbuchMapping(m);
    EXPECT_EQ(m.Unit, c.wantUnit) << c.unit;
    EXPECT_EQ(m.Category, c.wantCategory) << c.unit;
    EXPECT_DOUBLE_EQ(m.Confidence, c.wantConfidence) << c.unit;
  }
}

// A column leaves the amount field only if its header is a bare price word and a quantity column
// exists. The amount is then derived from price and quantity, which is why AmountCol has to become
// -1 even when another price column was already set.
TEST(TankbuchMapping, DemotesABarePriceColumn) {
  struct Case {
    const char* amountHeader;
    int64_t quantity, price;
    int64_t wantAmount, wantPrice;
  } cases[] = {
      {"Preis", 1, -1, -1, 2},        // moves to the price field
      {"Price", 1, 3, -1, 3},         // an existing price column stays
      {"Preis gesamt", 1, -1, 2, -1}, // a total word keeps the amount
      {"Total CHF", 1, -1, 2, -1},
      {"Preis", -1, -1, 2, -1},       // no quantity column: nothing moves
      {"Betrag", 1, -1, 2, -1},
  };
  for (const auto& c : cases) {
    // AmountCol is 2 in each case, which is where the header under test stands. The fourth header
    // gives price index 3 a column to point at.
    TankbuchColumnMapping m{.QuantityCol = c.quantity, .PricePerUnitCol = c.price, .AmountCol = 2};
    demoteAmountIfUnitPrice(m, {"Datum", "Liter", c.amountHeader, "x"});
    EXPECT_EQ(m.AmountCol, c.wantAmount) << c.amountHeader;
    EXPECT_EQ(m.PricePerUnitCol, c.wantPrice) << c.amountHeader;
  }
}

// An opening fence goes together with the rest of its line, so it needs a line break after it. The
// closing fence may be missing, as in an answer that was cut off, and outer white space is
// trimmed. Text without a fence keeps its content.
TEST(TankbuchMapping, StripsCodeFences) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"  ```\n{}\n```  ", "{}"},
      {"```{}```", "```{}"},  // one line: the leading backticks stay
      {"  {\"a\":1}\n", "{\"a\":1}"},
      {"``", "``"},
      {"```json\n[1]", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::stripJSONFences(c.in), c.want) << c.in;
}

// What the model sees is a list of column indices followed by the first rows as text. Quotes
// inside a name are escaped in the list but stand plainly in the rows.
TEST(TankbuchMapping, SamplesTheHeaderAndFiveRows) {
  std::string t = " Datum \t\"Ort \"\"A\"\"\"\tkm\n";
  for (int i = 0; i < 40; ++i) t += "2024-01-01\tx\t1\n";
  // The table has 41 lines, and the limit of 5 counts data rows without the header, so six lines
  // are expected below.
  auto s = sampleTable(parse(t), 5);
  EXPECT_TRUE(s.starts_with("Column indices: [0]=\"Datum\", [1]=\"Ort \\\"A\\\"\", [2]=\"km\"\n\nRows:\n")) << s;
  auto rows = s.substr(s.find("Rows:\n") + 6);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6);
  // The two blanks before the first bar show that cells are not trimmed here: "Datum " keeps its
  // own blank and the separator adds another. The index list above has the trimmed name.
  EXPECT_NE(rows.find("Datum  | Ort \"A\" | km\n"), std::string::npos) << rows;
}

// An invalid record yields one message and no row, and the records after it are still read. Row
// numbers count the header as row 1. The line of empty fields is skipped silently but keeps its
// number, so the first error is in row 5, not row 4.
TEST(TankbuchRows, ValidatesEveryRecord) {
  auto loc = i18n::NewLocalizer("en");
  TankbuchColumnMapping m{.DateCol = 0, .OdometerCol = 1, .QuantityCol = 2, .PricePerUnitCol = 3,
                          .DescriptionCol = 4, .DistanceCol = 5, .HasHeader = true};
  auto out = MapAndValidateTankbuch(loc, parse("Datum;Km;Menge;Preis;Ort;Strecke\n"
                                               "2024-01-02;;2,5;1.25;;x\n"
                                               "2024-01-03;45'100;38 kWh;-0.5;;612\n"
                                               ";;;;;\n"
                                               ";1;1;1;;\n"
                                               "2024-13-01;1;1;1;;\n"
                                               "2024-01-04;1;0;1;;\n"
                                               "2024-01-05;abc;1;1;;\n"
                                               "2024-01-06;1;1;x;;\n"),
                                     m);
  ASSERT_EQ(out.rows.size(), 2u);
  // The amount is derived, since no amount column is mapped: 2.5 × 1.25 = 3.125, rounded to 3.13.
  // The empty place is filled with a default text, which is German even with an English localizer.
  const auto& a = out.rows[0];
  EXPECT_EQ(a.Date, "2024-01-02");
  EXPECT_EQ(a.OdometerKm, 0);  // empty odometer: 0 without an error
  EXPECT_DOUBLE_EQ(a.Amount, 3.13);
  EXPECT_EQ(a.Description, "Tankfüllung");
  EXPECT_FALSE(a.Distance);  // unreadable distance: none, no error
  // The unit written in the cell, "38 kWh", overrides the mapping's unit for this row and takes
  // category and default text with it. The apostrophe in 45'100 is read as a thousands separator,
  // and the amount is 38 × -0.5 = -19.
  const auto& b = out.rows[1];
  EXPECT_EQ(b.Unit, "kWh");
  EXPECT_EQ(b.Category, "electricity");
  EXPECT_EQ(b.Description, "Ladung");
  EXPECT_EQ(b.OdometerKm, 45100);
  EXPECT_EQ(b.Distance, 612);
  EXPECT_DOUBLE_EQ(b.Amount, -19);  // a correction rounds like a positive amount
  EXPECT_EQ(out.errors, (std::vector<std::string>{
                            "Row 5: Date missing",
                            "Row 6: invalid date “2024-13-01”",
                            "Row 7: invalid quantity “0”",
                            "Row 8: invalid odometer reading “abc”",
                            "Row 9: invalid price “x”",
                        }));
  // Without an amount or a price index every row fails alike.
  auto none = MapAndValidateTankbuch(loc, parse("2024-01-02;5;x\n"), {.DateCol = 0, .QuantityCol = 1});
  // HasHeader is not set here, so the first line is already data and counts as row 1.
  EXPECT_EQ(none.errors, std::vector<std::string>{"Row 1: neither amount nor price present"});
}

// Rounding goes by magnitude and keeps the sign, so a correction cancels the entry it reverses:
// 3.125 gives 3.13 and -3.125 gives -3.13. Rounding halves upwards would give -3.12 and leave a
// cent over.
TEST(TankbuchRows, DerivedAmountsRoundHalvesAwayFromZero) {
  struct Case {
    double price, qty, want;
  } cases[] = {{1.25, 2.5, 3.13}, {-1.25, 2.5, -3.13}, {1.999, 1, 2.0}, {0.005, 1, 0.01}, {-0.005, 1, -0.01}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(derivedAmount(c.price, c.qty), c.want) << c.price;
}

TEST(TankbuchModel, UsesAFencedAnswerAndSendsTheKeyOnlyInTheHeader) {
  Fixture f;
  // The fake is not handed to the commands; it takes the call because it exists while the handler
  // runs, so it has to be declared before PreviewTankbuch is called.
  movantra::testing::FakeLLM llm;
  llm.chat("```json\n" + modelMapping() + "\n```");
  Recorder w;
  auto req = f.request("C1", {{"csv_data", kLog}});
  f.cmds.PreviewTankbuch(req, w);
  ASSERT_EQ(w.status(), 200) << w.body;
  // The size is asserted before seen[0] is read. It also shows that one preview costs one request.
  auto seen = llm.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].authorization, "Bearer sk-anna-secret");
  EXPECT_EQ(seen[0].contentType, "application/json");
  auto body = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(body["model"], "mistral-small-latest");
  EXPECT_EQ(body["max_tokens"], 512);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  ASSERT_EQ(body["messages"].size(), 1u);
  std::string prompt = body["messages"][0]["content"];
  EXPECT_NE(prompt.find("tankbuch"), std::string::npos);
  EXPECT_NE(prompt.find("Column indices: [0]=\"Datum\""), std::string::npos);
  // Searches the raw body rather than single fields, so the key would be found wherever it had
  // slipped in. The first part of it is enough for a match.
  EXPECT_EQ(seen[0].body.find("sk-anna"), std::string::npos);
  // The model's mapping: no heuristic hint, the rows as mapped.
  EXPECT_EQ(w.body.find("keyword heuristic"), std::string::npos);
  EXPECT_NE(w.body.find("2 of 2 rows recognized"), std::string::npos);
}

// A model can mistake a unit price for the total as well, so its answer gets the same correction
// as in DemotesABarePriceColumn. Index 2 moves from amount to price because quantity_col is 1, and
// the row comes to 2.5 × 1.25 = 3.125, rounded to 3.13.
TEST(TankbuchModel, ABarePriceFromTheModelBecomesTheUnitPrice) {
  Fixture f;
  movantra::testing::FakeLLM llm;
  llm.chat(R"({"date_col":0,"odometer_col":-1,"quantity_col":1,"price_per_unit_col":-1,"amount_col":2,)"
           R"("description_col":-1,"distance_col":-1,"unit":"L","category":"fuel","has_header":true,"confidence":0.8})");
  // The key is passed as an argument, so the profile's settings and switches play no part in this
  // call.
  auto d = AutoDetectTankbuch("k", parse("Datum;Liter;Preis\n2024-01-01;2,5;1.25\n"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->usedLLM);
  EXPECT_EQ(d->mapping.PricePerUnitCol, 2);
  EXPECT_EQ(d->mapping.AmountCol, -1);
  auto rows = MapAndValidateTankbuch(i18n::NewLocalizer("en"), parse("Datum;Liter;Preis\n2024-01-01;2,5;1.25\n"),
                                     d->mapping);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows.rows[0].Amount, 3.13);
}

// A failed call must not cost the user the preview. A status of 200 is not enough to count as an
// answer: an error object wins over choices beside it, and a column index sent as text is refused
// rather than converted.
TEST(TankbuchModel, FallsBackToHeaderWordsWhenTheCallFails) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::chrono::milliseconds delay;
  } cases[] = {
      {"server error", 500, R"({"error":{"message":"boom"}})", {}},
      {"time-out", 200, "{}", std::chrono::milliseconds(800)},
      {"error object", 200, R"({"error":{"message":"quota"},"choices":[{"message":{"content":"{}"}}]})", {}},
      {"no choices", 200, R"({"choices":[]})", {}},
      {"garbage", 200, "<html>oops</html>", {}},
      {"not the mapping", 200, R"({"choices":[{"message":{"content":"{\"date_col\":\"0\"}"}}]})", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    movantra::testing::FakeLLM llm;
    // The limit of 200 ms lies well below the 800 ms that the time-out case waits, so that case
    // ends by the limit while the others answer without delay.
    ai::SetTimeouts({.Text = std::chrono::milliseconds(200)});
    llm.answer("/v1/chat/completions", c.status, c.body, c.delay);
    Recorder w;
    auto req = f.request("C1", {{"csv_data", kLog}});
    f.cmds.PreviewTankbuch(req, w);
    // One request per preview, even after a server error or a time-out: the call is not repeated
    // before the header words take over.
    EXPECT_EQ(llm.seen().size(), 1u) << c.name;
    EXPECT_NE(w.body.find("keyword heuristic"), std::string::npos) << c.name;
    // The preview passes the guessed mapping to the page as a signal. Columns 0 to 3 are the ones
    // that the header words of kLog give.
    EXPECT_NE(w.body.find(R"("_tbmap":{"date_col":0,"odometer_col":1,"quantity_col":2,"price_per_unit_col":3)"),
              std::string::npos)
        << c.name;
  }
}

// Each case turns off one condition and leaves the others as the tests above have them, where the
// model is reached. A stored switch has to read exactly "true", so "TRUE" counts as off. The
// preview still answers 200, since the header words need no model.
TEST(TankbuchModel, AsksNothingWithoutTheSwitchesAndAKey) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
  } cases[] = {{"AI off", "ai_enabled", "false"}, {"fuel-log switch off", "ai_tankbuch", "false"},
               {"switch not exactly true", "ai_tankbuch", "TRUE"}, {"no key", "ocr_api_key", ""}};
  for (const auto& c : cases) {
    Fixture f;
    // Written before the request is handled. In the last case it replaces the key that Fixture
    // stored.
    f.g.setting("anna", c.key, c.value);
    movantra::testing::FakeLLM llm;
    // A usable answer is ready, so a stray call would succeed and show up in seen().
    llm.chat(modelMapping());
    Recorder w;
    auto req = f.request("C1", {{"csv_data", kLog}});
    f.cmds.PreviewTankbuch(req, w);
    EXPECT_EQ(w.status(), 200) << c.name;
    EXPECT_TRUE(llm.seen().empty()) << c.name;
    // The cost import asks nothing either.
    (void)f.cmds.detectGenericMapping(req, parse(kLog), 6);
    EXPECT_TRUE(llm.seen().empty()) << c.name;
  }
}

// A confidence of 0.5 is just enough and 0.49 is not; without a date column even 0.9 does not
// help. The answers put the date at 1 and the description at 0, while the header words give 0 and
// -1, so the result shows which side it came from.
TEST(CostImportModel, TakesAnAnswerOnlyWhenSureAndDated) {
  struct Case {
    const char* name;
    const char* answer;
    bool taken;
  } cases[] = {
      {"sure enough", R"({"date_col":1,"description_col":0,"type_col":-1,"amount_col":2,"km_col":-1,"confidence":0.5})",
       true},
      {"too unsure", R"({"date_col":1,"description_col":0,"type_col":-1,"amount_col":2,"km_col":-1,"confidence":0.49})",
       false},
      {"no date", R"({"date_col":-1,"description_col":0,"type_col":-1,"amount_col":2,"km_col":-1,"confidence":0.9})",
       false},
      {"clamped", R"(```json
{"date_col":1,"description_col":0,"type_col":-1,"amount_col":2,"km_col":-1,"confidence":1.7}
```)",
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    movantra::testing::FakeLLM llm;
    llm.chat(c.answer);
    auto req = f.request("C1", "{}");
    auto m = f.cmds.detectGenericMapping(req, parse("Datum;Text;Betrag\n2024-01-01;a;5\n"), 3);
    // The refused answers were asked for as well: the check comes after the call.
    EXPECT_EQ(llm.seen().size(), 1u) << c.name;
    EXPECT_EQ(llm.seen()[0].authorization, "Bearer sk-anna-secret") << c.name;
    if (c.taken) EXPECT_EQ(m, (ColumnMappingData{.DateCol = 1, .DescriptionCol = 0, .AmountCol = 2})) << c.name;
    else EXPECT_EQ(m, (ColumnMappingData{.DateCol = 0, .DescriptionCol = -1, .AmountCol = 2})) << c.name;
  }
  // The lambda ends the fake's life after this one call. A confidence of -0.2 comes back as 0, the
  // lower end of the clamp.
  auto clamped = [] {
    movantra::testing::FakeLLM llm;
    llm.chat(R"({"date_col":0,"confidence":-0.2})");
    return AutoDetectColumnsLLM("k", parse("a\n"));
  }();
  EXPECT_DOUBLE_EQ(clamped.confidence, 0);
  // An empty key gives an error inside the result instead of an exception, so a caller has to look
  // at the error before it uses the mapping.
  EXPECT_FALSE(AutoDetectColumnsLLM("", parse("a\n")).error->message.empty());
}

// The log has 25 valid and 8 invalid rows. The preview cuts both lists: 10 rows are shown and 15
// counted as more, 5 errors are shown and 3 counted as more. The import button names the valid
// rows only.
TEST(PreviewTankbuch, AnswersTheFragmentThenClearsBusy) {
  Fixture f;
  std::string log = "Datum\tLiter\tPreis\tTotal\n";
  for (int i = 1; i <= 25; ++i) log += fmt::format("2024-01-{:02d}\t10\t1.5\t15\n", i);
  for (int i = 0; i < 8; ++i) log += "kein Datum\t10\t1.5\t15\n";
  Recorder w;
  auto req = f.request("C1", {{"csv_data", log}});
  f.cmds.PreviewTankbuch(req, w);
  ASSERT_EQ(w.status(), 200) << w.body;
  const std::string& b = w.body;
  auto fragment = b.find("event: datastar-merge-fragments");
  auto busy = b.find(R"("_busy":"")");
  ASSERT_NE(fragment, std::string::npos);
  ASSERT_NE(busy, std::string::npos);
  // The order in the stream counts: the busy state may end only once the result is on the page.
  EXPECT_LT(fragment, busy);
  EXPECT_NE(b.find("id=\"tankbuch-preview\" class=\"import-preview-section is-visible\""), std::string::npos);
  EXPECT_NE(b.find("ocr-confidence ocr-confidence--medium\">Fuel · L</span>"), std::string::npos);
  EXPECT_NE(b.find("25 of 33 rows recognized"), std::string::npos);
  EXPECT_NE(b.find("· 8 errors"), std::string::npos);
  EXPECT_NE(b.find("... and 15 more rows"), std::string::npos);
  EXPECT_NE(b.find("... and 3 more errors"), std::string::npos);
  EXPECT_NE(b.find("10.00 L"), std::string::npos);
  EXPECT_NE(b.find("Import 25 Entries"), std::string::npos);
  EXPECT_NE(b.find("keyword heuristic"), std::string::npos);
  // The result travels in the response itself, so the bus stays silent, and a preview stores
  // nothing.
  EXPECT_TRUE(f.uiEvents().empty());
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);

  // No valid rows: no table and no import button.
  Recorder w2;
  auto req2 = f.request("C1", {{"csv_data", "Datum;Liter\nx;1\n"}});
  f.cmds.PreviewTankbuch(req2, w2);
  EXPECT_EQ(w2.body.find("import-preview-table"), std::string::npos);
  EXPECT_EQ(w2.body.find("tankbuch-import"), std::string::npos);
}

// Access, size, JSON, content and CSV syntax each have their own answer. Only the start of the
// text is compared, because a parse failure appends its details.
TEST(PreviewTankbuch, RefusesWithPlainErrors) {
  Fixture f;
  struct Case {
    const char* name;
    std::string car, profile, body;
    int status;
    const char* text;
  } cases[] = {
      {"viewer", "C1", "cleo", R"({"csv_data":"a"})", 403, "Forbidden"},
      {"no such car", "C9", "anna", R"({"csv_data":"a"})", 404, "Not found"},
      {"not JSON", "C1", "anna", "{", 400, "Invalid request body"},
      {"empty", "C1", "anna", R"({"csv_data":""})", 400, "No data provided"},
      {"bad quote", "C1", "anna", R"({"csv_data":"a\"b"})", 400, "Failed to parse: "},
      {"only blank lines", "C1", "anna", R"({"csv_data":"\n\n"})", 400, "No rows found"},
      {"too large", "C1", "anna", std::string(size_t(5) << 20, ' ') + "{}", 413, "Request body too large"},
  };
  // The oversized body is 5 MiB of blanks before "{}", which is still valid JSON, so nothing but
  // its length can be the reason for the refusal.
  for (const auto& c : cases) {
    Recorder w;
    auto req = f.request(c.car, c.body, c.profile);
    f.cmds.PreviewTankbuch(req, w);
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_TRUE(w.body.starts_with(c.text)) << c.name << ": " << w.body;
  }
}

// Of five lines the first and the fourth are valid; the others have a bad date, a quantity of 0
// and no date. Invalid lines are left out and do not stop the import.
TEST(ImportTankbuch, SkipsInvalidRowsAndWritesTheRestAtOnce) {
  Fixture f;
  auto mapping = nlohmann::json::parse(TankbuchColumnMapping{.DateCol = 0, .QuantityCol = 1, .AmountCol = 2,
                                                             .Unit = "kWh", .Category = "fuel"}
                                           .ToJSON());
  Recorder w;
  auto req = f.request("C1", {{"tabId", "T1"},
                              {"csv_data", "2024-01-01;10;5\nbad;1;1\n2024-01-02;0;1\n2024-01-03;12 l;6\n;x;\n"},
                              {"mapping", mapping}});
  f.cmds.ImportTankbuch(req, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE car_id = 'C1'"), 2);
  // The sent mapping is used as it stands: kWh with the category fuel.
  EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE unit = 'kWh' AND category = 'fuel' AND amount = 5"), 1);
  // The unit in the cell "12 l" overrides the mapping's kWh for this row, as in the preview.
  EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE unit = 'L' AND category = 'fuel' AND quantity = 12"), 1);
  // One time stamp for both rows marks them as one import. The audit row below counts what was
  // stored, not what was sent.
  EXPECT_EQ(f.count("SELECT count(DISTINCT created_at) FROM entries"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log WHERE verb = 'import.tankbuch' AND car_id = 'C1' "
                    "AND detail = '{\"count\":2}'"),
            1);
  EXPECT_EQ(f.uiEvents(), (std::vector<std::string>{"entries.imported", "ui.modal.close"}));
  // The category is fuel in both rows, yet only one is called Ladung: the default text follows the
  // unit.
  EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE description = 'Ladung'"), 1);

  // Nothing valid: a form error, nothing stored.
  Recorder w2;
  // The queue was emptied above, so the check below sees only this request's events. There is no
  // close event among them, and the dialog keeps its contents for another try.
  auto req2 = f.request("C1", {{"tabId", "T1"}, {"csv_data", "bad;1;1\n"}, {"mapping", mapping}});
  f.cmds.ImportTankbuch(req2, w2);
  EXPECT_EQ(w2.status(), 204);
  EXPECT_EQ(f.uiEvents(), std::vector<std::string>{"ui.form.error:No valid entries to import"});
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 2);

  // The viewer and a missing car are answered before anything is read.
  Recorder w3, w4;
  // These bodies have neither a tab nor a mapping. Refused access is a plain status, while a form
  // error is a 204 whose text goes to the tab.
  auto viewer = f.request("C1", {{"csv_data", "2024-01-01;1;1"}}, "cleo");
  f.cmds.ImportTankbuch(viewer, w3);
  EXPECT_EQ(w3.status(), 403);
  auto missing = f.request("C9", {{"csv_data", "2024-01-01;1;1"}});
  f.cmds.ImportTankbuch(missing, w4);
  EXPECT_EQ(w4.status(), 404);
}

// The sent mapping's unit and category reach every imported row, so only
// the values a fill can have are taken; anything else stores nothing.
TEST(ImportTankbuch, RefusesAMappingWithAnotherUnitOrCategory) {
  Fixture f;
  struct Case {
    const char* name;
    std::string unit, category;
  } cases[] = {
      {"sale", "L", "sell"},
      {"lower-case unit", "l", "fuel"},
      {"long unit", std::string(100000, 'x'), "fuel"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto mapping = nlohmann::json::parse(
        TankbuchColumnMapping{.DateCol = 0, .QuantityCol = 1, .AmountCol = 2, .Unit = c.unit, .Category = c.category}
            .ToJSON());
    // The rows are valid, so only the mapping can be the reason for the refusal. Both handlers get
    // the same body, as the preview also accepts a mapping that was sent along.
    nlohmann::json body = {{"tabId", "T1"}, {"csv_data", "2024-01-01;10;5\n2024-01-02;11;6\n"}, {"mapping", mapping}};
    Recorder preview;
    auto req = f.request("C1", body);
    f.cmds.PreviewTankbuch(req, preview);
    EXPECT_EQ(preview.status(), 400) << c.name;
    EXPECT_EQ(preview.body, "Invalid request body") << c.name;
    Recorder confirm;
    auto req2 = f.request("C1", body);
    f.cmds.ImportTankbuch(req2, confirm);
    EXPECT_EQ(confirm.status(), 204) << c.name;
    // The queue is read only now, after both requests, so the single event also shows that the
    // refused preview published nothing.
    EXPECT_EQ(f.uiEvents(), std::vector<std::string>{"ui.form.error:Invalid request body"}) << c.name;
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
}

// The provider is an optional pointer: without one the dialog is complete but has no note.
TEST(TankbuchModal, ShowsTheAINoteOnlyWhenGiven) {
  auto loc = i18n::NewLocalizer("en");
  web::Provider p{"mistral", "Mistral AI", "ai.country.fr_eu", true, ""};
  auto with = web::render([&](web::Html& h) { journal::TankbuchModal(h, loc, "C1", &p); }).str();
  auto without = web::render([&](web::Html& h) { journal::TankbuchModal(h, loc, "C1"); }).str();
  EXPECT_NE(with.find("ai-disclaimer"), std::string::npos);
  EXPECT_EQ(without.find("ai-disclaimer"), std::string::npos);
  EXPECT_NE(without.find("id=\"tankbuch-modal\""), std::string::npos);
  // The cost import's dialog carries the same note before anything is sent.
  auto csv = web::render([&](web::Html& h) { journal::ImportModal(h, loc, "C1", &p); }).str();
  auto note = csv.find("ai-disclaimer"), analyse = csv.find("/entries/preview");
  ASSERT_NE(note, std::string::npos);
  // The note has to stand before the button that sends the data, so the user reads where it goes
  // first.
  EXPECT_LT(note, analyse);
  EXPECT_NE(without.find("Import Fuel Log"), std::string::npos);
  // An empty paste area sends nothing and sets no busy key.
  EXPECT_NE(without.find("$_csv.trim() !== &#39;&#39; &amp;&amp; ($_busy=&#39;tbanalyze_C1&#39;"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::journal
