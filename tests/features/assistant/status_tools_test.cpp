// The correction tools and the status and publication tools through the
// protocol layer, on a real database file, in a session whose client accepts
// every confirmation: each tool's checks, messages, stored columns and audit
// records.
#include <gtest/gtest.h>

#include "db/open.hpp"
#include "features/assistant/write_tools.hpp"
#include "garage_fixture.hpp"
#include "mcp/server.hpp"
#include "model/catalog.hpp"
#include "support.hpp"

namespace movantra::features::assistant::status_tools_test {

using mcp::json;
using namespace std::chrono;

// The garage fixture with a 42-litre fill, a yearly insurance estimate, a
// charge without a start, a plated and nicknamed car and one more car.
constexpr const char* kExtra = R"SQL(
INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit)
  VALUES ('f-42', 'c-main', '2024-04-01', '', 84, 59000, 'fuel', 42, 'L');
INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, is_estimated) VALUES
  ('r-year', 'c-main', 'insurance', 1200, 'year', '2024-01-01', 1),
  ('r-open', 'c-main', 'other', 60, 'year', NULL, 0);
UPDATE cars SET license_plate = 'ZH 1', nickname = 'Blitz', vin = 'WVW123' WHERE id = 'c-main';
INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, created_at, current_km)
  VALUES ('c-spare', 'spare', 'Opel', 'Corsa', 2010, 'default', '2024-04-01 10:00:00', 150000);
)SQL";

// One row of a table for runCases(). The want text also settles whether a confirmation is
// expected: with the prefix "error: " none may be asked for, otherwise at least one must be. A
// null check skips the query.
struct Case {
  const char* name;
  const char* tool;
  json args;
  std::string want;             // the summary, or "error: <message>"
  const char* check = nullptr;  // a query whose first column must read checkWant afterwards
  std::string checkWant = {};
};

// Runs the write tools against a seeded database and keeps what they send out: events holds the
// types put on the bus and asked holds the confirmation messages. Each test gets its own database,
// but the rows of one table share it, so a row starts from what the rows before it stored. Take
// care when reordering or removing rows.
class Writes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    pool = *opened;
    testing::seedGarage(*pool);
    // Runs after the seed because its statements refer to c-main and the default profile.
    ASSERT_TRUE(pool->execScript(kExtra));
    WriteDeps deps;
    deps.TenantDB = [this](const Context&, const std::string&) -> Result<Garage> { return Garage{pool, [] {}}; };
    deps.Account = [](const Context&) { return std::string("local"); };
    deps.Audit = [this](const Context&, const std::string& account, const std::string& verb, const std::string& tool,
                        const json& values) { LogMCPEvent(*pool, account, verb, tool, values); };
    // Ignores the name it is given and hands out a publisher that keeps the event type alone, in
    // order of arrival.
    deps.Bus = [this](const std::string&) {
      return std::function<void(const model::Event&)>([this](const model::Event& ev) { events.push_back(ev.Type); });
    };
    deps.StateKey = std::string(32, 'k');
    AddWriteTools(server, deps);
    // The client has to declare elicitation here, before the first tool call, so that the server
    // may put confirmations to it.
    rpc("initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", {{"elicitation", json::object()}}}});
    // Stands in for the user: it accepts whatever is asked and returns no form content. An entry
    // is added even when the request has no message, so the size of asked counts the questions.
    server.setRequester([this](const std::string&, const json& params) -> Result<json> {
      asked.push_back(params.value("message", ""));
      return json{{"action", "accept"}, {"content", json::object()}};
    });
  }
  void TearDown() override { (void)pool->close(); }

  json rpc(const std::string& method, json params) {
    json req = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}};
    auto reply = server.handle(req.dump());
    EXPECT_TRUE(reply);
    return json::parse(*reply);
  }
  // The summary, or "error: <message>".
  std::string call(const std::string& tool, json args) {
    json r = rpc("tools/call", {{"name", tool}, {"arguments", std::move(args)}});
    // The different prefix keeps a protocol failure from passing as a refusal by the tool.
    if (r.contains("error")) return "protocol error: " + r["error"].dump();
    if (r["result"]["isError"].get<bool>()) return "error: " + r["result"]["content"][0]["text"].get<std::string>();
    return r["result"]["structuredContent"]["summary"];
  }
  // Reads the first column of the first row as text. A failed query gives its message in angle
  // brackets and SQL NULL gives "NULL", so neither can be taken for an empty string. In SQLite,
  // joining with || gives NULL as soon as one part is NULL, which is why the queries below wrap
  // nullable columns in COALESCE. Real columns read as "70.0", integers as "60000".
  std::string value(const std::string& sql) {
    auto rows = pool->queryRow(sql);
    if (!rows) return "<" + rows.error().message + ">";
    return rows->isNull(0) ? "NULL" : rows->get<std::string>(0);
  }

  // Runs the rows in order and uses EXPECT throughout, so a failing row is reported by name and
  // the rest still run, though on a database that may differ from what they assume.
  void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Taken before the call, so that only questions asked by this row count.
      size_t before = asked.size();
      EXPECT_EQ(call(c.tool, c.args), c.want) << c.name;
      if (c.check) {
        EXPECT_EQ(value(c.check), c.checkWant) << c.name;
      }
      // A refused call is refused before anyone is asked.
      EXPECT_EQ(asked.size() > before, !c.want.starts_with("error: ")) << c.name;
    }
  }

  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> pool;
  mcp::Server server{{"movantra", "", "test"}};
  int id = 0;
  // Filled by the callbacks set in SetUp, which hold a pointer to the fixture.
  std::vector<std::string> events;
  std::vector<std::string> asked;
};

