// The vehicle commands over a real database file: create, update, primary,
// odometer, public, dispose, reactivate and delete.
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/assets.hpp"
#include "features/vehicles/commands.hpp"
#include "features/vehicles/plates.hpp"
#include "features/ledger/fixture.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::vehicles {
namespace vehicles_test {

using ledger::testing::DB;
using ledger::testing::Recorder;
using EventBus = bus::EventBus;

std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// The local calendar day as YYYY-MM-DD, for the purchase entry that gets no date in the form. tm
// counts years from 1900 and months from 0, hence the two additions.
std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// One database, one bus and two subscribed tabs around the commands under test. A test sends
// requests with call, reads what tab t1 received with events, and checks the stored rows with
// value and count.
struct Harness {
  DB g;
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  // Declared before the receivers because both subscriptions take it when they are initialised.
  Context ctx = Context::WithCancel();
  EventBus::Receiver tab = bus->Subscribe(ctx, "t1");
  EventBus::Receiver other = bus->Subscribe(ctx, "t2");
  CarCommands cars{ledger::Commands{g.writer, bus, profileHeader}, CarServices{}};

  // The body of the destructor runs before the members are destroyed, so the subscriptions are
  // cancelled while the bus and the receivers still exist.
  ~Harness() { ctx.cancel(); }

  using Method = void (CarCommands::*)(http::Request&, http::ResponseWriter&) const;
  // Takes the command as a member pointer, so the tests share one way of building a request. An
  // empty car id adds no path parameter, as creation needs, and an empty profile sends no header
  // at all, which is how a request without an identity is tried.
  Recorder call(Method m, std::string_view profile, std::string_view carID, std::string body = R"({"tabId":"t1"})",
                std::string query = "") {
    http::Request req;
    req.body = std::move(body);
    req.method = "POST";
    req.rawQuery = std::move(query);
    if (!carID.empty()) req.pathParams.emplace_back("id", std::string(carID));
    if (!profile.empty()) req.headers.set("X-Test-Profile", std::string(profile));
    // The expected messages in most tests are English text, so the language is fixed here and not
    // left to a default.
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    Recorder w;
    (cars.*m)(req, w);
    return w;
  }
  // The events of tab t1 and of every tab, in order, as "type:message".
  std::vector<std::string> events() {
    // Reading empties the queue, so each call returns what came since the previous one. Some tests
    // call this just to drop earlier events.
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type + (ev->Message.empty() ? "" : ":" + ev->Message));
    // What t2 received is taken out and discarded, so nothing piles up there; only the events of
    // t1 are returned.
    while (other->tryPop()) {
    }
    return out;
  }
  template <class T>
  T value(std::string_view sql, std::string_view id) {
    // A failed query throws with its SQL text, so a mistyped column shows up as that and not as a
    // wrong value.
    auto v = g.writer->queryValue<T>(sql, id);
    if (!v) throw std::runtime_error(std::string(sql) + ": " + v.error().message);
    return *v;
  }
  int64_t count(std::string_view sql, std::string_view id) { return value<int64_t>(sql, id); }
  // The id of the only car created since the last call.
  std::string newestCar() {
    // The highest rowid is the row inserted last. The owner is fixed to anna, so cars created
    // under another profile are not found.
    return value<std::string>("SELECT id FROM cars WHERE owner_profile_id = ? ORDER BY rowid DESC LIMIT 1", "anna");
  }
};

TEST(ValidateCarForm, YearThenDatesInOrder) {
  struct Case {
    int64_t year;
    std::vector<NamedDate> dates;
    std::string want;
  };
  // Year 0 stands for no year and passes, 1000 is the lowest accepted one, and 999 and 10000 fail
  // on either side. A date of blanks counts as empty, but " 2024-01-31" is refused, so dates are
  // not trimmed before the check. With several errors the year is reported first, then the first
  // bad date in the given order.
  const std::vector<Case> cases = {
      {0, {{"MFK date", ""}, {"purchase date", ""}}, ""},
      {999, {}, "Model year must be a four-digit year"},
      {10000, {}, "Model year must be a four-digit year"},
      {1000, {{"MFK date", "2024-01-31"}}, ""},
      {2019, {{"first-registration date", "2020-13-01"}}, "Invalid first-registration date (use YYYY-MM-DD)"},
      {2019, {{"MFK date", "   "}}, ""},
      {2019, {{"MFK date", " 2024-01-31"}}, "Invalid MFK date (use YYYY-MM-DD)"},
      {2019, {{"MFK date", "2024-02-30"}, {"purchase date", "x"}}, "Invalid MFK date (use YYYY-MM-DD)"},
      {5, {{"MFK date", "x"}}, "Model year must be a four-digit year"},
  };
  for (const auto& c : cases) EXPECT_EQ(validateCarForm(c.year, c.dates), c.want) << c.year;
}

