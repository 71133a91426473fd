// Market valuations and damage impairments over a real database file: the
// add and delete commands with their checks, links and audit rows.
#include <gtest/gtest.h>

#include "bus/bus.hpp"
#include "features/cardetail/value_commands.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::cardetail {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Sends add and delete requests straight to ValueCommands and checks three outcomes: the recorded
// response, the events waiting on tab t1, and the rows left in the database. One Harness serves a
// whole test, so rows and queued events pile up from call to call and have to be drained, cleared
// or counted in order. The acting profile travels in the X-Test-Profile header, which the function
// here reads back for ledger::Commands.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

struct Harness {
  DB g;
  // Members initialise in declaration order: tab needs bus and ctx, and values needs g and bus, so
  // these lines cannot be reordered freely.
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab = bus->Subscribe(ctx, "t1");
  ValueCommands values{ledger::Commands{g.writer, bus, profileHeader}};

  // anna holds car A, ben only views it and cleo is given no role, which yields the 204, 403 and
  // 404 answers below. Each car has one entry, so a link to another car's entry can be tried.
  Harness() {
    g.car("A", "anna");
    g.car("B", "ben");
    g.share("A", "ben", "viewer");
    g.entry("eA", "A", "2024-03-05", "werkstatt", 1200, 45000);
    g.entry("eB", "B", "2024-03-05", "werkstatt", 900, 1000);
  }
  // Runs before the members are destroyed, so the subscription's context is cancelled while bus
  // and tab still exist.
  ~Harness() { ctx.cancel(); }

  using Method = void (ValueCommands::*)(http::Request&, http::ResponseWriter&) const;
  // The id path parameter is a car id for the add commands and a row id for the deletes. The
  // English localizer is what makes the literal messages in the tests match.
  Recorder call(Method m, std::string_view profile, std::string_view id, std::string body) {
    http::Request req;
    req.body = std::move(body);
    req.method = "POST";
    req.pathParams.emplace_back("id", std::string(id));
    req.headers.set("X-Test-Profile", std::string(profile));
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    Recorder w;
    (values.*m)(req, w);
    return w;
  }
  // Empties the queue without waiting, so a second call returns only what came after the first. A
  // message is joined with a colon, as in ui.form.error:Invalid request; without one the type
  // stands alone.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type + (ev->Message.empty() ? "" : ":" + ev->Message));
    return out;
  }
  std::string text(std::string_view sql) {
    auto v = g.writer->queryValue<std::string>(sql);
    if (!v) throw std::runtime_error(std::string(sql) + ": " + v.error().message);
    return *v;
  }
  int64_t count(std::string_view sql) { return std::stoll(text(sql)); }
};

// extra is spliced in before the closing brace, so it must be empty or begin with a comma.
std::string impairment(std::string_view extra) {
  return R"({"tabId":"t1","occurred_on":"2024-03-05","kind":"accident","severity":"moderate","repaired":true)" +
         std::string(extra) + "}";
}