// UTF-8 bytes of an em dash. As a plain pointer it cannot be added to a literal, hence the
// std::string around the first part of the messages below.
const char* const kDash = "\xE2\x80\x94";
// The categories an entry can be moved to, in the alphabetical order of the error message. Fuel,
// buy and sell are not among them.
const std::string kSorted = "cleaning, fee, other, parking_adhoc, tires, upgrade, werkstatt";

// An absent field leaves its column alone, while a zero amount is a real value and is stored. A
// field that equals the stored value is no change: " fuel " is trimmed, matches, and the call is
// refused as empty. Likewise "buy" sent for a buy does not appear in the summary beside the amount
// and the odometer.
TEST_F(Writes, UpdateEntryTable) {
  // The date that follows this prefix is the stored one, from before the change: f-42 moves to
  // 2024-04-02, yet its summary starts with 2024-04-01.
  std::string volvo = std::string("Volvo V70 ") + kDash + " ";
  // The category rules depend on the entry. A fill with a quantity keeps its category, as f-42
  // with 42 litres shows, but m-002, fuel without a quantity, moves to cleaning. A buy or sell
  // takes a new amount but no new category. A service reason sent without items still replaces the
  // list, leaving [] in m-009. The literals are split after \xBC because the following d is a hex
  // digit and would be read as part of the escape.
  runCases({
      {"only the id", "update_entry", {{"entry_id", "m-001"}}, "error: nothing to change: supply at least one field"},
      {"blank id", "update_entry", {{"entry_id", "  "}},
       std::string("error: an entry id is required ") + kDash + " call list_entries first"},
      {"unknown id", "update_entry", {{"entry_id", "nope"}, {"amount_chf", 1}},
       "error: no entry with id \"nope\" in this garage"},
      {"amount 0 is stored", "update_entry", {{"entry_id", "m-001"}, {"amount_chf", 0}},
       volvo + "2023-01-09: amount CHF 70.00 \xE2\x86\x92 CHF 0.00", "SELECT amount FROM entries WHERE id = 'm-001'",
       "0.0"},
      {"absent amount is left, blank old description and a quote", "update_entry",
       {{"entry_id", "m-000"}, {"description", " Tank \"S\xC3\xBC" "d\" "}},
       volvo + "2023-01-02: description (empty) \xE2\x86\x92 \"Tank \\\"S\xC3\xBC" "d\\\"\"",
       "SELECT amount || '/' || description FROM entries WHERE id = 'm-000'", "70.0/Tank \"S\xC3\xBC" "d\""},
      {"Werkstatt", "update_entry", {{"entry_id", "m-001"}, {"category", "Werkstatt"}},
       "error: unknown category \"Werkstatt\"; use one of: " + kSorted},
      {"same category alone", "update_entry", {{"entry_id", "m-001"}, {"category", " fuel "}},
       "error: nothing to change: supply at least one field"},
      {"the 42-litre fill keeps its category", "update_entry", {{"entry_id", "f-42"}, {"category", "werkstatt"}},
       "error: this entry is a fuel fill of 42.00 L; its category cannot be changed"},
      {"the fill's amount and date", "update_entry",
       {{"entry_id", "f-42"}, {"amount_chf", 90}, {"date", "2024-04-02"}},
       volvo + "2024-04-01: date 2024-04-01 \xE2\x86\x92 2024-04-02; amount CHF 84.00 \xE2\x86\x92 CHF 90.00",
       "SELECT date || '/' || amount || '/' || category || '/' || quantity FROM entries WHERE id = 'f-42'",
       "2024-04-02/90.0/fuel/42.0"},
      {"fuel without a quantity moves", "update_entry", {{"entry_id", "m-002"}, {"category", "cleaning"}},
       volvo + "2023-01-16: category fuel \xE2\x86\x92 cleaning", "SELECT category FROM entries WHERE id = 'm-002'",
       "cleaning"},
      {"buy with its purchase-price note", "update_entry",
       {{"entry_id", "m-buy"}, {"amount_chf", 29000}, {"category", "buy"}, {"odometer_km", 40100}},
       volvo + "2022-12-20: amount CHF 30000.00 \xE2\x86\x92 CHF 29000.00; odometer 40000 km \xE2\x86\x92 40100 km "
               "(this is the car's purchase price, so correcting it restates its depreciation)",
       "SELECT amount || '/' || km FROM entries WHERE id = 'm-buy'", "29000.0/40100"},
      {"sell reclassified", "update_entry", {{"entry_id", "o-sell"}, {"category", "other"}},
       "error: this entry is a sell, a capital event; its amount and date can be corrected but it cannot be "
       "reclassified"},
      {"buy with items", "update_entry", {{"entry_id", "m-buy"}, {"service_items", {"oil"}}},
       "error: a buy carries no service items"},
      {"reason alone replaces the items", "update_entry", {{"entry_id", "m-009"}, {"service_reason", "wear"}},
       volvo + "2023-03-06: service items (replaced) \xE2\x86\x92 ",
       "SELECT service_items_json FROM entries WHERE id = 'm-009'", "[]"},
      {"items", "update_entry", {{"entry_id", "m-019"}, {"service_items", {" OIL ", "brake_fluid"}}},
       volvo + "2023-05-15: service items (replaced) \xE2\x86\x92 oil, brake_fluid",
       "SELECT service_items_json FROM entries WHERE id = 'm-019'", R"([{"item":"oil"},{"item":"brake_fluid"}])"},
      {"bad date", "update_entry", {{"entry_id", "m-001"}, {"date", "2024-02-30"}},
       "error: date must be YYYY-MM-DD, got \"2024-02-30\""},
  });
  // Both patterns have to match in one record, which only the change of f-42 from 84 to 90 does.
  // That also shows that before holds the old state and after the new one.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'entry' AND verb = 'update' "
                  "AND before LIKE '%\"amount\":84%' AND after LIKE '%\"amount\":90%'"),
            "1");
  EXPECT_EQ(events.front(), "entry.updated");
}

