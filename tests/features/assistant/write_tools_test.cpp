// The write frame and the recording tools through the protocol layer, on a
// real database file: the confirmation in both protocol revisions, the state
// binding, the replay guard, and each tool's checks, messages and rows.
#include <gtest/gtest.h>

#include <regex>

#include "auth/bytes.hpp"
#include "db/open.hpp"
#include "features/assistant/write_tools.hpp"
#include "garage_fixture.hpp"
#include "mcp/server.hpp"
#include "support.hpp"

namespace movantra::features::assistant {
namespace {

using mcp::json;
using namespace std::chrono;

// Without an initialize handshake the server learns the protocol revision and the client's
// abilities from this block, so a stateless call has to carry it every time.
json meta(json caps) {
  return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
          {"io.modelcontextprotocol/clientCapabilities", std::move(caps)}};
}

// Offers two routes to the same tools. stateless() sends self-contained calls, where a
// confirmation takes a second call that returns the state; legacySession() followed by write()
// asks the client while the call is still running. Both end in the same database, and events and
// asked record what was published and what the person was shown.
class WriteTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening belongs in SetUp because ASSERT_TRUE returns from the function it stands in, which a
    // constructor does not allow.
    auto opened = db::Open(dir.file("movantra.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    pool = *opened;
    testing::seedGarage(*pool);
    WriteDeps deps;
    deps.TenantDB = [this](const Context&, const std::string&) -> Result<Garage> { return Garage{pool, [] {}}; };
    deps.Account = [](const Context&) { return std::string("local"); };
    // Audit lines go to the event_log of the same database, which is how the tests can count
    // mcp.write and mcp.denied.
    deps.Audit = [this](const Context&, const std::string& account, const std::string& verb, const std::string& tool,
                        const json& values) { LogMCPEvent(*pool, account, verb, tool, values); };
    // Keeps only the type of each event, in order of publication, which is enough to check what
    // was announced and in what sequence.
    deps.Bus = [this](const std::string&) {
      return std::function<void(const model::Event&)>([this](const model::Event& ev) { events.push_back(ev.Type); });
    };
    // The tests sign states of their own with this same value of 32 times "k"; if it changes here,
    // theirs stop matching.
    deps.StateKey = std::string(32, 'k');
    AddWriteTools(server, deps);
  }
  void TearDown() override { (void)pool->close(); }

  // Each request takes the next id, and the server is called directly, with no transport between.
  // A method error is returned in the parsed reply and not treated as a failure here, so the
  // caller has to look for it.
  json rpc(const std::string& method, json params) {
    json req = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}};
    auto reply = server.handle(req.dump());
    EXPECT_TRUE(reply);
    return json::parse(*reply);
  }
  // A 2026-07-28 call; extra holds inputResponses and requestState.
  json stateless(const std::string& tool, json args, json extra = json::object(),
                 json caps = {{"elicitation", json::object()}}) {
    json p = {{"name", tool}, {"arguments", std::move(args)}, {"_meta", meta(std::move(caps))}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return rpc("tools/call", p)["result"];
  }
  // A 2025-11-25 session whose client answers every elicitation with action.
  void legacySession(json caps, std::string action) {
    rpc("initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", std::move(caps)}});
    server.setRequester([this, action](const std::string& method, const json& params) -> Result<json> {
      // Noted before the answer is returned, so the length of asked shows whether a confirmation
      // was shown, whatever the tool does afterwards.
      asked.push_back({{"method", method}, {"params", params}});
      return json{{"action", action}, {"content", json::object()}};
    });
  }
  // In a legacy session: the summary, or {"error": text}.
  json write(const std::string& tool, json args) {
    json r = rpc("tools/call", {{"name", tool}, {"arguments", std::move(args)}});
    if (r.contains("error")) return {{"protocol_error", r["error"]}};
    if (r["result"]["isError"].get<bool>()) return {{"error", r["result"]["content"][0]["text"]}};
    return r["result"]["structuredContent"];
  }
  // A failed query gives -1, which no expected count equals, so a misspelt query cannot pass for
  // an empty table.
  int64_t count(const std::string& sql) {
    auto n = pool->queryValue<int64_t>(sql);
    return n ? *n : -1;
  }
  std::string text(const std::string& sql) {
    auto v = pool->queryValue<std::string>(sql);
    return v ? *v : "<none>";
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the pool
  // and the server that use the file in it.
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> pool;
  mcp::Server server{{"movantra", "", "test"}};
  int id = 0;
  std::vector<std::string> events;
  std::vector<json> asked;
};

// 81 francs for 40.5 litres give a price of exactly 2.000 a litre, the figure the confirmation has
// to show.
const json kFill = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"unit", "L"}, {"quantity", 40.5}, {"amount_chf", 81}};

