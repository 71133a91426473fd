/*
 * Checks what the journal shows and what its dialogs send back: single rows and badges, the panel
 * with its filter and totals, the signals behind the entry dialogs, and finally the whole car page
 * over a database. Small builders make entries and cars in memory, and the render helpers turn
 * them into HTML, which is searched for fragments after its character references are decoded. The
 * signal test closes the circle by feeding a dialog's initial state to the request parser and
 * checking that saving changes nothing. Only the last test goes through the router and the
 * database.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "auth/local_auth.hpp"
#include "features/journal/entry_modals.hpp"
#include "features/journal/tab.hpp"
#include "features/journal/entries.hpp"
#include "features/journal/entry_dialogs.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/fixture.hpp"
#include "http/routematcher.hpp"
#include "i18n/locale.hpp"
#include "features/frame/pages.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/sections.hpp"

namespace movantra::features::journal {
namespace journal_test {

using ledger::testing::DB;

// Markup with the character references of quotes and brackets written out,
// so that expressions in attributes read as written.
std::string plain(std::string s) {
  // The ampersand comes last so that only one level is decoded: "&amp;gt;" ends as "&gt;" and not
  // as ">". Each search resumes behind the replaced character for the same reason, which leaves
  // "&amp;amp;" as "&amp;".
  for (auto [from, to] : {std::pair{"&#39;", "'"}, {"&#34;", "\""}, {"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}})
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, strlen(from), to);
  return s;
}
// Only the markup is decoded. The text searched for has to be written with real quotes and
// brackets.
bool has(const std::string& hay, std::string_view needle) { return plain(hay).find(needle) != std::string::npos; }

// A bare entry with km 0 and no vendor, positions, invoice or flags. Tests add just the field they
// are about, so whatever else appears in the markup comes from that field.
model::Entry entry(std::string id, std::string kind, double amount) {
  model::Entry e;
  e.ID = std::move(id);
  e.CarID = "C1";
  e.Date = model::dateOf(2024, 12, 31);
  e.Description = "Desc";
  e.Category = std::move(kind);
  e.Amount = amount;
  e.Km = 0;
  return e;
}

// The key names the reason why an entry isn't counted. An empty key renders it as a counted one.
std::string row(const model::Entry& e, std::string_view key, std::string_view lang = "en") {
  auto loc = i18n::NewLocalizer(lang);
  return web::render([&](web::Html& h) { journal::EntryRow(h, loc, key, e); }).str();
}

TEST(EntryRow, MarksUncountedEntriesAndSignsAmounts) {
  auto counted = row(entry("E1", "werkstatt", 80), "");
  EXPECT_FALSE(has(counted, "entry-row--uncounted"));
  EXPECT_FALSE(has(counted, "title=\"Carried"));
  EXPECT_FALSE(has(counted, "entry-excl"));
  // Zero km is printed as a number and not left blank.
  EXPECT_TRUE(has(counted, "<td class=\"entry-km\">0</td>"));
  EXPECT_TRUE(has(counted, "<td class=\"entry-date\">2024-12-31</td>"));
  EXPECT_TRUE(has(counted, "<td class=\"entry-desc\">Desc <")) << "a blank follows the description";
  EXPECT_FALSE(has(counted, "entry-vendor"));
  EXPECT_TRUE(has(counted, "@post('/api/entries/E1/edit')"));

  // One key supplies both texts, the short label in the row and the longer explanation in its
  // title.
  auto prior = row(entry("E2", "werkstatt", 80), "cardetail.journal.excl.prior_owner");
  EXPECT_TRUE(has(prior, "class=\"entry-row entry-row--uncounted\""));
  EXPECT_TRUE(has(prior, "title=\"Carried over from the previous owner \u2013 history, not part of your costs.\""));
  EXPECT_TRUE(has(prior, "<span class=\"entry-excl\">Previous owner</span>"));
  EXPECT_TRUE(has(prior, "editentry_E2")) << "the row stays editable";

  // The plus sign follows the kind and the colour class follows kind or sign. A sale gets "+ "
  // even when negative, giving "+ -10.00"; a negative workshop entry gets the sell class but no
  // plus. The language changes the grouping: 25'000.00 in German, 30,000.00 in English.
  struct Amount {
    const char* kind;
    double amount;
    const char* lang;
    const char* cell;
  };
  for (const auto& a : std::vector<Amount>{
           {"sell", 25000, "de", "<td class=\"entry-amount entry-amount--sell\">+ 25'000.00</td>"},
           {"werkstatt", -80, "de", "<td class=\"entry-amount entry-amount--sell\">-80.00</td>"},
           {"sell", -10, "en", "<td class=\"entry-amount entry-amount--sell\">+ -10.00</td>"},
           {"buy", 30000, "en", "<td class=\"entry-amount\">30,000.00</td>"},
       })
    EXPECT_TRUE(has(row(entry("E3", a.kind, a.amount), "", a.lang), a.cell)) << a.kind << a.amount;

  auto e = entry("E4", "werkstatt", 10);
  e.Vendor = "Garage";
  // Three empty positions are enough, because the badge shows only their number.
  e.Positions.resize(3);
  e.HasInvoice = true;
  auto full = row(e, "");
  EXPECT_TRUE(has(full, "<span class=\"entry-vendor\">Garage</span> "));
  EXPECT_TRUE(has(full, "class=\"entry-positions-badge\" title=\"Show line items\""));
  EXPECT_TRUE(has(full, ">3</button>"));
  EXPECT_TRUE(has(full, "class=\"asset-view-link\""));
  EXPECT_TRUE(has(full, "@post('/api/entries/E4/invoice/show')"));
}

TEST(ArtBadge, ToneAndLabel) {
  auto loc = i18n::NewLocalizer("en");
  struct Case {
    const char *kind, *tone, *label;
  };
  // Kinds are matched with their case. "buy" has its own tone and a translated label, while "Buy"
  // counts as unknown, falls back to the service tone and shows its raw text. An empty kind shows
  // a dash.
  for (const auto& k : std::vector<Case>{{"werkstatt", "service", "Workshop"},
                                         {"tires", "repair", "Tire Purchase"},
                                         {"Buy", "service", "Buy"},
                                         {"buy", "buy", "Purchase"},
                                         {"sell", "sell", "Sale"},
                                         {"upgrade", "upgrade", "Upgrade/Investment"},
                                         {"electricity", "energy", "Electricity"},
                                         {"", "service", "\u2013"}}) {
    auto html = web::render([&](web::Html& h) { journal::ArtBadge(h, loc, k.kind); }).str();
    // Compares the whole markup, so an additional attribute or class on the badge fails here too.
    EXPECT_EQ(html, fmt::format("<span class=\"badge\" data-cat=\"{}\">{}</span>", k.tone, k.label)) << k.kind;
  }
}

// A car with a given role and entries.
model::CarAnalysis car(std::vector<model::Entry> entries, std::string role = "owner") {
  // Only the fields the panel tests need are filled. The default role is owner, so a test that
  // doesn't mention roles sees the full panel.
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.ViewerRole = std::move(role);
  a.Entries = std::move(entries);
  return a;
}

// The chart argument is the category to filter by, and an empty one lists all categories the
// journal shows.
std::string panel(const model::CarAnalysis& a, std::string_view chart, ai::State st = {}) {
  return web::render(
             [&](web::Html& h) { journal::carJournalPanel(h, {.loc = i18n::NewLocalizer("en"), .ai = st}, a, chart); })
      .str();
}

TEST(JournalPanel, ListsFiltersAndAddsUp) {
  // None of these three belongs in the journal list: two are energy fills and one is an entry
  // marked as free of cost. The panel then behaves as if there were no entries, without table or
  // totals.
  auto fuel = entry("F1", "fuel", 90);
  auto power = entry("F2", "electricity", 20);
  auto stamped = entry("S1", "werkstatt", 0);
  stamped.NoCost = true;
  auto onlyFills = panel(car({fuel, power, stamped}), "");
  EXPECT_TRUE(has(onlyFills, ">0 Entries</h3>"));
  EXPECT_TRUE(has(onlyFills, "No entries yet."));
  EXPECT_FALSE(has(onlyFills, "<table"));
  EXPECT_FALSE(has(onlyFills, "journal-totals"));

  // The previous owner's entry is listed and added to the total but not to the counted sum: 500 +
  // 1200 = 1700, of which 1200 count. The filter removes the tires entry.
  auto prior = entry("P1", "werkstatt", 500);
  prior.PriorOwner = true;
  auto a = car({prior, entry("W1", "werkstatt", 1200), entry("T1", "tires", 300), fuel});
  auto html = panel(a, "werkstatt");
  EXPECT_TRUE(has(html, ">2 Entries</h3>"));
  EXPECT_TRUE(has(html, "id=\"entry-P1\""));
  EXPECT_FALSE(has(html, "id=\"entry-T1\""));
  // The link right after the badge removes the filter: its address keeps the tab but carries no
  // chart.
  EXPECT_TRUE(has(html, "<span class=\"badge\" data-cat=\"service\">Workshop</span> <a"));
  EXPECT_TRUE(has(html, "href=\"/fahrzeug/C1?tab=journal#content-top\""));
  EXPECT_TRUE(has(html, ">1,700.00</span>"));
  EXPECT_TRUE(has(html, "of which counted</span> <span class=\"mono journal-totals__value\">1,200.00</span>"));
  EXPECT_TRUE(has(html, "1 entry is greyed out and does not count toward your costs."));
  EXPECT_TRUE(has(html, "id=\"entries-tbody-C1\""));

  // When everything counts, the second sum would repeat the first, so it's left out along with the
  // note.
  auto counted = panel(car({entry("W1", "werkstatt", 1200)}), "");
  EXPECT_FALSE(has(counted, "of which counted"));
  EXPECT_FALSE(has(counted, "greyed out"));
  EXPECT_FALSE(has(counted, "journal-filter"));

  // The filter is case-sensitive, so "Tires" matches nothing although a tires entry exists. The
  // message differs from that of an empty journal, and the badge repeats the filter as it was
  // given.
  auto wrongCase = panel(a, "Tires");
  EXPECT_TRUE(has(wrongCase, "No entries in this category"));
  EXPECT_TRUE(has(wrongCase, "<span class=\"badge\" data-cat=\"service\">Tires</span>"));

  // Without a filter the sums are 500 + 1200 + 300 = 2000 and, less the previous owner's 500,
  // 1500. The fuel entry of 90 is in neither.
  auto totals = journal::JournalTotals(journal::JournalEntriesFiltered(a, ""), a);
  EXPECT_DOUBLE_EQ(totals.total, 2000);
  EXPECT_DOUBLE_EQ(totals.counted, 1500);
  EXPECT_EQ(totals.uncounted, 1);
}

TEST(JournalPanel, IntakeBlockByRoleAndAI) {
  auto a = car({entry("W1", "werkstatt", 10)});
  // Editors and owners get the intake block whatever the AI state is; the state only selects the
  // hint. Enabled without a key asks for the key, and a key without being enabled points to the
  // settings.
  struct Case {
    const char* role;
    ai::State st;
    bool intake;
    const char* hint;  // nullptr: none expected
  };
  for (const auto& k : std::vector<Case>{
           {"viewer", {}, false, nullptr},
           {"editor", {.Enabled = true, .KeyPresent = false}, true, "No Mistral API key configured"},
           {"owner", {.Enabled = false, .KeyPresent = true}, true, "/settings?tab=ocr"},
           {"owner", {}, true, nullptr},
       }) {
    // One analysis serves all cases, so the role has to be set anew in each round.
    a.ViewerRole = k.role;
    auto html = panel(a, "", k.st);
    EXPECT_EQ(has(html, "id=\"intake-i18n\""), k.intake) << k.role;
    if (k.intake) {
      // The {n} is expected literally: the server leaves the placeholder in the attribute.
      EXPECT_TRUE(has(html, "data-too-many=\"More than {n} files \u2013 please drop fewer at once\""));
    }
    if (k.hint) {
      EXPECT_TRUE(has(html, k.hint)) << k.role;
    }
    // The buttons show to every viewer.
    EXPECT_TRUE(has(html, "@post('/api/cars/C1/entries/new')")) << k.role;
    EXPECT_TRUE(has(html, "@post('/api/cars/C1/import')")) << k.role;
    EXPECT_TRUE(has(html, "href=\"/api/cars/C1/export/csv\" download")) << k.role;
  }
}

// Guards the round trip of the edit dialog. Opening an entry and saving it untouched must store
// the same amount, although the form may show it with the opposite sign.
TEST(EntryDialogSignals, DecodeAsTheRequestAndSaveBackUnchanged) {
  // A negative upgrade is shown as 120 with the proceeds flag set, and applyProceeds turns it back
  // into -120. A negative purchase gets no flag and keeps its sign in the form.
  auto refund = entry("U1", "upgrade", -120);
  auto buy = entry("B1", "buy", -5000);
  auto tagged = entry("W1", "werkstatt", 300);
  tagged.ServiceItems = {{.Item = "oil", .Reason = "wear"}, {.Item = "brake_fluid"}};
  tagged.Positions = {{.Description = "Oil", .Amount = 100, .CatalogItems = {"oil"}}, {.Description = "Fluid", .Amount = 50}};

  struct Case {
    model::Entry e;
    double shown;
    bool proceeds;
    double stored;
  };
  for (const auto& k : std::vector<Case>{{refund, 120, true, -120}, {buy, -5000, false, -5000}, {tagged, 300, false, 300}}) {
    auto signals = journal::entryStoreData(k.e);
    auto j = nlohmann::json::parse(signals);
    EXPECT_EQ(j["amount"], k.shown) << k.e.ID;
    EXPECT_EQ(j["is_proceeds"], k.proceeds) << k.e.ID;
    // Every request field is declared, with nothing left from another dialog.
    for (const char* key : {"date", "km", "description", "vendor", "art", "type", "amount", "is_proceeds", "positions",
                            "positions_json", "batch_id", "source_slot", "ocr_store_source", "quantity", "unit",
                            "distance", "source_id", "done", "si_reason", "tyre_set", "tyre_dot", "tyre_tread",
                            "swap_mounted"})
      EXPECT_TRUE(j.contains(key)) << key;
    // There is a flag for each catalogue item, including those that aren't ticked, so the bindings
    // of all checkboxes find their signal.
    EXPECT_EQ(j["done"].size(), model::Catalog().size());
    auto req = parseEntryRequest(signals, true);
    // Stops before the request is dereferenced below if the signals didn't parse.
    ASSERT_TRUE(req) << req.error().message;
    EXPECT_DOUBLE_EQ(applyProceeds(req->art, req->amount, req->is_proceeds), k.stored) << k.e.ID;
  }

  auto j = nlohmann::json::parse(journal::entryStoreData(tagged));
  // The dialog holds one reason for all items. Only the oil item has one, and it fills the field.
  EXPECT_EQ(j["si_reason"], "wear");
  EXPECT_EQ(j["done"]["oil"], true);
  EXPECT_EQ(j["done"]["brake_fluid"], true);
  EXPECT_EQ(j["done"]["coolant"], false);
  // This is the sum of the positions, 100 + 50, and is independent of the entry's own amount of
  // 300.
  EXPECT_EQ(j["positions_total"], 150);
  auto req = parseEntryRequest(journal::entryStoreData(tagged), false);
  auto positions = resolvePositions(req->positions, req->positions_json);
  // Oil comes in twice, as a ticked flag and through the catalogue items of a position, but is
  // written once. The shared reason now goes to every item, so brake_fluid, which had none, is
  // saved with "wear".
  EXPECT_EQ(buildServiceTags(doneSet(req->done, positions), serviceReason(req->si_reason, positions), "", "", "", 0),
            R"([{"item":"oil","reason":"wear"},{"item":"brake_fluid","reason":"wear"}])");

  // A new entry starts from the km and date passed in. The quantity is null and not 0, which keeps
  // "not given" apart from a real number.
  auto fresh = nlohmann::json::parse(journal::newEntrySignals(4200, "2025-01-02"));
  EXPECT_EQ(fresh["km"], 4200);
  EXPECT_EQ(fresh["art"], "werkstatt");
  EXPECT_EQ(fresh["positions_json"], "[]");
  EXPECT_TRUE(fresh["quantity"].is_null());
}

TEST(EntryDialogs, CatalogueGroupsAndBlocks) {
  // Keeps the groups in the order returned, so the comparison below also fixes the order in which
  // the dialog lists them.
  auto groups = [](std::string_view dt, std::string_view vg) {
    std::vector<std::string> out;
    for (const auto& g : journal::catalogGroupsFor(dt, vg)) out.push_back(g.Group);
    return out;
  };
  EXPECT_EQ(groups("benzin", "car"),
            (std::vector<std::string>{"engine", "brakes", "tyres", "suspension", "electrical", "climate", "body"}));
  // Collects the keys of all groups into a set, because these checks ask only whether an item is
  // offered and not where.
  auto keys = [](std::string_view dt, std::string_view vg) {
    std::set<std::string> out;
    for (const auto& g : journal::catalogGroupsFor(dt, vg))
      for (const auto& i : g.Items) out.insert(std::string(i.Key));
    return out;
  };
  // An electric car isn't offered the items of a combustion engine.
  auto ev = keys("elektro", "car");
  for (const char* k : {"oil", "spark_plugs", "timing_belt"}) EXPECT_FALSE(ev.count(k)) << k;
  // The vehicle group alone is enough to bring in trailer items; the drivetrain stays empty.
  auto trailer = keys("", "trailer");
  EXPECT_TRUE(trailer.count("trailer_brakes"));
  EXPECT_TRUE(trailer.count("trailer_lights"));

  auto loc = i18n::NewLocalizer("en");
  auto modal = web::render([&](web::Html& h) {
                 journal::EntryNewModal(h, loc, 1000, "benzin", "car", "C1", "2025-01-02");
               }).str();
  EXPECT_TRUE(has(modal, "id=\"entry-new-modal\""));
  EXPECT_TRUE(has(modal, "data-on-load=\"ctx.el.showModal()\""));
  EXPECT_TRUE(has(modal, "@post('/api/cars/C1/entries')"));
  EXPECT_TRUE(has(modal, "data-bind=\"done.brake_fluid\""));
  EXPECT_TRUE(has(modal, "data-show=\"$art !== 'tires'\""));
  EXPECT_TRUE(has(modal, "<positions-editor positions=\"[]\""));
  EXPECT_TRUE(has(modal, "class=\"form-error\""));
  // A new entry has no service items, so their section starts closed. The detail dialog further
  // down opens it because its entry has one.
  EXPECT_FALSE(has(modal, "<details class=\"service-tags__details\" open"));
  // The counter reads the done flags as one object.
  EXPECT_TRUE(has(modal, "Object.values((ctx.signals.values()['done'] || {})).filter(Boolean).length || ''"));

  auto e = entry("E9", "werkstatt", 500);
  e.ServiceItems = {{.Item = "oil"}};
  auto detail = web::render([&](web::Html& h) { journal::EntryDetailModal(h, loc, e, "", "car"); }).str();
  EXPECT_TRUE(has(detail, "id=\"entry-detail-modal\""));
  EXPECT_TRUE(has(detail, "<details class=\"service-tags__details\" open"));
  EXPECT_TRUE(has(detail, "@put('/api/entries/E9')"));
  // Deleting goes through a confirmation: the button stores the address in a signal and shows the
  // question first.
  EXPECT_TRUE(has(detail, "$_cfUrl='/api/entries/E9'"));
  EXPECT_TRUE(has(detail, "Really delete this entry?"));
}

// The steps change one and the same analysis, so each builds on the values set before it.
TEST(CarVehicleInfo, DrivetrainAndGroup) {
  model::CarAnalysis a;
  // With electricity as the only energy the drivetrain is taken to be electric, and a car without
  // category or group falls into "car".
  a.EnergyByCategory = {{"electricity", 30}};
  EXPECT_EQ(carVehicleInfo(a), (std::pair<std::string, std::string>{"elektro", "car"}));
  // Fuel next to electricity makes the consumption ambiguous, so the drivetrain stays empty
  // instead of being guessed.
  a.EnergyByCategory["fuel"] = 5;
  a.Car.Category = "motorcycle";
  EXPECT_EQ(carVehicleInfo(a), (std::pair<std::string, std::string>{"", "moto"}));
  // Stored values win over derived ones. Diesel is used despite the mixed energy, and the group
  // "bus" overrides the motorcycle category and is treated as a car.
  a.Car.VehicleGroup = "bus";
  a.Car.Drivetrain = "diesel";
  EXPECT_EQ(carVehicleInfo(a), (std::pair<std::string, std::string>{"diesel", "car"}));
}

// The car page over a database file, with the journal panel in the car's slot.
TEST(CarPageJournal, FilterTotalsAndNoteOnTheDatabase) {
  DB g;
  g.car("C1", "anna");
  // Each row has a part: P1 is listed but not counted, W1 is both, T1 is removed by the filter,
  // and F1 is a fill, which the journal doesn't list.
  g.must("INSERT INTO entries (id, car_id, date, description, amount, km, category, prior_owner) VALUES "
         "('P1', 'C1', '2020-01-01', 'Old brakes', 500, 1000, 'werkstatt', 1), "
         "('W1', 'C1', '2024-02-01', 'Service', 1200, 5000, 'werkstatt', 0), "
         "('T1', 'C1', '2024-03-01', 'Tyres', 800, 6000, 'tires', 0), "
         "('F1', 'C1', '2024-03-02', 'Fill', 90, 6100, 'fuel', 0)");
  auto live = live::Handlers::Create({});
  features::frame::PageDeps d{.caches = ledger::MakeCaches(g.writer)};
  auto sections = std::make_shared<ledger::SectionTable>();
  sections->add({.view = "fahrzeug-detail",
                 .position = 30,
                 .paths = {"/fahrzeug/{id}"},
                 .reads = ledger::SectionReads::OneCar,
                 .render = JournalOnlyCarDetail()});
  sections->setCarTabs({"overview", "journal"});
  // The table has to be in the dependencies before they are moved into the pages on the next line.
  d.sections = sections;
  features::frame::Pages pages(live, std::move(d));
  http::Router app;
  pages.Register(app);
  // Sends a request through the router as anna. The profile and the localizer are put on the
  // request by hand, since no login or language step runs in front of this router.
  auto get = [&](std::string query) {
    http::Request req;
    req.method = "GET";
    req.path = req.routePath = "/fahrzeug/C1";
    req.rawQuery = std::move(query);
    auth::setProfileInCtx(req, auth::Profile{.ID = "anna"});
    i18n::WithLocalizer(req, i18n::NewLocalizer("en"));
    ledger::testing::Recorder w;
    app.serve(req, w);
    return std::pair{w.status(), w.body};
  };
  // The same figures as in the panel test, this time from stored rows: 500 + 1200 = 1,700, of
  // which 1,200 count.
  auto [status, body] = get("tab=journal&chart=werkstatt");
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(has(body, "id=\"entry-P1\""));
  EXPECT_TRUE(has(body, "id=\"entry-W1\""));
  EXPECT_FALSE(has(body, "id=\"entry-T1\""));
  EXPECT_FALSE(has(body, "id=\"entry-F1\""));
  EXPECT_TRUE(has(body, ">1,700.00</span>"));
  EXPECT_TRUE(has(body, ">1,200.00</span>"));
  EXPECT_TRUE(has(body, "1 entry is greyed out and does not count toward your costs."));

  // The section is registered for the car page as a whole, so it has to keep its panel off the
  // other tabs.
  auto [s2, overview] = get("tab=overview");
  EXPECT_EQ(s2, 200);
  EXPECT_FALSE(has(overview, "journal-panel"));
}

}  // namespace
}  // namespace movantra::features::journal