TEST(DecodeCarRequest, WrongTypesFailKeepingTheTab) {
  // A null is accepted for an optional field and leaves it unset, so it reads the same as a field
  // that was not sent.
  auto ok = decodeCarRequest(R"({"tabId":"t1","make":"VW","model_year":2019,"electric_share":null,"vin":null})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.req.ModelYear, 2019);
  EXPECT_FALSE(ok.req.ElectricShare);
  EXPECT_FALSE(ok.req.VIN);
  // A quoted number, a fraction, a number for a flag and a number for text: none is converted. In
  // each body the tab id must still come through, because the refusal is sent to that tab.
  for (const char* body : {R"({"tabId":"t1","model_year":"2019"})", R"({"tabId":"t1","model_year":2019.5})",
                           R"({"tabId":"t1","is_historical":1})", R"({"tabId":"t1","make":7})"}) {
    auto bad = decodeCarRequest(body);
    EXPECT_FALSE(bad.ok) << body;
    EXPECT_EQ(bad.req.TabID, "t1") << body;
  }
  EXPECT_FALSE(decodeCarRequest("[1]").ok);
  EXPECT_FALSE(decodeCarRequest("{").ok);
}

TEST(CreateCar, StoresTheRowWithItsDefaultsAndFirstCosts) {
  struct Case {
    std::string name;
    std::string body;  // inside {"tabId":"t1","make":"VW","model":"Golf", ...}
    // Values are compared as SQLite's text form, which shows the column type: a real zero reads
    // "0.0", an integer zero "0". NULL is written out as the word NULL.
    std::vector<std::pair<std::string, std::string>> columns;  // column -> quote(value) or NULL
    std::vector<std::string> charges;                          // "category amount period is_estimated"
    std::string buyEntry;                                      // "date km amount description" or empty
  };
  // The drivetrain decides which consumption is kept. elektro zeroes the fuel values, wasserstoff
  // both kinds, and phev keeps both. A missing or zero fuel consumption becomes 5.7 for phev, 6.2
  // for diesel and 7.1 for benzin. Insurance that is not given is seeded as 1100, a negative one
  // not at all; tax without a figure is entered as 400 and marked as estimated.
  const std::vector<Case> cases = {
      {"name without year", R"("model_year":0)", {{"name", "VW Golf"}, {"category", "sedan"}, {"currency", "CHF"}},
       {"insurance 1100 year 0", "tax 400 year 2"}, ""},
      {"name with year", R"("model_year":2019,"name":"")", {{"name", "VW Golf (2019)"}}, {}, ""},
      {"given name", R"("name":"Blitz")", {{"name", "Blitz"}}, {}, ""},
      {"vin trimmed and upper-cased", R"("vin":" wvw1k ")", {{"vin", "WVW1K"}}, {}, ""},
      {"vin of spaces", R"("vin":"   ")", {{"vin", "NULL"}}, {}, ""},
      {"elektro drops fuel", R"("drivetrain":"elektro","fuel_consumption_l100km":6.5,"fuel_price_per_l":1.95,"consumption_kwh100km":17,"price_per_kwh":0.3)",
       {{"fuel_consumption_l100km", "0.0"}, {"fuel_price_per_l", "0.0"}, {"consumption_kwh100km", "17.0"},
        {"price_per_kwh", "0.3"}},
       {}, ""},
      {"wasserstoff drops both", R"("drivetrain":"wasserstoff","fuel_consumption_l100km":6.5,"consumption_kwh100km":17,"price_per_kwh":0.3)",
       {{"fuel_consumption_l100km", "0.0"}, {"fuel_price_per_l", "0.0"}, {"consumption_kwh100km", "0.0"},
        {"price_per_kwh", "0.0"}},
       {}, ""},
      {"phev keeps both", R"("drivetrain":"phev","fuel_consumption_l100km":0,"consumption_kwh100km":17,"price_per_kwh":0.3)",
       {{"fuel_consumption_l100km", "5.7"}, {"fuel_price_per_l", "1.95"}, {"consumption_kwh100km", "17.0"}}, {}, ""},
      {"diesel default consumption, electric dropped", R"("drivetrain":"diesel","consumption_kwh100km":17)",
       {{"fuel_consumption_l100km", "6.2"}, {"consumption_kwh100km", "0.0"}}, {}, ""},
      {"other drivetrain default", R"("drivetrain":"benzin")", {{"fuel_consumption_l100km", "7.1"}}, {}, ""},
      {"negative insurance seeds none, known tax", R"("insurance_per_year":-5,"tax_per_year":550,"parking_month_chf":120)",
       {}, {"parking_fixed 120 month 0", "tax 550 year 0"}, ""},
      {"buy entry today with km 0", R"("purchase_price":25000)", {}, {}, today() + " 0 25000 Kauf VW Golf"},
      {"buy entry on the purchase date", R"("purchase_price":18000,"purchase_km":42000,"purchase_date":"2021-06-15","name":"Golfi")",
       {}, {}, "2021-06-15 42000 18000 Kauf Golfi"},
      {"no buy entry for price 0", R"("purchase_price":0)", {}, {}, ""},
      {"blank dates stored as NULL", R"("mfk_last_date":"   ","first_registration":"","mfk_next_due":"2026-05-01")",
       {{"mfk_last_date", "NULL"}, {"first_registration", "NULL"}, {"mfk_next_due", "2026-05-01"}}, {}, ""},
      {"shares and style default", R"("electric_share":null)",
       {{"electric_share", "0.5"}, {"driving_style", "0.5"}, {"depreciation_method", "manual"},
        {"is_primary", "0"}, {"plate_group_id", "NULL"}}, {}, ""},
  };
  for (const auto& c : cases) {
    // A fresh database for each case, so the events, the newest car and the counts belong to this
    // request alone.
    Harness h;
    // The shared part ends in a comma, so each case must supply at least one member or the body is
    // not valid JSON.
    std::string body = R"({"tabId":"t1","make":"VW","model":"Golf",)" + c.body + "}";
    auto w = h.call(&CarCommands::CreateCar, "anna", "", body);
    ASSERT_EQ(w.status(), 204) << c.name;
    EXPECT_EQ(h.events(), (std::vector<std::string>{"car.created", "ui.modal.close"})) << c.name;
    std::string id = h.newestCar();
    EXPECT_EQ(id.size(), 26u) << c.name;
    // A newly created car starts its own lineage: the lineage id equals its id.
    EXPECT_EQ(h.value<std::string>("SELECT lineage_id FROM cars WHERE id = ?", id), id) << c.name;
    for (const auto& [col, want] : c.columns) {
      auto got = h.value<std::optional<std::string>>("SELECT CAST(" + col + " AS TEXT) FROM cars WHERE id = ?", id);
      EXPECT_EQ(got.value_or("NULL"), want) << c.name << ": " << col;
    }
    // An empty list in the table means that the charges are not looked at, not that there are
    // none. Most cases therefore pass although insurance and tax were seeded.
    if (!c.charges.empty()) {
      std::vector<std::string> got;
      auto rows = h.g.writer->query(
          "SELECT category || ' ' || CAST(amount AS INTEGER) || ' ' || period || ' ' || is_estimated FROM "
          "recurring_charges WHERE car_id = ? ORDER BY category",
          id);
      while (rows && *rows->next()) got.push_back(rows->get<std::string>(0));
      // The query orders by category and each text begins with its category. With the categories
      // of a case all different, sorting the expected texts gives the same order.
      auto want = c.charges;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.name;
    }
    auto buy = h.g.writer->queryValue<std::string>(
        "SELECT date || ' ' || km || ' ' || CAST(amount AS INTEGER) || ' ' || description FROM entries WHERE "
        "car_id = ? AND category = 'buy'",
        id);
    // A missing purchase is turned into the empty text, which is what the cases without a price
    // expect, so one comparison covers both the content and the absence of the entry.
    EXPECT_EQ(buy ? *buy : std::string(), c.buyEntry) << c.name;
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ? AND verb = 'create' AND entity = 'car'", id),
              1)
        << c.name;
  }
}

