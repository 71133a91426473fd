/*
 * Runs the CSV import of the journal from request to database: the preview that answers on its own
 * response, the import that writes rows and reports through the event bus, and the two HTML
 * fragments around them. Command tests build a fixture, send a hand-made request as one of three
 * profiles, then compare the recorded response, the events queued for the tab and the rows in the
 * database. Refusals of an import split in two: access and size errors come back as plain HTTP
 * errors, while errors in the content answer 204 and arrive as an event in the dialog. The
 * fragment tests render the markup directly, without fixture or database.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/journal/commands.hpp"
#include "features/journal/import_modals.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::journal {
namespace import_commands_test {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;

// Tells the commands who is acting. It reads the same header that Fixture::request sets, so a test
// changes the role by naming another profile.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A car of anna's with ben as editor and cleo as viewer, and a tab that listens.
struct Fixture {
  // C2 belongs to ben and is shared with nobody, which makes it the car on which anna has no role.
  // Both subscriptions exist before a test sends anything, so events from the first request are
  // already caught.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    g.car("C2", "ben");
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  // Ends both subscriptions through their shared context. The destructor body runs before the
  // members are destroyed, so the bus still exists at this point.
  ~Fixture() { ctx.cancel(); }

  // A body given as a string is sent byte for byte, anything else is serialised as JSON. That is
  // how the refusal tables can send broken JSON such as a lone brace.
  http::Request request(std::string method, std::string car, const nlohmann::json& body,
                        std::string profile = "anna") {
    http::Request req;
    req.method = std::move(method);
    req.pathParams = {{"id", std::move(car)}};
    req.body = body.is_string() ? body.get<std::string>() : body.dump();
    req.headers.set("X-Test-Profile", profile);
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    return req;
  }
  // Empties the queue without waiting, so a test calls it after the command has returned. The
  // filter to UI events applies to the tab alone and is decided by address: pass the member
  // itself, because a copy of the receiver would skip the filter.
  std::vector<model::Event> drain(bus::EventBus::Receiver& ch) {
    std::vector<model::Event> out;
    while (auto ev = ch->tryPop())
      if (&ch != &tab || ev->IsUIEvent()) out.push_back(*ev);
    return out;
  }
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }

  // Members are constructed in this order, whatever the initialiser list says. The commands take
  // g.writer and the bus, so both have to stay declared above them.
  DB g;
  std::shared_ptr<bus::EventBus> bus;
  JournalCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// 12 valid rows and 7 faulty ones under a header.
std::string mixedTable() {
  // German header words and semicolons make the preview find both the separator and the columns by
  // itself. The good rows run from 2024-01-01 with km 100 to 2024-01-12 with km 1200; the bad ones
  // fail only on the type "warp".
  std::string t = "Datum;Beschreibung;Typ;Betrag;km\n";
  for (int i = 1; i <= 12; ++i) t += "2024-01-" + fmt::format("{:02d}", i) + ";Row " + std::to_string(i) + ";fuel;10;" + std::to_string(i * 100) + "\n";
  for (int i = 0; i < 7; ++i) t += "2024-02-01;Bad;warp;10;1\n";
  return t;
}

TEST(PreviewImport, AnswersThePreviewFragmentOnItsOwnRequest) {
  Fixture f;
  Recorder w;
  // Ben is only an editor, so this also shows that previewing doesn't need the owner.
  auto req = f.request("QUERY", "C1", {{"csv_data", mixedTable()}}, "ben");
  f.cmds.PreviewImport(req, w);
  ASSERT_EQ(w.status(), 200) << w.body;
  const std::string& b = w.body;
  EXPECT_NE(b.find("event: datastar-merge-fragments"), std::string::npos);
  EXPECT_NE(b.find("id=\"import-preview\" class=\"import-preview-section is-visible\""), std::string::npos);
  // The header words were found; the signal follows the mapping used.
  EXPECT_NE(b.find(R"("_mapping":{"date_col":0,"description_col":1,"type_col":2,"amount_col":3,"km_col":4})"),
            std::string::npos);
  // The total counts data rows without the header: 12 valid + 7 faulty = 19.
  EXPECT_NE(b.find("12 of 19 rows detected"), std::string::npos);
  EXPECT_NE(b.find("· 7 errors"), std::string::npos);
  // 10 rows shown, then the more-rows line; 5 messages, then the more-errors item.
  EXPECT_EQ(occurrences(b, "<td>Row "), 10u);
  // 12 valid rows less the 10 shown leave 2.
  EXPECT_NE(b.find("… and 2 more rows"), std::string::npos);
  // Searching up to the closing tag counts list items only. 7 errors less these 5 leave the 2
  // named in the next check.
  EXPECT_EQ(occurrences(b, "unknown type “warp”</li>"), 5u);
  EXPECT_NE(b.find("<li class=\"more-errors\">… and 2 more errors</li>"), std::string::npos);
  EXPECT_NE(b.find("Import 12 entries"), std::string::npos);
  EXPECT_NE(b.find("id=\"import-execute\""), std::string::npos);
  // The button sends the pasted text again along with the mapping signal, so the import works on
  // the columns the user saw. Quotes appear as character references because the expression sits in
  // an attribute.
  EXPECT_NE(b.find("@post(&#39;/api/cars/C1/entries/import&#39;, {payload: { csv_data: $_csv.trim(), mapping: "
                   "(ctx.signals.values()[&#39;_mapping&#39;] || {}), tabId: $tabId }})\""),
            std::string::npos);
  // A preview leaves no trace: no row is stored, and the tab hears nothing because the answer
  // travels on the response itself.
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
  EXPECT_TRUE(f.drain(f.tab).empty());

  // A mapping sent along is used unchanged: km beyond every record.
  Recorder w2;
  // The record has four fields, so column 9 doesn't exist and km is reported as missing instead of
  // being detected again. A column of -1 means the field isn't mapped; the type is left out that
  // way and causes no error here.
  auto req2 = f.request("QUERY", "C1",
                        {{"csv_data", "2024-01-01,a,5,6"},
                         {"mapping", {{"date_col", 0}, {"description_col", 1}, {"type_col", -1}, {"amount_col", 2}, {"km_col", 9}}}});
  f.cmds.PreviewImport(req2, w2);
  EXPECT_NE(w2.body.find("Row 1: km missing"), std::string::npos);
  EXPECT_NE(w2.body.find("0 of 1 rows detected"), std::string::npos);
  // With no valid row there is nothing to import, so the execute button is left out.
  EXPECT_EQ(w2.body.find("import-execute"), std::string::npos);
}

TEST(PreviewImport, RefusesWithPlainErrors) {
  Fixture f;
  // A viewer gets 403, but a car without a role and a car that doesn't exist both get 404, so the
  // answer doesn't tell them apart. In the bare quote case the column counts from 1: "Reifen 17"
  // fills nine characters and the quote is the tenth. The oversized text alone is 5 << 20 =
  // 5,242,880 bytes, and the JSON around it takes the body past that.
  struct Case {
    const char* name;
    std::string car, profile, body;
    int status;
    const char* text;
  } cases[] = {
      {"viewer", "C1", "cleo", R"({"csv_data":"a"})", 403, "Forbidden"},
      {"no role on the car", "C2", "anna", R"({"csv_data":"a"})", 404, "Not found"},
      {"no such car", "C9", "anna", R"({"csv_data":"a"})", 404, "Not found"},
      {"not JSON", "C1", "anna", "{", 400, "Invalid request body"},
      {"wrong type", "C1", "anna", R"({"csv_data":5})", 400, "Invalid request body"},
      {"fractional mapping", "C1", "anna", R"({"csv_data":"a","mapping":{"date_col":0.5}})", 400, "Invalid request body"},
      {"empty text", "C1", "anna", R"({"csv_data":""})", 400, "No CSV data provided"},
      {"only line feeds", "C1", "anna", R"({"csv_data":"\n\n"})", 400, "CSV must have at least 1 row"},
      {"bare quote", "C1", "anna", R"({"csv_data":"Reifen 17\" Sommer,100"})", 400,
       "Failed to parse CSV: parse CSV: parse error on line 1, column 10: bare \" in non-quoted-field"},
      {"too large", "C1", "anna", R"({"csv_data":")" + std::string(5 << 20, 'a') + "\"}", 413, "Request body too large"},
  };
  for (const auto& c : cases) {
    Recorder w;
    auto req = f.request("QUERY", c.car, c.body, c.profile);
    f.cmds.PreviewImport(req, w);
    EXPECT_EQ(w.status(), c.status) << c.name;
    // Drops trailing line feeds before comparing. For an empty body the search gives npos, npos +
    // 1 wraps to 0, and the comparison runs against an empty string.
    EXPECT_EQ(w.body.substr(0, w.body.find_last_not_of('\n') + 1), c.text) << c.name;
  }
  EXPECT_TRUE(f.drain(f.tab).empty());
}

// The three blocks share one database and build on each other: the first leaves it empty, the
// second adds two entries and one audit row, and the third has to find exactly those again.
// Reordering them changes the expected counts.
TEST(ImportEntries, AllRowsOrNone) {
  Fixture f;
  LogCapture logs;
  // One faulty record: refused with every message, nothing written.
  {
    Recorder w;
    auto req = f.request("POST", "C1",
                         {{"tabId", "T1"}, {"csv_data", "Date,Description,Amount,km\n2024-01-01,A,10,100\n2024-01-02,B,x,200"}});
    f.cmds.ImportEntries(req, w);
    // 204 doesn't mean success here. The refusal is delivered to tab T1 as an event, so the status
    // alone can't tell the two outcomes apart.
    EXPECT_EQ(w.status(), 204);
    auto ev = f.drain(f.tab);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Type, "ui.form.error");
    // Row numbers count the header line, so the second data record is row 3.
    EXPECT_EQ(ev[0].Message, "Validation errors: [Row 3: invalid amount “x”]");
    EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
    EXPECT_EQ(logs.count("import validation errors"), 1u);
  }
  // A valid table: every row, one audit row, the events.
  {
    Recorder w;
    // Each cell tests a conversion: 15.01.2024 becomes 2024-01-15, "Service" becomes werkstatt,
    // 1'200.50 becomes 1200.5, and 45'000 becomes 45000. The record of bare tabs is skipped
    // without an error, an empty type is stored as other, and the negative amount keeps its sign.
    auto req = f.request("POST", "C1",
                         {{"tabId", "T1"},
                          {"csv_data", "Date\tDescription\tType\tAmount\tkm\n15.01.2024\tOil\tService\t1'200.50\t45'000\n"
                                       "\t\t\t\t\n2024-02-01\tWash\t\t-20\t45100"}},
                         "ben");
    f.cmds.ImportEntries(req, w);
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE car_id = 'C1'"), 2);
    // Folds both rows into one string so that a single comparison covers them. The 26 is the
    // length of the generated id, and the closing 111 joins three flags: vendor blank, positions
    // NULL, quantity NULL.
    auto rows = f.g.writer->queryValue<std::string>(
        "SELECT group_concat(date || '|' || description || '|' || category || '|' || amount || '|' || km || '|' || "
        "length(id) || '|' || (coalesce(vendor, '') = '') || (positions_json IS NULL) || (quantity IS NULL), ';') FROM "
        "(SELECT * FROM entries ORDER BY date)");
    EXPECT_EQ(rows.value_or(""), "2024-01-15|Oil|werkstatt|1200.5|45000|26|111;2024-02-01|Wash|other|-20.0|45100|26|111");
    EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE created_at IS NULL OR created_at = ''"), 0);
    // The whole import leaves one audit row, not one per entry. Its entity_id is NULL because it
    // stands for several entries, and the number of them is in the detail.
    auto audit = f.g.writer->queryValue<std::string>(
        "SELECT kind || '|' || actor_profile_id || '|' || car_id || '|' || entity || '|' || coalesce(entity_id, 'NULL') || '|' || "
        "verb || '|' || detail FROM event_log");
    EXPECT_EQ(audit.value_or(audit.error().message), "action|ben|C1|entry|NULL|import.csv|{\"count\":2}");
    // This receiver is drained here for the first time, so finding entries.imported in front also
    // rules out any event sent to it by the refused import above.
    auto internal = f.drain(f.internal);
    ASSERT_FALSE(internal.empty());
    EXPECT_EQ(internal[0].Type, "entries.imported");
    EXPECT_EQ(internal[0].CarID, "C1");
    auto ev = f.drain(f.tab);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Type, "ui.modal.close");
    EXPECT_EQ(logs.count("imported entries"), 1u);
  }
  // An insert that fails half-way rolls every row back.
  f.g.must(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON entries WHEN NEW.description = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  {
    Recorder w;
    // Without a header the first record is row 1, so the trigger strikes at row 2, after "fine"
    // has already been inserted. Only a rollback can remove that row again.
    auto req = f.request("POST", "C1", {{"tabId", "T1"}, {"csv_data", "2024-03-01,fine,1,1\n2024-03-02,boom,1,1"}});
    f.cmds.ImportEntries(req, w);
    auto ev = f.drain(f.tab);
    ASSERT_EQ(ev.size(), 1u);
    // rfind from position 0 tests for a prefix. What follows it is the database's own wording,
    // which isn't pinned.
    EXPECT_EQ(ev[0].Message.rfind("Failed to insert entry at row 2: ", 0), 0u) << ev[0].Message;
    // Still the two entries and, below, the one audit row of the valid import.
    EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 2);
    EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 1);
    EXPECT_EQ(logs.count("failed to insert entry"), 1u);
  }
}

TEST(ImportEntries, RefusalsReachTheDialogOrTheRequest) {
  Fixture f;
  // The status decides where the text is expected: 204 means an event in the dialog, anything else
  // the response body. The "body" case sends csv_data as a list and still expects its error in tab
  // T1. In the unclosed quote case the text is two characters long, so column 3 is its end.
  // Records with only blank cells are skipped, which leaves nothing to import.
  struct Case {
    const char* name;
    std::string car, profile, body;
    int status;
    const char* text;  // the dialog's message, or the plain answer for other statuses
  } cases[] = {
      {"viewer", "C1", "cleo", R"({"tabId":"T1","csv_data":"2024-01-01,a,1,1"})", 403, "Forbidden"},
      {"no role", "C2", "anna", R"({"tabId":"T1","csv_data":"2024-01-01,a,1,1"})", 404, "Not found"},
      {"too large", "C1", "anna", R"({"tabId":"T1","csv_data":")" + std::string(5 << 20, 'a') + "\"}", 413,
       "Request body too large"},
      {"body", "C1", "anna", R"({"tabId":"T1","csv_data":[]})", 204, "Invalid request body"},
      {"empty", "C1", "anna", R"({"tabId":"T1","csv_data":""})", 204, "No CSV data provided"},
      {"unclosed quote", "C1", "anna", R"({"tabId":"T1","csv_data":"\"a"})", 204,
       "Failed to parse CSV: parse CSV: parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"only blank records", "C1", "anna", R"({"tabId":"T1","csv_data":" , \n ,"})", 204, "No valid entries to import"},
  };
  for (const auto& c : cases) {
    Recorder w;
    auto req = f.request("POST", c.car, c.body, c.profile);
    f.cmds.ImportEntries(req, w);
    EXPECT_EQ(w.status(), c.status) << c.name;
    auto ev = f.drain(f.tab);
    if (c.status == 204) {
      ASSERT_EQ(ev.size(), 1u) << c.name;
      EXPECT_EQ(ev[0].Type, "ui.form.error") << c.name;
      EXPECT_EQ(ev[0].Message, c.text) << c.name;
    } else {
      // An error answered on the request must not show up in the dialog as well.
      EXPECT_TRUE(ev.empty()) << c.name;
      EXPECT_EQ(w.body.substr(0, w.body.find_last_not_of('\n') + 1), c.text) << c.name;
    }
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 0);
}

// The fields of a mapping are date, description, type, amount and km, in that order. With no model
// function set, the header words decide: Datum is column 0, Betrag column 1, and the rest stay -1.
TEST(DetectGenericMapping, ModelStepGoesFirst) {
  Fixture f;
  Records recs = {{"Datum", "Betrag"}, {"2024-01-01", "5"}};
  http::Request req;
  EXPECT_EQ(f.cmds.detectGenericMapping(req, recs, 2), (ColumnMappingData{0, -1, -1, 1, -1}));
  // The answer contradicts the header on purpose, so the result shows which step decided.
  f.cmds.modelColumnMapping = [](const http::Request&, const Records&) -> std::optional<ColumnMappingData> {
    return ColumnMappingData{1, 0, -1, -1, -1};
  };
  EXPECT_EQ(f.cmds.detectGenericMapping(req, recs, 2), (ColumnMappingData{1, 0, -1, -1, -1}));
  // An empty answer from the model isn't final; detection falls back to the header words.
  f.cmds.modelColumnMapping = [](const http::Request&, const Records&) { return std::optional<ColumnMappingData>{}; };
  EXPECT_EQ(f.cmds.detectGenericMapping(req, recs, 2), (ColumnMappingData{0, -1, -1, 1, -1}));
}

}  // namespace
}  // namespace movantra::features::journal

namespace movantra::features::journal {
namespace import_commands_test {

TEST(ImportModal, PasteAreaAndAnalyseAction) {
  auto html = web::render([](web::Html& h) { ImportModal(h, i18n::NewLocalizer("en"), "C1"); }).str();
  EXPECT_NE(html.find(R"(<dialog id="import-modal" class="form-modal form-modal--wide")"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-signals="{&#34;_csv&#34;:&#34;&#34;,&#34;_mapping&#34;:{&#34;date_col&#34;:-1)"),
            std::string::npos)
      << html;
  // The first analysis sends no mapping, which leaves the choice of columns to the server.
  EXPECT_NE(html.find(R"x(data-on-click="@query(&#39;/api/cars/C1/entries/preview&#39;, {payload: { csv_data: $_csv.trim() }})")x"),
            std::string::npos);
  EXPECT_NE(html.find(R"(id="import-data")"), std::string::npos);
  EXPECT_NE(html.find(R"(data-bind="_csv")"), std::string::npos);
  EXPECT_EQ(occurrences(html, R"(<span class="badge" data-cat=)"), 9u);
  EXPECT_NE(html.find(R"(<span class="badge" data-cat="repair">Tire Purchase</span>)"), std::string::npos);
  // The quote right after the class name matters: the section starts without is-visible, which the
  // preview fragment adds.
  EXPECT_NE(html.find(R"(id="import-preview" class="import-preview-section")"), std::string::npos);
}

TEST(ImportPreview, TruncatedCellsAndHighlightedColumns) {
  // The limit includes the dots: 30 characters pass untouched, while 31 are cut to 27 plus three
  // dots.
  EXPECT_EQ(truncate(std::string(30, 'a'), 30), std::string(30, 'a'));
  EXPECT_EQ(truncate(std::string(31, 'a'), 30), std::string(27, 'a') + "...");
  // A cut never splits a character.
  EXPECT_EQ(truncate(std::string(26, 'a') + "\xC3\xA9xxxxx", 30), std::string(26, 'a') + "...");
  ImportPreviewData d;
  d.CarID = "C1";
  // The table is wider than its only row, which has two cells. The third column still gets its
  // select and an empty cell, highlighted because the amount is mapped to it.
  d.NumCols = 3;
  d.SampleRows = {{"2024-01-01", std::string(31, 'x')}};
  d.Mapping = {0, -1, -1, 2, -1};
  auto html = web::render([&](web::Html& h) { ImportPreview(h, i18n::NewLocalizer("en"), d); }).str();
  EXPECT_EQ(occurrences(html, R"(class="mapping-select")"), 3u);
  EXPECT_NE(html.find(R"(<td class="mapping-highlight">2024-01-01</td><td>xxxxxxxxxxxxxxxxxxxxxxxxxxx...</td><td class="mapping-highlight"></td>)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<option value="date_col" selected>Date</option>)"), std::string::npos);
  EXPECT_EQ(html.find("import-execute"), std::string::npos);  // no valid rows
}

}  // namespace import_commands_test
}  // namespace movantra::features::journal