// The request gives the haircut in percent and the column holds a fraction: 12.5 is stored as
// 0.125 and 150 is cut to 1. Zero and null both store NULL. An entry id of another car, or an
// unknown one, is dropped without refusing the impairment.
TEST(AddValueImpairment, ManualHaircutIsAFractionAndEntryLinksStayOnTheCar) {
  struct Case {
    const char* name;
    std::string extra;
    std::string impact;  // stored impact_pct, "NULL" for none
    std::string entry;   // stored entry_id
    std::string km;
  } cases[] = {
      {"12.5 %", R"(,"impact_pct":12.5)", "0.125", "NULL", "NULL"},
      {"150 % is capped", R"(,"impact_pct":150)", "1.0", "NULL", "NULL"},
      {"0 leaves the severity", R"(,"impact_pct":0)", "NULL", "NULL", "NULL"},
      {"null leaves the severity", R"(,"impact_pct":null,"odometer_km":null)", "NULL", "NULL", "NULL"},
      {"own repair entry is linked", R"(,"entry_id":"eA","odometer_km":45000)", "NULL", "eA", "45000"},
      {"another car's entry is not linked", R"(,"entry_id":"eB")", "NULL", "NULL", "NULL"},
      {"a stale entry id is not linked", R"(,"entry_id":"gone")", "NULL", "NULL", "NULL"},
  };
  Harness t;
  for (const auto& c : cases) {
    // Leaves this case's row as the only one, which the single-value query below relies on.
    // event_log is not cleared, hence the total of seven at the end.
    t.g.must("DELETE FROM value_impairments");
    auto w = t.call(&ValueCommands::AddValueImpairment, "anna", "A", impairment(c.extra));
    EXPECT_EQ(w.status(), 204) << c.name;
    EXPECT_EQ(t.events(), (std::vector<std::string>{"impairment.added", "ui.modal.close"})) << c.name;
    ASSERT_EQ(t.count("SELECT count(*) FROM value_impairments"), 1) << c.name;
    // In SQL a NULL operand makes the whole || chain NULL, so each optional column is replaced by
    // a word first. The capped fraction is a real number and reads 1.0; the own repair entry gives
    // NULL|eA|45000|1.
    EXPECT_EQ(t.text("SELECT IFNULL(CAST(impact_pct AS TEXT), 'NULL') || '|' || IFNULL(entry_id, 'NULL') || '|' || "
                     "IFNULL(CAST(odometer_km AS TEXT), 'NULL') || '|' || repaired FROM value_impairments"),
              c.impact + "|" + c.entry + "|" + c.km + "|1")
        << c.name;
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log WHERE entity = 'impairment' AND verb = 'create'"), 7);
}

// Refused input still answers 204, because the message goes to the open dialog as an event. A
// wrong JSON type gives Invalid request, while null for the value gets past parsing and fails the
// check for a value above 0.
TEST(ValueCommands, RefusedInputStoresNothingAndReachesTheDialog) {
  struct Case {
    const char* name;
    Harness::Method m;
    std::string body;
    std::string error;
  } cases[] = {
      {"value 0", &ValueCommands::AddValuation, R"({"tabId":"t1","date":"2024-01-01","value":0,"source":"appraisal"})",
       "A valid value (> 0) and a source are required"},
      {"source in capitals", &ValueCommands::AddValuation,
       R"({"tabId":"t1","date":"2024-01-01","value":9000,"source":"Appraisal"})",
       "A valid value (> 0) and a source are required"},
      {"no value", &ValueCommands::AddValuation, R"({"tabId":"t1","date":"2024-01-01","value":null,"source":"auction"})",
       "A valid value (> 0) and a source are required"},
      {"a value sent as text", &ValueCommands::AddValuation,
       R"({"tabId":"t1","date":"2024-01-01","value":"9000","source":"auction"})", "Invalid request"},
      {"an odometer sent as text", &ValueCommands::AddValueImpairment,
       R"({"tabId":"t1","occurred_on":"2024-01-01","kind":"hail","severity":"minor","odometer_km":"45000"})",
       "Invalid request"},
      {"a decimal odometer", &ValueCommands::AddValueImpairment,
       R"({"tabId":"t1","occurred_on":"2024-01-01","kind":"hail","severity":"minor","odometer_km":4.5})",
       "Invalid request"},
      {"year 0999", &ValueCommands::AddValuation,
       R"({"tabId":"t1","date":"0999-01-01","value":9000,"source":"auction"})", "Invalid date format (use YYYY-MM-DD)"},
      {"one-digit month", &ValueCommands::AddValuation,
       R"({"tabId":"t1","date":"2024-2-01","value":9000,"source":"auction"})", "Invalid date format (use YYYY-MM-DD)"},
      {"unknown kind", &ValueCommands::AddValueImpairment,
       R"({"tabId":"t1","occurred_on":"2024-01-01","kind":"fire","severity":"minor"})",
       "A valid kind and severity are required"},
      {"impairment year 0999", &ValueCommands::AddValueImpairment,
       R"({"tabId":"t1","occurred_on":"0999-01-01","kind":"hail","severity":"minor"})",
       "Invalid date format (use YYYY-MM-DD)"},
      {"a value that is no number", &ValueCommands::AddValuation,
       R"({"tabId":"t1","date":"2024-01-01","value":"lots","source":"auction"})", "Invalid request"},
  };
  Harness t;
  for (const auto& c : cases) {
    auto w = t.call(c.m, "anna", "A", c.body);
    EXPECT_EQ(w.status(), 204) << c.name;
    EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:" + c.error}) << c.name;
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM valuations"), 0);
  EXPECT_EQ(t.count("SELECT count(*) FROM value_impairments"), 0);

  // A viewer is refused before the body counts; no role at all finds no car.
  const std::string ok = R"({"tabId":"t1","date":"2024-01-01","value":9000,"source":"insurance"})";
  // The same valid body is sent for ben, cleo and anna, so only the role explains 403, 404 and
  // 204.
  EXPECT_EQ(t.call(&ValueCommands::AddValuation, "ben", "A", ok).status(), 403);
  EXPECT_EQ(t.call(&ValueCommands::AddValuation, "cleo", "A", ok).status(), 404);
  EXPECT_EQ(t.call(&ValueCommands::AddValueImpairment, "ben", "A", impairment("")).status(), 403);
  EXPECT_TRUE(t.events().empty());

  EXPECT_EQ(t.call(&ValueCommands::AddValuation, "anna", "A", ok).status(), 204);
  EXPECT_EQ(t.events(), (std::vector<std::string>{"valuation.added", "ui.modal.close"}));
  EXPECT_EQ(t.text("SELECT date || '|' || value || '|' || source || '|' || IFNULL(note, 'NULL') FROM valuations"),
            "2024-01-01|9000.0|insurance|NULL");
}

TEST(ValueCommands, DeletesAnswer404WhenNothingWasDeleted) {
  Harness t;
  t.g.must("INSERT INTO valuations (id, car_id, date, value, source) VALUES ('v1', 'A', '2024-01-01', 9000, 'auction')");
  t.g.must("INSERT INTO value_impairments (id, car_id, occurred_on, kind, severity) VALUES "
           "('i1', 'A', '2024-01-01', 'hail', 'minor')");
  // Must leave v1 in place, since the loop below deletes it as anna.
  EXPECT_EQ(t.call(&ValueCommands::DeleteValuation, "ben", "v1", "").status(), 403) << "a viewer";
  for (auto [m, id, event, notFound] :
       {std::tuple{&ValueCommands::DeleteValuation, "v1", "valuation.deleted", "Valuation not found"},
        std::tuple{&ValueCommands::DeleteValueImpairment, "i1", "impairment.deleted", "Impairment not found"}}) {
    EXPECT_EQ(t.call(m, "anna", id, "").status(), 204) << id;
    EXPECT_EQ(t.events(), std::vector<std::string>{event});
    // The same id again: the row is gone, so the answer is a 404 with its text in the body and not
    // a dialog event.
    auto again = t.call(m, "anna", id, "");
    EXPECT_EQ(again.status(), 404) << id;
    EXPECT_EQ(again.body, notFound);
    EXPECT_TRUE(t.events().empty()) << "no event for a row that was not deleted";
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log WHERE verb = 'delete'"), 2);

  // A row removed between the lookup and the delete: the delete finds
  // nothing, so no audit row and no event.
  t.g.must("INSERT INTO valuations (id, car_id, date, value, source) VALUES ('v2', 'A', '2024-01-01', 9000, 'auction')");
  // RAISE(IGNORE) skips the row's delete without an error, so v2 is still found by the lookup but
  // the statement changes zero rows. A TEMP trigger exists only on the connection that made it, so
  // the command must delete over that same one.
  t.g.must("CREATE TEMP TRIGGER vanish BEFORE DELETE ON valuations BEGIN "
           "SELECT RAISE(IGNORE); END");
  EXPECT_EQ(t.call(&ValueCommands::DeleteValuation, "anna", "v2", "").status(), 404);
  EXPECT_TRUE(t.events().empty());
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log WHERE verb = 'delete'"), 2);
}

}  // namespace
}  // namespace movantra::features::cardetail