// The two charges cover both sides of the date check: r-year has a stored start, r-open has none.
// The yearly figure in brackets is the amount times the periods in a year, so 1200 a month reads
// 14400 and 96 a month reads 1152.
TEST_F(Writes, UpdateChargeTable) {
  std::string ins = std::string("Volvo V70 ") + kDash + " insurance: ";
  // Changing the period alone leaves the estimate flag at 1; sending an amount sets it to 0. The
  // second row already starts from the monthly period stored by the first. An end equal to the
  // start is accepted, one day earlier is not. A start sent in the same call is the one compared
  // with the end. As that call is refused, r-open still has no start, and the next row relies on
  // this when it ends the charge in 1990.
  runCases({
      {"period alone", "update_recurring_charge", {{"charge_id", "r-year"}, {"period", "monthly"}},
       ins + "CHF 1200.00 per year (1200.00 a year) \xE2\x86\x92 CHF 1200.00 per month (14400.00 a year)",
       "SELECT amount || '/' || period || '/' || is_estimated FROM recurring_charges WHERE id = 'r-year'",
       "1200.0/month/1"},
      {"amount alone confirms the estimate", "update_recurring_charge", {{"charge_id", "r-year"}, {"amount_chf", 96}},
       ins + "CHF 1200.00 per month (14400.00 a year) \xE2\x86\x92 CHF 96.00 per month (1152.00 a year)",
       "SELECT amount || '/' || period || '/' || is_estimated FROM recurring_charges WHERE id = 'r-year'",
       "96.0/month/0"},
      {"amount 0", "update_recurring_charge", {{"charge_id", "r-year"}, {"amount_chf", 0}},
       "error: a recurring charge needs a positive amount; to stop it, set end_date"},
      {"nothing", "update_recurring_charge", {{"charge_id", "r-year"}},
       "error: nothing to change: supply an amount, a period or an end date"},
      {"blank id", "update_recurring_charge", {{"charge_id", ""}, {"period", "year"}},
       std::string("error: a charge id is required ") + kDash + " call get_car first"},
      {"unknown id", "update_recurring_charge", {{"charge_id", "x"}, {"period", "year"}},
       "error: no recurring charge with id \"x\" in this garage"},
      {"bad period", "update_recurring_charge", {{"charge_id", "r-year"}, {"period", "daily"}},
       "error: period must be week, month, quarter or year, got \"daily\""},
      {"an end before the stored start", "update_recurring_charge", {{"charge_id", "r-year"}, {"end_date", "2023-12-31"}},
       "error: the charge would end before it starts"},
      {"an end on the start", "update_recurring_charge", {{"charge_id", "r-year"}, {"end_date", "2024-01-01"}},
       ins + "ends 2024-01-01", "SELECT end_date FROM recurring_charges WHERE id = 'r-year'", "2024-01-01"},
      {"an end before the start given with it", "update_recurring_charge",
       {{"charge_id", "r-open"}, {"start_date", "2025-01-01"}, {"end_date", "2024-12-31"}},
       "error: the charge would end before it starts"},
      {"no stored start takes any end", "update_recurring_charge",
       {{"charge_id", "r-open"}, {"end_date", "1990-01-01"}},
       std::string("Volvo V70 ") + kDash + " other: ends 1990-01-01"},
      {"bad start", "update_recurring_charge", {{"charge_id", "r-open"}, {"start_date", "soon"}},
       "error: start_date: date must be YYYY-MM-DD, got \"soon\""},
  });
  // One record each for the period, the amount and the end date. The refused rows leave none, and
  // the change to r-open is kept out by the id.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'recurring_charge' AND "
                  "verb = 'update' AND entity_id = 'r-year'"),
            "3");
}

