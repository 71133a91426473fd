// The views and panels of the service-booklet and battery tabs.
#include <gtest/gtest.h>

#include "features/maintenance/battery_tab.hpp"
#include "features/maintenance/booklet_tab.hpp"
#include "i18n/i18n.hpp"
#include "model/civil.hpp"

namespace movantra::features::maintenance {
namespace booklet_views_test {

using model::dateOf;

// Feeds hand-built car analyses to the booklet and battery view builders and panels, then compares
// the texts, or searches the HTML for fragments. The small builders below supply visits, readings
// and a whole car, so a test states just the values it is about. Tests of the view builders check
// formatting and the choice of status or projection; the panel tests check what a role or AI state
// lets the user see. Dates are fixed, including the panel's current day, so results do not depend
// on when the tests run. This helper counts matches by moving on one character after a hit, so
// overlapping ones count too.
size_t occurrencesIn(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A km of 0 stands for a visit without a reading, since HasKm is derived from it. The items pair a
// known code with an unknown one to show how each is labelled. All visits share the entry id E1,
// which matters when edit links are searched.
model::ServiceVisit visit(model::Time date, int64_t km, std::optional<int64_t> scheduled = {}) {
  model::ServiceVisit v;
  v.Date = date;
  v.Km = km;
  v.HasKm = km > 0;
  v.ScheduledKm = scheduled;
  v.Items = {"oil", "no_such_item"};
  v.Title = "Inspektion";
  v.Provenance = "stamped";
  v.EntryID = "E1";
  return v;
}

TEST(BookletViews, HeadlineInGermanAndEnglish) {
  model::CarAnalysis a;
  model::BookletAudit au;
  // The audit is filled in by hand here, so the headline is tested apart from the rules that
  // compute an audit.
  au.Count = 6;
  au.FirstDate = dateOf(2014, 4, 1);
  au.LastDate = dateOf(2023, 9, 1);
  au.FirstKm = 15200;
  au.LastKm = 98400;
  au.Complete = true;
  a.BookletAudit = au;
  auto de = BookletAuditSummary(i18n::Localizer("de"), a);
  auto en = BookletAuditSummary(i18n::Localizer("en"), a);
  ASSERT_TRUE(de && en);
  EXPECT_EQ(de->Summary, "6 Einträge · 2014–2023 · 15'200–98'400 km");
  EXPECT_EQ(en->Summary, "6 entries · 2014–2023 · 15,200–98,400 km");
  // Status and text are joined by a bar so that one comparison covers both and a failure prints
  // the pair.
  EXPECT_EQ(en->Status + "|" + en->StatusText, "ok|Appears gap-free");

  // The first matching status wins; without readings the range is left out.
  a.BookletAudit->LastKm = 0;
  // A count of 1 also asks for the singular "entry".
  a.BookletAudit->Count = 1;
  a.BookletAudit->Complete = false;
  a.BookletAudit->LateCount = 1;
  auto late = BookletAuditSummary(i18n::Localizer("en"), a);
  EXPECT_EQ(late->Summary, "1 entry · 2014–2023");
  EXPECT_EQ(late->Status + "|" + late->StatusText, "soon|1 service stamped late");
  // The late count stays at 1 while a gap and a flag are added, so three statuses now compete and
  // the odometer flag has to win. The gap's 4.16 years are shown as 4.2, and its 50000 km are
  // 70000 minus 20000.
  a.BookletAudit->Gaps.push_back({dateOf(2015, 1, 1), dateOf(2019, 3, 1), 20000, 70000, 4.16, 50000});
  a.BookletAudit->Flags.push_back({dateOf(2020, 1, 1), 60000, dateOf(2019, 3, 1), 70000});
  auto both = BookletAuditSummary(i18n::Localizer("en"), a);
  EXPECT_EQ(both->Status + "|" + both->StatusText, "overdue|Odometer inconsistency");
  EXPECT_EQ(both->Gaps, std::vector<std::string>{"2015-01 → 2019-03: 50,000 km over 4.2 years with no entry"});
  EXPECT_EQ(both->Flags,
            std::vector<std::string>{"Odometer 60,000 km (2020-01-01) is below 70,000 km (2019-03-01)"});
  // Without an audit there is no summary at all, rather than one with zero entries.
  EXPECT_FALSE(BookletAuditSummary(i18n::Localizer("en"), model::CarAnalysis{}));
}

TEST(BookletViews, LateBadgeStartsAbove10000Km) {
  model::CarAnalysis a;
  // The four visits surround the limit. 40000 against 30000 is exactly 10000 over and gets no
  // badge, while 40001 is 10001 over and does. The third has no reading, and the fourth has a
  // scheduled value of 0, which must not count as 50000 km late.
  a.ServiceVisits = {visit(dateOf(2020, 1, 1), 40000, 30000), visit(dateOf(2021, 1, 1), 40001, 30000),
                     visit(dateOf(2022, 1, 1), 0, 10), visit(dateOf(2023, 1, 1), 50000, 0)};
  a.ServiceVisits[1].Amount = 1234.5;
  a.ServiceVisits[1].HasAmount = true;
  auto de = BookletHistoryRows(i18n::Localizer("de"), a);
  auto en = BookletHistoryRows(i18n::Localizer("en"), a);
  ASSERT_EQ(de.size(), 4u);
  EXPECT_EQ(de[0].Late, "");
  EXPECT_EQ(de[1].Late, "+10'001 km spät");
  EXPECT_EQ(en[1].Late, "+10,001 km late");
  EXPECT_EQ(de[2].Late + de[3].Late, "");
  EXPECT_EQ(de[2].Km, "\u2013");
  EXPECT_EQ(de[1].Amount + " " + en[1].Amount, "1'234.50 1,234.50");
  EXPECT_EQ(de[0].Amount, "");
  // An item code without a translation is shown as it stands instead of being dropped.
  EXPECT_EQ(en[0].Items, "Oil change (incl. oil filter), no_such_item");
  EXPECT_EQ(de[0].Date + " " + en[0].Date, "01.01.2020 2020-01-01");
  EXPECT_EQ(de[0].ProvenanceLabel + " " + en[0].ProvenanceLabel, "gestempelt stamped");
}

// Ownership runs from 2020-01-01 to 2024-01-01, which is 1461 days and forms the timeline's
// window. The visits lie 366 and 1096 days into it, 50000 km apart, so the audit reports a gap
// between them.
model::CarAnalysis bookletCar(std::string role) {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.ViewerRole = std::move(role);
  model::Entry buy;
  buy.Category = "buy";
  buy.Date = dateOf(2020, 1, 1);
  a.Entries.push_back(buy);
  a.BuyEntry = buy;
  model::Entry sell = buy;
  sell.Category = "sell";
  sell.Date = dateOf(2024, 1, 1);
  a.Entries.push_back(sell);
  a.SellEntry = sell;
  a.ServiceVisits = {visit(dateOf(2021, 1, 1), 20000), visit(dateOf(2023, 1, 1), 70000)};
  // Only this visit has a scan, so just one row can show the eye link, addressed by the record id
  // SR1.
  a.ServiceVisits[1].HasScan = true;
  a.ServiceVisits[1].RecordID = "SR1";
  // The audit is computed from the visits, so they must be complete before this call.
  a.BookletAudit = model::AuditBooklet(a.ServiceVisits);
  return a;
}

std::string panel(const model::CarAnalysis& a, const ai::State& st) {
  web::Html h;
  // The current day lies two years after the sale. The expected bar positions hold only if the
  // window ends at the sale and not at this day.
  carBookletPanel(h, {.loc = i18n::Localizer("en"), .ai = st, .dropZone = {}, .now = dateOf(2026, 1, 1)}, a);
  return h.str();
}

TEST(BookletTab, IntakeBlockFollowsRoleAndAIState) {
  auto owner = bookletCar("owner");
  // A key is present but AI is switched off, so the hint about the switch must appear. The next
  // state reverses this and must show the key message alone.
  std::string off = panel(owner, {.Enabled = false, .KeyPresent = true});
  EXPECT_NE(off.find("ai-disabled-hint"), std::string::npos);
  EXPECT_NE(off.find("id=\"intake-i18n\""), std::string::npos);
  std::string noKey = panel(owner, {.Enabled = true, .KeyPresent = false});
  EXPECT_NE(noKey.find("No Mistral API key configured"), std::string::npos);
  EXPECT_EQ(noKey.find("ai-disabled-hint"), std::string::npos);
  // Both AI conditions fail here, yet a viewer gets none of the intake hints, so the role decides
  // before the AI state does.
  std::string viewer = panel(bookletCar("viewer"), {.Enabled = false, .KeyPresent = false});
  for (const char* part : {"intake-i18n", "ai-disabled-hint", "form-hint"})
    EXPECT_EQ(viewer.find(part), std::string::npos) << part;
  EXPECT_NE(viewer.find("booklet-section"), std::string::npos);

  // A 50,000 km gap in the middle of a window of four years; the scanned row
  // shows the eye before the pencil.
  EXPECT_NE(viewer.find("class=\"booklet-tl__covered\" style=\"left:25.05%;width:49.97%\""), std::string::npos)
      << viewer;
  EXPECT_NE(viewer.find("class=\"booklet-tl__gap\" style=\"left:25.05%;width:49.97%\""), std::string::npos);
  EXPECT_NE(viewer.find("class=\"car-status-mfk-soon\">Possible service gap<"), std::string::npos);
  auto eye = viewer.find("/api/service-records/SR1/scan/show");
  ASSERT_NE(eye, std::string::npos);
  // The search starts at the eye because the other row has the same edit link, which could
  // otherwise be found first.
  EXPECT_LT(eye, viewer.find("/api/entries/E1/edit", eye));
  EXPECT_EQ(occurrencesIn(viewer, "class=\"entry-row\""), 2u);

  model::CarAnalysis none;
  none.ViewerRole = "owner";
  std::string empty = panel(none, {});
  EXPECT_NE(empty.find("No service-book entries yet."), std::string::npos);
  EXPECT_EQ(empty.find("booklet-section"), std::string::npos);
}

model::BatteryReading rd(std::string id, model::Time date, double soh, std::optional<int64_t> km,
                         std::string source = "dashboard") {
  model::BatteryReading r;
  r.ID = std::move(id);
  r.Date = date;
  r.SohPct = soh;
  r.Km = km;
  r.Source = std::move(source);
  return r;
}

TEST(BatteryView, WorkedExample) {
  model::CarAnalysis a;
  // The middle reading has no km, so the trend per distance has to manage without it while the
  // trend per year and the sparkline can still use it.
  a.BatteryReadings = {rd("R1", dateOf(2022, 3, 1), 96, 10000), rd("R2", dateOf(2023, 3, 1), 93.5, std::nullopt),
                       rd("R3", dateOf(2024, 3, 1), 88, 52000)};
  auto [v, any] = BuildBatteryView(i18n::Localizer("en"), a);
  ASSERT_TRUE(any);
  EXPECT_EQ(v.LatestText, "88.0 % · Dashboard Computer · 2024-03-01");
  // From first to last the charge health falls 8 points in 731 days, about 4.0 a year, and over
  // 42000 km, about 1.9 per 10000 km.
  EXPECT_EQ(v.TrendText, "-4.0 %/Jahr · -1.9 % / 10'000 km (Dashboard Computer)");
  // Heights follow 4 + (100 - percent) * 1.2, so 96 lands at 8.8 and the 70 floor at 40.0. The
  // time axis reaches to the projected end at x = 236, which is why the newest reading sits at
  // 75.4.
  EXPECT_EQ(v.Sparkline.Points, "4.0,8.8 39.6,11.8 75.4,18.4");
  EXPECT_EQ(v.Sparkline.Projection, "75.4,18.4 236.0,40.0");
  EXPECT_EQ(v.Sparkline.FloorY, "40.0");
  // The remaining 18 points at 8 per 731 days take about 1644 days from 2024-03-01.
  EXPECT_EQ(v.EOLText, "Reaches 70% around 2028-08-31");
  ASSERT_EQ(v.Rows.size(), 3u);
  // Rows run from newest to oldest, the reverse of the input.
  EXPECT_EQ(v.Rows[0].DateText + "|" + v.Rows[0].KmText + "|" + v.Rows[0].SohText, "2024-03-01|52,000 km|88.0 %");
  EXPECT_EQ(v.Rows[1].KmText, "\u2013");
  auto [de, anyDe] = BuildBatteryView(i18n::Localizer("de"), a);
  EXPECT_EQ(de.Rows[0].DateText + "|" + de.Rows[0].KmText, "01.03.2024|52'000 km");
}

TEST(BatteryView, ProjectionOnlyAbove70AndForTheNewestSource) {
  struct Case {
    std::string name;
    std::vector<model::BatteryReading> readings;
    bool trend, spark, projection, eol;
  };
  // A source with a single newest reading gets no trend, even if an older source has two. A
  // projection needs a decline, a last value above 70 and no earlier reading below it. The slow
  // decline loses 1 point in four years, so 70 would be over a century away: the line is drawn but
  // no date is given. Two readings on one day leave no time span to project from.
  const std::vector<Case> cases = {
      {"one reading", {rd("a", dateOf(2022, 1, 1), 90, 1000)}, false, false, false, false},
      {"newest source alone",
       {rd("a", dateOf(2022, 1, 1), 95, 1000), rd("b", dateOf(2023, 1, 1), 90, 2000),
        rd("c", dateOf(2024, 1, 1), 85, 3000, "obd")},
       false, false, false, false},
      {"rising", {rd("a", dateOf(2022, 1, 1), 90, {}), rd("b", dateOf(2023, 1, 1), 91, {})}, true, true, false, false},
      {"reading below 70",
       {rd("a", dateOf(2022, 1, 1), 80, {}), rd("b", dateOf(2023, 1, 1), 65, {}), rd("c", dateOf(2024, 1, 1), 75, {})},
       true, true, false, false},
      {"last at 70", {rd("a", dateOf(2022, 1, 1), 80, {}), rd("b", dateOf(2023, 1, 1), 70, {})}, true, true, false, false},
      {"slow decline", {rd("a", dateOf(2020, 1, 1), 99, {}), rd("b", dateOf(2024, 1, 1), 98, {})}, true, true, true, false},
      {"same day", {rd("a", dateOf(2022, 1, 1), 90, 1000), rd("b", dateOf(2022, 1, 1), 89, 2000)}, true, true, false, false},
  };
  for (const auto& c : cases) {
    model::CarAnalysis a;
    a.BatteryReadings = c.readings;
    auto [v, any] = BuildBatteryView(i18n::Localizer("en"), a);
    EXPECT_TRUE(any) << c.name;
    EXPECT_EQ(v.HasTrend, c.trend) << c.name;
    EXPECT_EQ(v.Sparkline.Ok, c.spark) << c.name;
    EXPECT_EQ(!v.Sparkline.Projection.empty(), c.projection) << c.name;
    EXPECT_EQ(v.HasEOL, c.eol) << c.name;
    // The table lists the readings of every source, even where the trend looks at one source only.
    EXPECT_EQ(v.Rows.size(), c.readings.size()) << c.name;
    if (c.spark) {
      // The floor stays at the same height whatever the readings are, even with one at 65.
      EXPECT_EQ(v.Sparkline.FloorY, "40.0") << c.name;
    }
  }
  EXPECT_FALSE(BuildBatteryView(i18n::Localizer("en"), model::CarAnalysis{}).second);
}

TEST(BatteryTab, ViewerGetsNoDeleteButtonsAndTheDialogStartsFresh) {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.BatteryReadings = {rd("R1", dateOf(2022, 3, 1), 96, 10000), rd("R2", dateOf(2024, 3, 1), 88, 52000)};
  for (auto [role, buttons] : std::vector<std::pair<std::string, size_t>>{{"owner", 2}, {"editor", 2}, {"viewer", 0}}) {
    a.ViewerRole = role;
    // A fresh buffer for each role keeps the buttons of the previous role out of the count.
    web::Html h;
    carBatteryPanel(h, i18n::Localizer("en"), a);
    EXPECT_EQ(occurrencesIn(h.str(), "btn btn--icon btn--danger"), buttons) << role;
    // A viewer still gets the link for a new reading and the chart; only the delete buttons depend
    // on the role.
    EXPECT_NE(h.str().find("/api/cars/C1/battery/new"), std::string::npos) << role;
    EXPECT_NE(h.str().find("<svg class=\"soh-spark\""), std::string::npos) << role;
  }
  web::Html empty;
  model::CarAnalysis none;
  none.Car.ID = "C2";
  carBatteryPanel(empty, i18n::Localizer("en"), none);
  EXPECT_NE(empty.str().find("No measurements yet."), std::string::npos);
  EXPECT_EQ(empty.str().find("<table"), std::string::npos);

  web::Html m;
  // The health value starts as null, so the dialog does not suggest a measurement. The signals sit
  // in an attribute, hence the escaped quotes in the expected text.
  BatteryReadingModal(m, i18n::Localizer("en"), "C1", 48200, "2026-12-18");
  EXPECT_NE(m.str().find("id=\"battery-modal\""), std::string::npos);
  // The dialog opens on today and the car's km.
  EXPECT_NE(
      m.str().find(
          R"({&#34;date&#34;:&#34;2026-12-18&#34;,&#34;km&#34;:48200,&#34;note&#34;:&#34;&#34;,&#34;soh_pct&#34;:null,&#34;source&#34;:&#34;dashboard&#34;})"),
      std::string::npos)
      << m.str();
  // A car km of 0 means unknown and must become null, so that the form does not start with a
  // reading of 0.
  EXPECT_NE(batteryReadingSignals(0, "2026-12-18").find(R"("km":null)"), std::string::npos);
  EXPECT_NE(m.str().find("savebattery_C1"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::maintenance