// Goes through the two-call confirmation with one state. The refusals come first and the
// acceptance after them, which also shows that a declined or mismatched answer does not use the
// state up.
TEST_F(WriteTools, StatelessConfirmationAcceptDeclineChangeReplay) {
  auto first = stateless("add_fill", kFill);
  ASSERT_EQ(first["resultType"], "input_required") << first.dump();
  std::string state = first["requestState"];
  // The three pieces are the time of issue in seconds, a random part and the HMAC. In base64url
  // without padding, 22 characters hold 16 bytes, and 43 hold the 32 bytes of a SHA-256 result.
  EXPECT_TRUE(std::regex_match(state, std::regex(R"(\d+\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43})"))) << state;
  const json& ask = first["inputRequests"]["movantra.confirm"];
  EXPECT_EQ(ask["method"], "elicitation/create");
  EXPECT_EQ(ask["params"]["mode"], "form");
  // The schema has no properties: the person only accepts or declines and fills in nothing.
  EXPECT_EQ(ask["params"]["requestedSchema"], json({{"type", "object"}, {"properties", json::object()}}));
  std::string message = ask["params"]["message"];
  EXPECT_TRUE(message.ends_with("Record this fill?")) << message;
  EXPECT_EQ(message, "Volvo V70: 40.50 L for CHF 81.00 (CHF 2.000/L) on 2024-05-01. Record this fill?");
  // Counted after the first call and before the refused answers; the later comparisons are made
  // against this number.
  int64_t fills = count("SELECT count(*) FROM entries");

  auto answer = [&](const char* action, const std::string& st) {
    return json{{"inputResponses", {{"movantra.confirm", {{"action", action}}}}}, {"requestState", st}};
  };
  auto declined = stateless("add_fill", kFill, answer("decline", state));
  EXPECT_EQ(declined["content"][0]["text"], "not confirmed, so nothing was written");
  // A refusal leaves a trace too, with its reason in the detail.
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.denied' AND detail LIKE "
                  "'%not confirmed, so nothing was written%'"),
            1);

  json changed = kFill;
  changed["amount_chf"] = 82;
  // The same keys and values, inserted in reverse. The JSON type keeps the order of insertion and
  // the state is bound to the serialised text, so a different order counts as changed arguments.
  json reordered = json::object();
  for (auto it = kFill.rbegin(); it != kFill.rend(); ++it) reordered[it.key()] = it.value();
  const std::string kChanged = "the arguments changed after the confirmation was shown, so nothing was written";
  EXPECT_EQ(stateless("add_fill", changed, answer("accept", state))["content"][0]["text"], kChanged);
  EXPECT_EQ(stateless("add_fill", reordered, answer("accept", state))["content"][0]["text"], kChanged);
  EXPECT_EQ(stateless("add_fill", kFill, {{"inputResponses", {{"movantra.confirm", {{"action", "accept"}}}}}})
                ["content"][0]["text"],
            kChanged)
      << "no state sent back";
  // An answer that is a bare string instead of an object gets its own message, although the state
  // sent with it is valid.
  EXPECT_EQ(stateless("add_fill", kFill, {{"inputResponses", {{"movantra.confirm", "yes"}}}, {"requestState", state}})
                ["content"][0]["text"],
            "the confirmation came back in a form this server cannot read, so nothing was written");
  // A state accepted for one tool authorises no other with the same arguments.
  json odo = {{"car_id", "c-main"}, {"odometer_km", 70000}};
  std::string odoState = stateless("add_odometer", odo)["requestState"];
  // Cutting at the last dot removes the HMAC and leaves the time and the random part together,
  // which is the nonce that signWriteState expects.
  std::string odoNonce = odoState.substr(0, odoState.rfind('.'));
  // The state is signed with the right key, nonce and arguments, and only the tool's name differs.
  // It is refused because the name is part of what is signed.
  EXPECT_EQ(stateless("add_odometer", odo,
                      answer("accept", signWriteState(std::string(32, 'k'), "add_fill", odoNonce, odo)))
                ["content"][0]["text"],
            kChanged);
  EXPECT_EQ(count("SELECT count(*) FROM entries"), fills);

  auto accepted = stateless("add_fill", kFill, answer("accept", state));
  ASSERT_EQ(accepted["isError"], false) << accepted.dump();
  EXPECT_EQ(accepted["resultType"], "complete");
  std::string entryID = accepted["structuredContent"]["entry_id"];
  EXPECT_EQ(entryID.size(), 26u);
  EXPECT_EQ(count("SELECT count(*) FROM entries"), fills + 1);
  // A write leaves two different lines: this one belongs to the entry and names the acting
  // profile, while the mcp.write line belongs to the tool call.
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'entry' AND entity_id = '" +
                  entryID + "' AND actor_profile_id = 'default'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.write'"), 1);

  // Sending the accepted call again returns the stored result, entry id included, so a client that
  // lost the reply can repeat the call and still learn what was written.
  auto replay = stateless("add_fill", kFill, answer("accept", state));
  EXPECT_EQ(replay["structuredContent"], accepted["structuredContent"]) << "the earlier result";
  EXPECT_EQ(count("SELECT count(*) FROM entries"), fills + 1) << "a replay writes nothing";
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.write'"), 1);
}