// Setting and clearing are separate requests here. A blank value such as a vin of two spaces
// counts as not sent, so a field is emptied only by naming it in clear.
TEST_F(Writes, UpdateCarTable) {
  // Names in clear are trimmed, matched without regard to case, and "plate" stands for
  // license_plate. They are checked before the car is looked up, so "colour" is reported even for
  // an unknown car. When one call sets and clears the nickname, clearing wins, and the summary
  // shows both steps against the stored "Blitz". A cleared column holds an empty string; NULL
  // would read "NULL". A reading below the stored 60000 km is accepted. The price appears as 1e+06
  // in the summary but is stored as 1000000.0.
  runCases({
      {"clear Plate", "update_car", {{"car_id", "c-main"}, {"clear", {" Plate "}}},
       "Volvo V70: plate ZH 1 \xE2\x86\x92 (removed)", "SELECT license_plate FROM cars WHERE id = 'c-main'", ""},
      {"clear colour before the car is read", "update_car", {{"car_id", "nope"}, {"clear", {"colour"}}},
       "error: cannot clear \"colour\"; clearable fields are: vin, license_plate, nickname"},
      {"an empty vin alone", "update_car", {{"car_id", "c-main"}, {"vin", "  "}},
       "error: nothing to change: supply at least one field"},
      {"set and cleared ends empty", "update_car",
       {{"car_id", "c-main"}, {"nickname", "Neu"}, {"clear", {"nickname"}}},
       "Volvo V70: nickname Blitz \xE2\x86\x92 Neu; nickname Blitz \xE2\x86\x92 (removed)",
       "SELECT nickname FROM cars WHERE id = 'c-main'", ""},
      {"1000000 and a lower odometer", "update_car",
       {{"car_id", "c-main"}, {"new_price_chf", 1000000}, {"odometer_km", 59000}, {"vin", " WVW999 "}},
       "Volvo V70: odometer 60000 km \xE2\x86\x92 59000; VIN WVW123 \xE2\x86\x92 WVW999; list price when new (unset) "
       "\xE2\x86\x92 1e+06",
       "SELECT current_km || '/' || vin || '/' || new_price FROM cars WHERE id = 'c-main'", "59000/WVW999/1000000.0"},
      {"unknown car", "update_car", {{"car_id", "nope"}, {"vin", "X"}},
       std::string("error: no car with id \"nope\" in this garage ") + kDash + " call list_cars first"},
  });
  // Only the call that cleared the nickname matches: the plate change before it has "Blitz" in
  // both states, and the later one in neither.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND verb = 'update' "
                  "AND before LIKE '%Blitz%' AND after NOT LIKE '%Blitz%'"),
            "1");
}

