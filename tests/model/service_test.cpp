/*
 * Checks what the model derives from a car's entries about service and tyres. ServiceHistory folds
 * stamps and invoices into visits, AuditBooklet walks such visits for gaps and odometer faults,
 * and DeriveTyreSets turns tagged tyre entries into sets with distance, wear and age. The small
 * builders below give entries that already meet the conditions for these paths, and the cases then
 * change one field to leave them.
 */
#include <gtest/gtest.h>

#include "model/service.hpp"
#include "model/tyres.hpp"

namespace movantra::model {
namespace {

using std::chrono::hours;

// A stamp is free of cost and carries its provenance and a booklet facet. NoCost matters most:
// clearing it makes the entry a visit of its own that no longer merges.
Entry stamp(const char* id, Time d, int64_t km) {
  Entry e;
  e.ID = id;
  e.Category = "werkstatt";
  e.Date = d;
  e.Km = km;
  e.NoCost = true;
  e.Provenance = "stamped";
  e.ServiceRecordID = std::string("rec-") + id;
  e.Booklet = BookletFacet{"Service A", 80000, 100000, "2026-03-01", "5W-30", ""};
  e.ServiceItems = {{"oil"}};
  return e;
}

// The invoice shares "oil" with the stamp and adds "air_filter", so a merge has one item to fold
// and one to append.
Entry invoice(const char* id, Time d, int64_t km, double amount) {
  Entry e;
  e.ID = id;
  e.Category = "werkstatt";
  e.Date = d;
  e.Km = km;
  e.Amount = amount;
  e.HasInvoice = true;
  e.Vendor = "Garage Nord";
  e.Description = "Service";
  e.ServiceItems = {{"oil"}, {"air_filter"}};
  return e;
}

TEST(ServiceHistory, StampMergesWithNearbyInvoice) {
  // Two days and 70 km apart is close enough. The stamp gives date, title and record ID, the
  // invoice gives entry ID, amount and vendor, and "oil" is listed once.
  auto visits = ServiceHistory({stamp("s", dateOf(2024, 3, 10), 84950), invoice("i", dateOf(2024, 3, 12), 85020, 640)});
  ASSERT_EQ(visits.size(), 1u);
  const auto& v = visits[0];
  EXPECT_EQ(v.Date, dateOf(2024, 3, 10));
  EXPECT_EQ(v.Amount, 640);
  EXPECT_TRUE(v.HasAmount);
  EXPECT_EQ(v.EntryID, "i");
  EXPECT_EQ(v.RecordID, "rec-s");
  EXPECT_EQ(v.Provenance, "stamped");
  EXPECT_TRUE(v.HasInvoice);
  EXPECT_EQ(v.Vendor, "Garage Nord");
  EXPECT_EQ(v.Title, "Service A");  // the stamp's title, from its booklet facet
  EXPECT_EQ(v.Items, (std::vector<std::string>{"oil", "air_filter"}));
  EXPECT_EQ(v.NextServiceDate, dateOf(2026, 3, 1));
}

TEST(ServiceHistory, NonMatches) {
  // Without odometers the days must agree; 101 km apart is too far.
  EXPECT_EQ(ServiceHistory({stamp("s", dateOf(2024, 3, 10), 0), invoice("i", dateOf(2024, 3, 12), 0, 640)}).size(), 2u);
  EXPECT_EQ(ServiceHistory({stamp("s", dateOf(2024, 3, 10), 84950), invoice("i", dateOf(2024, 3, 12), 85051, 640)}).size(),
            2u);
  // Without odometers on the same day they merge, and the stamp takes the invoice's km.
  auto same = ServiceHistory({stamp("s", dateOf(2024, 3, 10) + hours(9), 0), invoice("i", dateOf(2024, 3, 10), 85000, 1)});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Km, 85000);
  EXPECT_TRUE(same[0].HasKm);

  // Two invoices match: the nearer odometer wins, the other stays a visit.
  auto two = ServiceHistory({invoice("far", dateOf(2024, 3, 9), 85090, 100), stamp("s", dateOf(2024, 3, 10), 85000),
                             invoice("near", dateOf(2024, 3, 11), 85010, 200)});
  // The stamp is 90 km from "far" and 10 km from "near". Each stamp goes to one invoice only, so
  // the record ID lands on the second visit.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].EntryID, "far");
  EXPECT_EQ(two[1].EntryID, "near");
  EXPECT_EQ(two[1].RecordID, "rec-s");