// Two genuine writes with the same arguments, each confirmed on its own, are
// two writes: each first call draws its own nonce. A replay of either
// accepted state writes nothing, and a state older than a day is refused.
TEST_F(WriteTools, IdenticalWritesEachConfirmedAndReplays) {
  const json parking = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 4.5}, {"category", "parking_adhoc"}};
  auto answer = [](const std::string& st) {
    return json{{"inputResponses", {{"movantra.confirm", {{"action", "accept"}}}}}, {"requestState", st}};
  };
  auto rows = [&] { return count("SELECT count(*) FROM entries WHERE category = 'parking_adhoc'"); };
  // Both first calls are made before either is confirmed, so two states for the same arguments are
  // open at once. Were the nonce not part of the state, they would be equal and the second write
  // would be taken for a replay of the first.
  std::string first = stateless("add_entry", parking)["requestState"];
  std::string second = stateless("add_entry", parking)["requestState"];
  EXPECT_NE(first, second) << "each first call its own state";
  auto one = stateless("add_entry", parking, answer(first));
  auto two = stateless("add_entry", parking, answer(second));
  ASSERT_EQ(one["isError"], false) << one.dump();
  ASSERT_EQ(two["isError"], false) << two.dump();
  EXPECT_NE(one["structuredContent"]["entry_id"], two["structuredContent"]["entry_id"]);
  EXPECT_EQ(rows(), 2);
  // The first state is replayed after the second has been accepted, so the guard has to remember
  // more than the latest write.
  for (const auto& st : {first, second}) {
    auto again = stateless("add_entry", parking, answer(st));
    EXPECT_EQ(again["isError"], false);
  }
  EXPECT_EQ(stateless("add_entry", parking, answer(first))["structuredContent"], one["structuredContent"]);
  EXPECT_EQ(rows(), 2) << "replays write nothing";
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.write'"), 2);

  // A state signed a day and a minute ago, with the process's key: refused.
  std::string stale = signWriteState(std::string(32, 'k'), "add_entry",
                                     newWriteNonce(system_clock::now() - hours(24) - minutes(1)), parking);
  EXPECT_EQ(stateless("add_entry", parking, answer(stale))["content"][0]["text"],
            "this confirmation has expired, ask again");
  // An hour inside the limit of a day, with a nonce not used before, so it counts as a third write
  // and brings the rows to 3.
  std::string fresh = signWriteState(std::string(32, 'k'), "add_entry",
                                     newWriteNonce(system_clock::now() - hours(23)), parking);
  EXPECT_EQ(stateless("add_entry", parking, answer(fresh))["isError"], false) << "younger than a day";
  EXPECT_EQ(rows(), 3);
}

// 2025-11-25: a call whose confirmation the client answers after having
// cancelled it writes nothing; a new call confirmed writes once.
TEST_F(WriteTools, LegacyCancelledCallWritesNothing) {
  rpc("initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", {{"elicitation", json::object()}}}});
  Context call = Context::WithCancel();
  // An Exchange gives a single call its own context and its own way of asking the client. The
  // context is cancelled inside the question and the answer is still "accept", so the tool has to
  // look at the context again after the answer; a check made only beforehand would let the write
  // through.
  mcp::Server::Exchange cancelling{call, [&](const std::string&, const json&) -> Result<json> {
                                     call.cancel();  // the client gave up while the person read the message
                                     return json{{"action", "accept"}};
                                   }};
  json entry = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 120}, {"category", "fee"}};
  json req = {{"jsonrpc", "2.0"}, {"id", 50}, {"method", "tools/call"}, {"params", {{"name", "add_entry"}, {"arguments", entry}}}};
  int64_t before = count("SELECT count(*) FROM entries");
  auto r = json::parse(*server.handle(req.dump(), cancelling));
  EXPECT_EQ(r["result"]["content"][0]["text"], "the call was cancelled, so nothing was written");
  EXPECT_EQ(count("SELECT count(*) FROM entries"), before);
  // This call has a context of its own, so the earlier cancellation does not reach it.
  mcp::Server::Exchange accepting{Context::WithCancel(), [](const std::string&, const json&) -> Result<json> {
                                    return json{{"action", "accept"}};
                                  }};
  req["id"] = 51;
  r = json::parse(*server.handle(req.dump(), accepting));
  EXPECT_EQ(r["result"]["isError"], false) << r.dump();
  EXPECT_EQ(count("SELECT count(*) FROM entries"), before + 1);
}

TEST_F(WriteTools, WhiteSpaceInTheArgumentsKeepsTheState) {
  std::string state = stateless("add_odometer", {{"car_id", "c-main"}, {"odometer_km", 70000}})["requestState"];
  // Written out as text because dump() would remove the spaces. The state came from a compact
  // request and still matches, since the arguments are parsed and serialised again before they are
  // checked. White space is lost on that way; the order of keys is not.
  std::string spaced = R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":"add_odometer",
    "arguments": { "car_id" : "c-main" ,  "odometer_km" : 70000 },
    "inputResponses":{"movantra.confirm":{"action":"accept"}},"requestState":")" + state + R"(",
    "_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",
             "io.modelcontextprotocol/clientCapabilities":{"elicitation":{}}}}})";
  auto reply = json::parse(*server.handle(spaced));
  EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
  EXPECT_EQ(count("SELECT current_km FROM cars WHERE id = 'c-main'"), 70000);
}