TEST_F(Writes, ServiceDueTable) {
  // Gives the distances below their base: 107000 is 11000 km ahead of this reading and 90000 is
  // 6000 km behind it.
  ASSERT_TRUE(pool->exec("UPDATE cars SET current_km = 96000 WHERE id = 'c-main'"));
  std::string oil = std::string("Volvo V70 ") + kDash + " \xC3\x96lwechsel (inkl. \xC3\x96lfilter): ";
  // Shows the two due figures and the two interval lengths in one string. The lengths stay 0
  // throughout, since the tool stores a due point and no interval.
  const char* due = "SELECT COALESCE(next_due_km, 'NULL') || '/' || COALESCE(next_due_date, 'NULL') || '/' || "
                    "every_km || '/' || every_months FROM service_intervals WHERE car_id = 'c-main' AND item = 'oil'";
  // Each call replaces both figures, so sending only a date empties the reading and sending only a
  // reading empties the date. With clear set, the reading of 5 sent along is ignored. Clearing an
  // item that has no row yet still creates one, with zero lengths and no due figures. Where the
  // car has no odometer reading, the summary leaves out the distance. The item key is trimmed and
  // matched without regard to case.
  runCases({
      {"Oil with a blank, both figures", "set_service_due",
       {{"car_id", "c-main"}, {"item", "Oil "}, {"next_due_date", "2027-08-01"}, {"next_due_km", 107000}},
       oil + "due 2027-08-01 or at 107000 km (11000 km away)", due, "107000/2027-08-01/0/0"},
      {"date only empties the reading", "set_service_due",
       {{"car_id", "c-main"}, {"item", "oil"}, {"next_due_date", "2027-09-01"}}, oil + "due 2027-09-01", due,
       "NULL/2027-09-01/0/0"},
      {"reading only empties the date, 6000 km behind", "set_service_due",
       {{"car_id", "c-main"}, {"item", "oil"}, {"next_due_km", 90000}},
       oil + "or at 90000 km " + kDash + " NOTE that is 6000 km BEHIND the current reading", due, "90000/NULL/0/0"},
      {"clear", "set_service_due", {{"car_id", "c-main"}, {"item", "oil"}, {"clear", true}, {"next_due_km", 5}},
       oil + "go back to Movantra's own estimate", due, "NULL/NULL/0/0"},
      {"clear on an untracked item", "set_service_due",
       {{"car_id", "c-zero"}, {"item", "brake_fluid"}, {"clear", true}},
       std::string("Fiat Panda ") + kDash + " Bremsfl\xC3\xBCssigkeit: go back to Movantra's own estimate",
       "SELECT count(*) || '/' || every_km || '/' || every_months || '/' || COALESCE(next_due_km, next_due_date, "
       "'none') FROM service_intervals WHERE car_id = 'c-zero'",
       "1/0/0/none"},
      {"no odometer on the car", "set_service_due", {{"car_id", "c-zero"}, {"item", "oil"}, {"next_due_km", 5000}},
       std::string("Fiat Panda ") + kDash + " \xC3\x96lwechsel (inkl. \xC3\x96lfilter): or at 5000 km"},
      {"brake_pads_front has no interval", "set_service_due",
       {{"car_id", "c-main"}, {"item", "brake_pads_front"}, {"next_due_km", 1}},
       "error: unknown service item \"brake_pads_front\"; valid keys are: " + [] {
         // Builds the expected list from the model's own keys, in the model's order, so that the
         // test follows when an item is added there.
         std::string all;
         for (const auto& k : model::ServiceItems()) all += (all.empty() ? "" : ", ") + k;
         return all;
       }()},
      {"negative reading", "set_service_due", {{"car_id", "c-main"}, {"item", "oil"}, {"next_due_km", -1}},
       "error: an odometer reading cannot be negative"},
      {"nothing to store", "set_service_due", {{"car_id", "c-main"}, {"item", "oil"}},
       "error: give a date, an odometer reading, or clear:true"},
  });
  // Four calls for the oil of c-main and two for c-zero. The first call for an item is logged as
  // an update as well, although it creates the row.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'service_interval' AND "
                  "verb = 'update'"),
            "6");
}

