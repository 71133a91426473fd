// The rail and the lower main column of the overview: primary vehicle, open
// due items, summary cards and newest entries; and the weekly series in one
// ordered pass against the plain form.
#include <gtest/gtest.h>

#include <chrono>

#include "car_fixtures.hpp"
#include "features/cockpit/panels.hpp"
#include "http/http.hpp"

namespace movantra::features::cockpit {
namespace {

using namespace movantra::testing;
using model::CarAnalysis;

// Feeds hand-built cars, reminders and documents to the cockpit panel writers and searches the
// returned HTML for exact fragments; the last test instead compares two ways of computing the
// weekly series. Small helpers fill a CockpitView, render one panel into a web::Html and return
// its string. The clock of a view is fixed to this moment, so ages and expiries do not depend on
// the day of the run. Views and the summary order hold pointers to cars, which must therefore
// outlive the rendering.
const model::Time kPanelsNow = local(2026, 3, 15, 12);

// Counts without overlap by stepping past each hit. part must not be empty: the step would be zero
// and the loop would not end.
size_t count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The year shown and the clock are independent: viewAt(2025) is a past year seen from March 2026.
// Everything else stays at its default, so there is no primary car until a test sets one.
CockpitView viewAt(int64_t year) {
  CockpitView v;
  v.Year = year;
  v.Clock = [] { return kPanelsNow; };
  return v;
}

// Detail and link are built from r's own fields, because the parameters have been moved from by
// then.
Reminder reminder(std::string car, std::string status, std::string label, std::string carName = "Golf") {
  Reminder r;
  r.CarID = std::move(car);
  r.CarName = std::move(carName);
  r.Status = std::move(status);
  r.Label = std::move(label);
  r.Icon = "wrench";
  r.Detail = "detail of " + r.Label;
  r.LinkURL = "/fahrzeug/" + r.CarID;
  return r;
}

std::string primaryHTML(const CockpitView& v, const char* lang = "en") {
  web::Html h;
  cockpitPrimary(h, i18n::Localizer(lang), v);
  return h.str();
}

TEST(CockpitPrimary, WithoutPrimaryOnlyTheHint) {
  auto v = viewAt(2026);
  const auto html = primaryHTML(v);
  EXPECT_EQ(html,
            "<section class=\"panel haupt\"><p class=\"eyebrow\">Primary vehicle</p>"
            "<p class=\"section-hint\">No vehicle added yet.</p></section>");
}

TEST(CockpitPrimary, MediaHeadAndSpecsFollowTheRecord) {
  auto a = carOf("c1", {entry(day(2025, 5, 1), "fuel", 80, 1000)});
  a.KmEnd = 0;
  a.Car.Make = "VW";
  a.Car.Model = "Golf";
  a.Car.Drivetrain = "benzin";
  // At 400 days of age and with one entry the car must not get the onboarding nudge; the nudge
  // test further down uses 3 days and no entries.
  a.Car.CreatedAt = kPanelsNow - std::chrono::hours(24 * 400);

  struct Case {
    const char* name;
    std::function<void(model::Car&)> set;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"plain record: placeholder, no sub-lines, odometer at 0 km, no model year",
       [](model::Car&) {},
       {"haupt__img-lg haupt__img-lg--ph", "icon--xl", "<dt>Current odometer</dt><dd>0 km</dd>", "<dt>Fuel</dt>"},
       {"<img", "haupt__submodel", "haupt__vin", "Model year", "First Registration", "Plate", "onboarding-nudge"}},
      {"photo: src and srcset carry the same version",
       [](model::Car& c) { c.PhotoUpdatedAt = model::Time(std::chrono::seconds(1700000000)); },
       {"src=\"/api/cars/c1/photo/medium?v=1700000000\"", "v=1700000000 ", "sizes=\"(max-width: 1080px) 92vw, 340px\""},
       {"haupt__img-lg--ph"}},
      {"nickname: make and model under the name",
       [](model::Car& c) { c.Nickname = "Blitz"; },
       {"<p class=\"haupt__submodel\">VW Golf</p>"},
       {}},
      {"all spec lines in order, VIN twice",
       [](model::Car& c) {
         c.VIN = "WVW123";
         c.ModelYear = 2019;
         c.LicensePlate = "ZH 1";
         c.FirstRegistration = day(2019, 4, 2);
       },
       {"<p class=\"haupt__vin\">WVW123</p>", "<dt>Model year</dt><dd>2019</dd>",
        "<dt>Plate</dt><dd class=\"ident\">ZH 1</dd>", "<dt>VIN</dt><dd class=\"ident\">WVW123</dd>"},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one case's fields out of the next. v.Primary points at it, and
    // both end with this pass.
    auto car = a;
    c.set(car.Car);
    auto v = viewAt(2026);
    v.Primary = &car;
    const auto html = primaryHTML(v);
    for (const auto& p : c.present) EXPECT_TRUE(has(html, p)) << c.name << ": " << p << "\n" << html;
    for (const auto& p : c.absent) EXPECT_FALSE(has(html, p)) << c.name << ": " << p;
    if (car.Car.PhotoUpdatedAt) {
      // Cuts out the srcset attribute alone, which relies on sizes being written after it. Its
      // three image candidates must all carry the same version, the Unix seconds of
      // PhotoUpdatedAt.
      const auto srcset = html.substr(html.find("srcset=\""), html.find("sizes=") - html.find("srcset=\""));
      EXPECT_EQ(count(srcset, "v=1700000000"), 3u) << srcset;
    }
    if (car.Car.VIN) {
      // A missing label gives npos, the largest position, and so breaks the chain below wherever
      // it stands left of a comparison. VIN stands last and would slip through, but the case's
      // present list already demands it. The angle brackets tie Fuel and Plate to the labels.
      const auto fr = html.find("First Registration"), km = html.find("Current odometer"), fuel = html.find(">Fuel<"),
                 my = html.find("Model year"), pl = html.find(">Plate<"), vin = html.find("<dt>VIN");
      EXPECT_TRUE(fr < km && km < fuel && fuel < my && my < pl && pl < vin) << html;
    }
  }
}

// The open list covers several cars. The overdue item of c2 is passed over although it stands
// first, and of the two soon items of c1 the first one wins; with none left for c1 the panel says
// All good.
TEST(CockpitPrimary, OnlyTheMostUrgentItemOfThePrimaryCar) {
  auto car = carOf("c1", {});
  car.Car.CreatedAt = kPanelsNow - std::chrono::hours(24 * 400);
  struct Case {
    std::vector<Reminder> open;
    std::string title, chip;
  } cases[] = {
      {{reminder("c2", "overdue", "Other car"), reminder("c1", "soon", "Service"), reminder("c1", "soon", "Tyres")},
       "Service",
       "icon-chip icon-chip--sm icon-chip--service"},
      {{reminder("c2", "overdue", "Other car")}, "All good", "icon-chip icon-chip--accent icon-chip--sm"},
      {{}, "All good", "icon-chip icon-chip--accent icon-chip--sm"},
  };
  for (const auto& c : cases) {
    auto v = viewAt(2026);
    v.Primary = &car;
    v.OpenReminders = c.open;
    const auto html = primaryHTML(v);
    EXPECT_TRUE(has(html, "<div class=\"haupt__status-title\">" + c.title + "</div>")) << html;
    EXPECT_TRUE(has(html, "<span class=\"" + c.chip + "\">")) << html;
    EXPECT_FALSE(has(html, "Other car"));
    EXPECT_FALSE(has(html, "Tyres"));
    if (c.title == "All good") {
      EXPECT_TRUE(has(html, "<div class=\"haupt__status-sub\">No tasks due</div>"));
    }
  }
}

// The change is (cur - prev) / prev: 900 against 1000 gives -10.0% and counts as good, 1100 gives
// +10.0% and counts as bad. Equal totals are shown as bad with +0.0%, and a previous total of 0
// drops the line, as there is nothing to divide by.
TEST(CockpitPrimary, CostAgainstTheYearBefore) {
  auto car = carOf("c1", {});
  car.Car.CreatedAt = kPanelsNow - std::chrono::hours(24 * 400);
  struct Case {
    // The expected minus sign is U+2212 and not a hyphen; the escape takes exactly four hex
    // digits, so the 10.0 after it is plain text.
    double cur, prev;
    std::string delta;  // empty: no comparison line
  } cases[] = {
      {1200, 0, ""},
      {1000, 1000, "<div class=\"kpi-delta kpi-delta--bad\">+0.0% <span class=\"kpi-delta__note\">vs. 2025</span>"},
      {900, 1000, "<div class=\"kpi-delta kpi-delta--good\">\u221210.0% <span class=\"kpi-delta__note\">vs. 2025</span>"},
      {1100, 1000, "<div class=\"kpi-delta kpi-delta--bad\">+10.0% "},
  };
  for (const auto& c : cases) {
    auto v = viewAt(2026);
    v.Primary = &car;
    v.PrimaryCur.Total = c.cur;
    v.PrimaryPrev.Total = c.prev;
    const auto html = primaryHTML(v);
    EXPECT_TRUE(has(html, "<p class=\"kpi__label\">Cost · 2026</p>")) << html;
    if (c.delta.empty()) {
      EXPECT_FALSE(has(html, "kpi-delta")) << html;
    } else {
      EXPECT_TRUE(has(html, c.delta)) << html;
    }
  }
}

TEST(CockpitPrimary, NewCarWithoutDataGetsTheNudge) {
  auto car = carOf("c1", {});
  car.Car.CreatedAt = kPanelsNow - std::chrono::hours(24 * 3);
  auto v = viewAt(2026);
  v.Primary = &car;
  EXPECT_TRUE(has(primaryHTML(v), "onboarding-nudge"));
}

std::string activityHTML(const CockpitView& v) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::Localizer("en"));
  web::Html h;
  cockpitActivity(h, req, v);
  return h.str();
}