// The process may die between the car row and the costs typed with it: the
// tax step stands for that moment. Afterwards the car either exists with its
// insurance, or does not exist at all.
TEST(CreateCar, DyingBetweenTheCarAndItsCostsLeavesNoCar) {
  Harness h;
  int calls = 0;
  CarServices dies;
  // The tax step is a replaceable service, which gives the test a place to stop in the middle. At
  // this point a transaction must be open and the insurance already written, otherwise the
  // rollback checked below would prove nothing.
  dies.refreshEstimatedTax = [&](db::Conn& db, std::string_view carID, bool, double) {
    ++calls;
    ASSERT_TRUE(db.inTransaction());
    EXPECT_EQ(*db.queryValue<int64_t>("SELECT count(*) FROM recurring_charges WHERE car_id = ?", carID), 1);
    throw std::runtime_error("killed");
  };
  // A second command object on the same database carries the failing service. The one in the
  // harness keeps its normal services and serves for the retry.
  CarCommands cars{ledger::Commands{h.g.writer, h.bus, profileHeader}, dies};
  http::Request req;
  req.method = "POST";
  req.body = R"({"tabId":"t1","make":"VW","model":"Golf","insurance_per_year":900,"purchase_price":20000})";
  req.headers.set("X-Test-Profile", "anna");
  i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
  Recorder w;
  // The exception must leave the command and not be swallowed, so that the transaction is undone
  // on its way out.
  EXPECT_THROW(cars.CreateCar(req, w), std::runtime_error);
  // Shows that the exception came from the tax step and not from something earlier.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*h.g.writer->queryValue<int64_t>("SELECT count(*) FROM cars"), 0);
  EXPECT_EQ(*h.g.writer->queryValue<int64_t>("SELECT count(*) FROM recurring_charges"), 0);

  // The same request without the failure stores the car with every cost.
  auto ok = h.call(&CarCommands::CreateCar, "anna", "",
                   R"({"tabId":"t1","make":"VW","model":"Golf","insurance_per_year":900,"purchase_price":20000})");
  EXPECT_EQ(ok.status(), 204);
  auto id = h.newestCar();
  // The two are the insurance of 900 and the estimated tax.
  EXPECT_EQ(h.count("SELECT count(*) FROM recurring_charges WHERE car_id = ?", id), 2);
  EXPECT_EQ(h.count("SELECT count(*) FROM entries WHERE car_id = ? AND category = 'buy'", id), 1);
}

