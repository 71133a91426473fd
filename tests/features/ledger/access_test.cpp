/*
 * Checks what surrounds a command's own work: who may use a car, how an error reaches the form,
 * and how a finished command logs, publishes, closes its dialog and answers. Commands gets only
 * the parts a test needs, and the null database or empty profile function in the bus tests shows
 * that those paths do without them. Two tabs, and in some tests an internal subscriber, listen on
 * one bus, and what their queues hold shows whom an event reached. Expected events have to be
 * popped before a queue can be found empty. The date checks at the end need none of this.
 */
#include <gtest/gtest.h>

#include "features/ledger/commands.hpp"
#include "fixture.hpp"

namespace movantra::features::ledger {
namespace access_test {

using testing::DB;
using testing::Recorder;

// The profile the middleware would have put into the request, read back
// from a header for the test.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A profile without any access gets the same 404 as for a car that does not exist, so the answer
// does not reveal the car. A profile that may see the car but not do this gets 403. The acting
// profile is returned in both cases.
TEST(RequireCarAccess, AnswersNotFoundAndForbidden) {
  DB g;
  g.car("A1", "anna");
  // A car without an owner belongs to the profile "default", which is also who acts when a request
  // names no profile.
  g.car("D1", "");
  g.share("A1", "ben", "editor");
  g.share("A1", "cleo", "viewer");
  // An unknown role still counts as access, but not enough to edit: anna gets 403 on D1, while
  // ben, who has no share there, gets 404.
  g.share("D1", "anna", "owner-ish");
  Commands cmds{g.writer, bus::NewEventBus(), profileHeader};
  struct Case {
    const char *profile, *car;
    model::Access mode;
    int status;  // 0: allowed
    const char* actingAs;
  };
  const std::vector<Case> cases = {
      {"anna", "A1", model::Access::Edit, 0, "anna"},   {"anna", "A1", model::Access::Owner, 0, "anna"},
      {"ben", "A1", model::Access::Edit, 0, "ben"},     {"ben", "A1", model::Access::Owner, 403, "ben"},
      {"cleo", "A1", model::Access::Edit, 403, "cleo"}, {"cleo", "A1", model::Access::Owner, 403, "cleo"},
      {"ben", "nope", model::Access::Edit, 404, "ben"}, {"ben", "D1", model::Access::Edit, 404, "ben"},
      {"", "D1", model::Access::Owner, 0, "default"},   {"", "A1", model::Access::Edit, 404, "default"},
      {"anna", "D1", model::Access::Edit, 403, "anna"}, {"cleo", "A1", model::Access::Read, 0, "cleo"},
  };
  for (const auto& c : cases) {
    http::Request req;
    // For an empty profile the header is left out altogether, as in a request that names nobody.
    if (*c.profile) req.headers.set("X-Test-Profile", c.profile);
    Recorder w;
    auto [profile, allowed] = cmds.requireCarAccess(w, req, c.car, c.mode);
    std::string what = std::string(c.profile) + " on " + c.car + " mode " + std::to_string(int(c.mode));
    EXPECT_EQ(profile, c.actingAs) << what;
    EXPECT_EQ(allowed, c.status == 0) << what;
    // Status 0 means that nothing was written: when access is granted, the answer is left to the
    // calling command.
    EXPECT_EQ(w.status(), c.status) << what;
    EXPECT_EQ(w.body, c.status == 404 ? "Not found" : c.status == 403 ? "Forbidden" : "") << what;
  }
}

// The answer is an empty 204, and the text travels over the bus instead. Only the tab named as the
// source receives it; neither another tab nor the internal subscriber does.
TEST(FormError, ReachesOnlyTheRequestingTab) {
  auto bus = bus::NewEventBus();
  Commands cmds{nullptr, bus, {}};
  Context ctx = Context::WithCancel();
  auto a = bus->Subscribe(ctx, "tab-a");
  auto b = bus->Subscribe(ctx, "tab-b");
  auto internal = bus->SubscribeInternal(ctx);
  Recorder w;
  cmds.formError(w, "tab-a", "Amount is required");
  EXPECT_EQ(w.status(), 204);
  EXPECT_TRUE(w.body.empty());
  auto got = a->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "ui.form.error");
  EXPECT_EQ(got->Message, "Amount is required");
  EXPECT_EQ(got->SourceTabID, "tab-a");
  EXPECT_EQ(got->CarID, "");
  EXPECT_FALSE(b->tryPop());
  EXPECT_FALSE(internal->tryPop());
  ctx.cancel();
}

// The kind of event decides its route. A domain event goes to every tab and to the internal
// subscriber, and its source tab only says where it came from. A "ui." event goes to its source
// tab alone, unless Broadcast is set, and does not reach the internal subscriber.
TEST(Epilogue, PublishesTheEventAndClosesTheDialogOfItsTab) {
  auto bus = bus::NewEventBus();
  Commands cmds{nullptr, bus, {}};
  Context ctx = Context::WithCancel();
  auto a = bus->Subscribe(ctx, "tab-a");
  auto b = bus->Subscribe(ctx, "tab-b");
  auto internal = bus->SubscribeInternal(ctx);

  cmds.publish("entry.created", "C1", "tab-a");
  auto got = a->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "entry.created");
  EXPECT_EQ(got->CarID, "C1");
  EXPECT_EQ(got->SourceTabID, "tab-a");
  EXPECT_FALSE(got->Broadcast);
  auto seen = internal->tryPop();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Type, "entry.created");

  // This also empties the queue of tab-b. Otherwise the next pop there would return entry.created
  // instead of the toast.
  EXPECT_TRUE(b->tryPop());  // a domain event reaches every tab

  // Broadcast lifts the limit to the source tab, so tab-b gets a toast that tab-a caused. The
  // internal subscriber still gets nothing.
  cmds.publish({.Type = "ui.toast", .EntryID = "E7", .Message = "Saved", .SourceTabID = "tab-a", .Broadcast = true});
  got = b->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->EntryID, "E7");
  EXPECT_EQ(got->Message, "Saved");
  EXPECT_TRUE(got->Broadcast);
  EXPECT_TRUE(a->tryPop());
  EXPECT_FALSE(internal->tryPop());

  cmds.closeDialog("tab-a");
  got = a->tryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "ui.modal.close");
  EXPECT_EQ(got->SourceTabID, "tab-a");
  EXPECT_EQ(got->CarID, "");
  EXPECT_FALSE(b->tryPop());
  EXPECT_FALSE(internal->tryPop());

  // Without a bus nothing is sent and nothing fails.
  Commands none{nullptr, nullptr, {}};
  none.publish("entry.created", "C1", "tab-a");
  none.closeDialog("tab-a");
  none.openDialog(http::Request{}, {.Type = "ui.trip.new"});
  ctx.cancel();
}