TEST(CockpitActivity, EveryOpenItemIsARow) {
  auto v = viewAt(2026);
  // Even indexes are overdue and odd ones soon, ten of each, so both looks appear and a cap below
  // 20 rows would show.
  for (int i = 0; i < 20; ++i) v.OpenReminders.push_back(reminder("c1", i % 2 ? "soon" : "overdue", "Item"));
  v.OpenReminders[1].CarName = "";
  const auto html = activityHTML(v);
  EXPECT_EQ(count(html, "class=\"activity-row\""), 20u);
  // Item 1 lost its car name above, so 20 rows carry 19 car names.
  EXPECT_EQ(count(html, "activity-row__sub"), 19u);
  EXPECT_TRUE(has(html, "<a class=\"text-link\" href=\"/termine\">All Reminders "));
  EXPECT_TRUE(has(html, "<a class=\"activity-row\" href=\"/fahrzeug/c1\"><span class=\"icon-chip icon-chip--repair\">"));
  EXPECT_TRUE(has(html, "<span class=\"car-status-mfk-overdue\">overdue</span>"));
  EXPECT_TRUE(has(html, "<span class=\"icon-chip icon-chip--service\">"));
  EXPECT_TRUE(has(html, "<span class=\"car-status-mfk-soon\">due soon</span>"));
  EXPECT_TRUE(has(html, "<div class=\"activity-row__title\">Item <span class=\"activity-row__sub\">\u00b7 Golf</span>"));
  EXPECT_FALSE(has(html, "activity-empty"));
}

