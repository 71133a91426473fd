/*
 * Runs the journal's add, update, delete and batch commands against a test database and an event
 * bus and checks what they leave behind. A test builds a Fixture, sends a request whose JSON body
 * names tab T1, and then looks at the HTTP status, at the stored rows and at the events drained
 * from the two receivers. Rejected input is answered with 204 and an error event for the tab,
 * while a missing role shows in the status. Draining empties a receiver, so a later check sees
 * only the events of later requests.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/assets.hpp"
#include "db/generations.hpp"
#include "features/journal/commands.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::journal {
namespace entries_test {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;

// The acting profile comes from a request header, so a test picks its user per request without any
// login.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A car of anna's with ben as editor and cleo as viewer, the commands and
// a tab that listens.
struct Fixture {
  // The commands share the fixture's writer and bus, so rows they write and events they publish
  // can be read back here.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    // Both receivers subscribe before a command runs, so that the events of the first request are
    // already queued for drain(). T1 must match the tabId in the request bodies.
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  // Ends the context both subscriptions were opened with while the bus and the receivers still
  // exist; members are destroyed only after this body.
  ~Fixture() { ctx.cancel(); }

  // The id fills the path parameter, which is a car's id for AddEntry and AddEntries but an
  // entry's id for UpdateEntry and DeleteEntry. Without a profile the request comes from anna, the
  // owner.
  http::Request request(std::string id, std::string body, std::string profile = "anna") {
    http::Request req;
    req.pathParams = {{"id", std::move(id)}};
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    return req;
  }
  // Events of the tab and of the internal listeners, as "type" lines.
  // What reached a receiver; of the tab only its own "ui." events.
  std::vector<model::Event> drain(bus::EventBus::Receiver& ch) {
    // The loop takes what is queued and does not wait, so events must be published before the
    // command returns.
    std::vector<model::Event> out;
    // The tab is recognised by its address, so callers must pass f.tab itself; through a copy the
    // filter for "ui." events would be off and domain events would show up too.
    while (auto ev = ch->tryPop())
      if (&ch != &tab || ev->IsUIEvent()) out.push_back(*ev);
    return out;
  }
  // Dereferences the result without a check, so the statement has to be valid and yield one
  // integer.
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }
  // Folds three outcomes into one comparable string: the value, "NULL" for a null column, and the
  // error message in angle brackets when the query fails, so a broken statement shows up in the
  // failed comparison. It binds id each time, so the statement needs exactly one placeholder.
  std::string text(std::string_view sql, std::string_view id) {
    auto v = g.writer->queryValue<std::optional<std::string>>(sql, id);
    if (!v) return "<" + v.error().message + ">";
    return v->value_or("NULL");
  }

  // Members are initialised in this order: the commands need the writer and the bus, and the
  // context must exist before the constructor body subscribes with it.
  DB g;
  std::shared_ptr<bus::EventBus> bus;
  JournalCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
};

// Takes further JSON members as raw text, without a leading comma. They come last because some
// cases repeat a key: with "amount":15000 in extra the object holds amount twice, and the test
// expects the later 15000 to replace the 200.
std::string body(const std::string& extra) {
  return R"({"tabId":"T1","date":"2024-05-01","description":"Service","km":1000,"amount":200)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// An entry the disk cannot take tells the dialog so in the user's language,
// and nothing is stored.
TEST(AddEntry, AFullDiskIsNamedInTheUsersLanguage) {
  i18n::ensureBundle();
  Fixture f;
  // Read after the fixture has set up its tables and rows, so the limit below leaves no room
  // beyond what is already in use.
  auto pages = f.g.writer->queryValue<int64_t>("PRAGMA page_count");
  ASSERT_TRUE(pages);
  // The database may not grow: the way SQLite meets a full disk.
  f.g.must("PRAGMA max_page_count = " + std::to_string(*pages));
  Recorder w;
  // The long vendor makes sure the row cannot fit into space left in existing pages: 64 KiB needs
  // about 16 pages of 4096 bytes.
  auto req = f.request("C1", body(R"("art":"werkstatt","vendor":")" + std::string(64 * 1024, 'v') + "\""));
  i18n::WithLocalizer(req, i18n::Localizer("de"));
  f.cmds.AddEntry(req, w);
  // Lifts the limit before the checks, so that only the insert runs against it.
  f.g.must("PRAGMA max_page_count = 1073741823");
  // Even a failed save answers 204; the failure reaches the user through the event alone.
  EXPECT_EQ(w.status(), 204);
  auto events = f.drain(f.tab);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "ui.form.error");
  EXPECT_EQ(events[0].Message, i18n::Localizer("de").T("storage.full"));
  // Comparing with T() alone would also pass if both sides fell back to the same untranslated
  // text, so the German wording is pinned as well.
  EXPECT_TRUE(events[0].Message.starts_with("Speicher voll: nichts wurde gespeichert.")) << events[0].Message;
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
}

// Sends each case as one request and compares either the dialog message or the columns of the
// stored row. A rejected case must leave no row and no internal event; a saved one must leave
// exactly one of each.
TEST(AddEntry, StoresWhatTheRulesSay) {
  // Cases with an error stop after that field. The remaining members are then null or zero and are
  // not read, because the loop continues before it reaches them.
  struct Case {
    std::string name, extra;
    const char* error;  // the dialog message, or nullptr for a saved row
    const char* category;
    // The body's 200 becomes -200 for an upgrade with is_proceeds. A sale of 15000 keeps its sign
    // despite the flag, and an amount of -50 is not turned around a second time.
    double amount;
    // For type energy the unit also picks the category: kWh gives electricity, L gives fuel. Any
    // other kind loses these four values even if the request sends them. A whole quantity reads
    // back as "40.0", while the distance of 310 has no fraction.
    const char* energy;     // quantity|unit|distance|source_id
    // Collected from the ticked items in done, the tyre fields and the catalog_items of the
    // positions. Unticked and unknown items are left out, and so is a tread of 0. The tyre_set "x"
    // disappears in the swap case because no tyre item is stored there.
    const char* tags;       // service_items_json
    // Unknown members such as sku are dropped, and a positions list takes precedence over
    // positions_json. Text that does not parse, or parses to null, stores NULL and does not stop
    // the save. A reason on any line reaches the tags: "wear" stands on the second line, yet
    // brake_fluid, named by the first, carries it.
    const char* positions;  // positions_json
  };
  // The rejected cases mark the borders of the input: years 0999 and 10000 lie just outside the
  // accepted four-digit range, and "fuel2" and "Energy" show that kind words must match exactly,
  // including case. The old type word "repair" is still accepted and stored as werkstatt.
  const std::vector<Case> cases = {
      {"upgrade proceeds", R"("art":"upgrade","is_proceeds":true)", nullptr, "upgrade", -200, "NULL|NULL|NULL|NULL",
       "NULL", "NULL"},
      {"sell keeps sign", R"("art":"sell","amount":15000,"is_proceeds":true)", nullptr, "sell", 15000,
       "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"negative stays", R"("art":"werkstatt","amount":-50,"is_proceeds":true)", nullptr, "werkstatt", -50,
       "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"energy kWh", R"("type":"energy","unit":"kWh","quantity":40.5,"distance":310,"source_id":"S1")", nullptr,
       "electricity", 200, "40.5|kWh|310|S1", "NULL", "NULL"},
      {"energy litres, no source", R"("type":"energy","unit":"L","quantity":40,"source_id":"")", nullptr, "fuel", 200,
       "40.0|L|NULL|NULL", "NULL", "NULL"},
      {"energy fields dropped", R"("art":"werkstatt","quantity":40,"unit":"L","distance":5,"source_id":"S")", nullptr,
       "werkstatt", 200, "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"tyre purchase", R"("art":"tires","done":{},"tyre_set":"Summer","tyre_dot":"2418","tyre_tread":7.5)", nullptr,
       "tires", 200, "NULL|NULL|NULL|NULL", R"([{"item":"tires","set":"Summer","dot":"2418","tread_mm":7.5}])",
       "NULL"},
      {"tread 0 left out", R"("art":"tires","tyre_set":"Winter","tyre_tread":0)", nullptr, "tires", 200,
       "NULL|NULL|NULL|NULL", R"([{"item":"tires","set":"Winter"}])", "NULL"},
      {"catalogue order", R"("art":"werkstatt","done":{"seasonal_swap":true,"oil":true,"coolant":false},"swap_mounted":"Winter","tyre_set":"x")",
       nullptr, "werkstatt", 200, "NULL|NULL|NULL|NULL", R"([{"item":"oil"},{"item":"seasonal_swap","mounted":"Winter"}])",
       "NULL"},
      {"line item names a tag, reason of the second line",
       R"("art":"werkstatt","positions_json":"[{\"description\":\"Fluid\",\"amount\":50,\"catalog_items\":[\"brake_fluid\"],\"sku\":\"X\"},{\"description\":\"Pads\",\"amount\":80,\"reason\":\"wear\"}]")",
       nullptr, "werkstatt", 200, "NULL|NULL|NULL|NULL", R"([{"item":"brake_fluid","reason":"wear"}])",
       R"([{"description":"Fluid","amount":50,"catalog_items":["brake_fluid"]},{"description":"Pads","amount":80,"reason":"wear"}])"},
      {"positions list wins", R"("art":"other","positions":[{"description":"A","amount":1}],"positions_json":"[{\"description\":\"B\",\"amount\":2}]")",
       nullptr, "other", 200, "NULL|NULL|NULL|NULL", "NULL", R"([{"description":"A","amount":1}])"},
      {"unknown item only", R"("art":"werkstatt","done":{"warp_core":true})", nullptr, "werkstatt", 200,
       "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"unparsable lines", R"("art":"werkstatt","positions_json":"[{oops")", nullptr, "werkstatt", 200,
       "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"null lines", R"("art":"werkstatt","positions_json":"null")", nullptr, "werkstatt", 200, "NULL|NULL|NULL|NULL",
       "NULL", "NULL"},
      {"old type word", R"("type":"repair")", nullptr, "werkstatt", 200, "NULL|NULL|NULL|NULL", "NULL", "NULL"},
      {"fractional km", R"("art":"werkstatt","km":12.5)", "Invalid request"},
      {"amount as text", R"("art":"werkstatt","amount":"12")", "Invalid request"},
      {"done not booleans", R"("art":"werkstatt","done":{"oil":"yes"})", "Invalid request"},
      {"no kind word", R"("art":"")", "Date, description, and art are required"},
      {"year 999", R"("art":"werkstatt","date":"0999-01-01")", "Invalid date format (use YYYY-MM-DD)"},
      {"year 10000", R"("art":"werkstatt","date":"10000-01-01")", "Invalid date format (use YYYY-MM-DD)"},
      {"unknown kind", R"("art":"fuel2")", "Invalid entry kind"},
      {"unknown type", R"("type":"Energy","unit":"kWh")", "Invalid entry kind"},
  };
  // One fixture serves all cases, so each round has to remove its rows and drain both receivers,
  // or the next round would count them as its own.
  Fixture f;
  for (const auto& c : cases) {
    // Some queries below have no WHERE clause and rely on the table holding just the row of this
    // case.
    f.g.must("DELETE FROM entries");
    Recorder w;
    auto req = f.request("C1", body(c.extra));
    f.cmds.AddEntry(req, w);
    EXPECT_EQ(w.status(), 204) << c.name;
    // Drained before the branch, so that neither outcome leaves events behind for the next case.
    auto events = f.drain(f.tab);
    if (c.error) {
      EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0) << c.name;
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].Type, "ui.form.error") << c.name;
      EXPECT_EQ(events[0].Message, c.error) << c.name;
      EXPECT_TRUE(f.drain(f.internal).empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.count("SELECT count(*) FROM entries"), 1) << c.name;
    std::string id = *f.g.writer->queryValue<std::string>("SELECT id FROM entries");
    // The id is generated, so only its length can be fixed here; its value then finds the row and
    // is compared with the event.
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(f.text("SELECT category FROM entries WHERE id = ?", id), c.category) << c.name;
    EXPECT_EQ(*f.g.writer->queryValue<double>("SELECT amount FROM entries"), c.amount) << c.name;
    EXPECT_EQ(f.text("SELECT coalesce(quantity, 'NULL') || '|' || coalesce(unit, 'NULL') || '|' || "
                     "coalesce(distance, 'NULL') || '|' || coalesce(source_id, 'NULL') FROM entries WHERE id = ?",
                     id),
              c.energy)
        << c.name;
    // Compared as text, so the order of the members within an item counts, not only their values.
    EXPECT_EQ(f.text("SELECT service_items_json FROM entries WHERE id = ?", id), c.tags) << c.name;
    EXPECT_EQ(f.text("SELECT positions_json FROM entries WHERE id = ?", id), c.positions) << c.name;
    EXPECT_EQ(f.text("SELECT date FROM entries WHERE id = ?", id), "2024-05-01") << c.name;
    std::vector<std::string> types;
    for (const auto& ev : events) types.push_back(ev.Type);
    // The order matters too: the dialog closes first, and only a sale is followed by the nudge.
    std::vector<std::string> want = {"ui.modal.close"};
    if (std::string(c.category) == "sell") want.push_back("ui.story.nudge");
    EXPECT_EQ(types, want) << c.name;
    auto domain = f.drain(f.internal);
    ASSERT_EQ(domain.size(), 1u) << c.name;
    EXPECT_EQ(domain[0].Type, "entry.added");
    EXPECT_EQ(domain[0].EntryID, id);
    EXPECT_EQ(domain[0].CarID, "C1");
  }
}

TEST(AddEntry, RolesAuditAndVendor) {
  Fixture f;
  // A viewer may know the car and gets 403; dora has no role on it and gets 404, as if there were
  // no such car.
  for (auto [profile, status] : std::vector<std::pair<std::string, int>>{{"cleo", 403}, {"dora", 404}}) {
    Recorder w;
    auto req = f.request("C1", body(R"("art":"werkstatt")"), profile);
    f.cmds.AddEntry(req, w);
    EXPECT_EQ(w.status(), status) << profile;
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 0);
  // Unlike invalid input, a refused role sends nothing to the tab.
  EXPECT_TRUE(f.drain(f.tab).empty());

  Recorder w;
  auto req = f.request("C1", body(R"("art":"werkstatt","vendor":"  Garage Muster  ")"), "ben");
  f.cmds.AddEntry(req, w);
  EXPECT_EQ(w.status(), 204);
  std::string id = *f.g.writer->queryValue<std::string>("SELECT id FROM entries");
  EXPECT_EQ(f.text("SELECT vendor FROM entries WHERE id = ?", id), "Garage Muster");
  // The query has no filter, so it counts on ben's save being the only row in the log; the refused
  // attempts must not have added one.
  auto rows = f.g.writer->queryRow(
      "SELECT kind, actor_profile_id, car_id, entity, entity_id, verb, before, after FROM event_log");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->get<std::string>(0), "mutation");
  EXPECT_EQ(rows->get<std::string>(1), "ben");
  EXPECT_EQ(rows->get<std::string>(2), "C1");
  EXPECT_EQ(rows->get<std::string>(3), "entry");
  EXPECT_EQ(rows->get<std::string>(4), id);
  EXPECT_EQ(rows->get<std::string>(5), "create");
  // A new entry has no earlier state, so before stays null and only after holds a snapshot. The
  // indexes follow the column order of the SELECT.
  EXPECT_TRUE(rows->isNull(6));
  auto after = nlohmann::json::parse(rows->get<std::string>(7));
  EXPECT_EQ(after["id"], id);
  EXPECT_EQ(after["vendor"], "Garage Muster");
  EXPECT_EQ(after["amount"], 200);
}

// Replaces the retainInvoiceSources hook with one that records its arguments, to show when
// AddEntry calls it and what the returned number leads to.
TEST(AddEntry, KeepsTheScannedSourceThroughTheSlot) {
  Fixture f;
  std::vector<std::string> calls;
  f.cmds.retainInvoiceSources = [&](const http::Request&, std::string_view profile, std::string_view car,
                                    std::string_view batch, const std::vector<ledger::RetainTarget>& t) {
    // ASSERT_EQ cannot be used in a lambda that returns a value, so the failure is added by hand.
    // Returning here also keeps t[0] from being read on an empty list.
    if (t.size() != 1u) {
      ADD_FAILURE() << t.size();
      return 0;
    }
    calls.push_back(fmt::format("{} {} {} {} {} {}", profile, car, batch, t[0].slot, t[0].title, t[0].date));
    return 1;  // the staged source was already swept
  };
  Recorder w;
  auto req = f.request("C1", body(R"("art":"werkstatt","batch_id":"B7","source_slot":2,"ocr_store_source":true)"));
  f.cmds.AddEntry(req, w);
  // This request names the batch but neither a slot nor ocr_store_source, so the hook must not be
  // called for it.
  auto plain = f.request("C1", body(R"("art":"werkstatt","batch_id":"B7")"));
  f.cmds.AddEntry(plain, w);
  EXPECT_EQ(calls, std::vector<std::string>{"anna C1 B7 2 Service 2024-05-01"});
  // The entry is saved either way; only the save whose original is gone
  // tells its tab so, after the dialog has closed.
  std::vector<std::string> types;
  // A toast keeps its message, so the comparison covers its text as well as its place among the
  // events.
  for (const auto& ev : f.drain(f.tab))
    types.push_back(ev.Type == "ui.toast" ? ev.Type + ": " + ev.Message : ev.Type);
  EXPECT_EQ(types, (std::vector<std::string>{
                       "ui.modal.close",
                       "ui.toast: Gespeichert. Das Originaldokument war nicht mehr vorhanden und konnte nicht "
                       "behalten werden.",
                       "ui.modal.close"}));
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 2);
}

// Changes a fuel entry into a workshop one, to show that an update replaces the whole entry and
// does not merge the request into the old row.
TEST(UpdateEntry, RewritesAndClears) {
  Fixture f;
  // Fills every column that the update is expected to clear, so that a value left standing would
  // be noticed.
  f.g.must(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, distance, source_id, "
      "positions_json, vendor) VALUES ('E1', 'C1', '2024-01-01', 'Fill', 80, 500, 'fuel', 40, 'L', 400, 'S1', "
      "'[{\"description\":\"x\",\"amount\":1}]', 'Shell')");
  Recorder w;
  auto req = f.request("E1", body(R"("art":"werkstatt","quantity":40,"unit":"L")"), "ben");
  f.cmds.UpdateEntry(req, w);
  EXPECT_EQ(w.status(), 204);
  // The vendor is joined without coalesce on purpose of the result: a null vendor would turn the
  // whole string into NULL. The two adjacent bars therefore show that an omitted vendor is stored
  // as empty text.
  EXPECT_EQ(f.text("SELECT category || '|' || coalesce(quantity, 'NULL') || '|' || coalesce(unit, 'NULL') || '|' || "
                   "coalesce(distance, 'NULL') || '|' || coalesce(source_id, 'NULL') || '|' || "
                   "coalesce(positions_json, 'NULL') || '|' || vendor || '|' || amount FROM entries WHERE id = ?",
                   "E1"),
            "werkstatt|NULL|NULL|NULL|NULL|NULL||200.0");
  // The verb takes the place of the id that text() binds. Both snapshots come from the same log
  // row, one taken before the change and one after.
  auto before = nlohmann::json::parse(f.text("SELECT before FROM event_log WHERE verb = ?", "update"));
  auto after = nlohmann::json::parse(f.text("SELECT after FROM event_log WHERE verb = ?", "update"));
  EXPECT_EQ(before["category"], "fuel");
  EXPECT_EQ(after["category"], "werkstatt");
  std::vector<std::string> types;
  for (const auto& ev : f.drain(f.tab)) types.push_back(ev.Type);
  EXPECT_EQ(types, std::vector<std::string>{"ui.modal.close"});
  EXPECT_EQ(f.drain(f.internal).at(0).Type, "entry.updated");

  // Validation first, then the row, then the role.
  struct Case {
    std::string id, profile, extra;
    int status;
    const char* message;
  };
  // Dora has no role on the car and still gets the kind error, so the input is checked before
  // anything else. An unknown entry is reported to the tab with 204, and only the role check
  // answers with a status of its own, 403.
  for (const auto& c : std::vector<Case>{{"E1", "dora", R"("art":"bogus")", 204, "Invalid entry kind"},
                                         {"nope", "anna", R"("art":"werkstatt")", 204, "Entry not found"},
                                         {"E1", "cleo", R"("art":"werkstatt")", 403, nullptr}}) {
    Recorder w2;
    auto r2 = f.request(c.id, body(c.extra), c.profile);
    f.cmds.UpdateEntry(r2, w2);
    EXPECT_EQ(w2.status(), c.status) << c.id << c.profile;
    auto evs = f.drain(f.tab);
    if (c.message) {
      ASSERT_EQ(evs.size(), 1u);
      EXPECT_EQ(evs[0].Message, c.message);
    } else {
      EXPECT_TRUE(evs.empty());
    }
  }
}

TEST(DeleteEntry, RemovesRowDocumentsAndTheirFilesTogether) {
  Fixture f;
  // E2 belongs to the same car and must survive with its document and file, which shows that the
  // removal goes by entry and not by car.
  f.g.entry("E1", "C1", "2024-01-01", "werkstatt", 120, 100);
  f.g.entry("E2", "C1", "2024-01-02", "werkstatt", 10, 100);
  // D1 has a thumbnail and D2 has none, so both shapes of a document are removed along with E1; D3
  // hangs on E2.
  f.g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, entry_id) VALUES "
           "('D1', 'anna', 'invoice', 'Invoice', 'invoice/E1.jpg', 'invoice/E1-thumb.jpg', 'E1'), "
           "('D2', 'anna', 'invoice', 'Second', 'invoice/E1-b.jpg', NULL, 'E1'), "
           "('D3', 'anna', 'invoice', 'Other', 'invoice/E2.jpg', NULL, 'E2')");
  // Stores bytes under each key named above, so that a file left behind or removed by mistake can
  // be seen afterwards.
  for (const char* key : {"invoice/E1.jpg", "invoice/E1-thumb.jpg", "invoice/E1-b.jpg", "invoice/E2.jpg"})
    ASSERT_TRUE(db::assets::PutIn(*f.g.writer, key, "bytes", "image/jpeg"));

  // Runs before the real removal, while the rows still exist, so that the 403 comes from the role
  // and the count can prove nothing was touched.
  Recorder viewer;
  auto vr = f.request("E1", R"({"tabId":"T1"})", "cleo");
  f.cmds.DeleteEntry(vr, viewer);
  EXPECT_EQ(viewer.status(), 403);
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 2);

  Recorder w;
  auto req = f.request("E1", R"({"tabId":"T1"})");
  f.cmds.DeleteEntry(req, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 1);
  // All remaining keys are joined into one string, so equality means that this file is the only
  // one left. The condition supplies the placeholder that text() binds.
  EXPECT_EQ(f.text("SELECT group_concat(key) FROM car_assets WHERE key <> ?", ""), "invoice/E2.jpg");
  auto before = nlohmann::json::parse(f.text("SELECT before FROM event_log WHERE verb = ?", "delete"));
  EXPECT_EQ(before["id"], "E1");
  EXPECT_EQ(f.drain(f.tab).at(0).Type, "ui.modal.close");
  EXPECT_EQ(f.drain(f.internal).at(0).Type, "entry.deleted");

  Recorder missing;
  // The entry is already gone and the body is not JSON. The answer is a 404 with its text in the
  // response, where UpdateEntry reports the same case through an event.
  auto mr = f.request("E1", "not json");
  f.cmds.DeleteEntry(mr, missing);
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body, "Entry not found");
}

// An entry's add, change and removal count for its own vehicle and the
// fleet, and leave another vehicle's kept analysis in use; a removal that
// takes documents with it counts for every vehicle.
TEST(JournalWrites, CountForTheirVehicleAlone) {
  Fixture f;
  f.g.car("C2", "anna");
  f.g.entry("E1", "C1", "2024-01-01", "werkstatt", 120, 100);
  f.g.entry("E2", "C1", "2024-01-02", "werkstatt", 10, 100);
  // Only E2 gets a document, which makes its removal the one case that must also move the counter
  // of C2.
  f.g.must(
      "INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id) VALUES "
      "('D2', 'anna', 'invoice', 'Invoice', 'invoice/E2.jpg', 'E2')");
  struct Case {
    const char* what;
    // The cases run in the order listed and share their rows: E1 has to be updated before it is
    // deleted.
    std::function<void(Recorder&)> run;
    bool otherMoves;
  };
  const std::vector<Case> cases{
      {"add",
       [&](Recorder& w) {
         auto req = f.request("C1", body(R"("art":"werkstatt")"));
         f.cmds.AddEntry(req, w);
       },
       false},
      {"update",
       [&](Recorder& w) {
         auto req = f.request("E1", body(R"("art":"werkstatt")"));
         f.cmds.UpdateEntry(req, w);
       },
       false},
      {"delete",
       [&](Recorder& w) {
         auto req = f.request("E1", R"({"tabId":"T1"})");
         f.cmds.DeleteEntry(req, w);
       },
       false},
      {"delete with a document",
       [&](Recorder& w) {
         auto req = f.request("E2", R"({"tabId":"T1"})");
         f.cmds.DeleteEntry(req, w);
       },
       true},
  };
  for (const auto& c : cases) {
    // Read anew for each case and compared only for growth, because the setup and the earlier
    // cases have moved the counters already.
    const uint64_t all = db::writeGeneration(), own = db::carWriteGeneration("C1"),
                   other = db::carWriteGeneration("C2");
    Recorder w;
    c.run(w);
    EXPECT_EQ(w.status(), 204) << c.what;
    EXPECT_GT(db::writeGeneration(), all) << c.what;
    EXPECT_GT(db::carWriteGeneration("C1"), own) << c.what;
    // Compares whether the counter moved with whether it should have, so an unwanted move fails
    // just like a missing one.
    EXPECT_EQ(db::carWriteGeneration("C2") > other, c.otherMoves) << c.what;
  }
}

TEST(AddEntries, SavesWhatItCanInOneGo) {
  Fixture f;
  // Has to exist before the command runs, or the skipped invoice would be logged unseen.
  LogCapture logs;
  Recorder w;
  // Three invoices with three fates: the first is saved, the second is not included, and the third
  // has an unknown kind. The unknown member "other" must not spoil the request.
  auto req = f.request("C1", R"({"tabId":"T1","batch_id":"B1","store_source":true,"invoices":[
      {"date":"2024-03-01","description":"Brakes","vendor":" AutoX ","art":"tires","amount":300,"km":1200,
       "positions":[{"description":"Pads","amount":100,"catalog_items":["brake_pads_front"],"reason":"wear"}],
       "included":true,"source_slot":0},
      {"date":"2024-03-02","description":"Skipped","art":"werkstatt","amount":50,"included":false,"source_slot":1},
      {"date":"2024-03-03","description":"Odd","art":"fuel2","amount":10,"included":true,"source_slot":2}],
      "other":1})");
  std::vector<ledger::RetainTarget> kept;
  // Returns 0, so no toast is expected later, and copies the targets out for the checks after the
  // call.
  f.cmds.retainInvoiceSources = [&](const http::Request&, std::string_view, std::string_view, std::string_view batch,
                                    const std::vector<ledger::RetainTarget>& t) {
    EXPECT_EQ(batch, "B1");
    kept = t;
    return 0;
  };
  f.cmds.AddEntries(req, w);
  EXPECT_EQ(w.status(), 204);
  ASSERT_EQ(f.count("SELECT count(*) FROM entries"), 1);
  // The line names brake_pads_front and the kind adds tires, and the line's reason "wear" is given
  // to both.
  EXPECT_EQ(f.text("SELECT category || '|' || vendor || '|' || service_items_json FROM entries WHERE description = ?",
                   "Brakes"),
            R"(tires|AutoX|[{"item":"brake_pads_front","reason":"wear"},{"item":"tires","reason":"wear"}])");
  // Only the unknown kind is logged; the invoice that was not included is passed over without
  // either message.
  EXPECT_EQ(logs.count("batch entry skipped: invalid kind"), 1u);
  EXPECT_EQ(logs.count("batch entry skipped: missing required fields"), 0u);
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log WHERE verb = 'create'"), 1);
  // Only the saved invoice may keep its source, so the slots of the other two are not handed on.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, "Brakes");
  auto domain = f.drain(f.internal);
  ASSERT_EQ(domain.size(), 1u);
  // The batch publishes one event of its own type instead of an entry.added for each row.
  EXPECT_EQ(domain[0].Type, "entries.imported");
  auto ui = f.drain(f.tab);
  ASSERT_EQ(ui.size(), 1u);
  EXPECT_EQ(ui[0].Type, "ui.modal.close");

  struct Case {
    std::string body;
    const char* message;
  };
  // A fractional km rejects the whole request, unlike the unknown kind above, which cost only its
  // own invoice.
  for (const auto& c : std::vector<Case>{
           {R"({"tabId":"T1","invoices":[{"art":"werkstatt","included":false}]})", "No valid invoices to save"},
           {R"({"tabId":"T1","invoices":[]})", "No invoices provided"},
           {R"({"tabId":"T1","invoices":[{"km":1.5}]})", "Invalid request body"}}) {
    Recorder w2;
    auto r2 = f.request("C1", c.body);
    f.cmds.AddEntries(r2, w2);
    EXPECT_EQ(w2.status(), 204);
    auto evs = f.drain(f.tab);
    ASSERT_EQ(evs.size(), 1u) << c.body;
    EXPECT_EQ(evs[0].Message, c.message);
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 1);
}

}  // namespace
}  // namespace movantra::features::journal
