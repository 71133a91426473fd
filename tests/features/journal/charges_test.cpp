/*
 * Drives the commands that add, change, confirm and delete recurring charges, from a hand-built
 * request to the stored row, the event log and the published events. Input errors are answered
 * with status 204 and a form error event to the calling tab, while missing rights give 403. The
 * fixture's run() sends one request and folds such a form error into its answer; types() then
 * empties what was published. Events pile up between calls, so a test must drain the earlier ones
 * before it checks those of a later command.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "features/journal/commands.hpp"
#include "features/ledger/fixture.hpp"

namespace movantra::features::journal {
namespace charges_test {

using ledger::testing::DB;
using ledger::testing::Recorder;

// The commands call this to learn who is asking, so a test changes the profile by setting one
// header.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A car of anna's with cleo as viewer, the commands and a tab that listens.
struct Fixture {
  // cmds is built from g.writer and bus, and members are initialised in the order of their
  // declaration, so both must stay declared above it. In the initialiser, bus:: still means the
  // namespace, since lookup before :: skips variables.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.share("C1", "cleo", "viewer");
    // T1 is the tab id that body() writes into its requests. Subscribing under it is what brings
    // form errors and dialog events to this receiver.
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  // Cancels the context that both subscriptions were made with.
  ~Fixture() { ctx.cancel(); }

  using Handler = void (JournalCommands::*)(http::Request&, http::ResponseWriter&) const;
  // Runs a command; the status, and the dialog message or the plain answer.
  std::pair<int, std::string> run(Handler fn, std::string id, std::string body, std::string profile = "anna") {
    http::Request req;
    req.pathParams = {{"id", std::move(id)}};
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    (cmds.*fn)(req, w);
    std::string msg = w.body;
    // tryPop doesn't wait, so the events have to be queued by the time the command returns. A form
    // error replaces the response body as the message; the tab's other events are kept for
    // types().
    for (auto& ev : events(tab)) {
      if (ev.Type == "ui.form.error") msg = ev.Message;
      else seen.push_back(ev.Type);
    }
    return {w.status(), msg};
  }
  // The receiver is passed by reference because the filter compares addresses to recognise the
  // tab. From the tab only UI events are kept, the rest being popped and dropped; from the
  // internal receiver everything is kept.
  std::vector<model::Event> events(bus::EventBus::Receiver& ch) {
    std::vector<model::Event> out;
    while (auto ev = ch->tryPop())
      if (&ch != &tab || ev->IsUIEvent()) out.push_back(*ev);
    return out;
  }
  // Gives the internal events first, then the tab's, each followed by a space, as in "charge.added
  // ui.modal.close ". Both sources are empty afterwards, so a second call returns "" until another
  // command publishes.
  std::string types() {
    std::string s;
    for (const auto& ev : events(internal)) s += ev.Type + " ";
    for (const auto& t : seen) s += t + " ";
    seen.clear();
    return s;
  }
  // Dereferences without a check, so it is meant for queries that are sure to return a row, such
  // as COUNT(*).
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }
  std::string row(std::string_view id) {
    // IFNULL turns a missing date into the word NULL, so the expected text can tell it from an
    // empty string and the values can be read into strings.
    auto r = g.writer->queryRow(
        "SELECT category, amount, period, IFNULL(start_date, 'NULL'), IFNULL(end_date, 'NULL'), is_estimated, "
        "IFNULL(last_confirmed_date, 'NULL') FROM recurring_charges WHERE id = ?",
        id);
    if (!r) return "<none>";
    std::string cat, period, start, end, confirmed;
    double amount = 0;
    int64_t est = 0;
    (void)r->scan(cat, amount, period, start, end, est, confirmed);
    // Joined with bars in column order. A whole amount prints without a decimal point, 900.0 as
    // 900.
    return fmt::format("{}|{}|{}|{}|{}|{}|{}", cat, amount, period, start, end, est, confirmed);
  }
  // Inserts by plain SQL, past the commands: no event is published, no log entry is requested and
  // the car's suppression flag isn't touched. The amount is 100 per year, which the expected rows
  // below rely on.
  std::string charge(std::string id, std::string category, int est = 0) {
    g.must("INSERT INTO recurring_charges (id, car_id, category, amount, period, is_estimated) VALUES (?, 'C1', ?, 100, "
           "'year', ?)",
           id, category, est);
    return id;
  }
  int64_t suppressed() { return *g.writer->queryValue<int64_t>("SELECT tax_charge_suppressed FROM cars WHERE id = 'C1'"); }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  JournalCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
  std::vector<std::string> seen;  // the tab's events but form errors
};

// The fields follow a comma, so they must not be empty or the JSON would be invalid.
std::string body(const std::string& fields) { return R"({"tabId":"T1",)" + fields + "}"; }

TEST(AddCharge, ValidatesAndStores) {
  struct Case {
    std::string name, fields;
    const char* error;  // nullptr: stored as row
    std::string row;
  };
  // Categories are matched exactly, so "Tax" fails where "tax" passes. A date has to exist in the
  // calendar as well: 2024-02-30 has the right shape and is still refused. A missing amount
  // becomes 0 and a missing period becomes a year.
  const std::vector<Case> cases = {
      {"empty period is a year", R"("category":"insurance","amount":900,"period":"")", nullptr,
       "insurance|900|year|NULL|NULL|0|NULL"},
      {"no period key", R"("category":"vignette","amount":40)", nullptr, "vignette|40|year|NULL|NULL|0|NULL"},
      {"no amount stores 0", R"("category":"other","period":"month")", nullptr, "other|0|month|NULL|NULL|0|NULL"},
      {"end before start kept", R"("category":"parking_fixed","amount":120,"period":"month","start_date":"2024-05-01","end_date":"2023-01-01")",
       nullptr, "parking_fixed|120|month|2024-05-01|2023-01-01|0|NULL"},
      {"Tax refused", R"("category":"Tax","amount":1)", "Invalid charge category"},
      {"TAX refused", R"("category":"TAX","amount":1)", "Invalid charge category"},
      {"annual refused", R"("category":"tax","period":"annual")", "Invalid period"},
      {"daily refused", R"("category":"tax","period":"daily")", "Invalid period"},
      {"below zero", R"("category":"tax","amount":-0.01)", "Amount must not be negative"},
      {"amount as text", R"("category":"tax","amount":"5")", "Invalid request"},
      {"start not a date", R"("category":"tax","start_date":"1.1.2024")", "Invalid date format (use YYYY-MM-DD)"},
      {"end not a date", R"("category":"tax","end_date":"2024-02-30")", "Invalid date format (use YYYY-MM-DD)"},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture. Emptying the table lets the count and the id lookup below work
    // without a WHERE.
    f.g.must("DELETE FROM recurring_charges");
    auto [status, msg] = f.run(&JournalCommands::AddCharge, "C1", body(c.fields));
    // A refused input also answers 204; the difference shows in the message and in the events.
    EXPECT_EQ(status, 204);
    if (c.error) {
      EXPECT_EQ(msg, c.error);
      EXPECT_EQ(f.count("SELECT COUNT(*) FROM recurring_charges"), 0);
      EXPECT_EQ(f.types(), "");
      continue;
    }
    EXPECT_EQ(msg, "");
    auto id = *f.g.writer->queryValue<std::string>("SELECT id FROM recurring_charges");
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(f.row(id), c.row);
    EXPECT_EQ(f.types(), "charge.added ui.modal.close ");
    // A new charge has nothing before it, and the state after it must contain the new id.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM event_log WHERE entity = 'charge' AND verb = 'create' AND IFNULL(before, '') = '' "
                      "AND after LIKE '%" + id + "%'"),
              1);
  }
}

TEST(Charges, KeepTheTaxSuppressionFlag) {
  Fixture f;
  // Adding tax clears the flag, even beside another tax charge.
  f.charge("T0", "tax");
  // T0 came in by plain SQL and left the flag alone, so it is set by hand here to give the command
  // something to clear.
  f.g.must("UPDATE cars SET tax_charge_suppressed = 1");
  EXPECT_EQ(f.run(&JournalCommands::AddCharge, "C1", body(R"("category":"tax","amount":300)")).first, 204);
  EXPECT_EQ(f.suppressed(), 0);
  // The id is generated by the command, so it is found as the one that isn't T0.
  auto second = *f.g.writer->queryValue<std::string>("SELECT id FROM recurring_charges WHERE id != 'T0'");
  // Changing a tax charge to other leaves the flag alone.
  EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, second, body(R"("category":"other","amount":300)")).first, 204);
  EXPECT_EQ(f.suppressed(), 0);
  // Makes both rows tax charges again, for the case of deleting one out of two. It has to run
  // before I1 is inserted, since it has no WHERE and would turn the insurance into tax too.
  f.g.must("UPDATE recurring_charges SET category = 'tax'");
  // One of two tax charges deleted: the flag stays; insurance never touches it.
  f.charge("I1", "insurance");
  EXPECT_EQ(f.run(&JournalCommands::DeleteCharge, "T0", "").first, 204);
  EXPECT_EQ(f.suppressed(), 0);
  EXPECT_EQ(f.run(&JournalCommands::DeleteCharge, "I1", "").first, 204);
  EXPECT_EQ(f.suppressed(), 0);
  (void)f.types();
  // The only tax charge deleted: suppressed, and no dialog is closed.
  EXPECT_EQ(f.run(&JournalCommands::DeleteCharge, second, "").first, 204);
  EXPECT_EQ(f.suppressed(), 1);
  // The events were drained just before, so this is the output of the last deletion alone, without
  // ui.modal.close.
  EXPECT_EQ(f.types(), "charge.deleted ");
  // T0, I1 and the second charge, each logged with nothing after it.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM event_log WHERE entity = 'charge' AND verb = 'delete' AND IFNULL(after, '') = ''"), 3);
}

TEST(UpdateCharge, RewritesAsUserEntered) {
  Fixture f;
  // Both non-zero values of is_estimated have to end up as 0.
  for (int est : {1, 2}) {
    SCOPED_TRACE(est);
    std::string id = f.charge("E" + std::to_string(est), "tax", est);
    // Set directly, so that the update has a confirmation date it could lose.
    f.g.must("UPDATE recurring_charges SET last_confirmed_date = '2024-03-01' WHERE id = ?", id);
    // Unchanged amount, still stored as entered by the user; the confirmation stays.
    EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, id, body(R"("category":"tax","amount":100,"start_date":"2024-01-01")")).second, "");
    EXPECT_EQ(f.row(id), "tax|100|year|2024-01-01|NULL|0|2024-03-01");
    EXPECT_EQ(f.types(), "charge.updated ui.modal.close ");
  }
  // Validation comes before the lookup; then a missing charge goes to the dialog.
  EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, "nope", body(R"("category":"Tax")")).second, "Invalid charge category");
  // An update of a missing charge answers 204 with a form error, whereas confirming or deleting
  // one answers 404 with the text in the body.
  EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, "nope", body(R"("category":"tax")")), std::pair(204, std::string("Charge not found")));
  // A viewer is refused once the body passes.
  EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, "E1", body(R"("category":"Tax")"), "cleo").second, "Invalid charge category");
  EXPECT_EQ(f.run(&JournalCommands::UpdateCharge, "E1", body(R"("category":"other")"), "cleo").first, 403);
  // The refused change to "other" didn't reach the row, which still stands as the loop above left
  // it.
  EXPECT_EQ(f.row("E1"), "tax|100|year|2024-01-01|NULL|0|2024-03-01");
}

TEST(ConfirmChargePaid, TakesOnlyISODates) {
  struct Case {
    std::string date;
    const char* error;
  };
  // Month and day need two digits and the year four. A future date is accepted, and so is 29
  // February of a leap year. The two valid dates run backwards, from 2099 to 2020.
  const std::vector<Case> cases = {
      {"", "Invalid date format (use YYYY-MM-DD)"},         {"2024-1-5", "Invalid date format (use YYYY-MM-DD)"},
      {"05.01.2024", "Invalid date format (use YYYY-MM-DD)"}, {"999-01-05", "Invalid date format (use YYYY-MM-DD)"},
      {"2099-06-30", nullptr},                              {"2020-02-29", nullptr},
  };
  Fixture f;
  f.charge("C", "insurance");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // The raw string ends with the opening quote of the value, and the last piece adds the closing
    // one.
    auto [status, msg] = f.run(&JournalCommands::ConfirmChargePaid, "C", body(R"("date":")" + c.date + "\""));
    EXPECT_EQ(status, 204);
    if (c.error) {
      EXPECT_EQ(msg, c.error);
      EXPECT_EQ(f.types(), "");
    } else {
      EXPECT_EQ(msg, "");
      // A later confirmation replaces the date, also with an earlier one.
      EXPECT_EQ(f.row("C"), "insurance|100|year|NULL|NULL|0|" + c.date);
      EXPECT_EQ(f.types(), "charge.updated ui.modal.close ");
    }
  }
  // A number fails while the body is decoded, so the message differs from that for a badly written
  // date.
  EXPECT_EQ(f.run(&JournalCommands::ConfirmChargePaid, "C", body(R"("date":5)")).second, "Invalid request");
  EXPECT_EQ(f.run(&JournalCommands::ConfirmChargePaid, "nope", body(R"("date":"2024-01-01")")),
            std::pair(404, std::string("Charge not found")));
  EXPECT_EQ(f.run(&JournalCommands::DeleteCharge, "nope", ""), std::pair(404, std::string("Charge not found")));
  // The body is broken JSON and the viewer still gets 403: here rights are checked before the
  // body, the other way round from UpdateCharge.
  EXPECT_EQ(f.run(&JournalCommands::ConfirmChargePaid, "C", "{", "cleo").first, 403);
  EXPECT_EQ(f.run(&JournalCommands::DeleteCharge, "C", "", "cleo").first, 403);
  EXPECT_EQ(f.run(&JournalCommands::AddCharge, "C1", body(R"("category":"tax")"), "cleo").first, 403);
  // The car was shared with cleo but not with ben, so ben is told that it isn't found instead of
  // being refused.
  EXPECT_EQ(f.run(&JournalCommands::AddCharge, "C1", body(R"("category":"tax")"), "ben").first, 404);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM recurring_charges"), 1);
}

}  // namespace
}  // namespace movantra::features::journal
