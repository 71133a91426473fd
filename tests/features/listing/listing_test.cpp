// The sale listing over a real database file: saving and its normalising,
// withdrawal, the preview grants, marking sold with its one transaction, the
// role checks, the for-sale mark and the readiness checklist.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "bus/bus.hpp"
#include "features/ledger/fixture.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/stream_text.hpp"
#include "features/listing/commands.hpp"
#include "features/listing/listing.hpp"
#include "features/listing/public.hpp"
#include "i18n/i18n.hpp"
#include "tgdata/fixture.hpp"

namespace movantra::features::listing {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// The acting profile is taken straight from a request header that call() sets, so a test can
// change who is asking without any login, and the role checks run against that id.
std::string profileHeader(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// Gives a test its own database, event bus and command object. Anna owns the cars A and B; ben
// (editor) and cleo (viewer) share A alone, which is what the role checks rely on. Members are
// built in the order they are declared, so bus and ctx have to stand before tab, and g and bus
// before cmds.
struct Harness {
  DB g;
  std::shared_ptr<bus::EventBus> bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  // The subscription stands before a handler runs, under the id "t1" that the default request body
  // sends as tabId. Events aimed at that tab therefore wait here until events() or tryPop() takes
  // them out.
  bus::EventBus::Receiver tab = bus->Subscribe(ctx, "t1");
  ListingCommands cmds{ledger::Commands{g.writer, bus, profileHeader}};

  Harness() {
    g.car("A", "anna");
    g.car("B", "anna");
    // The odometer reading is picked up again when the car is sold: the booked entry is expected
    // to carry these 87000 km.
    g.must("UPDATE cars SET current_km = 87000 WHERE id = 'A'");
    g.share("A", "ben", "editor");
    g.share("A", "cleo", "viewer");
    // The contact form can deliver: a mail server with a usable sender, and
    // the seller's address in every save.
    g.must("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'smtp_host', '127.0.0.1')");
    g.must("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'smtp_from', 'movantra@example.com')");
  }
  // The destructor body runs before the members are destroyed, so the context is cancelled while
  // bus and tab still exist.
  ~Harness() { ctx.cancel(); }

  using Method = void (ListingCommands::*)(http::Request&, http::ResponseWriter&) const;
  // Runs one handler directly, without a router, so the path parameters a route would supply are
  // filled in by hand. The defaults describe the common case, the owner acting from tab t1; role
  // tests pass another profile, and grantID is set just for calls that name a grant.
  Recorder call(Method m, std::string_view car, std::string body = R"({"tabId":"t1"})",
                std::string_view profile = "anna", std::string_view grant = {}) {
    http::Request req;
    req.body = std::move(body);
    req.method = "POST";
    req.pathParams.emplace_back("id", std::string(car));
    if (!grant.empty()) req.pathParams.emplace_back("grantID", std::string(grant));
    req.headers.set("X-Test-Profile", std::string(profile));
    // The language is pinned to English because the tests compare the messages in the events and
    // answers word for word.
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    Recorder w;
    (cmds.*m)(req, w);
    return w;
  }
  Recorder save(std::string_view car, std::string extra = {}) {
    return call(&ListingCommands::SaveListing, car, R"({"tabId":"t1","ls_contact_value":"anna@example.ch")" + extra + "}");
  }
  // Empties the tab's queue and returns the events as "type" or "type:message" in order of
  // arrival. Since reading removes them, a bare call also serves to discard what the setup caused.
  // tryPop() does not wait, so an event has to be queued by the time the handler returns.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto ev = tab->tryPop()) out.push_back(ev->Type + (ev->Message.empty() ? "" : ":" + ev->Message));
    return out;
  }
  // Reads a single text value and throws when the query fails, so a mistake in a test's SQL shows
  // up with its statement instead of as a puzzling mismatch.
  std::string text(std::string_view sql) {
    auto v = g.writer->queryValue<std::string>(sql);
    if (!v) throw std::runtime_error(std::string(sql) + ": " + v.error().message);
    return *v;
  }
  int64_t count(std::string_view sql) { return std::stoll(text(sql)); }
  // For tests that need an open listing to go on: a failed look-up and a car without one both
  // throw, so the result can be used unchecked.
  model::CarListing open(std::string_view car) {
    auto l = ListingForCar(*g.writer, car);
    if (!l || !*l) throw std::runtime_error("no open listing");
    return **l;
  }
  // The grant token of a create answer.
  static std::string grantOf(const std::string& stream) {
    // The token stays empty when the stream holds no preview link, which is why callers assert
    // that it is not empty before using it.
    std::string token;
    RE2::PartialMatch(stream, R"(/vorschau/([A-Za-z0-9_-]{22}))", &token);
    return token;
  }
};

// Each case saves one set of signals and compares the stored row. The first shows the path of a
// price: " 24'500 " loses its spaces and the thousands mark and is stored as 24500.0. Signals a
// case leaves out take their defaults, such as CHF as currency and inapp as contact mode.
TEST(SaveListing, NormalisesWhatTheDialogSends) {
  struct Case {
    const char* name;
    std::string signals;
    std::string stored;  // price_mode|price_amount|currency|contact_mode
    // Looked up as a substring of the stored JSON, so a case names just the part it changes. The
    // match is literal, so the order of the keys and the missing spaces count too.
    std::string disclosure;  // a part of the stored disclosure
  } cases[] = {
      {"Swiss thousands mark", R"(,"ls_price_mode":"fixed","ls_price_amount":" 24'500 ")", "fixed|24500.0|CHF|inapp", ""},
      {"decimals", R"(,"ls_price_mode":"fixed","ls_price_amount":"12500.5")", "fixed|12500.5|CHF|inapp", ""},
      {"an amount typed on request is dropped", R"(,"ls_price_mode":"on_request","ls_price_amount":"9000")",
       "on_request|NULL|CHF|inapp", ""},
      {"unknown modes fall back", R"(,"ls_price_mode":"auction","ls_contact":"fax","ls_service":"most")",
       "on_request|NULL|CHF|inapp", R"("service_history":"summary")"},
      {"known modes stay", R"(,"ls_price_mode":"open_to_offers","ls_contact":"phone","ls_service":"dated")",
       "open_to_offers|NULL|CHF|phone", R"("service_history":"dated")"},
      {"currency trimmed and upper-cased", R"(,"ls_currency":" chf ","ls_contact":"email")", "on_request|NULL|CHF|email",
       ""},
      {"another currency as typed", R"(,"ls_currency":"eur")", "on_request|NULL|EUR|inapp", ""},
      {"tags without the empty pieces", R"(,"ls_tags":"top , ,S-Line","ls_conditiontags":true)",
       "on_request|NULL|CHF|inapp", R"("condition_tags":true,"tags":["top","S-Line"])"},
      {"texts trimmed", R"(,"ls_location_text":"  Bern ","ls_contact_value":" a@b.ch ","ls_location":true)",
       "on_request|NULL|CHF|inapp", R"("location_text":"Bern","contact_value":"a@b.ch")"},
  };
  Harness t;
  for (const auto& c : cases) {
    // Without this the save would update the listing left open by the case before, instead of
    // creating one from defaults.
    t.g.must("DELETE FROM car_listings");
    auto w = t.save("A", c.signals);
    EXPECT_EQ(w.status(), 204) << c.name;
    EXPECT_EQ(t.events(), (std::vector<std::string>{"car.updated", "ui.modal.close"})) << c.name;
    // In SQLite, joining with NULL makes the whole text NULL, so a missing amount is first turned
    // into the word 'NULL'. The cast writes a real number with its decimal point, hence 24500.0
    // and not 24500.
    EXPECT_EQ(t.text("SELECT price_mode || '|' || IFNULL(CAST(price_amount AS TEXT), 'NULL') || '|' || price_currency "
                     "|| '|' || contact_mode FROM car_listings"),
              c.stored)
        << c.name;
    EXPECT_NE(t.text("SELECT disclosure FROM car_listings").find(c.disclosure), std::string::npos) << c.name;
  }

  // Refused asking prices store nothing and reach the open dialog.
  for (const char* bad : {"0", "-5", "abc", "", "inf", "12.5.0"}) {
    // Clears the row so that the count below proves this attempt stored nothing. The values cover
    // more than plain text: "inf" can parse as a number, and "12.5.0" begins with a valid one.
    t.g.must("DELETE FROM car_listings");
    auto w = t.save("A", std::string(R"(,"ls_price_mode":"fixed","ls_price_amount":")") + bad + "\"");
    EXPECT_EQ(w.status(), 204) << bad;
    // The error is the single event: without car.updated nothing reloads, and without
    // ui.modal.close the dialog stays open for a correction. The status is still 204 because the
    // refusal travels over the bus.
    EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:Please enter a valid price above 0."}) << bad;
    EXPECT_EQ(t.count("SELECT count(*) FROM car_listings"), 0) << bad;
  }
  // Signals of the wrong type are no dialog's.
  EXPECT_EQ(t.save("A", R"(,"ls_photos":"yes")").status(), 400);
}

TEST(SaveListing, KeepsTheOpenListingAndStartsAfreshAfterWithdrawal) {
  Harness t;
  // Asks the ledger's vehicle list rather than the listing table, so the for-sale mark is checked
  // where the garage reads it.
  auto forSale = [&] {
    std::vector<std::string> out;
    auto cars = ledger::Queries(*t.g.writer).ListVehicles("anna");
    if (!cars) throw std::runtime_error(cars.error().message);
    for (const auto& a : *cars)
      if (a.ForSale) out.push_back(a.Car.ID);
    return out;
  };
  EXPECT_TRUE(forSale().empty());

  ASSERT_EQ(t.save("A", R"(,"ls_price_mode":"fixed","ls_price_amount":"24500")").status(), 204);
  auto first = t.open("A");
  EXPECT_EQ(first.Status, "active");
  EXPECT_TRUE(RE2::FullMatch(first.PublicToken, "[A-Za-z0-9_-]{22}")) << first.PublicToken;
  EXPECT_EQ(forSale(), std::vector<std::string>{"A"});

  // The second save keeps row and token; a draft row counts as open too.
  t.g.must("UPDATE car_listings SET status = 'draft'");
  // A draft does not carry the for-sale mark, yet the next save takes up this same row and makes
  // it active again.
  EXPECT_TRUE(forSale().empty());
  ASSERT_EQ(t.save("A", R"(,"ls_price_mode":"open_to_offers","ls_price_amount":"24500")").status(), 204);
  auto second = t.open("A");
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.PublicToken, first.PublicToken);
  EXPECT_EQ(second.Status, "active");
  // The amount was sent along with open_to_offers and is dropped, which also clears the 24500
  // stored by the first save.
  EXPECT_FALSE(second.PriceAmount.has_value());

  // Withdrawal closes it with its preview links.
  auto grant = Harness::grantOf(t.call(&ListingCommands::CreateListingGrant, "A").body);
  ASSERT_FALSE(grant.empty());
  // Discards what the two saves queued, so the next check sees the withdrawal's events alone.
  t.events();
  EXPECT_EQ(t.call(&ListingCommands::WithdrawListing, "A").status(), 204);
  EXPECT_EQ(t.events(), (std::vector<std::string>{"car.updated", "ui.toast:Listing withdrawn."}));
  // The look-up by token still finds the withdrawn listing, whereas ListingForCar further down
  // finds none: one goes by the link, the other by what is open.
  auto old = ListingByToken(*t.g.writer, first.PublicToken);
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->Status, "withdrawn");
  // Withdrawing also revokes the grant minted above. A preview link left alive would still count
  // here.
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE revoked_at IS NULL"), 0);
  EXPECT_TRUE(forSale().empty());
  auto none = ListingForCar(*t.g.writer, "A");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ASSERT_EQ(t.save("A").status(), 204);
  auto third = t.open("A");
  EXPECT_NE(third.ID, first.ID);
  // A new token keeps the link of the withdrawn listing from leading to the new one.
  EXPECT_NE(third.PublicToken, first.PublicToken);
  t.events();