  // A stamp with cost is a candidate and never merged.
  Entry costly = stamp("c", dateOf(2024, 3, 10), 85000);
  costly.NoCost = false;
  EXPECT_EQ(ServiceHistory({costly, invoice("i", dateOf(2024, 3, 10), 85000, 5)}).size(), 2u);

  Entry cleaning;
  cleaning.Category = "cleaning";
  cleaning.ServiceItems = {{"oil"}};
  Entry fuel;
  fuel.Category = "fuel";
  fuel.ServiceItems = {{"oil"}};
  Entry fee;
  fee.Category = "fee";
  // Three entries leave one visit. Two of them carry the oil item, so an item tag alone does not
  // make an entry a service visit.
  EXPECT_EQ(ServiceHistory({cleaning, fuel, fee}).size(), 1u);
}

ServiceVisit visit(Time d, int64_t km) {
  ServiceVisit v;
  v.Date = d;
  v.Km = km;
  v.HasKm = km > 0;
  return v;
}

TEST(BookletAudit, FlagsGapsLateAndComplete) {
  EXPECT_FALSE(AuditBooklet({}).has_value());
  // A falling odometer is a flag and not a gap, and it is enough to make the booklet incomplete.
  auto back = AuditBooklet({visit(dateOf(2020, 1, 1), 120000), visit(dateOf(2021, 1, 1), 118000)});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Flags.size(), 1u);
  EXPECT_EQ(back->Flags[0].PrevKm, 120000);
  EXPECT_TRUE(back->Gaps.empty());
  EXPECT_FALSE(back->Complete);

  Time t0 = dateOf(2015, 1, 1);
  // 8766 hours are a year of 365.25 days. Here the 3.5 years open the gap, as 20000 km alone would
  // not; in the next case it is the 41000 km, as two years alone would not.
  auto timeGap = AuditBooklet({visit(t0, 10000), visit(t0 + hours(static_cast<int64_t>(3.5 * 8766)), 30000)});
  ASSERT_EQ(timeGap->Gaps.size(), 1u);
  EXPECT_NEAR(timeGap->Gaps[0].Years, 3.5, 1e-9);
  auto kmGap = AuditBooklet({visit(t0, 10000), visit(t0 + hours(2 * 8766), 51000)});
  ASSERT_EQ(kmGap->Gaps.size(), 1u);
  EXPECT_EQ(kmGap->Gaps[0].Km, 41000);

  // Visits without odometer count and date the audit but are skipped in the walk.
  auto ok = AuditBooklet({visit(dateOf(2022, 1, 1), 30000), visit(dateOf(2020, 1, 1), 10000), visit(dateOf(2021, 1, 1), 0)});
  EXPECT_EQ(ok->Count, 3);
  EXPECT_EQ(ok->FirstDate, dateOf(2020, 1, 1));
  EXPECT_EQ(ok->FirstKm, 10000);
  EXPECT_EQ(ok->LastKm, 30000);
  EXPECT_TRUE(ok->Complete);

  // One visit has no interval to judge, so it is counted but never Complete.
  auto single = AuditBooklet({visit(t0, 1000)});
  EXPECT_EQ(single->Count, 1);
  EXPECT_FALSE(single->Complete);

  // A delay of exactly 10000 km is still tolerated. Beyond that the whole delay is reported, not
  // just the excess: 131000 - 120000 gives 11000, while 131000 - 121000 gives 0.
  ServiceVisit late = visit(t0, 131000);
  late.ScheduledKm = 120000;
  EXPECT_EQ(late.LateKm(), 11000);
  late.ScheduledKm = 121000;
  EXPECT_EQ(late.LateKm(), 0);
  late.ScheduledKm = 120000;
  EXPECT_EQ(AuditBooklet({late})->LateCount, 1);
}