TEST(CreateCar, RefusalsGoToTheDialogAndWriteNothing) {
  struct Case {
    std::string body, message;
  };
  // One case for each stage that can refuse: required fields, year, dates and decoding. The last
  // shows that the tab id of a body that fails to decode is still used for the answer.
  const std::vector<Case> cases = {
      {R"({"tabId":"t1","make":"VW"})", "Make and model are required"},
      {R"({"tabId":"t1","make":"VW","model":"Golf","model_year":999})", "Model year must be a four-digit year"},
      {R"({"tabId":"t1","make":"VW","model":"Golf","purchase_date":"15.06.2021"})",
       "Invalid purchase date (use YYYY-MM-DD)"},
      {R"({"tabId":"t1","make":"VW","model":"Golf","seats":"four"})", "Invalid request body"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto w = h.call(&CarCommands::CreateCar, "anna", "", c.body);
    // The status is 204 here as on success. The refusal is visible only as the form error event,
    // so checking the status alone would not tell the two apart.
    EXPECT_EQ(w.status(), 204) << c.body;
    EXPECT_EQ(h.events(), std::vector<std::string>{"ui.form.error:" + c.message}) << c.body;
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cars WHERE owner_profile_id = ?", "anna"), 0) << c.body;
  }
}

TEST(UpdateCar, RewritesTheRowAndSeedsOnlyWithoutCosts) {
  Harness h;
  h.g.car("A1", "anna");
  h.g.share("A1", "ben", "editor");
  h.g.share("A1", "cleo", "viewer");
  // The values probe where an update differs from a creation. The consumption of 0 is stored as 0
  // instead of being replaced by a default, and with no model the name stays empty. The insurance
  // of 0 still leads to the seeded 1100, and the vin is trimmed and upper-cased as on creation.
  std::string body =
      R"({"tabId":"t1","make":"VW","model":"","name":"","fuel_consumption_l100km":0,"insurance_per_year":0,)"
      R"("purchase_price":9000,"license_plate":"","vin":" ab1 "})";

  // A viewer and a stranger change nothing.
  EXPECT_EQ(h.call(&CarCommands::UpdateCar, "cleo", "A1", body).status(), 403);
  // An editor asking for an unknown car and a request without a profile both get 404; only a known
  // viewer gets 403.
  EXPECT_EQ(h.call(&CarCommands::UpdateCar, "ben", "nope", body).status(), 404);
  EXPECT_EQ(h.call(&CarCommands::UpdateCar, "", "A1", body).status(), 404);
  EXPECT_EQ(h.value<std::string>("SELECT name FROM cars WHERE id = ?", "A1"), "A1 car");

  // An editor's update of a car without costs seeds them.
  ASSERT_EQ(h.call(&CarCommands::UpdateCar, "ben", "A1", body).status(), 204);
  // The list holds nothing from the three refused calls before, which therefore published no event
  // to this tab.
  EXPECT_EQ(h.events(), (std::vector<std::string>{"car.updated", "ui.modal.close"}));
  EXPECT_EQ(h.value<std::string>("SELECT name FROM cars WHERE id = ?", "A1"), "");
  EXPECT_EQ(h.value<double>("SELECT fuel_consumption_l100km FROM cars WHERE id = ?", "A1"), 0);
  EXPECT_EQ(h.value<std::string>("SELECT vin FROM cars WHERE id = ?", "A1"), "AB1");
  // The update by an editor must not move the car to the editor's profile.
  EXPECT_EQ(h.value<std::string>("SELECT owner_profile_id FROM cars WHERE id = ?", "A1"), "anna");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM recurring_charges WHERE car_id = ? AND category = 'insurance' AND "
                    "amount = 1100",
                    "A1"),
            1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM entries WHERE car_id = ? AND category = 'buy'", "A1"), 1);
  // One log row with the state before and after, attributed to ben, who made the change, and not
  // to the owner.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ? AND verb = 'update' AND actor_profile_id = 'ben' AND "
                    "before IS NOT NULL AND after IS NOT NULL",
                    "A1"),
            1);

  // Once costs exist, nothing is seeded again.
  ASSERT_EQ(h.call(&CarCommands::UpdateCar, "anna", "A1",
                   R"({"tabId":"t1","make":"VW","model":"Polo","model_year":2019,"insurance_per_year":900,)"
                   R"("parking_month_chf":50,"purchase_price":1})")
                .status(),
            204);
  // With the model given and no name sent, the name is built again from make, model and year.
  EXPECT_EQ(h.value<std::string>("SELECT name FROM cars WHERE id = ?", "A1"), "VW Polo (2019)");
  // The insurance of 900, the parking of 50 and the price of 1 in this second form are all
  // ignored, because the car already has charges and a purchase.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM recurring_charges WHERE car_id = ?", "A1"), 2);  // insurance, tax
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM entries WHERE car_id = ?", "A1"), 1);
}