TEST(CockpitActivity, NothingOpenWritesTheEmptyBlockWithoutLink) {
  const auto html = activityHTML(viewAt(2026));
  EXPECT_TRUE(has(html, "<div class=\"activity-empty\">")) << html;
  EXPECT_TRUE(has(html, "All good"));
  EXPECT_FALSE(has(html, "/termine"));
  EXPECT_FALSE(has(html, "activity-list"));
}

CarAnalysis ranked(std::string id, int64_t rank, double perKm) {
  auto a = carOf(id, {});
  a.Car.Make = "Car";
  a.Car.Model = id;
  a.Rank = rank;
  a.AdjTotalPerKm = perKm;
  return a;
}

TEST(CockpitSummaryCards, GarageComparisonAndDocuments) {
  // A sold car keeps an estimate of 9000, which would raise the garage value if sold cars were
  // added in.
  auto sold = [](std::string id) {
    auto a = carOf(id, {});
    a.IsSold = true;
    a.SellEstimate.HasValue = true;
    a.SellEstimate.Value = 9000;
    return a;
  };
  // A value of 0 still sets HasValue, so b in the five-car case has an estimate that adds nothing.
  auto valued = [](std::string id, double value) {
    auto a = carOf(id, {});
    a.SellEstimate.HasValue = true;
    a.SellEstimate.Value = value;
    return a;
  };
  struct Case {
    const char* name;
    // cars feeds the vehicle counts and the value, ranked feeds the comparison card. In the
    // five-car case three are active and two sold, and only the 12500 of a counts. b and c share
    // rank 1: b comes first in the order and is shown, its 0.4567 rounded to 0.457.
    std::vector<CarAnalysis> cars, ranked;
    const char* lang;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"one vehicle: no comparison card, no sold or value part",
       {carOf("a", {})},
       {ranked("a", 1, 0.3)},
       "en",
       {"<div class=\"cockpit-card__value\">1</div><div class=\"cockpit-card__sub\"><span>1 active</span></div>"},
       {"/vergleich", "sold", "CHF "}},
      {"two vehicles, only one ranked: no comparison card",
       {carOf("a", {}), carOf("b", {})},
       {ranked("a", 1, 0.3)},
       "en",
       {},
       {"/vergleich"}},
      {"three active, two sold, valued estimates of active cars only",
       {valued("a", 12500), valued("b", 0), carOf("c", {}), sold("d"), sold("e")},
       {ranked("a", 2, 0.5), ranked("b", 1, 0.4567), ranked("c", 1, 0.1)},
       "de",
       {"<div class=\"cockpit-card__value\">5</div>",
        "<span>3 aktiv</span><span>\u00b7 2 verkauft</span><span>\u00b7 CHF 12&#39;500</span>",
        "<a class=\"cockpit-card\" href=\"/vergleich\">",
        "<div class=\"cockpit-card__value\">0.457 <span class=\"cockpit-card__unit\">CHF/km</span></div>",
        "<span>Car b</span>"},
       {"Car c"}},
      {"the per-km figure has a decimal point in English too",
       {carOf("a", {}), carOf("b", {})},
       {ranked("a", 2, 0.5), ranked("b", 1, 0.4567)},
       "en",
       {">0.457 <"},
       {}},
      {"no ranked vehicle of rank 1: no comparison card",
       {carOf("a", {}), carOf("b", {})},
       {ranked("a", 0, 0.5), ranked("b", 0, 0.4)},
       "en",
       {},
       {"/vergleich"}},
  };
  for (const auto& c : cases) {
    web::Html h;
    views::CarOrder order;
    // The reference matters: order stores the address of r, which must be the element in c.ranked
    // and not a loop copy.
    for (const auto& r : c.ranked) order.push_back({&r, r.Rank});
    cockpitSummaryCards(h, i18n::Localizer(c.lang), c.cars, order, {}, kPanelsNow);
    const auto html = h.str();
    for (const auto& p : c.present) EXPECT_TRUE(has(html, p)) << c.name << ": " << p << "\n" << html;
    for (const auto& p : c.absent) EXPECT_FALSE(has(html, p)) << c.name << ": " << p;
    EXPECT_TRUE(has(html, "href=\"/fahrzeuge\"")) << c.name;
    EXPECT_TRUE(has(html, "href=\"/dokumente\"")) << c.name;
  }
}