TEST(StampedRecords, FromStampedEntries) {
  // Blank fields fall back: no record ID takes the entry's ID, and no source becomes "transfer".
  // The service type wins over the description, which is used only when the type is empty, as for
  // s2.
  Entry s = stamp("e1", dateOf(2023, 5, 1), 60000);
  s.ServiceRecordID = "";
  s.Booklet->Source = "";
  s.Description = "Inspektion";
  s.CarID = "car";
  Entry other = invoice("e2", dateOf(2023, 6, 1), 61000, 10);
  // An odometer of 0 means no reading, so PerformedKm stays empty and no delay can be worked out.
  Entry s2 = stamp("e3", dateOf(2024, 5, 1), 0);
  s2.Booklet->ServiceType = "";
  s2.Booklet->Source = "booklet_scan";
  s2.Description = "Ölservice";
  auto recs = StampedRecords({s, other, s2});
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].ID, "e1");
  EXPECT_EQ(recs[0].Source, "transfer");
  EXPECT_EQ(recs[0].ServiceType, "Service A");
  EXPECT_EQ(recs[0].PerformedKm, 60000);
  EXPECT_EQ(recs[1].ID, "rec-e3");
  EXPECT_EQ(recs[1].ServiceType, "Ölservice");
  EXPECT_EQ(recs[1].Source, "booklet_scan");
  EXPECT_FALSE(recs[1].PerformedKm.has_value());
  EXPECT_EQ(recs[1].LateKm(), 0);
}

TEST(DefaultServiceIntervals, ByDrivetrainAndClass) {
  // Item and distance are joined into one text so that a mismatch prints readably. A distance of 0
  // means the item has no distance interval.
  auto items = [](std::string_view dt, std::string_view cls) {
    std::vector<std::string> out;
    for (const auto& i : DefaultServiceIntervals(dt, cls)) out.push_back(i.Item + ":" + std::to_string(i.EveryKm));
    return out;
  };
  EXPECT_EQ(items("elektro", "car"),
            (std::vector<std::string>{"brake_fluid:0", "cabin_filter:30000", "tires:30000"}));
  EXPECT_EQ(items("hybrid", "moto"),
            (std::vector<std::string>{"oil:6000", "chain_drive:10000", "brake_fluid:0", "tires:15000"}));
  EXPECT_EQ(items("", "bus"),
            (std::vector<std::string>{"oil:15000", "brake_fluid:0", "cabin_filter:30000", "tires:40000"}));
  EXPECT_EQ(items("wasserstoff", "truck"),
            (std::vector<std::string>{"brake_fluid:0", "tires:80000", "hu_annual:0", "tacho_cal:0"}));
  EXPECT_EQ(DefaultServiceIntervals("", "trailer")[1].EveryMonths, 60);
}

Entry tyreEntry(Time d, int64_t km, ServiceItemTag tag) {
  Entry e;
  e.Category = "tires";
  e.Date = d;
  e.Km = km;
  e.ServiceItems = {std::move(tag)};
  return e;
}

// An empty DOT and a tread of 0 stand for "not recorded", so a bare label gives a set without age
// or wear data from the tag.
ServiceItemTag tyres(const char* set, const char* dot = "", double tread = 0) {
  ServiceItemTag t;
  t.Item = "tires";
  t.Set = set;
  t.DOT = dot;
  t.TreadMm = tread;
  return t;
}

// A swap names the set going on in Mounted, not in Set; DeriveTyreSets counts distance from these
// entries.
ServiceItemTag swapTo(const char* set) {
  ServiceItemTag t;
  t.Item = "seasonal_swap";
  t.Mounted = set;
  return t;
}

TEST(TyreSets, DOTCodes) {
  struct Case {
    const char* dot;
    std::optional<Time> date;
    bool three;
  };
  // The first two digits are the week, the rest the year: 2319 is 22 weeks after 1 January 2019,
  // so 4 June. Three digits mean the 1990s. Week 00 is read as 1 and week 60 as 53.
  for (const auto& c : std::vector<Case>{{"2319", dateOf(2019, 6, 4), false},
                                         {"DOT 4312", dateOf(2012, 10, 21), false},
                                         {"239", dateOf(1999, 6, 4), true},
                                         {"0021", dateOf(2021, 1, 1), false},
                                         {"6021", addDays(dateOf(2021, 1, 1), 52 * 7), false},
                                         {"12345", std::nullopt, false},
                                         {"", std::nullopt, false}}) {
    auto d = DOTManufactureDate(c.dot);
    ASSERT_EQ(d.has_value(), c.date.has_value()) << c.dot;
    if (!d) continue;
    EXPECT_EQ(formatDate(d->Date), formatDate(*c.date)) << c.dot;
    EXPECT_EQ(d->ThreeDigit, c.three) << c.dot;
  }
}