// The current time is passed in, so the limits can be tested on a fixed day. With noon on 16
// December, the 17th is still accepted and the 18th is refused: one day ahead is the most allowed.
// A past date is taken as it is, and an empty one becomes the day of the time passed in.
TEST(StatusTools, InspectionDay) {
  auto noon = sys_days(year(2026) / 12 / 16) + hours(12);
  struct {
    const char* in;
    // Either the accepted day or the error message; the loop compares whichever the call returns.
    const char* want;
  } cases[] = {
      {"2026-12-17", "2026-12-17"},
      {"2026-12-18", "an inspection cannot be recorded before it happens"},
      {"2020-05-05", "2020-05-05"},
      {"", "2026-12-16"},
      {"17.12.2026", "date must be YYYY-MM-DD, got \"17.12.2026\""},
  };
  for (const auto& c : cases) {
    auto d = inspectionDay(c.in, noon);
    EXPECT_EQ(d ? model::formatDate(*d) : d.error().message, c.want) << c.in;
  }
}

TEST_F(Writes, InspectionPublicationShowcaseTable) {
  // Gives the first row something to clear: recording an inspection without a date of its own has
  // to empty this convocation.
  ASSERT_TRUE(pool->exec("UPDATE cars SET mfk_convocation_date = '2025-01-01' WHERE id = 'c-main'"));
  // The day expected wherever a row sends no date.
  std::string today = model::formatDate(model::now());
  std::string inspected = "Volvo V70: MFK done on " + today;
  // Plain ASCII, so it is at the limit in bytes and in characters alike. The umlauts below reach
  // the same number of bytes with half the characters, which tells the two limits apart.
  std::string limit(16384, 'x');
  std::string umlauts;
  for (int i = 0; i < 8192; ++i) umlauts += "\xC3\xA4";  // 16384 bytes, 8192 characters
  // An inspection sent without a reading keeps the 60000 km, while a lower reading replaces it.
  // The write-up passes two limits. The schema counts characters as sent, and the tool counts
  // bytes after trimming. The umlauts plus "y" are 8193 characters, so they pass the schema and
  // fail at 16385 bytes; the ASCII text plus "y" already fails in the schema, with another
  // message. Umlauts between blanks are 16386 bytes as sent and fit once trimmed. The query casts
  // to BLOB because SQLite's length() counts characters in text.
  runCases({
      {"an inspection without date", "record_inspection", {{"car_id", "c-main"}, {"kind", "mfk"}}, inspected,
       "SELECT mfk_last_date || '/' || COALESCE(mfk_next_due, 'NULL') || '/' || COALESCE(mfk_convocation_date, "
       "'NULL') || '/' || current_km FROM cars WHERE id = 'c-main'",
       today + "/NULL/NULL/60000"},
      {"Roadworthiness at a lower reading", "record_inspection",
       {{"car_id", "c-main"}, {"kind", " RoadWorthiness"}, {"date", "2024-05-02"}, {"odometer_km", 50000}},
       "Volvo V70: MFK done on 2024-05-02 at 50000 km",
       "SELECT mfk_last_date || '/' || current_km FROM cars WHERE id = 'c-main'", "2024-05-02/50000"},
      {"emissions", "record_inspection", {{"car_id", "c-main"}, {"kind", "Emissions"}, {"date", "2024-05-03"}},
       "Volvo V70: Abgaswartung done on 2024-05-03",
       "SELECT abgas_last_date || '/' || COALESCE(abgas_next_due, 'NULL') FROM cars WHERE id = 'c-main'",
       "2024-05-03/NULL"},
      {"bad kind", "record_inspection", {{"car_id", "c-main"}, {"kind", "tuv"}},
       "error: kind must be mfk or abgaswartung, got \"tuv\""},
      {"publish", "publish_car", {{"car_id", "c-zero"}, {"public", true}},
       std::string("Fiat Panda: PUBLISH to the public garage ") + kDash +
           " anyone will be able to see this car, its costs and its write-up",
       "SELECT is_public FROM cars WHERE id = 'c-zero'", "1"},
      {"publish twice", "publish_car", {{"car_id", "c-zero"}, {"public", true}},
       std::string("Fiat Panda: PUBLISH to the public garage ") + kDash +
           " anyone will be able to see this car, its costs and its write-up"},
      {"a private car out", "publish_car", {{"car_id", "c-spare"}, {"public", false}},
       "Opel Corsa: take OUT of the public garage (it becomes private again)"},
      {"the private write-up note", "update_showcase", {{"car_id", "c-spare"}, {"review", "  Mein **Corsa**.  "}},
       std::string("Opel Corsa: publish this write-up ") + kDash +
           "\n\nMein **Corsa**.\n\n(the car is not published, so this stays private until it is)",
       "SELECT showcase_review FROM cars WHERE id = 'c-spare'", "Mein **Corsa**."},
      // The bytes after trimming count; the schema takes up to 16384 characters.
      {"16384 bytes between blanks pass", "update_showcase", {{"car_id", "c-main"}, {"review", " " + umlauts + "\n"}},
       std::string("Volvo V70: publish this write-up ") + kDash + "\n\n" + umlauts + "\n",
       "SELECT length(CAST(showcase_review AS BLOB)) FROM cars WHERE id = 'c-main'", "16384"},
      {"16384 characters pass", "update_showcase", {{"car_id", "c-main"}, {"review", limit}},
       std::string("Volvo V70: publish this write-up ") + kDash + "\n\n" + limit + "\n",
       "SELECT length(showcase_review) FROM cars WHERE id = 'c-main'", "16384"},
      {"16385 bytes do not", "update_showcase", {{"car_id", "c-main"}, {"review", umlauts + "y"}},
       "error: the write-up is 16385 bytes; the limit is 16384"},
      {"16385 characters are refused by the schema", "update_showcase", {{"car_id", "c-main"}, {"review", limit + "y"}},
       "error: invalid arguments: review: longer than 16384 characters"},
      {"blanks remove it", "update_showcase", {{"car_id", "c-main"}, {"review", " \n "}},
       "Volvo V70: remove the public write-up", "SELECT showcase_review FROM cars WHERE id = 'c-main'", ""},
  });
  // Publishing a car that is already public is confirmed and logged again, with both states
  // recorded each time.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND entity_id = 'c-zero' "
                  "AND verb = 'publish' AND before IS NOT NULL AND after IS NOT NULL"),
            "2");
  // Taking a car out of the public garage is logged under the same verb.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE verb = 'publish' AND entity_id = 'c-spare'"), "1");
}

