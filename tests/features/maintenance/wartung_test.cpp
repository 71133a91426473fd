/*
 * Exercises the maintenance tab from its texts up to its dialogs: interval rows, tyre sets, the
 * swap dialog and the JSON signals that fill the forms. The tests build a car analysis in memory,
 * pass it with a localized request to the row and card builders, and look for exact fragments in
 * the returned text or HTML. They share one fixed day as the present, so ages and horizons do not
 * drift with the clock. HTML checks search for substrings, so a change of attribute order or
 * quoting in the markup can break them.
 */
#include <gtest/gtest.h>

#include "features/maintenance/modals.hpp"
#include "features/maintenance/tab.hpp"
#include "i18n/i18n.hpp"
#include "model/civil.hpp"
#include "web/escape.hpp"

namespace movantra::features::maintenance {
namespace wartung_test {

// The localizer attached here is the only input the tests give through the request; method, path
// and headers stay at their defaults.
http::Request in(const std::string& locale) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
  return req;
}

const model::Time kNow = model::dateOf(2026, 6, 1);

// The driving style sits halfway between the two ends 0 and 1, so a test that cares about scaling
// has to set its own value. The role defaults to the owner, who gets the done action that a viewer
// does not.
model::CarAnalysis car(std::string role = "owner") {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.Car.Drivetrain = "benzin";
  a.Car.DrivingStyle = 0.5;
  a.ViewerRole = std::move(role);
  return a;
}

std::string render(const model::CarAnalysis& a, const std::string& locale = "en") {
  auto req = in(locale);
  web::Html h;
  carMaintenancePanel(h, req, a, {}, kNow);
  return h.str();
}

// The search resumes one character after each hit rather than after the whole match, so
// overlapping matches count as well.
size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(MaintenanceTexts, LengthsAndLastDoneInEveryLocale) {
  const auto day = model::dateOf(2024, 3, 3);
  for (const char* l : {"de", "fr", "it", "en"}) {
    auto req = in(l);
    bool en = std::string(l) == "en";
    // The locale changes the digit grouping, a comma for English and an apostrophe for the other
    // three, while the month unit reads the same in all four.
    EXPECT_EQ(everyText(req, 15000, 12), en ? "15,000 km \u00b7 12 Mt." : "15'000 km \u00b7 12 Mt.") << l;
    EXPECT_EQ(everyText(req, 0, 24), "24 Mt.") << l;
    // Zero means that this kind of limit is not set: one zero drops its half of the text along
    // with the dot, and two zeros leave an en dash.
    EXPECT_EQ(everyText(req, 0, 0), "\u2013") << l;
    EXPECT_EQ(lastDoneText(req, 82000, true, day, true),
              en ? "82,000 km \u00b7 2024-03-03" : "82'000 km \u00b7 03.03.2024")
        << l;
    EXPECT_EQ(lastDoneText(req, 0, false, {}, false), "nicht erfasst") << l;
  }
}

TEST(MaintenanceRows, DrivingStyleScalesTheKmLengthOfTheHorizonOnly) {
  // The style runs from 0 to 1 and is clamped: 1.0 turns 20,000 km into 26,000 (factor 1.3), 0.0
  // into 14,000 (factor 0.7), and 7.0 and -3.0 give the same results as the nearest end.
  for (auto [style, want] : std::vector<std::pair<double, const char*>>{
           {1.0, "26,000 km"}, {0.0, "14,000 km"}, {7.0, "26,000 km"}, {-3.0, "14,000 km"}}) {
    auto a = car();
    a.Car.DrivingStyle = style;
    // The odometer equals the last completion, so nothing is used up yet and the detail shows the
    // whole scaled length.
    a.KmEnd = 10000;
    a.ServiceIntervals = {{.ID = "I1", .CarID = "C1", .Item = "oil", .EveryKm = 20000, .LastKm = 10000}};
    auto rows = CarIntervalRows(in("en"), a, kNow);
    ASSERT_EQ(rows.size(), 1u);
    // The interval column keeps the stored length; the scaled one appears in the detail alone.
    EXPECT_EQ(rows[0].EveryText, "20,000 km");
    EXPECT_NE(rows[0].Detail.find(want), std::string::npos) << style << ": " << rows[0].Detail;
    EXPECT_EQ(rows[0].Status, "ok");
    EXPECT_TRUE(rows[0].Stored);
  }
}

TEST(MaintenanceTab, DefaultsSeedButtonAndHintUntilIntervalsAreStored) {
  auto a = car();
  std::string html = render(a);
  EXPECT_NE(html.find("/api/cars/C1/intervals/seed"), std::string::npos);
  EXPECT_NE(html.find("Heuristic suggestions (no manufacturer data)"), std::string::npos);
  EXPECT_EQ(html.find("/api/intervals/"), std::string::npos) << "no row actions for defaults";
  // Without stored intervals the rows come from the defaults, four for this car, each with its own
  // done action.
  EXPECT_EQ(occurrences(html, "class=\"entry-row\""), 4u);
  // No completion known: no horizon, an en dash in the ok style.
  EXPECT_NE(html.find("<span class=\"car-status-mfk-ok\">\u2013</span>"), std::string::npos);
  EXPECT_NE(html.find("nicht erfasst"), std::string::npos);
  EXPECT_EQ(occurrences(html, "/done/new"), 4u);

  // A single stored interval replaces the whole set of defaults, so the count drops from four rows
  // to one instead of rising to five.
  a.ServiceIntervals = {{.ID = "I1", .CarID = "C1", .Item = "tires", .EveryKm = 40000}};
  html = render(a);
  EXPECT_EQ(html.find("/intervals/seed"), std::string::npos);
  EXPECT_EQ(html.find("Heuristic suggestions (no manufacturer data)"), std::string::npos);
  EXPECT_EQ(occurrences(html, "class=\"entry-row\""), 1u);
  EXPECT_NE(html.find("/api/intervals/I1/edit"), std::string::npos);
  // The delete asks in the page's confirm dialog first.
  EXPECT_NE(html.find("$_cfUrl=&#39;/api/intervals/I1&#39;"), std::string::npos) << html;
}

TEST(MaintenanceTab, RolesAndTrailers) {
  auto viewer = car("viewer");
  viewer.ServiceIntervals = {{.ID = "I1", .CarID = "C1", .Item = "oil", .EveryKm = 15000, .EveryMonths = 12}};
  std::string html = render(viewer);
  // Of the actions checked here, the viewer role takes away only the done dialog; edit, swap and
  // add stay in the markup.
  EXPECT_EQ(html.find("/done/new"), std::string::npos);
  EXPECT_NE(html.find("/api/intervals/I1/edit"), std::string::npos);
  EXPECT_NE(html.find("/api/cars/C1/swap/new"), std::string::npos);
  EXPECT_NE(html.find("/api/cars/C1/intervals/new"), std::string::npos);

  auto trailer = car();
  trailer.Car.VehicleGroup = "trailer";
  html = render(trailer, "de");
  EXPECT_EQ(html.find("/swap/new"), std::string::npos);
  // The angle brackets pin the complete cell text, so a default with a km part in front of the
  // months would not match.
  EXPECT_NE(html.find(">36 Mt.<"), std::string::npos);
  EXPECT_NE(html.find(">60 Mt.<"), std::string::npos);
  EXPECT_EQ(occurrences(html, "class=\"entry-row\""), 2u);
}

// Builds a set whose age is counted back from the fixed day with 30.44 days to a month. For 18
// months that is 547.92 + 0.5 = 548.42 days, converted to microseconds by 86400e6 per day.
model::TyreSet agedSet(double months) {
  model::TyreSet s;
  s.Label = "Summer";
  s.HasAge = true;
  s.AgeFromDOT = true;
  // Half a day past the month count, clear of the rounding edge.
  s.AgeDate = kNow - std::chrono::microseconds(static_cast<int64_t>((months * 30.44 + 0.5) * 86400e6));
  return s;
}

TEST(TyreSets, AgeTextAndStatusByMonths) {
  struct Case {
    double months;
    const char* text;
    const char* status;
  };
  // Years are rounded, so 17 months (1.42) read as 1 and 18 (1.5) as 2, but below 12 months the
  // text is "< 1 yr" although 11 / 12 would round up. The status goes by months instead: 59 and 60
  // both read "5 yr", yet only 60 is "soon", and 72 starts "overdue".
  for (const auto& c : std::vector<Case>{{11, "< 1 yr", "ok"},
                                         {17, "1 yr", "ok"},
                                         {18, "2 yr", "ok"},
                                         {59, "5 yr", "ok"},
                                         {60, "5 yr", "soon"},
                                         {71, "6 yr", "soon"},
                                         {72, "6 yr", "overdue"}}) {
    auto age = tyreAgeDisplay(in("en"), kNow, agedSet(c.months));
    EXPECT_EQ(age.text, c.text) << c.months;
    EXPECT_EQ(age.status, c.status) << c.months;
  }
  auto purchase = agedSet(40);
  purchase.AgeFromDOT = false;
  EXPECT_EQ(tyreAgeDisplay(in("en"), kNow, purchase).text, "3 yr (from purchase)");
  // The flag outweighs the computed age: one month alone would be "ok".
  auto old = agedSet(1);
  old.AgePreTwoK = true;
  EXPECT_EQ(tyreAgeDisplay(in("en"), kNow, old).status, "overdue");
  EXPECT_EQ(tyreAgeDisplay(in("en"), kNow, model::TyreSet{}).status, "unknown");
}

TEST(TyreSets, TreadText) {
  model::TyreSet s;
  EXPECT_EQ(tyreTreadDisplay(in("en"), s), "\u2013");
  s.LastTreadMm = 4;
  EXPECT_EQ(tyreTreadDisplay(in("de"), s), "4.0 mm");
  s.LastTreadMm = 4.5;
  // The remaining distance is added once the wear is known; the reading of 4 mm above shows
  // without it.
  s.WearKnown = true;
  s.ProjectedRemainingKm = 12000;
  EXPECT_EQ(tyreTreadDisplay(in("en"), s), "4.5 mm \u00b7 ~12,000 km left");
  EXPECT_EQ(tyreTreadDisplay(in("de"), s), "4.5 mm \u00b7 noch ~12'000 km");
}

// A non-null third argument makes the entry a seasonal swap and the second is then not read;
// otherwise the entry is tagged as tires for the given set. The date must be valid, since the
// parse result is dereferenced unchecked.
model::Entry tyreEntry(const char* date, const char* set, const char* mounted = nullptr) {
  model::Entry e;
  e.Date = *model::parseDate(date);
  e.Category = "werkstatt";
  model::ServiceItemTag t;
  t.Item = mounted ? "seasonal_swap" : "tires";
  if (mounted) t.Mounted = mounted;
  else t.Set = set;
  e.ServiceItems = {t};
  return e;
}

TEST(TyreSets, CardShowsWithTwoSetsOrASwap) {
  auto a = car();
  EXPECT_FALSE(CarTyreSets(in("en"), a, kNow).shown);
  a.Entries = {tyreEntry("2024-04-01", "Summer")};
  EXPECT_FALSE(CarTyreSets(in("en"), a, kNow).shown) << "one set, no swap";
  // The swap names the set that is already known, so the card appears but still has one row.
  a.Entries.push_back(tyreEntry("2024-10-01", nullptr, "Summer"));
  auto one = CarTyreSets(in("en"), a, kNow);
  EXPECT_TRUE(one.shown);
  EXPECT_EQ(one.rows.size(), 1u);

  // Two sets are enough to show the card, but with no swap recorded neither counts as mounted.
  a.Entries = {tyreEntry("2024-04-01", "Winter"), tyreEntry("2024-04-02", "Summer")};
  auto two = CarTyreSets(in("en"), a, kNow);
  ASSERT_EQ(two.rows.size(), 2u);
  EXPECT_FALSE(two.rows[0].Active);
  EXPECT_FALSE(two.rows[1].Active);

  a.Entries.push_back(tyreEntry("2024-10-01", nullptr, "Winter"));
  web::Html h;
  auto req = in("en");
  tyreSetsCard(h, req, a, kNow);
  auto html = h.str();
  auto mounted = html.find("<span class=\"badge badge--solid\">mounted</span>");
  ASSERT_NE(mounted, std::string::npos);
  EXPECT_LT(html.find(">Winter<"), html.find(">Summer<")) << "the mounted set comes first";
  EXPECT_NE(html.find("Wheel Sets"), std::string::npos);
}

TEST(TyreSwapDialog, PreselectsTheStoredSetAndQuotesLabels) {
  std::vector<model::TyreSet> sets(2);
  sets[0].Label = "Summer";
  sets[0].Active = true;
  sets[1].Label = R"(Win'ter "\x)";
  // With one set active the dialog proposes the other one, as a swap would mount it; with both
  // active no candidate is left and the result is empty.
  EXPECT_EQ(maintenance::defaultMounted(sets), sets[1].Label);
  sets[1].Active = true;
  EXPECT_EQ(maintenance::defaultMounted(sets), "");
  sets[1].Active = false;