// Here the client names the form mode explicitly. The summary returned is the confirmation message
// without its closing question, and a single question leads to a single event.
TEST_F(WriteTools, LegacyClientIsAskedWithinTheCall) {
  legacySession({{"elicitation", {{"form", json::object()}}}}, "accept");
  auto r = write("add_entry", {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 120}, {"category", "fee"}});
  EXPECT_EQ(r["summary"], "Volvo V70: CHF 120.00 on 2024-05-01 (fee)") << r.dump();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "elicitation/create");
  EXPECT_EQ(asked[0]["params"]["message"], "Volvo V70: CHF 120.00 on 2024-05-01 (fee). Record this?");
  EXPECT_EQ(events, std::vector<std::string>{"entry.added"});
}

TEST_F(WriteTools, ClientsThatCannotConfirm) {
  const std::string kCannot =
      "Nothing was written. This assistant cannot show confirmation prompts (MCP elicitation), and Movantra only "
      "records a change after the user confirms it. Reading the garage works; to record or correct entries, use an "
      "assistant that supports MCP confirmations, or make the change in the Movantra app.";
  // The requester would accept, but the client has declared no elicitation, so it must not be
  // used; asked staying empty proves that.
  legacySession(json::object(), "accept");
  json entry = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 120}, {"category", "fee"}};
  EXPECT_EQ(write("add_entry", entry)["error"], kCannot);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE verb = 'mcp.denied' AND detail LIKE '%client cannot confirm%'"),
            1);
  // This client cannot confirm either, yet the message is about the amount: a faulty argument is
  // reported before the client's abilities are considered.
  entry["amount_chf"] = 0;
  EXPECT_EQ(write("add_entry", entry)["error"], "an amount is required") << "checks come before the confirmation";
  EXPECT_TRUE(asked.empty());
  // Only URL mode declared: no form.
  auto urlOnly = stateless("add_odometer", {{"car_id", "c-main"}, {"odometer_km", 1}}, json::object(),
                           {{"elicitation", {{"url", json::object()}}}});
  EXPECT_EQ(urlOnly["content"][0]["text"], kCannot);
}

TEST_F(WriteTools, ActingProfileAndRoles) {
  EXPECT_EQ(mcpActingProfile(*pool), "default");
  // With the flag gone from every profile, the choice falls to the time of creation.
  ASSERT_TRUE(pool->exec("UPDATE profiles SET is_default = 0"));
  EXPECT_EQ(mcpActingProfile(*pool), "default") << "the oldest";
  // Moving ben back to 2020 makes that profile the oldest. The answer changes with it, so the
  // previous result came from the age and not from the name "default".
  ASSERT_TRUE(pool->exec("UPDATE profiles SET created_at = '2020-01-01 00:00:00' WHERE id = 'ben'"));
  EXPECT_EQ(mcpActingProfile(*pool), "ben") << "the oldest, when none is the default";
  auto empty = db::Open(dir.file("empty.db"));
  ASSERT_TRUE(empty);
  ASSERT_TRUE((*empty)->exec("DELETE FROM profiles"));
  EXPECT_EQ(mcpActingProfile(**empty), "default") << "no profile at all";
  (void)(*empty)->close();
}

TEST_F(WriteTools, ParseMCPDate) {
  // A fixed "now" keeps the upper limit still: one year on from 2026-12-16 is 2027-12-16, which is
  // accepted, while the day after is refused. The lower limit, 1900-01-01, is included as well.
  auto now = sys_days(year(2026) / 12 / 16) + hours(10);
  struct Case {
    const char* in;
    const char* want;  // YYYY-MM-DD, or the error
  } cases[] = {
      {"2024-05-01", "2024-05-01"},
      {"  2024-05-01 ", "2024-05-01"},
      {"2024-02-30", "date must be YYYY-MM-DD, got \"2024-02-30\""},
      {"", "date must be YYYY-MM-DD, got \"\""},
      {"   ", "date must be YYYY-MM-DD, got \"   \""},
      {"0999-01-01", "year must be four digits (got 999)"},
      {"1899-12-31", "date 1899-12-31 is outside the plausible range (1900 to one year ahead)"},
      {"1900-01-01", "1900-01-01"},
      {"2027-12-16", "2027-12-16"},
      {"2027-12-17", "date 2027-12-17 is outside the plausible range (1900 to one year ahead)"},
  };
  // An accepted date is trimmed, but an error quotes the input as it came, spaces included. The
  // year 0999 gets the message about four digits and not the one about the range, so that check
  // comes first.
  for (const auto& c : cases) {
    auto d = parseMCPDate(c.in, now);
    EXPECT_EQ(d ? model::formatDate(*d) : d.error().message, c.want) << "'" << c.in << "'";
  }
}

// Each case runs in a legacy session whose client accepts.
struct ToolCase {
  const char* name;
  const char* tool;
  json args;
  std::string want;  // the summary, or "error: <message>"
  const char* check = nullptr;  // a query whose text value must be checkWant
  const char* checkWant = nullptr;
};

