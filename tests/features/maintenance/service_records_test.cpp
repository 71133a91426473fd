// The booklet records command and the battery reading commands.
#include <gtest/gtest.h>

#include "features/maintenance/booklet.hpp"
#include "features/maintenance/commands.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::maintenance {
namespace service_records_test {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using ledger::testing::Recorder;

std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// A petrol car of anna's with ben as editor and cleo as viewer; the calling
// tab and the internal listeners record what is published.
struct Fixture {
  // Drivetrain and vehicle group are set because the default intervals depend on them. "T1" has to
  // match the tabId in the bodies, or the form and modal events would miss this tab.
  Fixture() : bus(bus::NewEventBus()), cmds{{g.writer, bus, profileHeader}} {
    g.car("C1", "anna");
    g.must("UPDATE cars SET drivetrain = 'benzin', vehicle_group = 'car' WHERE id = 'C1'");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    tab = bus->Subscribe(ctx, "T1");
    internal = bus->SubscribeInternal(ctx);
  }
  ~Fixture() { ctx.cancel(); }

  // Runs one command, given as a pointer to member, as the editor ben unless another profile is
  // named. The id is a car for the add commands and a reading for the delete. Only the response is
  // returned; what was published stays queued until events() drains it.
  Recorder call(void (MaintenanceCommands::*fn)(http::Request&, http::ResponseWriter&) const, std::string id, std::string body,
                std::string profile = "ben", std::string locale = "de") {
    http::Request req;
    req.pathParams = {{"id", std::move(id)}};
    req.body = std::move(body);
    req.headers.set("X-Test-Profile", profile);
    i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
    Recorder w;
    (cmds.*fn)(req, w);
    return w;
  }
  // The ui events ("type:message") of the tab, then the domain events in
  // publication order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop())
      if (ev->IsUIEvent()) out.push_back(ev->Message.empty() ? ev->Type : ev->Type + ":" + ev->Message);
    while (auto ev = internal->tryPop()) out.push_back(ev->Type);
    return out;
  }
  int64_t count(std::string_view sql) { return *g.writer->queryValue<int64_t>(sql); }
  std::string text(std::string_view sql) {
    auto v = g.writer->queryValue<std::optional<std::string>>(sql);
    if (!v) return "<" + v.error().message + ">";
    return v->value_or("NULL");
  }

  DB g;
  std::shared_ptr<bus::EventBus> bus;
  MaintenanceCommands cmds;
  Context ctx = Context::WithCancel();
  bus::EventBus::Receiver tab, internal;
};

// Expects the records as JSON objects joined by commas, without the list brackets; an empty string
// gives an empty list. extra lands behind the closing bracket and so has to bring its own leading
// comma.
std::string booklet(const std::string& records, const std::string& extra = "") {
  return R"({"tabId":"T1","batch_id":"B1","store_source":false,"records":[)" + records + "]" + extra + "}";
}

TEST(BookletItems, SplitAtCommasAndBlanksOnlyKeepingCatalogueKeysOnce) {
  // The pieces are "OIL", "Brake_Fluid", "oil;x" and "foo". Case is levelled, but a semicolon does
  // not separate, so "oil;x" is no catalogue key and drops out together with "foo".
  EXPECT_EQ(parseCatalogItemsCSV("OIL, Brake_Fluid,oil;x foo"), (std::vector<std::string>{"oil", "brake_fluid"}));
  EXPECT_EQ(parseCatalogItemsCSV("oil;brake_fluid"), std::vector<std::string>{});
  // Tabs and line ends separate like blanks, empty pieces vanish, and the second "oil" is dropped,
  // which leaves the keys in order of first appearance.
  EXPECT_EQ(parseCatalogItemsCSV("\tcabin_filter\r\n\n,,oil  oil\r"), (std::vector<std::string>{"cabin_filter", "oil"}));
  EXPECT_EQ(parseCatalogItemsCSV(""), std::vector<std::string>{});
}