  // The second set is inactive again at this point, so its awkward label is the preselected one
  // and passes through each place that has to escape it.
  web::Html h;
  maintenance::TyreSwapModal(h, i18n::NewLocalizer("en"), "C1", 41000, sets, "2026-06-01");
  auto html = h.str();
  // The label enters both expressions as one script literal.
  std::string lit = web::jsString(sets[1].Label);
  EXPECT_EQ(lit.find('"'), std::string::npos);
  // The expected text is escaped once more for HTML because the literal sits inside an attribute
  // value.
  EXPECT_NE(html.find(web::escapeHTML("$swap_mounted = " + lit)), std::string::npos) << html;
  EXPECT_NE(html.find(web::escapeHTML("{'btn--primary': $swap_mounted === " + lit + "}")), std::string::npos);
  EXPECT_NE(html.find(web::escapeHTML("!$swap_mounted || $_busy==='saveswap_C1'")), std::string::npos);
  EXPECT_NE(html.find("value=\"Offroad\""), std::string::npos);
  // The signals are JSON, where the double quote and the backslash take a backslash and the
  // apostrophe stays bare, unlike in the script literal above.
  EXPECT_NE(html.find(web::escapeHTML(R"("swap_mounted":"Win'ter \"\\x")")), std::string::npos) << "the signals";
}

TEST(Signals, KeysSortedAndNullKm) {
  // An odometer of zero means unknown and becomes null, which leaves the field empty instead of
  // offering 0.
  EXPECT_EQ(maintenance::odometerSignals(0), R"({"km":null})");
  EXPECT_EQ(maintenance::serviceDoneSignals(80000, "Oil <change>", "2026-06-01"),
            R"({"amount":null,"date":"2026-06-01","description":"Oil \u003cchange\u003e","km":80000})");
  model::ServiceInterval iv{.Item = "oil", .EveryKm = 15000, .EveryMonths = 12, .LastKm = 82000,
                            .LastDate = model::dateOf(2024, 3, 3)};
  EXPECT_EQ(maintenance::intervalSignals(&iv),
            R"({"every_km":15000,"every_months":12,"item":"oil","last_date":"2024-03-03","last_km":82000})");
  // A null interval yields the values for a new one: 15,000 km and 12 months for oil, an empty
  // date and a null km. The two extra keys starting with an underscore are absent for a stored
  // interval.
  EXPECT_EQ(maintenance::intervalSignals(nullptr),
            R"({"_iv_km":15000,"_iv_months":12,"every_km":15000,"every_months":12,"item":"oil","last_date":"",)"
            R"("last_km":null})");
}

}  // namespace
}  // namespace movantra::features::maintenance