// The cases share one database and run from top to bottom, so a case sees what earlier ones wrote:
// the fill at 970 km, for example, finds the reading that the fill at 950 km left unchanged. A new
// case that moves a car's odometer can alter the summaries after it.
TEST_F(WriteTools, RecordingToolsTable) {
  // Places the reading between the two fills of the table. The one at 950 km is recorded with a
  // note and the car stays at 960; the one at 970 km raises it. add_odometer differs: a lower
  // reading is noted too, but it does replace the stored one, 60000 by 59000.
  ASSERT_TRUE(pool->exec("UPDATE cars SET current_km = 960 WHERE id = 'c-zero'"));
  // Ended in 2021 and in the same category as a charge added below, whose summary must carry no
  // note about a running one. The insurance case shows the opposite, where a charge still running
  // is counted.
  ASSERT_TRUE(pool->exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, end_date) "
                         "VALUES ('r-ended', 'c-main', 'other', 40, 'year', '2020-01-01', '2021-01-01')"));
  legacySession({{"elicitation", json::object()}}, "accept");
  // The categories add_entry accepts, as its message lists them. Fuel is not among them, because a
  // fill is recorded by add_fill, which also takes a unit and a quantity.
  const std::string sorted = "cleaning, fee, other, parking_adhoc, tires, upgrade, werkstatt";
  // Spelling is treated differently from field to field: service items, reasons, units and periods
  // are normalised, so " OIL " becomes oil, "Litres" L and "Monthly" month, while a category or a
  // battery source must match exactly. The yearly sum of a charge follows its period, 30 a month
  // giving 360. A free fill shows no price per unit. A purchase price without an odometer is
  // stored at 0 km; with one, the current reading is assumed.
  std::vector<ToolCase> cases = {
      {"entry amount zero",
       "add_entry",
       {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 0}, {"category", "fee"}},
       "error: an amount is required"},
      {"entry negative",
       "add_entry",
       {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", -50}, {"category", "other"}},
       "Volvo V70: CHF -50.00 on 2024-05-01 (other)",
       "SELECT amount FROM entries WHERE amount < 0",
       "-50.0"},
      {"entry Werkstatt",
       "add_entry",
       {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 10}, {"category", "Werkstatt"}},
       "error: unknown category \"Werkstatt\"; use one of: " + sorted},
      {"entry fuel refused",
       "add_entry",
       {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 10}, {"category", "fuel"}},
       "error: unknown category \"fuel\"; use one of: " + sorted},
      {"entry OIL Wear",
       "add_entry",
       {{"car_id", "c-main"},
        {"date", "2024-05-02"},
        {"amount_chf", 180},
        {"category", "werkstatt"},
        {"description", "Service"},
        {"service_items", {" OIL "}},
        {"service_reason", "Wear"}},
       "Volvo V70: CHF 180.00 on 2024-05-02 (werkstatt) \xE2\x80\x94 Service [resets: oil]",
       "SELECT service_items_json FROM entries WHERE description = 'Service'",
       R"([{"item":"oil","reason":"wear"}])"},
      {"entry bad reason",
       "add_entry",
       {{"car_id", "c-main"},
        {"date", "2024-05-02"},
        {"amount_chf", 1},
        {"category", "werkstatt"},
        {"service_items", {"oil"}},
        {"service_reason", "bored"}},
       "error: unknown service_reason \"bored\"; use one of: wear, age, damage, preventive, seasonal, recall, mfk"},
      {"entry unknown car",
       "add_entry",
       {{"car_id", "nope"}, {"date", "2024-05-02"}, {"amount_chf", 1}, {"category", "fee"}},
       "error: no car with id \"nope\" in this garage \xE2\x80\x94 call list_cars first"},
      {"entry on a car only shared for viewing",
       "add_entry",
       {{"car_id", "c-shared"}, {"date", "2024-05-02"}, {"amount_chf", 1}, {"category", "fee"}},
       "error: profile \"default\" may not change car \"c-shared\"; only its owner or an editor can"},
      {"fill Litres",
       "add_fill",
       {{"car_id", "c-main"},
        {"date", "2024-05-03"},
        {"unit", "Litres"},
        {"quantity", 30},
        {"amount_chf", 60},
        {"note", "litres-fill"}},
       "Volvo V70: 30.00 L for CHF 60.00 (CHF 2.000/L) on 2024-05-03 \xE2\x80\x94 litres-fill",
       "SELECT category || '/' || unit FROM entries WHERE description = 'litres-fill'",
       "fuel/L"},
      {"fill kW/h free",
       "add_fill",
       {{"car_id", "c-main"},
        {"date", "2024-05-03"},
        {"unit", "kW/h"},
        {"quantity", 22.25},
        {"amount_chf", 0},
        {"note", "kwh-fill"}},
       "Volvo V70: 22.25 kWh for CHF 0.00 on 2024-05-03 \xE2\x80\x94 kwh-fill",
       "SELECT category || '/' || unit FROM entries WHERE description = 'kwh-fill'",
       "electricity/kWh"},
      {"fill bad unit",
       "add_fill",
       {{"car_id", "c-main"}, {"date", "2024-05-03"}, {"unit", "gal"}, {"quantity", 1}, {"amount_chf", 1}},
       "error: unit must be L (fuel) or kWh (electricity), got \"gal\""},
      {"fill no quantity",
       "add_fill",
       {{"car_id", "c-main"}, {"date", "2024-05-03"}, {"unit", "kwh"}, {"quantity", 0}, {"amount_chf", 1}},
       "error: a fill needs a positive quantity in kWh"},
      {"fill negative",
       "add_fill",
       {{"car_id", "c-main"}, {"date", "2024-05-03"}, {"unit", "L"}, {"quantity", 1}, {"amount_chf", -1}},
       "error: a fill cannot cost a negative amount"},
      {"fill at 950 below 960",
       "add_fill",
       {{"car_id", "c-zero"},
        {"date", "2024-05-03"},
        {"unit", "L"},
        {"quantity", 10},
        {"amount_chf", 20},
        {"odometer_km", 950}},
       "Fiat Panda: 10.00 L for CHF 20.00 (CHF 2.000/L) on 2024-05-03 at 950 km \xE2\x80\x94 NOTE this is LOWER than "
       "the recorded 960 km",
       "SELECT current_km FROM cars WHERE id = 'c-zero'",
       "960"},
      {"fill at 970",
       "add_fill",
       {{"car_id", "c-zero"},
        {"date", "2024-05-04"},
        {"unit", "L"},
        {"quantity", 10},
        {"amount_chf", 20},
        {"odometer_km", 970},
        {"distance_km", 400}},
       "Fiat Panda: 10.00 L for CHF 20.00 (CHF 2.000/L) on 2024-05-04 at 970 km (400 km on the previous tank)",
       "SELECT current_km || '/' || (SELECT distance FROM entries WHERE km = 970) FROM cars WHERE id = 'c-zero'",
       "970/400"},
      {"odometer zero",
       "add_odometer",
       {{"car_id", "c-main"}, {"odometer_km", 0}},
       "error: a positive odometer reading is required"},
      {"odometer lower",
       "add_odometer",
       {{"car_id", "c-main"}, {"odometer_km", 59000}},
       "Volvo V70: odometer 59000 km \xE2\x80\x94 NOTE this is LOWER than the recorded 60000 km",
       "SELECT current_km FROM cars WHERE id = 'c-main'",
       "59000"},
      {"charge Monthly 30",
       "add_recurring_charge",
       {{"car_id", "c-zero"}, {"category", "parking_fixed"}, {"amount_chf", 30}, {"period", "Monthly"}},
       "Fiat Panda: parking_fixed, CHF 30.00 per month (CHF 360.00 a year)",
       "SELECT period FROM recurring_charges WHERE car_id = 'c-zero' AND category = 'parking_fixed'",
       "month"},
      {"charge running insurance",
       "add_recurring_charge",
       {{"car_id", "c-main"},
        {"category", "insurance"},
        {"amount_chf", 1200},
        {"period", "annually"},
        {"start_date", "2025-01-01"}},
       "Volvo V70: insurance, CHF 1200.00 per year (CHF 1200.00 a year) \xE2\x80\x94 NOTE this car already has 1 "
       "running insurance charge(s); this ADDS to them rather than replacing. To change an existing one, use "
       "update_recurring_charge from 2025-01-01"},
      {"charge ended one does not count",
       "add_recurring_charge",
       {{"car_id", "c-main"}, {"category", "other"}, {"amount_chf", 40}, {"period", "year"}},
       "Volvo V70: other, CHF 40.00 per year (CHF 40.00 a year)"},
      {"charge reversed window",
       "add_recurring_charge",
       {{"car_id", "c-main"},
        {"category", "tax"},
        {"amount_chf", 40},
        {"period", "year"},
        {"start_date", "2025-01-01"},
        {"end_date", "2024-12-31"}},
       "error: the charge ends before it starts"},
      {"charge bad period",
       "add_recurring_charge",
       {{"car_id", "c-main"}, {"category", "tax"}, {"amount_chf", 40}, {"period", "daily"}},
       "error: period must be week, month, quarter or year, got \"daily\""},
      {"battery 0",
       "add_battery_reading",
       {{"car_id", "c-main"}, {"date", "2024-06-01"}, {"soh_percent", 0}, {"source", "obd"}},
       "error: state of health must be a percentage between 0 and 100"},
      {"battery 100.5",
       "add_battery_reading",
       {{"car_id", "c-main"}, {"date", "2024-06-01"}, {"soh_percent", 100.5}, {"source", "obd"}},
       "error: state of health must be a percentage between 0 and 100"},
      {"battery Dashboard",
       "add_battery_reading",
       {{"car_id", "c-main"}, {"date", "2024-06-01"}, {"soh_percent", 90}, {"source", "Dashboard"}},
       "error: source must be dashboard, obd or certificate"},
      {"battery 100",
       "add_battery_reading",
       {{"car_id", "c-main"}, {"date", "2024-06-01"}, {"soh_percent", 100}, {"source", "certificate"}},
       "Volvo V70: battery 100.0% on 2024-06-01 (certificate)",
       "SELECT source || '/' || note FROM battery_readings WHERE soh_pct = 100",
       "certificate/"},
      {"car no model", "create_car", {{"make", "Opel"}, {"model", "  "}}, "error: make and model are both required"},
      {"car price no odometer",
       "create_car",
       {{"make", "Opel"}, {"model", "Corsa"}, {"purchase_price_chf", 9000}},
       "Add Opel Corsa, bought for CHF 9000.00 at an unrecorded odometer, so kilometres driven will count from zero",
       "SELECT km FROM entries e JOIN cars c ON c.id = e.car_id WHERE c.model = 'Corsa' AND e.category = 'buy'",
       "0"},
      {"car price and odometer",
       "create_car",
       {{"make", "Opel"},
        {"model", "Astra"},
        {"model_year", 2018},
        {"odometer_km", 80000},
        {"purchase_price_chf", 12000}},
       "Add Opel Astra (2018), 80000 km, bought for CHF 12000.00 at 80000 km (assumed: the current reading)",
       "SELECT e.km FROM entries e JOIN cars c ON c.id = e.car_id WHERE c.model = 'Astra' AND e.category = 'buy'",
       "80000"},
      {"car model year 95",
       "create_car",
       {{"make", "Opel"}, {"model", "Kadett"}, {"model_year", 95}},
       "error: Model year must be a four-digit year"},
      {"car bad first registration",
       "create_car",
       {{"make", "Opel"}, {"model", "Vectra"}, {"first_registration", "2019-13-01"}},
       "error: first_registration: date must be YYYY-MM-DD, got \"2019-13-01\""},
  };
  for (const auto& c : cases) {
    size_t before = asked.size();
    auto r = write(c.tool, c.args);
    // A reply without a summary is printed whole, so the failure shows what came back instead.
    std::string got = r.contains("error") ? "error: " + r["error"].get<std::string>() : r.value("summary", r.dump());
    EXPECT_EQ(got, c.want) << c.name;
    if (c.check) {
      EXPECT_EQ(text(c.check), c.checkWant) << c.name;
    }
    bool confirmed = asked.size() > before;
    // These two create_car refusals are found only after the person has agreed, so a question was
    // asked although the result is an error. They are recognised by the start of their names, so
    // renaming either case means changing this as well.
    bool afterConfirmation = std::string(c.name).starts_with("car model year") ||
                             std::string(c.name).starts_with("car bad first");
    // Everywhere else a question and a success go together: a refused call must not have asked,
    // and a successful one must have.
    EXPECT_EQ(confirmed, !got.starts_with("error: ") || afterConfirmation) << c.name;
  }
  // The refusal after the confirmation left no car behind.
  EXPECT_EQ(count("SELECT count(*) FROM cars WHERE model IN ('Kadett', 'Vectra')"), 0);
  // The two are the Corsa and the Astra, the only create_car cases that succeed.
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND verb = 'create'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND verb = 'update' "
                  "AND before IS NOT NULL AND after IS NOT NULL"),
            1);
}