// Sends three records of which one is saved: the second is not included, and the third has month
// 13 and is logged as skipped. The saved one is then followed into its entry, the booklet JSON,
// the intervals and the audit log.
TEST(BookletRecords, SavesTheIncludedValidRecordsAndSeedsTheIntervals) {
  Fixture f;
  LogCapture logs;
  auto w = f.call(&MaintenanceCommands::AddServiceRecords, "C1",
                  booklet(R"({"date":"2023-05-10","performed_km":45000,"scheduled_km":30000,"service_type":"  Inspektion ",)"
                          R"("catalog_items":"OIL, Brake_Fluid,oil;x foo","vendor":" Garage <Muster> ","oil_spec":"5W-30",)"
                          R"("next_service_date":" 2024-05 ","included":true,"source_slot":0},)"
                          R"({"date":"2023-06-01","performed_km":50000,"catalog_items":"oil","included":false},)"
                          R"({"date":"2024-13-01","performed_km":60000,"catalog_items":"oil","included":true})"));
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "interval.updated", "service_records.added"}));
  EXPECT_EQ(logs.count("booklet record skipped: invalid date"), 1u);
  EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 1);
  // The description is the service type without its outer blanks, while the vendor is stored as
  // sent, blanks and angle brackets included. The amount, which the record does not state, becomes
  // 0.0 with has_cost 0.
  EXPECT_EQ(f.text("SELECT date || '|' || description || '|' || amount || '|' || km || '|' || category || '|' || "
                   "service_items_json || '|' || vendor || '|' || has_cost || '|' || provenance FROM entries"),
            R"(2023-05-10|Inspektion|0.0|45000|werkstatt|[{"item":"oil"},{"item":"brake_fluid"}]| Garage <Muster> |0|stamped)");
  // Here the service type keeps its blanks, but " 2024-05 " has been trimmed. Fields the record
  // did not state, such as next_service_km, leave no key. The comparison is on text, so the order
  // of the keys counts too.
  EXPECT_EQ(f.text("SELECT booklet_json FROM entries"),
            R"({"service_type":"  Inspektion ","scheduled_km":30000,"next_service_date":"2024-05","oil_spec":"5W-30",)"
            R"("source":"booklet_ocr"})");
  // The service record has an id of its own with 26 characters and does not reuse that of the
  // entry.
  EXPECT_EQ(f.count("SELECT count(*) FROM entries WHERE length(service_record_id) = 26 AND service_record_id <> id"), 1);
  // The four defaults of a petrol car; the oil and brake fluid intervals
  // learn the visit.
  EXPECT_EQ(f.text("SELECT group_concat(item || ' ' || coalesce(last_km, '-') || ' ' || coalesce(last_date, '-'), ',') "
                   "FROM (SELECT * FROM service_intervals ORDER BY rowid)"),
            "oil 45000 2023-05-10,brake_fluid 45000 2023-05-10,cabin_filter - -,tires - -");
  // The count in the audit detail is that of the saved records, 1, and not of the three sent.
  EXPECT_EQ(f.text("SELECT kind || '|' || entity || '|' || verb || '|' || actor_profile_id || '|' || detail FROM event_log"),
            R"(action|service_record|booklet.scan|ben|{"count":1})");
}

TEST(BookletRecords, LatestReadingPerItemAndStatedLastDaysStay) {
  // Sends the same two records in both orders. The oil interval has 1000 km but no last day, so it
  // takes the newest visit, 45000 km on 2023-05-10, even when the older record comes last. Brake
  // fluid already has a day, so the 2022 visit at 30000 km leaves its 5 km of 2020 alone.
  for (bool reversed : {false, true}) {
    Fixture f;
    f.g.must("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) VALUES "
             "('I1', 'C1', 'oil', 15000, 12, 1000, NULL), ('I2', 'C1', 'brake_fluid', 0, 24, 5, '2020-01-01')");
    std::string a = R"({"date":"2022-04-01","performed_km":30000,"catalog_items":"oil brake_fluid","included":true})";
    std::string b = R"({"date":"2023-05-10","performed_km":45000,"catalog_items":"oil","included":true})";
    auto w = f.call(&MaintenanceCommands::AddServiceRecords, "C1", booklet(reversed ? b + "," + a : a + "," + b));
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(f.text("SELECT group_concat(item || ' ' || last_km || ' ' || last_date, ',') FROM "
                     "(SELECT * FROM service_intervals ORDER BY rowid)"),
              "oil 45000 2023-05-10,brake_fluid 5 2020-01-01")
        << reversed;
    EXPECT_EQ(f.count("SELECT count(*) FROM entries"), 2);
  }
  // Only items whose intervals already have a day: nothing changes and
  // nothing is announced; readings of 0 seed nothing at all.
  Fixture f;
  f.g.must("INSERT INTO service_intervals (id, car_id, item, every_km, last_km, last_date) "
           "VALUES ('I1', 'C1', 'oil', 15000, 1, '2021-01-01')");
  // The visit is newer and higher than the stored 1 km of 2021, but the day already there wins.
  // interval.updated is therefore missing, while the records themselves are still announced.
  f.call(&MaintenanceCommands::AddServiceRecords, "C1",
         booklet(R"({"date":"2023-05-10","performed_km":45000,"catalog_items":"oil","included":true})"));
  EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "service_records.added"}));
  EXPECT_EQ(f.text("SELECT last_km || ' ' || last_date FROM service_intervals"), "1 2021-01-01");
  // With 45000 km the first booklet test got the four petrol defaults; with a reading of 0 not a
  // single interval is created.
  Fixture empty;
  empty.call(&MaintenanceCommands::AddServiceRecords, "C1",
             booklet(R"({"date":"2023-05-10","performed_km":0,"catalog_items":"oil","included":true})"));
  EXPECT_EQ(empty.count("SELECT count(*) FROM service_intervals"), 0);
}