// The refused rows come first and must leave c-zero in the garage, or the sale after them would
// fail. Once sold, the car cannot be disposed of again, whatever the reason.
TEST_F(Writes, DisposeTable) {
  // " Verkauft" is trimmed, matched without regard to case and stored as "sold". A sale with a
  // price also writes an entry of category sell, with the date and reading of the disposal; the
  // join shows both records at once. A price of 0 is accepted, unlike a negative one, but writes
  // no entry and is not mentioned in the summary, so c-spare ends with 0 entries and a disposal
  // time.
  runCases({
      {"gifted with a price", "dispose_car",
       {{"car_id", "c-zero"}, {"reason", "gifted"}, {"sale_price_chf", 100}},
       "error: a gifted car has no sale price"},
      {"transferred", "dispose_car", {{"car_id", "c-zero"}, {"reason", "transferred"}},
       "error: reason must be sold, scrapped or gifted, got \"transferred\""},
      {"negative price", "dispose_car", {{"car_id", "c-zero"}, {"reason", "sold"}, {"sale_price_chf", -1}},
       "error: a sale price cannot be negative"},
      {"verkauft 12500", "dispose_car",
       {{"car_id", "c-zero"}, {"reason", " Verkauft"}, {"sale_price_chf", 12500}, {"date", "2024-06-30"},
        {"odometer_km", 88000}},
       "Fiat Panda: mark as sold on 2024-06-30 for CHF 12500.00",
       "SELECT c.disposed_reason || '/' || c.disposed_at || '/' || e.description || '/' || e.category || '/' || "
       "e.amount || '/' || e.km || '/' || e.date FROM cars c JOIN entries e ON e.car_id = c.id WHERE c.id = 'c-zero'",
       "sold/2024-06-30 00:00:00/Verkauf/sell/12500.0/88000/2024-06-30"},
      {"a second dispose", "dispose_car", {{"car_id", "c-zero"}, {"reason", "scrapped"}},
       "error: Fiat Panda has already left the garage"},
      {"sold at 0 without a date", "dispose_car", {{"car_id", "c-spare"}, {"reason", "sold"}, {"sale_price_chf", 0}},
       "Opel Corsa: mark as sold on " + model::formatDate(model::now()),
       "SELECT (SELECT count(*) FROM entries WHERE car_id = 'c-spare') || '/' || (disposed_at IS NOT NULL) FROM cars "
       "WHERE id = 'c-spare'",
       "0/1"},
  });
  // Matches only the dated sale of c-zero, whose day is recorded as midnight UTC. The other
  // disposal carries the current day.
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND verb = 'dispose' AND before LIKE "
                  "'%\"disposed_at\":null%' AND after LIKE '%\"disposed_at\":\"2024-06-30T00:00:00Z\"%'"),
            "1");
}