  // Nothing open: the withdrawal still succeeds; no tab, no toast.
  ASSERT_EQ(t.call(&ListingCommands::WithdrawListing, "B", "{}").status(), 204);
  EXPECT_EQ(t.events(), std::vector<std::string>{"car.updated"});
  auto unknown = ListingByToken(*t.g.writer, "nope");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
}

// A trigger plays the rival save. It puts in an active row for the same car first, so the insert
// that fired it no longer fits. Its WHEN clause leaves out the token 'other', so the rival's own
// insert does not fire it again.
TEST(SaveListing, LosingTheRaceForTheOpenSlotIsASaveError) {
  Harness t;
  // Another save takes the slot between this save's look-up and its insert.
  t.g.must(
      "CREATE TRIGGER race BEFORE INSERT ON car_listings WHEN NEW.public_token <> 'other' BEGIN "
      "INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('L2', NEW.car_id, 'active', 'other'); END");
  // Has to exist before the save, since it counts the log lines written while it is alive.
  ledger::testing::LogCapture logs;
  EXPECT_EQ(t.save("A").status(), 204);
  EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:The listing could not be saved."});
  EXPECT_EQ(logs.count("failed to save listing"), 1u);
  // The rival row is gone as well: it was written inside the failing statement, and SQLite undoes
  // a trigger's work together with that statement.
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listings"), 0);
}