// Values no int64_t or declared range holds are refused before the tool
// runs: nothing is asked and nothing is written. The entry's confirmation
// restates the odometer it stores.
TEST_F(WriteTools, ArgumentsOutOfRangeNeverReachTheTool) {
  legacySession({{"elicitation", json::object()}}, "accept");
  const json entry = {{"car_id", "c-main"}, {"date", "2024-05-01"}, {"amount_chf", 120}, {"category", "werkstatt"}};
  // Takes the arguments by value, so the shared entry stays as it is and calls can be nested to
  // set two keys.
  auto with = [](json args, const char* key, json value) {
    args[key] = std::move(value);
    return args;
  };
  // 1e30 is a whole number but far above the largest int64_t, about 9.2e18, so it is refused as
  // not being an integer. The amount may have a fraction and fails on its declared range of one
  // thousand million either way. The last case sends an ordinary reading with the same entry and
  // must pass, so the refusals are due to the values alone.
  struct Case {
    const char* name;
    const char* tool;
    json args;
    std::string want;
  } cases[] = {
      {"odometer 1e30",
       "add_odometer",
       {{"car_id", "c-main"}, {"odometer_km", 1e30}},
       "error: invalid arguments: odometer_km: want integer"},
      {"odometer -1e30",
       "add_odometer",
       {{"car_id", "c-main"}, {"odometer_km", -1e30}},
       "error: invalid arguments: odometer_km: want integer"},
      {"entry at 1e30 km", "add_entry", with(entry, "odometer_km", 1e30),
       "error: invalid arguments: odometer_km: want integer"},
      {"entry of CHF -1e30", "add_entry", with(entry, "amount_chf", -1e30),
       "error: invalid arguments: amount_chf: want number from -1000000000.0 to 1000000000.0"},
      {"entry at 61000 km", "add_entry", with(with(entry, "odometer_km", 61000), "description", "oil"),
       "Volvo V70: CHF 120.00 on 2024-05-01 (werkstatt) at 61000 km \xE2\x80\x94 oil"},
  };
  for (const auto& c : cases) {
    size_t before = asked.size();
    auto r = write(c.tool, c.args);
    std::string got = r.contains("error") ? "error: " + r["error"].get<std::string>() : r.value("summary", r.dump());
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(asked.size() > before, !got.starts_with("error: ")) << c.name;
  }
  EXPECT_EQ(text("SELECT km FROM entries WHERE description = 'oil'"), "61000");
  // Looks at every row and not just at those of these cases, so an out-of-range value stored under
  // any description would show up.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE km < 0 OR km > 9999999 OR amount < -1e9"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cars WHERE current_km < 0 OR current_km > 9999999"), 0);
}