// A sale writes to two tables, the entry and the car, and both changes have to stand or fall
// together.
TEST_F(Writes, FailedDisposalLeavesNoSale) {
  // Makes the update of the car fail inside the database. In SQLite, ABORT undoes only the failing
  // statement, so a sale entry written earlier in the same transaction would go only if the whole
  // transaction is rolled back.
  ASSERT_TRUE(pool->execScript("CREATE TRIGGER no_disposal BEFORE UPDATE OF disposed_at ON cars "
                               "BEGIN SELECT RAISE(ABORT, 'disposal refused'); END;"));
  std::string got =
      call("dispose_car", {{"car_id", "c-spare"}, {"reason", "sold"}, {"sale_price_chf", 900}, {"date", "2024-06-30"}});
  // Only the start is compared, because the text after it comes from the database.
  EXPECT_TRUE(got.starts_with("error: could not mark the car as gone: ")) << got;
  // c-spare has no entries in the fixture, so a single row here would be the orphaned sale of 900.
  EXPECT_EQ(value("SELECT count(*) FROM entries WHERE car_id = 'c-spare'"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM event_log WHERE verb = 'dispose'"), "0");
  // No event may be published for a change that was not stored.
  EXPECT_TRUE(events.empty());
}

}  // namespace movantra::features::assistant::status_tools_test