TEST(ListingGrants, MintRevokeAndStayOnTheirCar) {
  Harness t;
  // No open listing: the error paragraph, nothing stored.
  auto w = t.call(&ListingCommands::CreateListingGrant, "A");
  // Grant commands answer with a page patch in the response body, so even the refusal is a 200 and
  // not the 204 of the commands that speak over the bus.
  EXPECT_EQ(w.status(), 200);
  EXPECT_NE(w.body.find("selector #listing-grant-result"), std::string::npos);
  EXPECT_NE(w.body.find("mergeMode inner"), std::string::npos);
  EXPECT_NE(w.body.find("The preview link could not be created."), std::string::npos);
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants"), 0);

  ASSERT_EQ(t.save("A").status(), 204);
  ASSERT_EQ(t.save("B").status(), 204);
  t.events();
  w = t.call(&ListingCommands::CreateListingGrant, "A");
  auto grant = Harness::grantOf(w.body);
  ASSERT_FALSE(grant.empty()) << w.body;
  EXPECT_NE(w.body.find("/api/cars/A/listing/grant/" + grant + "/revoke"), std::string::npos);
  auto expires = model::parseSQLiteTime(t.text("SELECT expires_at FROM car_listing_grants"));
  ASSERT_TRUE(expires);
  // A grant lasts 336 hours, which is 14 days. The minute of tolerance covers the time between the
  // handler's clock reading and this one.
  EXPECT_LT(std::chrono::abs(*expires - (model::now() + std::chrono::hours(336))), std::chrono::minutes(1));
  EXPECT_EQ(t.text("SELECT scope || '|' || note || '|' || view_count FROM car_listing_grants"), "{}||0");
  // Minting again adds a second link and leaves the first one valid, so two open grants are
  // counted.
  auto second = Harness::grantOf(t.call(&ListingCommands::CreateListingGrant, "A").body);
  EXPECT_NE(second, grant);
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE revoked_at IS NULL"), 2);

  // Anna owns both cars, so the role check passes for B. The 404 comes from the grant belonging to
  // A, which means a revoke has to match the car as well as the grant id.
  EXPECT_EQ(t.call(&ListingCommands::RevokeListingGrant, "B", R"({"tabId":"t1"})", "anna", grant).status(), 404);
  EXPECT_EQ(t.call(&ListingCommands::RevokeListingGrant, "A", R"({"tabId":"t1"})", "anna", "unknown").status(), 404);
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE revoked_at IS NULL"), 2);
  // Revoking twice gives the same friendly answer, so a repeated click does no harm, and the other
  // grant stays open.
  for (int i = 0; i < 2; ++i) {
    w = t.call(&ListingCommands::RevokeListingGrant, "A", R"({"tabId":"t1"})", "anna", grant);
    EXPECT_EQ(w.status(), 200);
    EXPECT_NE(w.body.find("The preview link has been revoked."), std::string::npos);
  }
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE revoked_at IS NULL"), 1);
  EXPECT_TRUE(t.events().empty());
}