// The confirmation restates every value the new car is saved with.
TEST_F(WriteTools, TheCarConfirmationNamesWhatIsSaved) {
  legacySession({{"elicitation", json::object()}}, "accept");
  auto r = write("create_car", {{"make", "Opel"},
                                {"model", "Zafira"},
                                {"vin", "W0L0AHM75"},
                                {"license_plate", "ZH 1"},
                                {"color", "blau"},
                                {"purchase_odometer_km", 1200}});
  // A purchase odometer without a price still appears as a purchase, and each field that was given
  // is named; the price, which was not, is left out.
  EXPECT_EQ(r.value("summary", r.dump()), "Add Opel Zafira, bought at 1200 km, VIN W0L0AHM75, plate ZH 1, colour blau");
  ASSERT_EQ(asked.size(), 1u);
  // The question itself is searched, since the summary alone would not prove that the person saw
  // the plate before agreeing.
  EXPECT_NE(asked[0].dump().find("plate ZH 1"), std::string::npos) << asked[0].dump();
  EXPECT_EQ(text("SELECT license_plate || '/' || vin FROM cars WHERE model = 'Zafira'"), "ZH 1/W0L0AHM75");
}

TEST_F(WriteTools, FillEventsFollowTheOdometer) {
  ASSERT_TRUE(pool->exec("UPDATE cars SET current_km = 960 WHERE id = 'c-zero'"));
  legacySession({{"elicitation", json::object()}}, "accept");
  json fill = {{"car_id", "c-zero"}, {"date", "2024-05-03"}, {"unit", "L"}, {"quantity", 10}, {"amount_chf", 20},
               {"odometer_km", 950}};
  write("add_fill", fill);
  // 950 km is below the car's 960, so the car is not changed and only the entry is announced.
  EXPECT_EQ(events, std::vector<std::string>{"entry.added"});
  // Emptied so that the next comparison sees the second fill alone.
  events.clear();
  fill["odometer_km"] = 970;
  write("add_fill", fill);
  // The car's event comes before the entry's, so a listener that reacts to the entry has already
  // been told of the new reading.
  EXPECT_EQ(events, (std::vector<std::string>{"car.updated", "entry.added"}));
}