// A command's end: the audit row, its events in order, the dialog of its tab
// closed, what follows the close, 204; without an audit row nothing is logged.
TEST(Epilogue, FinishLogsPublishesInOrderClosesAndAnswers204) {
  DB g;
  g.car("A1", "anna");
  auto bus = bus::NewEventBus();
  Commands cmds{g.writer, bus, {}};
  Context ctx = Context::WithCancel();
  auto a = bus->Subscribe(ctx, "tab-a");
  auto b = bus->Subscribe(ctx, "tab-b");
  // A failed query gives -1, which cannot be mistaken for an empty or a correct log.
  const auto logged = [&] { return g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM event_log").value_or(-1); };

  Recorder w;
  // The two domain events name no source tab and so reach both tabs. The toast comes after the
  // close, so it appears when the dialog is gone.
  cmds.finish(
      w, "tab-a",
      {.audit =
           EventRow{
               .Kind = "mutation", .Actor = "anna", .CarID = "A1", .Entity = "car", .EntityID = "A1", .Verb = "update"},
       .events = {{.Type = "entry.added", .CarID = "A1", .EntryID = "E1"}, {.Type = "car.updated", .CarID = "A1"}},
       .afterClose = {{.Type = "ui.toast", .Message = "Saved", .SourceTabID = "tab-a"}}});
  EXPECT_EQ(w.status(), 204);
  EXPECT_TRUE(w.body.empty());
  EXPECT_EQ(logged(), 1);
  EXPECT_EQ(g.writer->queryValue<std::string>("SELECT verb FROM event_log").value_or(""), "update");
  std::vector<std::string> seen;
  while (auto ev = a->tryPop()) seen.push_back(ev->Type + "/" + ev->SourceTabID);
  // Nothing follows the slash in the first two entries: finish passes events on as given and does
  // not add its own tab to them. Only the close gets that tab.
  EXPECT_EQ(seen, (std::vector<std::string>{"entry.added/", "car.updated/", "ui.modal.close/tab-a", "ui.toast/tab-a"}));
  seen.clear();
  while (auto ev = b->tryPop()) seen.push_back(ev->Type);
  EXPECT_EQ(seen, (std::vector<std::string>{"entry.added", "car.updated"}));

  // Without an audit row the log stays at one entry, but events, close and 204 follow as before.
  // The close now goes to tab-b, behind place.added in its queue.
  Recorder quiet;
  cmds.finish(quiet, "tab-b", {.events = {{.Type = "place.added"}}});
  EXPECT_EQ(quiet.status(), 204);
  EXPECT_EQ(logged(), 1);
  ASSERT_TRUE(b->tryPop());
  auto closed = b->tryPop();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Type, "ui.modal.close");  // NOLINT(bugprone-unchecked-optional-access): asserted above
  ctx.cancel();
}

