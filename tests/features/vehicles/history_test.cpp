/*
 * Checks the vehicle history from the snapshot diff up to the rendered dialog. Events go through
 * ledger::writeEvent into a test database, listCarEvents turns the rows of one car into display
 * lines, and ViewCarHistoryHandler sends them as a server-sent page patch that the tests search as
 * text. Raw SQL bypasses writeEvent wherever a test needs an odd timestamp, an unknown actor or a
 * broken chain. The label and value helpers are tested on their own, without a database.
 */
#include "features/ledger/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "features/ledger/audit.hpp"
#include "features/vehicles/history_dialog.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"
#include "ui/ui.hpp"
#include "web/sse.hpp"

namespace movantra::features::vehicles {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// The handler takes the acting profile from this function, so a test chooses who is asking by
// setting one header or leaving it out.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// Two cars with different owners, so each owner is a stranger to the other's car: ben has no role
// on c1 and anna has none on c2. cleo can only view c1.
struct History : DB {
  History() {
    car("c1", "anna");
    car("c2", "ben");
    share("c1", "cleo", "viewer");
  }
  // Throws instead of using an ASSERT, which would only leave this helper and let the test go on
  // without its row.
  void write(ledger::EventRow r) {
    auto w = ledger::writeEvent(*writer, r);
    if (!w) throw std::runtime_error(w.error().message);
  }
};

TEST(ComputeSnapshotDiff, ChangedFieldsAsDisplayText) {
  std::string before = R"({"id":"e1","amount":10,"updated_at":"a","note":"","flag":0,"ok":true,"x":null})";
  std::string after = R"({"id":"e1","amount":12.5,"updated_at":"b","note":"oil","flag":0,"ok":false,"y":[1,2]})";
  auto diff = ledger::computeSnapshotDiff(before, after);
  // Four of the differing members count. id and flag are equal, updated_at is skipped although it
  // changed, and x going from null to absent is no change. That leaves amount, note, ok and y.
  ASSERT_EQ(diff.size(), 4u);
  EXPECT_EQ(diff[0].Field, "Amount");
  EXPECT_EQ(diff[0].From, "10");
  // A whole number keeps its plain form, a fraction is padded to two decimals: 10 stays "10", 12.5
  // becomes "12.50".
  EXPECT_EQ(diff[0].To, "12.50");
  EXPECT_EQ(diff[1].Field, "Note");
  EXPECT_EQ(diff[1].To, "oil");
  EXPECT_EQ(diff[2].Field, "Ok");
  EXPECT_EQ(diff[2].From, "\u2713");
  EXPECT_EQ(diff[2].To, "\u2717");
  EXPECT_EQ(diff[3].Field, "Y");
  EXPECT_EQ(diff[3].To, "[1,2]");

  EXPECT_TRUE(ledger::computeSnapshotDiff(R"({"updated_at":"a"})", R"({"updated_at":"b"})").empty());
  // An empty, unparsable or non-object snapshot yields an empty diff and no error, so an event
  // that has only one snapshot shows no changes.
  EXPECT_TRUE(ledger::computeSnapshotDiff("", after).empty());
  EXPECT_TRUE(ledger::computeSnapshotDiff(before, "").empty());
  EXPECT_TRUE(ledger::computeSnapshotDiff("{", after).empty());
  EXPECT_TRUE(ledger::computeSnapshotDiff("[1]", "[2]").empty());

  std::string longText(100, 'x');
  // Long text is cut to 77 characters plus one ellipsis; the 100 x here lose their last 23.
  auto cut = ledger::computeSnapshotDiff(R"({"note":")" + longText + R"("})", R"({"note":"short"})");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].From, std::string(77, 'x') + "\u2026");
  // 1e15 parses as a floating-point number, so it gets two decimals although it is whole, and no
  // exponent. The integer -3 gets none.
  auto big = ledger::computeSnapshotDiff(R"({"v":1e15})", R"({"v":-3})");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].From, "1000000000000000.00");
  EXPECT_EQ(big[0].To, "-3");

  EXPECT_EQ(ledger::humanizeField("fuel_price_per_l"), "Fuel Price Per L");
  EXPECT_EQ(ledger::humanizeField("__current__km"), "Current Km");
}