TEST(CockpitSummaryCards, DocumentsCardShowsTheNextFutureExpiry) {
  // Turns each document into one info holding ValidTo alone, so the card's text depends on the
  // dates and the number of documents.
  carcharts::BuildDocumentsFn each = [](const i18n::Localizer&, const std::vector<CarAnalysis>&,
                                        const std::vector<model::UserDocument>& docs) {
    std::vector<carcharts::DocumentInfo> out;
    for (const auto& d : docs) out.push_back({d.ValidTo});
    return out;
  };
  std::vector<model::UserDocument> docs(2);
  docs[0].ValidTo = day(2026, 3, 14);  // ended yesterday
  auto render = [&] {
    web::Html h;
    cockpitSummaryCards(h, i18n::Localizer("en"), {carOf("a", {})}, {}, docs, kPanelsNow, each);
    return h.str();
  };
  // One document ended the day before and the other has no date yet: both count towards the 2, but
  // a past expiry is not announced.
  const auto past = render();
  docs[1].ValidTo = day(2026, 6, 30);
  const auto future = render();
  EXPECT_TRUE(has(past, "<div class=\"cockpit-card__value\">2</div><div class=\"cockpit-card__sub\"><span>All current</span>"))
      << past;
  EXPECT_TRUE(has(future, "<span>Expires 2026-06-30</span>")) << future;
}

std::string recentHTML(const CockpitView& v, const char* lang) {
  web::Html h;
  cockpitRecent(h, i18n::Localizer(lang), v);
  return h.str();
}

TEST(CockpitRecent, OnlyPurchasesGiveTheHint) {
  std::vector<CarAnalysis> cars{carOf("a", {entry(day(2025, 1, 3), "buy", 20000)})};
  auto v = viewAt(2025);
  v.Recent = carcharts::collectRecent(cars, 6);
  const auto html = recentHTML(v, "en");
  EXPECT_TRUE(has(html, "<p class=\"section-hint\">No entries recorded yet.</p></section>")) << html;
  EXPECT_TRUE(has(html, "<a class=\"text-link\" href=\"/fahrzeuge\">View all entries "));
  EXPECT_FALSE(has(html, "<table"));
  EXPECT_FALSE(has(html, "recent-cards"));
}