TEST(BookletRecords, DescriptionFallsBackToTheTabNameOfTheLocale) {
  for (auto [locale, want] : std::vector<std::pair<std::string, std::string>>{{"de", "Serviceheft"}, {"en", "Service book"}}) {
    Fixture f;
    f.call(&MaintenanceCommands::AddServiceRecords, "C1", booklet(R"({"date":"2023-05-10","service_type":"","included":true})"),
           "ben", locale);
    // Without catalogue items the column is NULL and not an empty list. The empty service type
    // leaves no key in the booklet JSON, which then holds only its source.
    EXPECT_EQ(f.text("SELECT description || '|' || coalesce(service_items_json, 'NULL') || '|' || booklet_json FROM entries"),
              want + R"(|NULL|{"source":"booklet_ocr"})");
  }
}

TEST(BookletRecords, RefusalsAndFormErrorsWriteNothing) {
  struct Case {
    std::string name, profile, body;
    int status;
    std::vector<std::string> events;
  };
  // cleo shares the car and gets 403, while a profile without a share gets 404. An empty date and
  // a missing one are treated alike. 9223372036854775808 is one past the largest signed 64-bit
  // number and 18446744073709551615 fits only an unsigned one; both must be refused and not wrap
  // round to negative values. The lone "{" yields 204 without an event, as no tabId can be read
  // from it.
  const std::vector<Case> cases = {
      {"viewer", "cleo", booklet(R"({"date":"2023-05-10","included":true})"), 403, {}},
      {"stranger", "nobody", booklet(R"({"date":"2023-05-10","included":true})"), 404, {}},
      {"no records", "ben", booklet(""), 204, {"ui.form.error:No records provided"}},
      {"records absent", "ben", R"({"tabId":"T1"})", 204, {"ui.form.error:No records provided"}},
      {"only undated",
       "ben",
       booklet(R"({"date":"","included":true},{"included":true})"),
       204,
       {"ui.form.error:No valid records to save"}},
      {"km as text",
       "ben",
       booklet(R"({"date":"2023-05-10","performed_km":"45000","included":true})"),
       204,
       {"ui.form.error:Invalid request body"}},
      {"km as fraction",
       "ben",
       booklet(R"({"date":"2023-05-10","performed_km":4.5,"included":true})"),
       204,
       {"ui.form.error:Invalid request body"}},
      {"km past the whole numbers",
       "ben",
       booklet(R"({"date":"2023-05-10","performed_km":9223372036854775808,"included":true})"),
       204,
       {"ui.form.error:Invalid request body"}},
      {"next km past the whole numbers",
       "ben",
       booklet(R"({"date":"2023-05-10","next_service_km":18446744073709551615,"included":true})"),
       204,
       {"ui.form.error:Invalid request body"}},
      {"records not a list", "ben", R"({"tabId":"T1","records":5})", 204, {"ui.form.error:Invalid request body"}},
      {"not JSON", "ben", "{", 204, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto w = f.call(&MaintenanceCommands::AddServiceRecords, "C1", c.body, c.profile);
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_EQ(f.events(), c.events) << c.name;
    // Counts cannot be negative, so a sum of 0 proves that entries, audit log and intervals are
    // all empty.
    EXPECT_EQ(f.count("SELECT count(*) FROM entries") + f.count("SELECT count(*) FROM event_log") +
                  f.count("SELECT count(*) FROM service_intervals"),
              0)
        << c.name;
  }
}

std::string reading(const std::string& fields) { return R"({"tabId":"T1",)" + fields + "}"; }

TEST(BatteryReadings, AddChecksValueAndSourceBeforeTheDate) {
  const char* soh = "ui.form.error:A valid SoH value (0–100) and a source are required";
  const char* date = "ui.form.error:Invalid date format (use YYYY-MM-DD)";
  struct Case {
    std::string name, fields;
    const char* message;  // nullptr: stored
  };
  // The range excludes 0 and includes 100, so 100 is stored and 100.05 refused. "OBD" fails where
  // "obd" gets as far as the date check. The untouched dialog lacks both value and date, and the
  // value is what gets reported. A value sent as text is a malformed request and gets the general
  // error.
  const std::vector<Case> cases = {
      {"zero", R"("date":"2024-03-01","soh_pct":0,"source":"dashboard")", soh},
      {"hundred", R"("date":"2024-03-01","soh_pct":100,"source":"dashboard")", nullptr},
      {"above hundred", R"("date":"2024-03-01","soh_pct":100.05,"source":"dashboard")", soh},
      {"capital source", R"("date":"2024-03-01","soh_pct":90,"source":"OBD")", soh},
      {"untouched dialog", R"("date":"","km":null,"soh_pct":null,"source":"dashboard","note":"")", soh},
      {"empty date", R"("date":"","soh_pct":90,"source":"obd")", date},
      {"year 999", R"("date":"0999-03-01","soh_pct":90,"source":"obd")", date},
      {"text value", R"("date":"2024-03-01","soh_pct":"90","source":"obd")", "ui.form.error:Invalid request"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto w = f.call(&MaintenanceCommands::AddBatteryReading, "C1", reading(c.fields), "ben", "en");
    EXPECT_EQ(w.status(), 204) << c.name;
    if (c.message) {
      EXPECT_EQ(f.events(), std::vector<std::string>{c.message}) << c.name;
      EXPECT_EQ(f.count("SELECT count(*) FROM battery_readings"), 0) << c.name;
    } else {
      EXPECT_EQ(f.events(), (std::vector<std::string>{"ui.modal.close", "battery.added"})) << c.name;
      // The km and the note were not sent and are stored as NULL, not as 0 or an empty text.
      EXPECT_EQ(f.text("SELECT date || '|' || coalesce(km, 'NULL') || '|' || soh_pct || '|' || source || '|' || "
                       "coalesce(note, 'NULL') FROM battery_readings"),
                "2024-03-01|NULL|100.0|dashboard|NULL")
          << c.name;
      EXPECT_EQ(f.text("SELECT verb || '|' || entity || '|' || actor_profile_id FROM event_log"), "create|battery|ben");
    }
  }
  // German message from the catalogue; viewers and strangers are refused.
  Fixture f;
  f.call(&MaintenanceCommands::AddBatteryReading, "C1", reading(R"("soh_pct":0)"), "ben", "de");
  EXPECT_EQ(f.events(),
            std::vector<std::string>{"ui.form.error:Ein gültiger SoH-Wert (0–100) und eine Quelle sind erforderlich"});
  // This body and the next are valid, so the profile alone decides: 403 for the viewer, 404 for a
  // profile without a share.
  EXPECT_EQ(f.call(&MaintenanceCommands::AddBatteryReading, "C1", reading(R"("date":"2024-03-01","soh_pct":90,"source":"obd")"),
                   "cleo")
                .status(),
            403);
  EXPECT_EQ(f.call(&MaintenanceCommands::AddBatteryReading, "C1", reading(R"("date":"2024-03-01","soh_pct":90,"source":"obd")"),
                   "nobody")
                .status(),
            404);
  EXPECT_EQ(f.count("SELECT count(*) FROM battery_readings"), 0);
}

TEST(BatteryReadings, DeleteChecksTheRoleAndTheRowsChanged) {
  Fixture f;
  f.g.must("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note) "
           "VALUES ('R1', 'C1', '2024-03-01', 52000, 88, 'obd', 'Aviloo')");
  // The id is that of the reading, not of the car. The body is empty and names no tab, so the
  // successful delete below announces just the domain event and no modal event.
  EXPECT_EQ(f.call(&MaintenanceCommands::DeleteBatteryReading, "R1", "", "cleo").status(), 403);
  auto w = f.call(&MaintenanceCommands::DeleteBatteryReading, "R1", "", "ben");
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.events(), std::vector<std::string>{"battery.deleted"});
  EXPECT_EQ(f.text("SELECT verb || '|' || entity || '|' || entity_id || '|' || coalesce(after, 'NULL') FROM event_log"),
            "delete|battery|R1|NULL");
  // The row is gone, so the repeated delete changes nothing and answers 404 with a text. The log
  // stays at the one row of the first delete; the viewer's attempt left none either.
  auto again = f.call(&MaintenanceCommands::DeleteBatteryReading, "R1", "", "ben");
  EXPECT_EQ(again.status(), 404);
  EXPECT_EQ(again.body, "Reading not found");
  EXPECT_EQ(f.count("SELECT count(*) FROM event_log"), 1);
}

}  // namespace
}  // namespace movantra::features::maintenance