// A dialog opens in the tab the request names in its signals: the body of a
// POST, the "datastar" query of a GET; without one it reaches no tab.
TEST(Epilogue, OpensTheDialogInTheTabOfTheRequest) {
  // The bus and both subscriptions serve all cases, so each pass has to take its event out before
  // the next one starts.
  auto bus = bus::NewEventBus();
  Commands cmds{nullptr, bus, {}};
  Context ctx = Context::WithCancel();
  auto a = bus->Subscribe(ctx, "tab-a");
  auto b = bus->Subscribe(ctx, "tab-b");
  struct Case {
    const char *name, *method, *query, *body;
    bool reachesA;
  };
  for (const auto& c :
       {Case{"post", "POST", "", R"({"tabId":"tab-a","other":1})", true},
        Case{"get", "GET", "datastar=%7B%22tabId%22%3A%22tab-a%22%7D", "", true},
        Case{"no tab", "POST", "", R"({"other":1})", false}, Case{"not a text", "POST", "", R"({"tabId":7})", false},
        Case{"no signals", "POST", "", "", false}}) {
    http::Request req;
    req.method = c.method;
    req.rawQuery = c.query;
    req.body = c.body;
    // The event names tab-b, but the request's tab replaces it. The GET query decodes to
    // {"tabId":"tab-a"}; a tabId that is a number counts as missing, and then the dialog opens
    // nowhere, not even in tab-b.
    cmds.openDialog(req, {.Type = "ui.trip.edit", .TripID = "T1", .SourceTabID = "tab-b"});
    auto got = a->tryPop();
    EXPECT_EQ(bool(got), c.reachesA) << c.name;
    if (got) {
      EXPECT_EQ(got->Type, "ui.trip.edit") << c.name;
      EXPECT_EQ(got->TripID, "T1") << c.name;
      EXPECT_EQ(got->SourceTabID, "tab-a") << c.name;
    }
    EXPECT_FALSE(b->tryPop()) << c.name << ": the tab of the request decides, not the event's";
  }
  ctx.cancel();
}

// The form is checked before the year. "0999-12-31" is a real date in the right form and fails
// only at the year, which the message prints as 999. Full-width digits are refused like any other
// wrong form, and 2023-02-29 fails because 2023 is no leap year.
TEST(Dates, FourDigitYearsOfRealDates) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;  // start of the message
  };
  for (const Case& c : std::vector<Case>{{"2024-02-29", true, ""},
                                         {"1000-01-01", true, ""},
                                         {"9999-12-31", true, ""},
                                         {"2023-02-29", false, "parsing time"},
                                         {"2024-2-5", false, "parsing time"},
                                         {"24-02-05", false, "parsing time"},
                                         {" 2024-02-05", false, "parsing time"},
                                         {"2024-02-05T10:00:00", false, "parsing time"},
                                         {"2024-13-01", false, "parsing time"},
                                         {"０２０24-01-01", false, "parsing time"},
                                         {"0999-12-31", false, "year must be four digits (got 999)"}}) {
    auto t = parseISODate(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t) {
      // An accepted date is written back to exactly the same text, so nothing is shifted or
      // normalised on the way.
      EXPECT_EQ(model::formatDate(*t), c.text);
    } else {
      EXPECT_TRUE(t.error().message.starts_with(c.error)) << c.text << ": " << t.error().message;
    }
  }
  EXPECT_TRUE(validateDateYear(model::dateOf(2024, 1, 1)));
  // Ten characters of text cannot hold the year 10000, so the upper limit is tested with a date
  // built from numbers.
  auto far = validateDateYear(model::dateOf(10000, 1, 1));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message, "year must be four digits (got 10000)");
}

}  // namespace
}  // namespace movantra::features::ledger