TEST(MarkListingSold, BooksOneSaleWithTheClosedListing) {
  Harness t;
  ASSERT_EQ(t.save("A").status(), 204);
  auto grant = Harness::grantOf(t.call(&ListingCommands::CreateListingGrant, "A").body);
  t.events();

  // The bad prices are refused before anything is written: the listing is still open afterwards,
  // or the valid sale below would fail.
  for (const char* bad : {"0", "-1", "viel", ""}) {
    EXPECT_EQ(t.call(&ListingCommands::MarkListingSold, "A", std::string(R"({"tabId":"t1","ls_sold_price":")") + bad + "\"}")
                  .status(),
              204);
    EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:Please enter a valid sale price above 0."}) << bad;
  }
  // A bare number is the wrong type for this signal, since the dialog sends the price as text. It
  // is rejected as a malformed request, not as a bad price.
  EXPECT_EQ(t.call(&ListingCommands::MarkListingSold, "A", R"({"ls_sold_price":12000})").status(), 400);

  // The sale price is cleaned like an asking price: spaces and the thousands mark go, and
  // 12'000.50 is booked as 12000.5.
  const std::string sold = R"({"tabId":"t1","ls_sold_price":" 12'000.50 "})";
  EXPECT_EQ(t.call(&ListingCommands::MarkListingSold, "A", sold).status(), 204);
  EXPECT_EQ(t.events(), (std::vector<std::string>{"entry.added", "car.updated", "ui.modal.close", "ui.story.nudge"}));
  // The entry is dated today in local time and takes its mileage from the car's current 87000 km,
  // as the request carries none.
  EXPECT_EQ(t.text("SELECT date || '|' || description || '|' || amount || '|' || km || '|' || category FROM entries"),
            ledger::localToday() + "|Sale|12000.5|87000|sell");
  EXPECT_EQ(t.text("SELECT status || '|' || (sold_at IS NOT NULL) FROM car_listings"), "sold|1");
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE id = '" + grant + "' AND revoked_at IS NOT NULL"), 1);
  // Ties the log row to the booked entry by its id, so a log line about some other entry would not
  // satisfy the check.
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log WHERE entity = 'entry' AND verb = 'create' AND car_id = 'A' AND "
                    "actor_profile_id = 'anna' AND after IS NOT NULL AND entity_id = (SELECT id FROM entries)"),
            1);

  // A second click finds no open listing and books nothing.
  EXPECT_EQ(t.call(&ListingCommands::MarkListingSold, "A", sold).status(), 204);
  EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:The listing could not be saved."});
  EXPECT_EQ(t.count("SELECT count(*) FROM entries"), 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log WHERE entity = 'entry'"), 1);
}

