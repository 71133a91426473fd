/*
 * Checks the helpers behind the fleet cockpit: signed number formats, month names, the year
 * choice, recent entries, fleet totals, the best ranked car and the document summary. They work on
 * car analyses built by the shared fixtures and don't depend on one another. Where time matters it
 * is passed in as one fixed noon in March 2026, so day limits and the current year stay put.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "car_fixtures.hpp"
#include "features/carcharts/fleet.hpp"

namespace movantra::features::carcharts {
namespace {

using namespace movantra::testing;
using model::CarAnalysis;

const model::Time kUtilsNow = local(2026, 3, 15, 12);

TEST(CockpitUtils, SignedFormats) {
  const i18n::Localizer de("de"), en("en");
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Negative values use the true minus sign U+2212, not a hyphen, and zero counts as positive. A
  // value that isn't finite shows an en dash for the digits but keeps a sign, plus for NaN.
  // Thousands are split by an apostrophe in German and a comma in English.
  struct Case {
    std::string got, want;
  } cases[] = {
      {signedPct(de, 12.34), "+12.3%"},
      {signedPct(de, -5), "\u22125.0%"},
      {signedPct(de, 0), "+0.0%"},
      {signedPct(de, nan), "+\u2013%"},
      {signedPct(de, -inf), "\u2212\u2013%"},
      {signedCHFPerKm(de, -0.0123), "\u22120.012"},
      {signedCHFPerKm(en, 0.0456), "+0.046"},
      {signedKm(de, -1234), "\u22121'234 km"},
      {signedKm(en, -1234), "\u22121,234 km"},
      {signedKm(de, 0), "+0 km"},
      {signedKm(de, 2500000), "+2'500'000 km"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The caller decides what is good, as the flag alone sets the class: a falling cost can be good
  // and a falling value bad.
  EXPECT_EQ(cockpitDeltaClass(true), "kpi-delta kpi-delta--good");
  EXPECT_EQ(cockpitDeltaClass(false), "kpi-delta kpi-delta--bad");
}

TEST(CockpitUtils, MonthLabels) {
  using L = std::vector<std::string>;
  EXPECT_EQ(monthLabels(i18n::Localizer("en")),
            (L{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}));
  EXPECT_EQ(monthLabels(i18n::Localizer("fr")),
            (L{"Jan", "Fév", "Mar", "Avr", "Mai", "Juin", "Juil", "Août", "Sep", "Oct", "Nov", "Déc"}));
  EXPECT_EQ(monthLabels(i18n::Localizer("it")),
            (L{"Gen", "Feb", "Mar", "Apr", "Mag", "Giu", "Lug", "Ago", "Set", "Ott", "Nov", "Dic"}));
  L german{"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  EXPECT_EQ(monthLabels(i18n::Localizer("de")), german);
  // Romansh has no month names of its own here and shows the German ones.
  EXPECT_EQ(monthLabels(i18n::Localizer("rm")), german);
}

TEST(CockpitUtils, NeedsFirstData) {
  // Builds a car without entries of the given age; each case below then changes one thing, so a
  // false result has a single cause.
  auto fresh = [](int days) {
    CarAnalysis c = carOf("a", {});
    c.Car.CreatedAt = kUtilsNow - std::chrono::hours(24 * days);
    return c;
  };
  EXPECT_TRUE(needsFirstData(fresh(13), kUtilsNow));
  // The limit is exclusive: at exactly 14 days the car no longer counts as new.
  EXPECT_FALSE(needsFirstData(fresh(14), kUtilsNow));
  auto sold = fresh(1);
  sold.IsSold = true;
  EXPECT_FALSE(needsFirstData(sold, kUtilsNow));
  auto withEntry = fresh(1);
  withEntry.Entries = {entry(day(2026, 3, 1), "fuel", 1)};
  EXPECT_FALSE(needsFirstData(withEntry, kUtilsNow));
  auto withCharge = fresh(1);
  withCharge.Charges = {charge("tax", 1, "year")};
  EXPECT_TRUE(needsFirstData(withCharge, kUtilsNow)) << "the insurance and tax every new car gets are no data";
}

// The current year and the requested year are listed even without entries. Other years come from
// entry dates, newest first and without repeats: 2023 occurs in both cars but appears once, while
// 2022 and 2025 have no entry and are missing.
TEST(CockpitUtils, AvailableYears) {
  EXPECT_EQ(AvailableYears({}, 2026, kUtilsNow), (std::vector<int64_t>{2026}));
  EXPECT_EQ(AvailableYears({}, 2019, kUtilsNow), (std::vector<int64_t>{2026, 2019}));
  std::vector cars{carOf("a", {entry(day(2021, 2, 1), "buy", 1), entry(day(2023, 1, 1), "fuel", 1)}),
                   carOf("b", {entry(day(2023, 6, 1), "fuel", 1)})};
  EXPECT_EQ(AvailableYears(cars, 2024, kUtilsNow), (std::vector<int64_t>{2026, 2024, 2023, 2021}));
}

TEST(CockpitUtils, RecentEntries) {
  // The newest entry apart from the sale, so it would come first if entries marked NoCost weren't
  // skipped.
  auto nocost = entry(day(2025, 9, 1), "werkstatt", 0);
  nocost.NoCost = true;
  std::vector cars{carOf("a", {entry(day(2025, 1, 1), "buy", 9000), entry(day(2025, 3, 1), "fuel", 1), nocost,
                               entry(day(2025, 5, 1), "tires", 2)}),
                   carOf("b", {entry(day(2025, 4, 1), "cleaning", 3), entry(day(2025, 12, 1), "sell", 1)})};
  auto all = collectRecent(cars, 6);
  // Purchase and sale are left out along with the NoCost entry, which leaves three, fewer than the
  // limit of 6.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Entry.Category, "tires");
  EXPECT_EQ(all[1].Entry.Category, "cleaning");
  // Each result carries its car, as entries of different cars are mixed in one list.
  EXPECT_EQ(all[1].Car.ID, "b");
  EXPECT_EQ(all[2].Entry.Category, "fuel");
  EXPECT_EQ(collectRecent(cars, 1).size(), 1u);
  EXPECT_TRUE(collectRecent({carOf("c", {entry(day(2025, 1, 1), "buy", 1)})}, 6).empty());
}

// Equal dates within and across cars, out of date order: every limit keeps
// the newest first and equal dates in fleet order, as a full sort would.
TEST(CockpitUtils, RecentEntriesKeepFleetOrderOnEqualDates) {
  auto e = [](int m, std::string id) {
    auto x = entry(day(2025, m, 1), "fuel", 1);
    x.ID = std::move(id);
    return x;
  };
  std::vector cars{carOf("a", {e(3, "a1"), e(5, "a2"), e(3, "a3"), e(1, "a4")}),
                   carOf("b", {e(5, "b1"), e(3, "b2"), e(7, "b3")}), carOf("c", {e(3, "c1"), e(5, "c2")})};
  // By month: July b3; May a2, b1, c2; March a1, a3, b2, c1; January a4. Within a month the cars
  // keep their order, and so do entries inside a car.
  const std::vector<std::string> sorted = {"b3", "a2", "b1", "c2", "a1", "a3", "b2", "c1", "a4"};
  // Runs from 0 to one more than the nine entries, covering the empty result, a cut within every
  // group of equal dates and a limit beyond the end.
  for (size_t limit = 0; limit <= sorted.size() + 1; ++limit) {
    std::vector<std::string> got;
    for (const auto& r : collectRecent(cars, limit)) got.push_back(r.Entry.ID);
    EXPECT_EQ(got, std::vector<std::string>(sorted.begin(), sorted.begin() + std::min(limit, sorted.size())))
        << "limit " << limit;
  }
}

TEST(CockpitUtils, FleetAndBestRanked) {
  auto withEstimate = [](std::string id, bool sold, bool has, double value, int64_t rank) {
    CarAnalysis c = carOf(id, {});
    c.IsSold = sold;
    c.SellEstimate.HasValue = has;
    c.SellEstimate.Value = value;
    c.Rank = rank;
    return c;
  };
  // Each car other than the first misses the fleet value for its own reason: b is sold, c has no
  // estimate despite its 7000, and d is negative. All but b still count as active.
  std::vector cars{withEstimate("a", false, true, 12000, 2), withEstimate("b", true, true, 5000, 1),
                   withEstimate("c", false, false, 7000, 1), withEstimate("d", false, true, -10, 1)};
  auto s = fleetSnapshot(cars);
  EXPECT_EQ(s.Active, 3);
  EXPECT_EQ(s.Sold, 1);
  EXPECT_DOUBLE_EQ(s.Value, 12000);
  ASSERT_NE(cheapestCar(cars), nullptr);
  // Three cars share rank 1 and the first in the list wins, even though it is sold. The result
  // points into the caller's list, so it is valid no longer than that list.
  EXPECT_EQ(cheapestCar(cars), &cars[1]);
  // Rank 0 means unranked, so no car qualifies.
  EXPECT_EQ(cheapestCar({withEstimate("x", false, true, 1, 0)}), nullptr);
}

TEST(CockpitUtils, DocumentSummary) {
  const i18n::Localizer de("de");
  EXPECT_EQ(docSummary(de, {}, {}, kUtilsNow, {}).Count, 0);  // nothing builds the list
  BuildDocumentsFn each = [](const i18n::Localizer&, const std::vector<CarAnalysis>&,
                             const std::vector<model::UserDocument>& docs) {
    std::vector<DocumentInfo> out;
    for (const auto& d : docs) out.push_back({d.ValidTo});
    return out;
  };
  // The fifth document keeps its default ValidTo: it is counted but can't be the next expiry.
  std::vector<model::UserDocument> docs(5);
  docs[0].ValidTo = kUtilsNow - std::chrono::hours(24);   // expired
  docs[1].ValidTo = kUtilsNow;                            // expires now: not ahead
  docs[2].ValidTo = kUtilsNow + std::chrono::hours(72);
  docs[3].ValidTo = kUtilsNow + std::chrono::hours(48);   // the next
  // Count covers the whole built list, expired documents included, while NextExpiry takes the
  // earliest date ahead: 48 hours, though the 72-hour document comes first in the list.
  auto s = docSummary(de, {}, docs, kUtilsNow, each);
  EXPECT_EQ(s.Count, 5);
  ASSERT_TRUE(s.NextExpiry.has_value());
  EXPECT_EQ(*s.NextExpiry, kUtilsNow + std::chrono::hours(48));
  // Leaves the expired document and the one expiring right now, neither of which lies ahead.
  docs.resize(2);
  // Reads the first two documents without a size check, so it needs a list of at least two.
  BuildDocumentsFn firstTwo = [](auto&, auto&, const std::vector<model::UserDocument>& d) {
    return std::vector<DocumentInfo>{{d[0].ValidTo}, {d[1].ValidTo}};
  };
  EXPECT_FALSE(docSummary(de, {}, docs, kUtilsNow, firstTwo).NextExpiry.has_value());
}

}  // namespace
}  // namespace movantra::features::carcharts