TEST(UpdateCar, CostsCompletionWritesTheMissingPurchase) {
  // As created: insurance and tax charges, no entries.
  Harness h;
  h.g.car("A1", "anna");
  // One charge is enough for the car to count as having costs. The purchase must still be written,
  // so it depends on whether a purchase exists and not on whether there are charges.
  h.g.must("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES ('i1', 'A1', 'insurance', "
           "1100, 'year')");
  const std::string body =
      R"({"tabId":"t1","make":"VW","model":"Golf","purchase_price":18500,"purchase_km":52350,)"
      R"("purchase_date":"2026-11-20"})";
  ASSERT_EQ(h.call(&CarCommands::UpdateCar, "anna", "A1", body).status(), 204);
  // The date is matched by its beginning, so the check holds whether or not a time follows the
  // day.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM entries WHERE car_id = ? AND category = 'buy' AND amount = 18500 AND "
                    "km = 52350 AND date LIKE '2026-11-20%'",
                    "A1"),
            1);
  // A second save with the price still in the form adds no second purchase;
  // an edit without a price adds none.
  ASSERT_EQ(h.call(&CarCommands::UpdateCar, "anna", "A1", body).status(), 204);
  ASSERT_EQ(h.call(&CarCommands::UpdateCar, "anna", "A1", R"({"tabId":"t1","make":"VW","model":"Golf"})").status(),
            204);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM entries WHERE car_id = ?", "A1"), 1);
}

TEST(PrimaryCar, OneOwnerHasOnePrimary) {
  Harness h;
  h.g.car("A", "anna");
  h.g.car("B", "anna");
  h.g.car("X", "ben");
  // N stores an empty owner and D the literal "default". Both have to count as one owner for the
  // check with N further down.
  h.g.car("N", "");  // no owner: the profile "default"
  h.g.must("INSERT INTO cars (id, name, owner_profile_id) VALUES ('D', 'd', 'default')");
  h.g.share("B", "cleo", "viewer");
  // Three primaries exist at the start, one for each of anna, ben and default, so a command that
  // cleared too much would show up in the string.
  h.g.must("UPDATE cars SET is_primary = 1 WHERE id IN ('A', 'X', 'D')");
  // Joins the ids of all primary cars in alphabetical order, so one string such as "BDX" states
  // the whole situation.
  auto primaries = [&] {
    std::string out;
    auto rows = h.g.writer->query("SELECT id FROM cars WHERE is_primary = 1 ORDER BY id");
    while (rows && *rows->next()) out += rows->get<std::string>(0);
    return out;
  };

  EXPECT_EQ(h.call(&CarCommands::SetPrimaryCar, "cleo", "B").status(), 403);
  ASSERT_EQ(h.call(&CarCommands::SetPrimaryCar, "anna", "B").status(), 204);
  // B has replaced A within anna's cars, while D and X of the other owners are untouched.
  EXPECT_EQ(primaries(), "BDX");
  EXPECT_EQ(h.events(), (std::vector<std::string>{"car.updated", "ui.toast:Set as primary vehicle"}));

  // A car without a stored owner belongs to "default": its primary replaces D's.
  ASSERT_EQ(h.call(&CarCommands::SetPrimaryCar, "", "N").status(), 204);
  EXPECT_EQ(primaries(), "BNX");

  // The body has no tab id. The car.updated event still goes out, but a toast needs a tab to go
  // to, so the expected list has a single toast, the one from N.
  ASSERT_EQ(h.call(&CarCommands::UnsetPrimaryCar, "anna", "B", "{}").status(), 204);
  EXPECT_EQ(primaries(), "NX");
  EXPECT_EQ(h.events(), (std::vector<std::string>{"car.updated", "ui.toast:Set as primary vehicle", "car.updated"}))
      << "no tab: no toast";
}