// The trigger blocks just the change to 'sold', so saving beforehand works. RAISE(ABORT) undoes
// the failing statement but leaves the transaction open, so a sale entry or log row written
// earlier in it disappears only if the handler rolls the whole transaction back.
TEST(MarkListingSold, AListingThatCannotCloseLeavesNoEntry) {
  Harness t;
  ASSERT_EQ(t.save("A").status(), 204);
  t.events();
  t.g.must("CREATE TRIGGER stuck BEFORE UPDATE ON car_listings WHEN NEW.status = 'sold' BEGIN "
           "SELECT RAISE(ABORT, 'listing locked'); END");
  ledger::testing::LogCapture logs;
  EXPECT_EQ(t.call(&ListingCommands::MarkListingSold, "A", R"({"tabId":"t1","ls_sold_price":"9000"})").status(), 204);
  EXPECT_EQ(t.events(), std::vector<std::string>{"ui.form.error:The listing could not be saved."});
  EXPECT_EQ(logs.count("failed to close sold listing"), 1u);
  EXPECT_EQ(t.count("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(t.count("SELECT count(*) FROM event_log"), 0);
  EXPECT_EQ(t.text("SELECT status FROM car_listings"), "active");
}

TEST(ListingCommands, AreForTheOwnerOnly) {
  Harness t;
  ASSERT_EQ(t.save("A").status(), 204);
  auto grant = Harness::grantOf(t.call(&ListingCommands::CreateListingGrant, "A").body);
  t.events();
  // Ben and cleo can see car A through their shares, so they are told it is forbidden (403). Dora
  // has no share and gets the 404 of a car that does not exist for her.
  struct Profile {
    const char* name;
    int status;
  } profiles[] = {{"ben", 403}, {"cleo", 403}, {"dora", 404}};
  // Every method gets the same body with a valid sale price and a real grant id, so a refusal
  // cannot come from missing input.
  const std::pair<const char*, Harness::Method> methods[] = {
      {"save", &ListingCommands::SaveListing},          {"withdraw", &ListingCommands::WithdrawListing},
      {"sold", &ListingCommands::MarkListingSold},      {"grant", &ListingCommands::CreateListingGrant},
      {"revoke", &ListingCommands::RevokeListingGrant}, {"show", &ListingCommands::ShowSellModal},
  };
  for (const auto& p : profiles)
    for (const auto& [name, m] : methods)
      EXPECT_EQ(t.call(m, "A", R"({"tabId":"t1","ls_sold_price":"9000"})", p.name, grant).status(), p.status)
          << p.name << " " << name;
  // A refusal must be silent and without effect: no event reaches the tab, and the listing, the
  // grant and the entries stay as they were.
  EXPECT_TRUE(t.events().empty());
  EXPECT_EQ(t.text("SELECT status FROM car_listings"), "active");
  EXPECT_EQ(t.count("SELECT count(*) FROM car_listing_grants WHERE revoked_at IS NULL"), 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM entries"), 0);

  // The owner's opener asks the tab for the dialog.
  EXPECT_EQ(t.call(&ListingCommands::ShowSellModal, "A").status(), 204);
  // Taken from the queue directly because events() would drop the car and tab ids compared here.
  auto ev = t.tab->tryPop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "ui.listing.sell");
  EXPECT_EQ(ev->CarID, "A");
  EXPECT_EQ(ev->SourceTabID, "t1");
}

// A listing is published only if its contact mode can work. The in-app form needs a mail server
// and an address to deliver to, e-mail needs just the address, and a phone number needs no server
// at all.
TEST(SaveListing, RefusesAListingNoBuyerCouldAnswer) {
  struct Case {
    const char* name;
    std::string smtpHost, signals;
    std::string error;  // "" when it is published
  } cases[] = {
      {"the form with an address", "127.0.0.1", R"(,"ls_contact":"inapp")", ""},
      {"the form without an address", "127.0.0.1", R"(,"ls_contact":"inapp","ls_contact_value":"  ")",
       "The contact form needs your e-mail address"},
      {"the form without a mail server", "", R"(,"ls_contact":"inapp")", "no mail server with a usable sender address is set up"},
      {"e-mail without a mail server", "", R"(,"ls_contact":"email")", ""},
      {"e-mail without an address", "127.0.0.1", R"(,"ls_contact":"email","ls_contact_value":"")",
       "Enter the e-mail address or phone number"},
      {"a phone number", "", R"(,"ls_contact":"phone","ls_contact_value":"079 123 45 67")", ""},
  };
  Harness t;
  for (const auto& c : cases) {
    t.g.must("DELETE FROM car_listings");
    // Changes the mail host alone; the sender address from the harness stays in place.
    t.g.must("UPDATE settings SET value = '" + c.smtpHost + "' WHERE profile_id = 'default' AND key = 'smtp_host'");
    EXPECT_EQ(t.save("A", c.signals).status(), 204) << c.name;
    auto events = t.events();
    ASSERT_FALSE(events.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(events, (std::vector<std::string>{"car.updated", "ui.modal.close"})) << c.name;
      EXPECT_EQ(t.count("SELECT count(*) FROM car_listings"), 1) << c.name;
    } else {
      // Ends the test unless there is exactly one event, which also rules out a refusal that
      // closes the dialog as well.
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_NE(events[0].find("ui.form.error:"), std::string::npos) << c.name;
      EXPECT_NE(events[0].find(c.error), std::string::npos) << c.name << ": " << events[0];
      EXPECT_EQ(t.count("SELECT count(*) FROM car_listings"), 0) << c.name;
    }
  }
}

// Both listings name the same recipient on purpose. If the limit were kept per address, the fourth
// inquiry would be held back; kept per listing, it goes through.
TEST(ListingInquiry, EachListingHasAnHourlyShareOfItsOwn) {
  Harness t;
  t.g.must("INSERT INTO car_listings (id, car_id, status, disclosure, contact_mode, public_token) VALUES "
           "('L1', 'A', 'active', '{\"contact_value\":\"anna@example.ch\"}', 'inapp', 'tokA'), "
           "('L2', 'B', 'active', '{\"contact_value\":\"anna@example.ch\"}', 'inapp', 'tokB')");
  std::vector<email::Message> sent;
  // Stands in for the mailer: it keeps the message and reports success, so the relay takes its
  // success path.
  SendFn send = [&](const email::Message& m) -> Result<void> {
    sent.push_back(m);
    return {};
  };
  // Two inquiries per listing and hour: tokA's first two pass, its third is held back, and tokB
  // starts from nothing.
  InquiryGate gate(2);
  auto relay = [&](std::string_view token) {
    http::Request req;
    // A form body as a browser posts it, where %40 is @, + is a space and %3F is a question mark.
    req.body = "name=Ben&email=ben%40example.org&message=Noch+da%3F";
    Recorder w;
    relayListingInquiry(w, req, *t.g.writer, send, "", token, gate);
    return w.headers.get("Location");
  };
  EXPECT_EQ(relay("tokA"), "/verkauf/tokA?sent=1");
  EXPECT_EQ(relay("tokA"), "/verkauf/tokA?sent=1");
  // Over the share the buyer is told, not thanked, and nothing is mailed.
  EXPECT_EQ(relay("tokA"), "/verkauf/tokA?busy=1");
  // Another listing of the same seller has its own share.
  EXPECT_EQ(relay("tokB"), "/verkauf/tokB?sent=1");
  // Four inquiries less the one held back make three mails.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.To, "anna@example.ch");
    // Since the gate already limits these mails, they are marked so that the mailer's own cap does
    // not count them too. Otherwise two listings of one seller would share a limit again.
    EXPECT_TRUE(m.OwnCap) << "not held by the mailer's cap per recipient";
  }
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(gate.heldBack("tokA", now), 1);
  EXPECT_EQ(gate.heldBack("tokB", now), 0);
}

TEST(ListingInquiry, TheShareIsAnHourAndHeldBackOnesCountForADay) {
  using namespace std::chrono_literals;
  InquiryGate gate(1);
  // A fixed instant is passed in, so the limits can be tested to the minute without waiting.
  const auto t0 = std::chrono::system_clock::time_point{} + 1000h;
  EXPECT_TRUE(gate.admit("tok", t0));
  EXPECT_FALSE(gate.admit("tok", t0 + 59min));
  // The window closes at exactly 60 minutes, so the admission at t0 no longer counts. This new one
  // takes its place and is the reason the try a minute later is refused.
  EXPECT_TRUE(gate.admit("tok", t0 + 60min));
  EXPECT_FALSE(gate.admit("tok", t0 + 61min));
  // The refusals at 59 and 61 minutes are the two held back; admitted inquiries are not counted.
  // The first drops out when it is exactly 24 hours old, leaving 1, and the second two minutes
  // later, leaving 0.
  EXPECT_EQ(gate.heldBack("tok", t0 + 2h), 2);
  EXPECT_EQ(gate.heldBack("tok", t0 + 59min + 24h), 1);
  EXPECT_EQ(gate.heldBack("tok", t0 + 61min + 24h), 0);
  EXPECT_EQ(gate.heldBack("other", t0), 0);
}

TEST(CarReadiness, CountsWhatABuyerWillAskFor) {
  Harness t;
  // The checklist has a fixed order, photos, specs, data sheet, MFK, and the cases below pick
  // their item by that index.
  auto items = carReadiness(*t.g.writer, "A");
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& i : items) keys.push_back(i.LabelKey + (i.OK ? "+" : "-") + i.Value);
  // A minus marks an item that is not ready, so "photos-0" is an open item with the value 0. The
  // specs are open although the car has an odometer reading, because all three of them are needed.
  EXPECT_EQ(keys, (std::vector<std::string>{"listing.ready.photos-0", "listing.ready.specs-", "listing.ready.specsheet-",
                                            "listing.ready.mfk-"}));
  EXPECT_EQ(items[0].HintKey, "listing.ready.photos_hint");

  struct Case {
    const char* name;
    std::string set;
    size_t item;
    bool ok;
  } cases[] = {
      {"all three specs", "power_kw = 110, current_km = 87000, first_registration = '2019-04-01'", 1, true},
      {"power 0", "power_kw = 0, current_km = 87000, first_registration = '2019-04-01'", 1, false},
      {"no odometer", "power_kw = 110, current_km = NULL, first_registration = '2019-04-01'", 1, false},
      {"no first registration", "power_kw = 110, current_km = 87000, first_registration = NULL", 1, false},
      {"a type approval with its data sheet", "type_approval = '1VA123'", 2, true},
      {"a type approval without a record", "type_approval = '1ZZ999'", 2, false},
      {"empty type approval", "type_approval = ''", 2, false},
      {"MFK due today counts from midnight", "mfk_next_due = date('now')", 3, false},
      {"MFK passed", "mfk_next_due = date('now', '-1 day')", 3, false},
      {"MFK ahead", "mfk_next_due = date('now', '+1 day')", 3, true},
      // A passed inspection clears the stated date; the next one follows from it.
      {"MFK just passed", "mfk_next_due = NULL, mfk_last_date = date('now', '-1 day')", 3, true},
      {"MFK last passed long ago", "mfk_next_due = NULL, mfk_last_date = date('now', '-10 years')", 3, false},
  };
  tgdata::testing::TGFile tg;
  // What is published here is seen by carReadiness() without being passed in. It holds one record,
  // so 1VA123 has a data sheet and 1ZZ999 does not, which tells a known approval from a merely
  // filled-in one.
  tgdata::Publish(tg.add({.code = "1VA123"}).open());
  for (const auto& c : cases) {
    // The cases work on one row and do not reset it, so earlier values remain until they are
    // overwritten. The last two MFK cases set mfk_next_due to NULL, as tomorrow's date from the
    // case before would otherwise still stand there.
    t.g.must("UPDATE cars SET " + c.set + " WHERE id = 'A'");
    EXPECT_EQ(carReadiness(*t.g.writer, "A")[c.item].OK, c.ok) << c.name;
  }
  t.g.must("INSERT INTO documents (id, kind, profile_id, title, asset_key) VALUES ('P1', 'photo', 'anna', '', ''), "
           "('P2', 'photo', 'anna', '', ''), ('D1', 'invoice', 'anna', '', '')");
  // Three documents hang on A, but the invoice is not a photo, so the value is 2. That P1 is also
  // linked to B must not change A's count.
  t.g.must("INSERT INTO document_cars (document_id, car_id) VALUES ('P1', 'A'), ('P2', 'A'), ('D1', 'A'), ('P1', 'B')");
  items = carReadiness(*t.g.writer, "A");
  EXPECT_TRUE(items[0].OK);
  EXPECT_EQ(items[0].Value, "2");
  // A car that does not exist has nothing ready.
  for (const auto& i : carReadiness(*t.g.writer, "gone")) EXPECT_FALSE(i.OK) << i.LabelKey;
  // Puts an empty database back, because the published one is shared and would otherwise carry
  // over into later tests.
  tgdata::Publish(tgdata::DB());
}