TEST(ListCarEvents, LinesNewestFirstWithActorsTargetsAndCounts) {
  History g;
  g.write({.Kind = "mutation", .Actor = "anna", .CarID = "c1", .Entity = "entry", .EntityID = "e1", .Verb = "update",
           .Before = R"({"amount":10,"updated_at":"a"})", .After = R"({"amount":12.5,"updated_at":"b"})"});
  // No profile has the id "gone", so its line has to fall back to the id, while the next grant
  // resolves cleo to her name.
  g.write({.Kind = "mutation", .Actor = "anna", .CarID = "c1", .Entity = "car_share", .EntityID = "gone",
           .Verb = "grant"});
  g.write({.Kind = "mutation", .Actor = "anna", .CarID = "c1", .Entity = "car_share", .EntityID = "cleo",
           .Verb = "grant"});
  g.write({.Kind = "action", .CarID = "c1", .Entity = "entry", .Verb = "import.csv", .Detail = ledger::actionCount(7)});
  g.write({.Kind = "mutation", .Actor = "ben", .CarID = "c2", .Entity = "car", .Verb = "create"});
  // Inserted directly because the row needs a fixed past date and an actor without a profile.
  g.must("INSERT INTO event_log (id, at, kind, actor_profile_id, car_id, verb) "
         "VALUES ('0OLD', '2024-05-01 10:11:12', 'action', 'deleted-profile', 'c1', 'booklet.scan')");
  g.must("INSERT INTO event_log (id, at, kind, car_id, verb) VALUES ('0BAD', 'garbage', 'action', 'c1', 'x')");

  // Seven events exist and the one of c2 is left out. Newest means inserted last, not highest id:
  // 0BAD comes before 0OLD although its id sorts lower.
  auto lines = ledger::listCarEvents(*g.writer, "c1", 200);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].Verb, "x");
  // A timestamp that cannot be parsed becomes the zero time; the row stays in the list.
  EXPECT_EQ(lines[0].At, model::Time{});
  EXPECT_EQ(lines[1].ActorName, "deleted-profile");
  EXPECT_EQ(model::formatRFC3339(lines[1].At), "2024-05-01T10:11:12Z");
  EXPECT_EQ(lines[2].Count, 7);
  EXPECT_EQ(lines[2].ActorName, "");
  EXPECT_EQ(lines[2].Kind, "action");
  EXPECT_EQ(lines[3].Target, "cleo name");
  EXPECT_EQ(lines[4].Target, "gone");
  EXPECT_EQ(lines[5].ActorName, "anna name");
  // The entry event has the entity id e1, yet its target stays empty: unlike a share, it shows no
  // id as a fallback.
  EXPECT_EQ(lines[5].Target, "");
  ASSERT_EQ(lines[5].Diff.size(), 1u);
  EXPECT_EQ(lines[5].Diff[0].Field, "Amount");
  EXPECT_EQ(lines[5].Diff[0].To, "12.50");

  // With the create event above, c2 now has 251 rows, and the limit argument cuts the list to 200.
  for (int i = 0; i < 250; ++i) g.write({.Kind = "mutation", .CarID = "c2", .Entity = "entry", .Verb = "create"});
  auto many = ledger::listCarEvents(*g.writer, "c2", 200);
  EXPECT_EQ(many.size(), 200u);
  EXPECT_EQ(ledger::detailCount(R"({"count":12})"), 12);
  EXPECT_EQ(ledger::detailCount("nonsense"), 0);
  EXPECT_EQ(ledger::detailCount(""), 0);
}