TEST(UpdateOdometer, AcceptsZeroAndRefusesMissingOrNegative) {
  Harness h;
  h.g.car("A", "anna");
  h.g.share("A", "cleo", "viewer");
  // Starts at 500, a value no request sends, so an unchanged reading can be told from one written
  // as 0.
  h.g.must("UPDATE cars SET current_km = 500 WHERE id = 'A'");
  struct Case {
    std::string body;
    std::vector<std::string> events;
    int64_t km;
  };
  const std::string required = "ui.form.error:A valid odometer reading is required";
  // The cases share one car and run in order: four refusals leave 500 in place, then 0 and 81234
  // are stored. A missing reading and null get the same message as a negative one, while a text
  // fails earlier as an invalid request. Zero must be accepted, so absence cannot be represented
  // by 0.
  const std::vector<Case> cases = {
      {R"({"tabId":"t1","km":-1})", {required}, 500},
      {R"({"tabId":"t1"})", {required}, 500},
      {R"({"tabId":"t1","km":null})", {required}, 500},
      {R"({"tabId":"t1","km":"12"})", {"ui.form.error:Invalid request"}, 500},
      {R"({"tabId":"t1","km":0})", {"car.updated", "ui.modal.close"}, 0},
      {R"({"tabId":"t1","km":81234})", {"car.updated", "ui.modal.close"}, 81234},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call(&CarCommands::UpdateOdometer, "anna", "A", c.body).status(), 204) << c.body;
    EXPECT_EQ(h.events(), c.events) << c.body;
    EXPECT_EQ(h.value<int64_t>("SELECT current_km FROM cars WHERE id = ?", "A"), c.km) << c.body;
  }
  EXPECT_EQ(h.call(&CarCommands::UpdateOdometer, "cleo", "A", R"({"km":1})").status(), 403);
  // Two log rows for the two accepted readings; the refused ones and the viewer's leave none.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ? AND verb = 'update'", "A"), 2);
}

TEST(PublicFlag, OwnerOnly) {
  Harness h;
  h.g.car("A", "anna");
  h.g.share("A", "ben", "editor");
  // The same editor who is refused below may use another command on this car, so the 403 there
  // comes from the owner rule and not from a missing share.
  EXPECT_EQ(h.call(&CarCommands::SetPrimaryCar, "ben", "A", "{}").status(), 204) << "editors may set primary";
  h.events();
  for (bool flag : {true, false}) {
    // setCarPublic takes the flag as a third argument and does not fit the Method type of the
    // harness, so the request is built here by hand.
    Recorder denied;
    http::Request r;
    r.pathParams.emplace_back("id", "A");
    r.headers.set("X-Test-Profile", "ben");
    r.body = "{}";
    h.cars.setCarPublic(r, denied, flag);
    EXPECT_EQ(denied.status(), 403);
    Recorder w;
    // The same request is sent again with the owner's name in the header, so the profile decides
    // between 403 and 204.
    r.headers.set("X-Test-Profile", "anna");
    r.body = R"({"tabId":"t1"})";
    i18n::WithLocalizer(r, i18n::NewLocalizer("de"));
    h.cars.setCarPublic(r, w, flag);
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(h.value<int64_t>("SELECT is_public FROM cars WHERE id = ?", "A"), flag ? 1 : 0);
    EXPECT_EQ(h.events(), (std::vector<std::string>{
                              "car.updated", flag ? "ui.toast:Im öffentlichen Schaufenster veröffentlicht"
                                                  : "ui.toast:Aus dem öffentlichen Schaufenster entfernt"}));
  }
}