TEST(TyreSets, SingleSetWithoutSwap) {
  // With one set and no swap, that set must be the one on the car, but nobody knows since when, so
  // its distance stays unknown instead of 15000.
  auto sets = DeriveTyreSets({tyreEntry(dateOf(2022, 10, 1), 5000, tyres(" Winter ", "4021"))}, 20000);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].Label, "Winter");
  EXPECT_TRUE(sets[0].Active);
  EXPECT_FALSE(sets[0].KmKnown);
  EXPECT_EQ(sets[0].Km, 0);
  EXPECT_TRUE(sets[0].AgeFromDOT);
  EXPECT_EQ(sets[0].AgeDate, addDays(dateOf(2021, 1, 1), 39 * 7));
  EXPECT_TRUE(DeriveTyreSets({}, 0).empty());
  EXPECT_EQ(TyreSet{}.AgeMonths(dateOf(2025, 1, 1)), 0);
  EXPECT_NEAR(sets[0].AgeMonths(sets[0].AgeDate + hours(24 * 61)), 61 / 30.44, 1e-9);
}

TEST(TyreSets, SwapsCountDistance) {
  // Winter runs from 10000 to 25000 and Sommer from there to the current 30000. The mounted set is
  // listed first.
  std::vector<Entry> es = {tyreEntry(dateOf(2023, 10, 1), 10000, swapTo("Winter")),
                           tyreEntry(dateOf(2024, 4, 1), 25000, swapTo("Sommer"))};
  auto sets = DeriveTyreSets(es, 30000);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].Label, "Sommer");
  EXPECT_TRUE(sets[0].Active);
  EXPECT_EQ(sets[0].Km, 5000);
  EXPECT_EQ(sets[1].Km, 15000);
  EXPECT_TRUE(sets[0].KmKnown && sets[1].KmKnown);

  // The missing reading is the end of one stretch and the start of the other, so neither distance
  // can be trusted and both sets lose it.
  es[1].Km = 0;
  auto broken = DeriveTyreSets(es, 30000);
  EXPECT_FALSE(broken[0].KmKnown);
  EXPECT_FALSE(broken[1].KmKnown);
  EXPECT_EQ(broken[0].Km + broken[1].Km, 0);

  // Differently written labels are one set, with the first label kept.
  auto merged = DeriveTyreSets({tyreEntry(dateOf(2023, 1, 1), 1000, tyres("Winter  2023")),
                                tyreEntry(dateOf(2023, 2, 1), 2000, tyres(" winter 2023 "))},
                               0);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Label, "Winter  2023");
}

TEST(TyreSets, WearAndAge) {
  // 2 mm over 20000 km is 0.1 mm per 1000 km. The projected 30000 km use up another 3 mm, so the
  // projection ends at 3 mm of tread, not at 0.
  auto sets = DeriveTyreSets({tyreEntry(dateOf(2023, 1, 1), 10000, tyres("S", "", 8.0)),
                              tyreEntry(dateOf(2024, 1, 1), 30000, tyres("S", "", 6.0))},
                             0);
  ASSERT_TRUE(sets[0].WearKnown);
  EXPECT_NEAR(sets[0].WearMmPer1000, 0.1, 1e-12);
  EXPECT_EQ(sets[0].ProjectedRemainingKm, 30000);
  EXPECT_EQ(sets[0].LastTreadMm, 6.0);

  // Tread cannot grow, so 8.2 after 6.0 breaks the series: the rate is dropped, but the newest
  // reading is still kept.
  auto fresh = DeriveTyreSets({tyreEntry(dateOf(2023, 1, 1), 10000, tyres("S", "", 8.0)),
                               tyreEntry(dateOf(2024, 1, 1), 30000, tyres("S", "", 6.0)),
                               tyreEntry(dateOf(2024, 2, 1), 32000, tyres("S", "", 8.2))},
                              0);
  EXPECT_FALSE(fresh[0].WearKnown);
  EXPECT_EQ(fresh[0].LastTreadMm, 8.2);

  // A later entry without a DOT code restarts the age at its own date, so the code from the
  // earlier entry no longer applies.
  auto age = DeriveTyreSets({tyreEntry(dateOf(2022, 1, 1), 0, tyres("S", "2319")),
                             tyreEntry(dateOf(2024, 5, 1), 0, tyres("S"))},
                            0);
  EXPECT_FALSE(age[0].AgeFromDOT);
  EXPECT_EQ(age[0].AgeDate, dateOf(2024, 5, 1));
}

}  // namespace
}  // namespace movantra::model