TEST(CockpitRecent, SixNewestAsRowsAndCards) {
  std::vector<model::Entry> entries;
  // Entries are added oldest first, odd days as fuel and even days as service. The 10th costs 1000
  // + 10 + 0.5 = 1010.50 and has no description.
  for (int d = 1; d <= 10; ++d) {
    auto e = entry(day(2025, 4, d), d % 2 ? "fuel" : "service", 1000 + d + 0.5);
    e.Description = d == 10 ? "" : "E" + std::to_string(d);
    entries.push_back(e);
  }
  std::vector<CarAnalysis> cars{carOf("a", entries)};
  cars[0].Car.Make = "VW";
  cars[0].Car.Model = "Golf";
  auto v = viewAt(2025);
  v.Recent = carcharts::collectRecent(cars, 6);
  const auto en = recentHTML(v, "en"), de = recentHTML(v, "de");
  EXPECT_EQ(count(en, "<tr class=\"entry-row\">"), 6u);
  EXPECT_EQ(count(en, "<li class=\"recent-card\">"), 6u);
  EXPECT_EQ(count(en, "<th scope=\"col\""), 5u);
  EXPECT_EQ(count(en, "<th scope=\"col\" class=\"th-amount\">"), 1u) << "the amount header stands over its cells";
  // Newest first: the entry of the 10th, without description, leads.
  EXPECT_TRUE(has(en, "<tr class=\"entry-row\"><td class=\"entry-date\">2025-04-10</td>"
                      "<td class=\"entry-desc\"><a class=\"text-link\" href=\"/fahrzeug/a\">VW Golf</a></td>"
                      "<td class=\"entry-desc\"><span class=\"badge\" data-cat=\"service\">"))
      << en;
  // The table keeps an empty description cell so the amount stays in its column, while the card
  // leaves the description out, which gives five for six cards.
  EXPECT_TRUE(has(en, "<td class=\"entry-desc\"></td><td class=\"entry-amount\">1,010.50</td>")) << en;
  EXPECT_EQ(count(en, "recent-card__desc"), 5u);
  EXPECT_TRUE(has(en, "data-cat=\"energy\">Fuel</span>")) << en;
  EXPECT_TRUE(has(de, "<span class=\"recent-card__amount\">1&#39;010.50</span>")) << de;
  EXPECT_LT(de.find("10.04.2025"), de.find("09.04.2025"));
  // The six newest of ten are the 10th back to the 5th, so the 4th is the first one left out.
  EXPECT_TRUE(has(de, "05.04.2025"));
  EXPECT_FALSE(has(de, "04.04.2025"));
}

// The two forms are compared without a tolerance, so a change to the ordered pass that only shifts
// the rounding of a sum already fails here.
TEST(CockpitSeries, OrderedPassMatchesThePlainForm) {
  std::vector<model::Entry> a, b;
  // 120 weekly entries run from 1 June 2024 to 12 September 2026, so some lie after kPanelsNow.
  for (int w = 0; w < 120; ++w) a.push_back(entry(day(2024, 6, 1) + std::chrono::hours(24 * 7 * w), "fuel", 61.3 + w % 7, 500 * (w + 1)));
  b.push_back(entry(day(2025, 1, 1), "buy", 15000, 20000));
  b.push_back(entry(day(2025, 3, 3), "service", 480.25, 21000));
  b.push_back(entry(day(2025, 3, 3), "tires", 120, 0));
  b.push_back(entry(day(2025, 12, 31), "repair", 77, 26000));
  std::vector<CarAnalysis> cars{carOf("a", a, {charge("insurance", 1200, "yearly")}), carOf("b", b)};
  cars[1].EnergyStreams.resize(1);
  cars[1].EnergyStreams[0].Gaps.push_back(gap(day(2025, 2, 1), day(2025, 5, 1), 300));
  // Covers a finished year, the running one, a year seen from its own July, the year the entries
  // begin and one that has not started.
  for (auto [year, now] : {std::pair{2025, kPanelsNow}, std::pair{2026, kPanelsNow}, std::pair{2025, local(2025, 7, 9, 8)},
                           std::pair{2024, kPanelsNow}, std::pair{2027, kPanelsNow}}) {
    const auto fast = carcharts::cockpitSeries(cars, year, now), plain = carcharts::cockpitSeriesPlain(cars, year, now);
    ASSERT_EQ(fast.size(), plain.size()) << year;
    for (size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].Cost, plain[i].Cost) << year << " week " << i;
      EXPECT_EQ(fast[i].Km, plain[i].Km) << year << " week " << i;
    }
  }
  // Two empty series would agree everywhere, so this year has to yield weeks for the comparison to
  // mean something.
  EXPECT_FALSE(carcharts::cockpitSeries(cars, 2025, kPanelsNow).empty());
}

}  // namespace
}  // namespace movantra::features::cockpit