TEST(DisposeCar, ReasonsToastsAndPlateRelease) {
  struct Case {
    std::string query, reason, toast;
  };
  // Both a missing and an unknown reason are stored as sold. The stored text keeps scrapped and
  // gifted apart, while the two share one toast.
  const std::vector<Case> cases = {
      {"", "sold", "Marked as sold"},
      {"reason=lost", "sold", "Marked as sold"},
      {"reason=scrapped", "scrapped", "Marked as disposed of"},
      {"reason=gifted", "gifted", "Marked as disposed of"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.g.car("A", "anna");
    h.g.share("A", "ben", "editor");
    EXPECT_EQ(h.call(&CarCommands::DisposeCar, "ben", "A", "{}", c.query).status(), 403);
    ASSERT_EQ(h.call(&CarCommands::DisposeCar, "anna", "A", R"({"tabId":"t1"})", c.query).status(), 204);
    EXPECT_EQ(h.value<std::string>("SELECT disposed_reason FROM cars WHERE id = ?", "A"), c.reason) << c.query;
    EXPECT_EQ(h.events(), (std::vector<std::string>{"car.updated", "ui.toast:" + c.toast})) << c.query;
  }

  // Two of a group: the group dissolves. Three: the two others keep it.
  for (int members : {2, 3}) {
    Harness h;
    for (int i = 0; i < members; ++i) {
      std::string id = "P" + std::to_string(i);
      h.g.car(id, "anna");
      h.g.must("UPDATE cars SET plate_group_id = 'G' WHERE id = ?", id);
    }
    ASSERT_EQ(h.call(&CarCommands::DisposeCar, "anna", "P0").status(), 204);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cars WHERE plate_group_id = ?", "G"), members == 2 ? 0 : 2) << members;
    EXPECT_EQ(h.value<std::optional<std::string>>("SELECT plate_group_id FROM cars WHERE id = ?", "P0"), std::nullopt);
  }

  // Reactivation clears the disposal and brings no group back.
  Harness h;
  h.g.car("A", "anna");
  h.g.must("UPDATE cars SET plate_group_id = 'G' WHERE id = 'A'");
  h.g.car("B", "anna");
  h.g.must("UPDATE cars SET plate_group_id = 'G' WHERE id = 'B'");
  // A and B were a group of two, so this disposal dissolves it. That is the state the reactivation
  // must leave as it is.
  ASSERT_EQ(h.call(&CarCommands::DisposeCar, "anna", "A").status(), 204);
  h.events();
  ASSERT_EQ(h.call(&CarCommands::ReactivateCar, "anna", "A").status(), 204);
  EXPECT_EQ(h.events(), (std::vector<std::string>{"car.updated", "ui.toast:Reactivated"}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cars WHERE id = ? AND disposed_at IS NULL AND disposed_reason IS NULL AND "
                    "plate_group_id IS NULL",
                    "A"),
            1);
  // Both steps are logged, so the history still shows the disposal after the car's own columns
  // have been cleared.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ? AND verb IN ('dispose', 'reactivate')", "A"), 2);
}

TEST(DissolveIfSingleton, CountsOnlyActiveMembers) {
  DB g;
  for (const char* id : {"A", "B", "C"}) {
    g.car(id, "anna");
    g.must("UPDATE cars SET plate_group_id = 'G' WHERE id = ?", std::string(id));
  }
  // With three active members the call succeeds and changes nothing. The empty group id in the
  // next line is likewise accepted without effect.
  ASSERT_TRUE(dissolveIfSingleton(*g.writer, "G"));
  ASSERT_TRUE(dissolveIfSingleton(*g.writer, ""));
  EXPECT_EQ(*g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE plate_group_id = 'G'"), 3);
  // A and B still carry the group id but no longer count, which leaves C as the single active
  // member. The group is then cleared on all three rows, the disposed ones included.
  g.must("UPDATE cars SET disposed_at = CURRENT_TIMESTAMP WHERE id IN ('A', 'B')");
  ASSERT_TRUE(dissolveIfSingleton(*g.writer, "G"));
  EXPECT_EQ(*g.writer->queryValue<int64_t>("SELECT COUNT(*) FROM cars WHERE plate_group_id = 'G'"), 0);
}

// A car with entries, charges, shares, documents and blobs.
void furnish(DB& g) {
  g.car("A", "anna");
  g.car("B", "anna");
  g.share("A", "ben", "editor");
  g.entry("e1", "A", "2024-02-01", "werkstatt", 300, 1000);
  g.must("UPDATE entries SET invoice_asset_key = 'invoice/e1.jpg' WHERE id = 'e1'");
  g.must("INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('r1', 'A', 'insurance', 900)");
  g.must("UPDATE cars SET scan_asset_key = 'ausweis/A.jpg' WHERE id = 'A'");
  // This document hangs on the entry e1 alone and has no row in document_cars, so deleting the car
  // has to find it through the entry.
  g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id) VALUES ('d-inv', 'anna', "
         "'invoice', 't', 'document/d-inv.jpg', 'e1')");
  g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key) VALUES ('d-photo', 'anna', "
         "'photo', 't', 'document/d-photo-full.jpg', 'document/d-photo-thumb.jpg')");
  g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key) VALUES ('d-shared', 'anna', 'insurance', "
         "'t', 'document/d-shared.pdf')");
  // d-shared belongs to both cars. It must survive the deletion of A and lose just that link.
  g.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d-photo', 'A'), ('d-shared', 'A'), "
         "('d-shared', 'B')");
  // Two assets of A appear in no column: the medium size of the photo document and the file under
  // photo/A/. A deletion that collected only stored keys would leave them behind. The files of B
  // are there to show that nothing of another car is taken.
  for (const char* k : {"invoice/e1.jpg", "ausweis/A.jpg", "document/d-inv.jpg", "document/d-photo-full.jpg",
                        "document/d-photo-medium.jpg", "document/d-photo-thumb.jpg", "document/d-shared.pdf",
                        "photo/A/x-thumb.jpg", "photo/B/y-thumb.jpg"})
    g.must("INSERT INTO car_assets (key, data) VALUES (?, x'00')", std::string(k));
}