TEST(ViewCarHistory, StreamsTheDialogForAnyRoleAndNotFoundOtherwise) {
  History g;
  g.write({.Kind = "mutation", .Actor = "anna", .CarID = "c1", .Entity = "entry", .EntityID = "e1", .Verb = "update",
           .Before = R"({"note":""})", .After = R"({"note":"<script>x</script>"})"});
  g.write({.Kind = "action",
           .Actor = "anna",
           .CarID = "c1",
           .Entity = "entry",
           .Verb = "import.csv",
           .Detail = ledger::actionCount(12)});
  auto handler = ViewCarHistoryHandler(*g.writer, profileHeader);
  // Calls the handler without a router, so the path parameter is filled in by hand. An empty
  // profile sends no header at all.
  auto call = [&](const char* profile, const char* car) {
    http::Request req;
    req.method = "POST";
    req.path = std::string("/api/cars/") + car + "/history";
    req.pathParams = {{"id", car}};
    if (*profile) req.headers.set("X-Test-Profile", profile);
    Recorder w;
    handler(req, w);
    return w;
  };
  // A stranger, a request without a profile, a missing car and someone else's car get the same
  // status and body, so the answer does not tell whether the car exists.
  for (auto [profile, car] : std::vector<std::pair<const char*, const char*>>{
           {"ben", "c1"}, {"", "c1"}, {"anna", "missing"}, {"anna", "c2"}}) {
    auto w = call(profile, car);
    EXPECT_EQ(w.status(), 404) << profile << " " << car;
    EXPECT_EQ(w.body, "Not found");
  }
  auto w = call("cleo", "c1");
  EXPECT_EQ(w.status(), 200);
  EXPECT_NE(w.headers.get("Content-Type").find("text/event-stream"), std::string::npos);
  const std::string& b = w.body;
  // One element patch, prepended to the page body.
  std::string head = web::sse::mergeFragments("", {.selector = "body", .mode = web::Mode::Prepend});
  // Keeps only the lines before the fragments, which hold selector and mode, so the comparison
  // does not depend on the dialog's markup.
  head = head.substr(0, head.find("data: fragments"));
  EXPECT_TRUE(b.starts_with(head)) << b;
  // The expected head comes from the same SSE code as the answer, so the mode is also checked as
  // literal text.
  EXPECT_NE(head.find("prepend"), std::string::npos) << head;
  EXPECT_NE(b.find(R"(id="history-modal")"), std::string::npos);
  EXPECT_NE(b.find("callout--success"), std::string::npos) << "intact chain";
  EXPECT_NE(b.find(R"(data-verb="import.csv")"), std::string::npos);
  EXPECT_NE(b.find(">CSV-Import<"), std::string::npos) << "the verb's text, not its key";
  EXPECT_EQ(b.find(">history."), std::string::npos) << "no raw key on the dialog";
  EXPECT_NE(b.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << "values are escaped";
  EXPECT_EQ(b.find("<script>x</script>"), std::string::npos);
  // A dialog element that is merely inserted stays closed; the patch has to bring the script that
  // opens it.
  EXPECT_NE(b.find("showModal()"), std::string::npos);

  // A broken chain anywhere shows the red badge.
  g.must("UPDATE event_log SET after = '{}' WHERE kind = 'mutation'");
  auto broken = call("anna", "c1");
  EXPECT_NE(broken.body.find("callout--danger"), std::string::npos);
  EXPECT_NE(broken.body.find("history-item"), std::string::npos) << "the list is still shown";

  // The chain is the whole log's: a car without a row of its own shows the
  // broken badge too.
  auto empty = call("ben", "c2");
  // These requests carry no localizer, and the texts come out in German.
  EXPECT_NE(empty.body.find("Noch keine Änderungen erfasst."), std::string::npos) << empty.body;
  EXPECT_NE(empty.body.find("callout--danger"), std::string::npos);
  EXPECT_EQ(empty.body.find("callout--success"), std::string::npos);
}

TEST(ViewCarHistory, ReadsTheRequestsLanguage) {
  History g;
  g.write({.Kind = "action",
           .Actor = "anna",
           .CarID = "c1",
           .Entity = "entry",
           .Verb = "import.csv",
           .Detail = ledger::actionCount(3)});
  auto handler = ViewCarHistoryHandler(*g.writer, profileHeader);
  auto call = [&](const char* locale, const char* car) {
    http::Request req;
    req.method = "POST";
    req.path = std::string("/api/cars/") + car + "/history";
    req.pathParams = {{"id", car}};
    // Each car is asked for by its owner, as a stranger would get a 404. c1 has one event and c2
    // none, which covers both the list and the empty text.
    req.headers.set("X-Test-Profile", car == std::string("c1") ? "anna" : "ben");
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    Recorder w;
    handler(req, w);
    return w.body;
  };
  const i18n::Localizer de("de"), fr("fr");
  // Expected texts come from the catalogue, so rewording a translation does not break the test.
  for (const auto* loc : {&de, &fr}) {
    const char* code = loc == &de ? "de" : "fr";
    auto full = call(code, "c1");
    EXPECT_NE(full.find(">" + loc->T("history.verb.import_csv") + "<"), std::string::npos) << code;
    auto empty = call(code, "c2");
    EXPECT_NE(empty.find(loc->T("history.empty")), std::string::npos) << code;
    EXPECT_EQ(empty.find(">history."), std::string::npos) << code;
  }
  // Without this difference the loop would also pass for a handler that ignores the request's
  // language.
  EXPECT_NE(de.T("history.empty"), fr.T("history.empty"));
}

TEST(CarHistoryModal, LabelsAndValues) {
  // The dot in a verb becomes an underscore, which gives keys of the form looked up above, such as
  // history.verb.import_csv.
  EXPECT_EQ(vehicles::historyVerbKey("booklet.scan"), "history.verb.booklet_scan");
  EXPECT_EQ(vehicles::historyVerbKey("update"), "history.verb.update");
  EXPECT_EQ(vehicles::historyEntityKey("car_share"), "history.entity.car_share");
  EXPECT_EQ(vehicles::historyVal(""), "\u2013");
  EXPECT_EQ(vehicles::historyVal("x"), "x");
}

// The dialog names a field in the reader's language and shows a stored
// value in the reader's form; the humanised name and the plain text stay for
// what the catalogue or the type does not cover.
TEST(CarHistoryModal, FieldsAndValuesInTheReadersForm) {
  // One diff feeds all the cases. The two dates differ in form on purpose, a full timestamp
  // against a bare date, and both must print as a date alone.
  auto diff = ledger::computeSnapshotDiff(
      R"({"current_km": 52350, "mfk_last_date": "2023-03-15T00:00:00Z", "amount": 1180.5, "model_year": 2019,
          "fancy_flag": "a", "license_plate": "ZH 1234", "new_price": 42000})",
      R"({"current_km": 52340, "mfk_last_date": "2024-03-15", "amount": 99, "model_year": 2020, "fancy_flag": "b",
          "license_plate": "ZH 4321", "new_price": 41000.25})");
  struct Case {
    std::string lang, field, label, from, to;
  };
  // Grouping follows the language: 52350 is 52'350 in German and 52,350 in English. A model year
  // is a number too but stays ungrouped, and fancy_flag shows the humanised name.
  const std::vector<Case> cases = {
      {"de", "current_km", "Kilometerstand", "52'350", "52'340"},
      {"de", "mfk_last_date", "Letzte MFK", "15.03.2023", "15.03.2024"},
      {"de", "amount", "Betrag", "1'180.50", "99"},
      {"de", "model_year", "Modelljahr", "2019", "2020"},
      {"de", "fancy_flag", "Fancy Flag", "a", "b"},
      {"de", "license_plate", "Kennzeichen", "ZH 1234", "ZH 4321"},
      {"fr", "new_price", "Prix neuf", "42'000", "41'000.25"},
      {"en", "mfk_last_date", "Last MFK", "2023-03-15", "2024-03-15"},
      {"en", "current_km", "Odometer", "52,350", "52,340"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.field);
    // Searches by the raw member name; Field already holds the humanised text.
    auto it = std::ranges::find(diff, c.field, &ledger::FieldChange::Name);
    ASSERT_NE(it, diff.end());
    auto loc = i18n::NewLocalizer(c.lang);
    ui::LocText t(loc);
    EXPECT_EQ(vehicles::historyFieldLabel(t, *it), c.label);
    // The JSON form carries the type needed for formatting, and the plain text is passed along as
    // the fallback.
    EXPECT_EQ(vehicles::historyValueText(loc, it->Name, it->FromJSON, it->From), c.from);
    EXPECT_EQ(vehicles::historyValueText(loc, it->Name, it->ToJSON, it->To), c.to);
  }
  // The humanised forms stay for the machine files.
  auto km = std::ranges::find(diff, "current_km", &ledger::FieldChange::Name);
  EXPECT_EQ(km->Field, "Current Km");
  EXPECT_EQ(km->From, "52350");
  // A member only one snapshot has: a dash on the other side.
  auto added = ledger::computeSnapshotDiff(R"({"a": 1})", R"({"a": 1, "km": 1500})");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(vehicles::historyValueText(i18n::NewLocalizer("de"), "km", added[0].FromJSON, added[0].From), "\u2013");
  EXPECT_EQ(vehicles::historyValueText(i18n::NewLocalizer("de"), "km", added[0].ToJSON, added[0].To), "1'500");
}

}  // namespace
}  // namespace movantra::features::vehicles