TEST_F(WriteTools, StateIsTheHMACOfToolNonceAndArguments) {
  std::string key(32, 'k');
  json args = {{"a", 1}, {"b", "x"}};
  // A fixed time makes the first piece of the nonce predictable; the random piece after it still
  // differs between two calls with the same time.
  std::string nonce = newWriteNonce(system_clock::time_point(seconds(1765000000)));
  EXPECT_TRUE(nonce.starts_with("1765000000.")) << nonce;
  EXPECT_NE(nonce, newWriteNonce(system_clock::time_point(seconds(1765000000)))) << "random after the time";
  std::string s = signWriteState(key, "add_fill", nonce, args);
  // Builds the expected state by hand: the tool, the nonce and the compact JSON of the arguments,
  // joined by line feeds, go through the HMAC, and the result is appended to the nonce after a
  // dot. A change to the separators or to the way the arguments are serialised would make states
  // already handed out invalid.
  EXPECT_EQ(s, nonce + "." + auth::base64URL(auth::hmacSha256(key, "add_fill\n" + nonce + "\n{\"a\":1,\"b\":\"x\"}"), false));
  EXPECT_TRUE(stateBinds(key, "add_fill", args, s));
  // The time is read back from the state's own first piece, without the key, so it means something
  // only once stateBinds has accepted the state.
  EXPECT_EQ(stateIssued(s), system_clock::time_point(seconds(1765000000)));
  EXPECT_FALSE(stateBinds(key, "add_entry", args, s)) << "another tool";
  EXPECT_FALSE(stateBinds(std::string(32, 'j'), "add_fill", args, s)) << "another key";
  EXPECT_FALSE(stateBinds(key, "add_fill", {{"a", 2}, {"b", "x"}}, s)) << "other arguments";
  std::string otherNonce = s;
  // Turns 1765000000 into 2765000000, a time far in the future that would keep the state from
  // expiring. The HMAC covers the nonce, so the altered state no longer matches.
  otherNonce[0] = '2';
  EXPECT_FALSE(stateBinds(key, "add_fill", args, otherNonce)) << "a nonce changed under its HMAC";
  for (const char* bad : {"", ".", "abc", "x.y"}) EXPECT_FALSE(stateBinds(key, "add_fill", args, bad)) << bad;
  // The byte 0xFF is not valid UTF-8, so these arguments cannot be serialised to JSON and there is
  // no text to sign. signWriteState then returns a marked value instead of a state, and stateBinds
  // refuses it even for the very same arguments, so such a call cannot be confirmed.
  json unencodable = {{"a", std::string("\xFF")}};
  EXPECT_TRUE(signWriteState(key, "add_fill", nonce, unencodable).starts_with("unbindable-"));
  EXPECT_FALSE(stateBinds(key, "add_fill", unencodable, signWriteState(key, "add_fill", nonce, unencodable)));
}

}  // namespace
}  // namespace movantra::features::assistant