TEST(ListingToken, IsTwentyTwoURLSafeCharacters) {
  // A set drops duplicates, so its size reaches 64 only if no two of the 64 tokens are equal.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto t = newListingToken();
    ASSERT_TRUE(t);
    EXPECT_TRUE(RE2::FullMatch(*t, "[A-Za-z0-9_-]{22}")) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace movantra::features::listing

namespace movantra::features::listing {
namespace {

// A buyer may see how the value developed but not what was paid. The car gets a purchase price and
// a new price, so there are real amounts that the curve has to hide.
TEST(PublicListingData, VisitsAndAValueCurveWithoutAmounts) {
  ledger::testing::DB g;
  g.car("A", "anna");
  g.entry("buy", "A", "2016-04-01", "buy", 30000, 0);
  g.must("UPDATE cars SET first_registration = '2016-03-01', model_year = 2016, new_price = 40000 WHERE id = 'A'");
  // Gives one workshop visit a year: 2018 at 20000 km, 2019 at 40000 km and 2020 at 60000 km.
  for (int y = 0; y < 3; ++y)
    g.entry("s" + std::to_string(y), "A", std::to_string(2018 + y) + "-05-01", "werkstatt", 450, 20000 * (y + 1));
  auto d = publicListingData(*g.writer, "A");
  // Four entries were booked, but the purchase is not a visit.
  ASSERT_EQ(d.Visits.size(), 3u);
  EXPECT_LT(d.Visits.front().Date, d.Visits.back().Date) << "oldest first";
  ASSERT_GT(d.ValueSeries.size(), 1u);
  // The points are scaled to the range from 0 to 1, which keeps the shape of the curve without
  // giving away the 30000 or 40000 behind it.
  for (double y : d.ValueSeries) {
    EXPECT_GE(y, 0.0);
    EXPECT_LE(y, 1.0);
  }
  EXPECT_FALSE(d.Sheet.has_value()) << "no type approval";
  // An unknown car yields empty data instead of an error, so a caller needs no separate failure
  // path.
  auto none = publicListingData(*g.writer, "gone");
  EXPECT_TRUE(none.Visits.empty());
  EXPECT_TRUE(none.ValueSeries.empty());
}

}  // namespace
}  // namespace movantra::features::listing