// Each key is followed by a blank, the last one too, which is why the expected text in the
// deletion test ends in one.
std::string assetKeys(DB& g) {
  std::string out;
  auto rows = g.writer->query("SELECT key FROM car_assets ORDER BY key");
  while (rows && *rows->next()) out += rows->get<std::string>(0) + " ";
  return out;
}

TEST(DeleteCar, RemovesTheCarWithItsFilesAndKeepsTheAudit) {
  Harness h;
  furnish(h.g);
  // An older log row that no command of this test writes, to show that the deletion keeps earlier
  // history as well as its own record.
  h.g.must("INSERT INTO event_log (id, at, kind, actor_profile_id, car_id, entity, entity_id, verb) VALUES "
           "('ev0', '2024-01-01T00:00:00Z', 'action', 'anna', 'A', 'car', 'A', 'import')");
  // The refusals come before the owner's call: they need the car to exist, and the exact row
  // counts below would not hold had either of them changed anything.
  EXPECT_EQ(h.call(&CarCommands::DeleteCar, "ben", "A").status(), 403);
  EXPECT_EQ(h.call(&CarCommands::DeleteCar, "cleo", "A").status(), 404);
  ASSERT_EQ(h.call(&CarCommands::DeleteCar, "anna", "A").status(), 204);
  EXPECT_EQ(h.events(), std::vector<std::string>{"car.deleted"});
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cars WHERE id = ?", "A"), 0);
  // These tables all refer to the car by car_id, so one query serves for the four of them.
  for (const char* table : {"entries", "recurring_charges", "car_shares", "document_cars"})
    EXPECT_EQ(h.count(fmt::format("SELECT COUNT(*) FROM {} WHERE car_id = ?", table), "A"), 0) << table;
  // count binds one value, and the query needs none, so a document id that does not exist fills
  // the place.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM documents WHERE id IN ('d-inv', 'd-photo') OR id = ?", "x"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM document_cars WHERE document_id = ?", "d-shared"), 1) << "B keeps it";
  EXPECT_EQ(assetKeys(h.g), "document/d-shared.pdf photo/B/y-thumb.jpg ");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ?", "A"), 2) << "the import and the delete";
  // The record of the deletion holds the last state of the car in before, recognisable by its
  // name, and nothing in after.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM event_log WHERE car_id = ? AND verb = 'delete' AND after IS NULL "
                    "AND before LIKE '%A car%'",
                    "A"),
            1);
}

TEST(DeleteCar, AFailedRowDeleteKeepsTheFiles) {
  Harness h;
  furnish(h.g);
  std::string before = assetKeys(h.g);
  // The trigger makes exactly the delete on cars fail, while deletes on the other tables would go
  // through. Anything removed before that step must therefore come back.
  h.g.must("CREATE TRIGGER keep_cars BEFORE DELETE ON cars BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto w = h.call(&CarCommands::DeleteCar, "anna", "A");
  EXPECT_EQ(w.status(), 500);
  // The caller gets the general message in its own language; the trigger's text 'kept' does not
  // reach the body.
  EXPECT_EQ(w.body, i18n::Localizer("en").T("storage.save_failed"));
  EXPECT_EQ(assetKeys(h.g), before);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM documents WHERE id = ?", "d-photo"), 1);
  // Both links of A, to d-photo and d-shared, are still there, so the failed attempt left the
  // documents attached.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM document_cars WHERE car_id = ?", "A"), 2);
  // No car.deleted may go out for a car that still exists, or open tabs would drop it.
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace movantra::features::vehicles
