/*
 * Checks the car queries, and the caches on top of them, against small databases built per test.
 * The first half writes rows through the fixture's pool and reads them back with Queries. The
 * second half wraps those queries in AnalysisCache, which keeps a list per profile, and
 * CarAnalysisCache, which keeps one car per profile. It counts the calls of the load functions to
 * tell a reused result from a new read. A commit on the writer makes kept results stale, and
 * db::CarWrites can narrow that to one car; the loads go through a separate reader pool on the
 * same file.
 */
#include "features/ledger/queries.hpp"

#include "features/ledger/analysis_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "db/generations.hpp"
#include "fixture.hpp"

namespace movantra::features::ledger {
namespace queries_test {

using testing::DB;

// Keeps the order of the list, so one comparison with a literal vector checks sorting and
// membership together.
std::vector<std::string> ids(const std::vector<model::CarAnalysis>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.Car.ID);
  return out;
}

// The reference points into list, which must outlive it. An unknown id throws, so a test ends
// there instead of reading an element that does not exist.
const model::CarAnalysis& byID(const std::vector<model::CarAnalysis>& list, const std::string& id) {
  for (const auto& a : list)
    if (a.Car.ID == id) return a;
  throw std::runtime_error("no car " + id);
}

// anna owns A1 (bought 2020-05-01, also has a share row for herself) and A2
// (disposed, no entries); ben owns B1, shared with anna as viewer; cleo owns
// C1, shared with anna as editor; a car with no owner belongs to "default".
struct Garage : DB {
  Garage() {
    car("A1", "anna", "2024-01-03 10:00:00");
    car("A2", "anna", "2024-01-04 10:00:00");
    car("B1", "ben", "2024-01-01 10:00:00");
    car("C1", "cleo", "2024-01-02 10:00:00");
    car("D1", "");
    car("X1", "ben");  // ben's, not shared
    // A share row for the owner herself. Her role must still come out as owner, and the car must
    // be listed only once.
    share("A1", "anna", "viewer");
    share("B1", "anna", "viewer");
    share("C1", "anna", "editor");
    must("UPDATE cars SET disposed_at = '2024-06-01 00:00:00', disposed_reason = 'sold' WHERE id = 'A2'");
    entry("a1-buy", "A1", "2020-05-01", "buy", 20000, 10000);
    entry("a1-svc", "A1", "2024-02-01", "werkstatt", 500, 40000);
    entry("b1-buy", "B1", "2022-03-01", "buy", 30000, 5000);
    entry("b1-fuel", "B1", "2023-03-01", "fuel", 80, 15000);
    entry("c1-fuel", "C1", "2021-06-01", "fuel", 70, 1000);
    setting("anna", "imputed_interest_rate", "0.05");
    setting("ben", "imputed_interest_rate", "0.07");
    // Not a number, so cleo's car has to fall back to 0.03. The rates of anna and ben differ from
    // each other, so taking the viewer's settings instead of the owner's would show in the
    // results.
    setting("cleo", "imputed_interest_rate", "abc");
    // Stored under "default", this price serves profiles that set none of their own, such as ben
    // further down.
    setting("default", "default_fuel_price", "1.5");
    setting("ben", "depreciation_annual_rate", "0.2");
  }
};

TEST(ListCarsWithAnalysis, OwnedAndSharedCarsWithRoleAndOwnerSettings) {
  Garage g;
  // anna's A1 is for sale, and so is ben's B1: never marked for anna.
  g.must(
      "INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('l1', 'A1', 'active', 't1'), "
      "('l2', 'B1', 'reserved', 't2'), ('l3', 'A2', 'draft', 't3')");
  for (const char* owner : {"anna", "ben", "cleo"})
    g.must(std::string("INSERT INTO named_locations (id, owner_profile_id, name, lat, lng) VALUES ('") + owner +
           "', '" + owner + "', '" + owner + "-home', 47.1, 8.1)");
  auto q = NewQueries(*g.writer);
  auto list = q.ListCarsWithAnalysis("anna");
  ASSERT_TRUE(list) << list.error().message;
  // Newest purchase (or first entry) first, a car without entries last.
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"B1", "C1", "A1", "A2"}));

  struct Want {
    std::string id, role, owner;
    double rate, annual;
    bool forSale;
  };
  // The rates are those of the car's owner: B1 takes 0.07 and 0.2 from ben although anna is
  // looking. An annual rate of 0.1 applies where the owner stored none. A1 alone is marked for
  // sale, since the listing of A2 is a draft and B1 is not anna's.
  for (const Want& w : std::vector<Want>{{"A1", "owner", "anna", 0.05, 0.1, true},
                                         {"A2", "owner", "anna", 0.05, 0.1, false},
                                         {"B1", "viewer", "ben", 0.07, 0.2, false},
                                         {"C1", "editor", "cleo", 0.03, 0.1, false}}) {
    const auto& a = byID(*list, w.id);
    EXPECT_EQ(a.ViewerRole, w.role) << w.id;
    EXPECT_DOUBLE_EQ(a.ImputedInterestRate, w.rate) << w.id;
    EXPECT_DOUBLE_EQ(a.DepreciationParams.AnnualRate, w.annual) << w.id;
    EXPECT_EQ(a.ForSale, w.forSale) << w.id;
    EXPECT_EQ(a.Car.OwnerProfileID, w.owner);
    ASSERT_EQ(a.NamedLocations.size(), 1u);
    EXPECT_EQ(a.NamedLocations[0].Name, w.owner + "-home") << "the owner's places, not the viewer's";
    EXPECT_TRUE(a.PlateGroup.empty());
  }
  EXPECT_TRUE(byID(*list, "A2").Car.DisposedAt.has_value());
  EXPECT_EQ(byID(*list, "A2").Car.DisposedReason, "sold");
  EXPECT_EQ(byID(*list, "A1").Entries.size(), 2u);
  EXPECT_DOUBLE_EQ(byID(*list, "A1").BuyPrice, 20000);

  // ben sees his two cars; "default" owns the car without owner.
  auto bens = q.ListCarsWithAnalysis("ben");
  ASSERT_TRUE(bens);
  EXPECT_EQ(bens->size(), 2u);
  // A car without a stored owner is listed for nobody (its role still
  // resolves to "default" as owner).
  auto defaults = q.ListCarsWithAnalysis("default");
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->empty());
  auto d1 = q.GetCarWithAnalysis("D1");
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->Car.OwnerProfileID, "default");
  EXPECT_DOUBLE_EQ(d1->ImputedInterestRate, 0.03);
  EXPECT_DOUBLE_EQ(q.analysisParams("ben").DefaultFuelPrice, 1.5);
  // Neither the profile nor "default" has an electricity price here, and the result is 0 rather
  // than an error.
  EXPECT_DOUBLE_EQ(q.analysisParams("nobody").DefaultElecPrice, 0);

  auto none = q.ListCarsWithAnalysis("nobody");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ListCarsWithAnalysis, OnTheReadOnlyPool) {
  Garage g;
  auto reader = db::OpenReader(g.path);
  ASSERT_TRUE(reader) << reader.error().message;
  // The same calls on a pool opened for reading only. They would fail if a query, or the
  // transaction around it, had to change the file.
  auto q = NewQueries(**reader);
  auto list = q.ListCarsWithAnalysis("anna");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 4u);
  EXPECT_DOUBLE_EQ(byID(*list, "B1").ImputedInterestRate, 0.07);
  auto one = q.GetCarWithAnalysisAs("cleo", "C1");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->ViewerRole, "owner");
  (void)(*reader)->close();
}

TEST(CarRole, ResolvesOwnerShareAndNone) {
  Garage g;
  g.share("D1", "cleo", "admin");  // an unknown role text comes back as stored
  struct Case {
    const char *profile, *car, *role;
  };
  // An empty role covers both a car that is not shared, X1, and one that does not exist, so a
  // caller cannot tell these apart. "default" owns D1, whose owner is NULL, but has no role on A1.
  for (const Case& c : std::vector<Case>{{"anna", "A1", "owner"},
                                         {"anna", "B1", "viewer"},
                                         {"anna", "C1", "editor"},
                                         {"anna", "X1", ""},
                                         {"anna", "missing", ""},
                                         {"default", "D1", "owner"},
                                         {"default", "A1", ""},
                                         {"cleo", "D1", "admin"}}) {
    EXPECT_EQ(carRole(*g.writer, c.profile, c.car), c.role) << c.profile << " on " << c.car;
  }
  auto q = NewQueries(*g.writer);
  auto roles = q.shareRoles("anna");
  // These are the plain share rows for A1, B1 and C1. The row anna has on her own car is counted
  // here, although carRole calls her the owner.
  EXPECT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles["C1"], "editor");
  auto shares = q.ListSharesForCar("B1");
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 1u);
  EXPECT_EQ((*shares)[0].ProfileID, "anna");
}

TEST(ReadTx, NestedUnitsShareOneTransactionAndNeverCommit) {
  Garage g;
  auto q = NewQueries(*g.writer);
  // The writer has a single connection: a second transaction begun inside
  // the first could never get one.
  auto r = q.readTx([&](Queries& tx) -> Result<void> {
    EXPECT_TRUE(tx.boundToTransaction());
    auto list = MOVANTRA_TRY(tx.ListCarsWithAnalysis("anna"));
    EXPECT_EQ(list.size(), 4u);
    MOVANTRA_TRY(tx.GetCarWithAnalysis("B1"));
    EXPECT_TRUE(tx.handle().inTransaction());  // the outer unit is still open
    // The write succeeds inside the unit, and the check after it finds X1 still there. readTx
    // therefore ends in a rollback even when the closure returns ok, and must not be used for
    // changes meant to last.
    auto w = tx.handle().exec("DELETE FROM cars WHERE id = 'X1'");
    EXPECT_TRUE(w) << w.error().message;
    return ok();
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(carRole(*g.writer, "ben", "X1"), "owner") << "the write in the unit was rolled back";

  // An error from the closure comes back with its kind and message unchanged. It gets no prefix,
  // unlike the failure to begin further down.
  auto failed = q.readTx([](Queries&) -> Result<void> { return failKind("mine", "closure failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "closure failed");
  EXPECT_TRUE(failed.error().is("mine"));

  // On a closed pool no transaction can start. readTx must then return the error before calling
  // the closure, which would otherwise run without a transaction.
  ASSERT_TRUE(g.writer->close());
  bool called = false;
  auto closed = q.readTx([&](Queries&) -> Result<void> {
    called = true;
    return ok();
  });
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message.starts_with("begin read: ")) << closed.error().message;
  EXPECT_FALSE(called);
}

TEST(GetCarWithAnalysis, SingleReadsAndTheirAccessCheckedForms) {
  Garage g;
  // Both cars are in one plate group, but A2 is disposed. A1 is left as the only member, and a
  // group of one gives no warnings.
  g.must("UPDATE cars SET plate_group_id = 'pg1', mfk_canton = 'ZH' WHERE id IN ('A1', 'A2')");
  g.must("UPDATE cars SET showcase_review = 'fine' WHERE id = 'A1'");
  auto q = NewQueries(*g.writer);
  auto a = q.GetCarWithAnalysis("A1");
  ASSERT_TRUE(a) << a.error().message;
  // This form takes no profile, so there is no viewer whose role it could fill in. It also makes
  // no access check; the forms ending in As do.
  EXPECT_EQ(a->ViewerRole, "");
  EXPECT_EQ(a->Car.ShowcaseReview.value_or(""), "fine");
  ASSERT_EQ(a->PlateGroup.size(), 1u) << "the disposed member drops out";
  EXPECT_EQ(a->PlateGroup[0].ID, "A1");
  EXPECT_TRUE(a->PlateGroupWarnings.empty());
  auto list = q.ListCarsWithAnalysis("anna");
  ASSERT_TRUE(list);
  // The list leaves out the plate group and the showcase text, which the single read does fill in.
  // Code that needs either has to read the one car.
  EXPECT_TRUE(byID(*list, "A1").PlateGroup.empty());
  EXPECT_FALSE(byID(*list, "A1").Car.ShowcaseReview.has_value());

  auto missing = q.GetCarWithAnalysis("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("get car: ")) << missing.error().message;

  auto shared = q.GetCarWithAnalysisAs("anna", "B1");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->ViewerRole, "viewer");
  EXPECT_DOUBLE_EQ(shared->ImputedInterestRate, 0.07);
  // X1 exists but is not shared with anna, and nope does not exist. Both give the same kind of
  // error, so the answer does not reveal which ids are in use.
  for (auto [profile, car] : std::vector<std::pair<std::string, std::string>>{{"anna", "X1"}, {"anna", "nope"}}) {
    auto refused = q.GetCarWithAnalysisAs(profile, car);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(kNotFound)) << car;
  }

  // Rows read by their own id: another profile's row reads as missing.
  auto mine = q.GetEntryAs("anna", "a1-buy");
  ASSERT_TRUE(mine);
  EXPECT_DOUBLE_EQ(mine->Amount, 20000);
  EXPECT_TRUE(q.GetEntryAs("anna", "b1-buy")) << "shared with anna";
  EXPECT_TRUE(q.GetEntryAs("cleo", "a1-buy").error().is(kNotFound));
  EXPECT_TRUE(q.GetEntryAs("cleo", "nope").error().is(kNotFound));
  // The plain read reports an unknown id as a prefixed query error, whereas GetEntryAs turns it
  // into kNotFound.
  auto plain = q.GetEntry("nope");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message.starts_with("query entry: "));
}

TEST(Loaders, EntryColumnsAndChargeMix) {
  Garage g;
  g.must("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES ('srcA', 'anna', 'Home', 0.2)");
  // The amount is what was paid for the charge and the quantity is the energy. An id in src need
  // not exist in charge_sources.
  auto fill = [&](const char* id, double kwh, double chf, const char* src, const char* unit) {
    g.must("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, source_id) "
           "VALUES (?, 'A1', '2024-03-01', '', ?, 100, 'electricity', ?, ?, ?)",
           id, chf, kwh, unit, src);
  };
  // The mix is weighted by energy: 30 of 40 kWh gives Home 75 percent, and the other 10 give 25.
  // The price is what was paid, 15 / 30 = 0.5, not the 0.2 stored with the source.
  fill("e1", 30, 15, "srcA", "kWh");
  fill("e2", 10, 5, "gone", "kWh");  // its source was deleted
  fill("e3", 99, 9, "srcA", "kwh");  // wrong unit: does not count
  // Of the two items, the one with an empty name is dropped, which leaves oil as the only one.
  g.must("UPDATE entries SET service_items_json = ? WHERE id = 'a1-svc'",
         std::string(R"([{"item":""},{"item":"oil","reason":"service"}])"));
  g.must("UPDATE entries SET service_items_json = 'not json', booklet_json = '{' WHERE id = 'a1-buy'");
  g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id) "
         "VALUES ('doc1', 'anna', 'invoice', 't', 'k', 'a1-svc')");
  // Set up before the first read, because the message about undecodable JSON is logged while rows
  // are being read.
  testing::LogCapture logs;
  auto q = NewQueries(*g.writer);
  auto a = q.GetCarWithAnalysis("A1");
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_EQ(a->ChargeMix.size(), 2u);
  EXPECT_EQ(a->ChargeMix[0].Label, "Home");
  EXPECT_DOUBLE_EQ(a->ChargeMix[0].Pct, 75);
  EXPECT_DOUBLE_EQ(a->ChargeMix[0].ChfPerKwh, 0.5);
  // The source no longer resolves, so the entry shows under a fallback label, while its 10 kWh
  // still count in the total.
  EXPECT_EQ(a->ChargeMix[1].Label, "Quelle");
  EXPECT_DOUBLE_EQ(a->ChargeMix[1].Pct, 25);

  auto svc = q.GetEntry("a1-svc");
  ASSERT_TRUE(svc);
  ASSERT_EQ(svc->ServiceItems.size(), 1u);
  EXPECT_EQ(svc->ServiceItems[0].Item, "oil");
  EXPECT_TRUE(svc->HasInvoice);
  auto buy = q.GetEntry("a1-buy");
  ASSERT_TRUE(buy) << "undecodable JSON columns do not fail the read";
  EXPECT_TRUE(buy->ServiceItems.empty());
  EXPECT_FALSE(buy->Booklet.has_value());
  EXPECT_FALSE(buy->HasInvoice);
  // At least one, since several reads above can decode the same row and each may log it.
  EXPECT_GE(logs.count("entry service_items_json does not decode into []ServiceItemTag; catalog items dropped"), 1u);

  // A loader given no ids runs no statement.
  ASSERT_TRUE(g.writer->close());
  // With the pool closed any statement would fail, so a successful empty result shows that the
  // call returned before reaching the database.
  auto empty = q.getEntriesByCar({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Loaders, EntriesByDateThenByCreationAndAnUnreadableDateFails) {
  Garage g;
  // Inserted out of order: two on one day made in the opposite order of
  // their rows, one the day before, one with a time of day.
  g.entry("late", "C1", "2024-05-02", "fuel", 10, 2000);
  g.entry("early", "C1", "2024-05-02", "fuel", 20, 2100);
  g.entry("before", "C1", "2024-05-01", "fuel", 30, 1900);
  g.entry("noon", "C1", "2024-05-02 12:00:00", "fuel", 40, 2200);
  // late is inserted first but created at 18:00, early second but created at 08:00. Sorting by
  // insertion would therefore give the wrong order.
  g.must("UPDATE entries SET created_at = '2024-05-02 18:00:00' WHERE id = 'late'");
  g.must("UPDATE entries SET created_at = '2024-05-02 08:00:00' WHERE id = 'early'");
  auto q = NewQueries(*g.writer);
  auto rows = q.getEntriesByCar({"C1"});
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> order;
  for (const auto& e : rows->at("C1")) order.push_back(e.ID);
  // The date decides first: 2021-06-01, then 2024-05-01. On 2024-05-02 early and late share
  // midnight and go by creation. noon comes last because its date carries 12:00, whenever the row
  // was created.
  EXPECT_EQ(order, (std::vector<std::string>{"c1-fuel", "before", "early", "late", "noon"}));
  const auto& list = rows->at("C1");
  EXPECT_EQ(list[2].Date, list[3].Date);
  EXPECT_LT(list[3].Date, list[4].Date);
  auto a = q.GetCarWithAnalysis("C1");
  ASSERT_TRUE(a);
  order.clear();
  for (const auto& e : a->Entries) order.push_back(e.ID);
  EXPECT_EQ(order, (std::vector<std::string>{"c1-fuel", "before", "early", "late", "noon"}));

  g.entry("bad", "C1", "not a date", "fuel", 10, 2000);
  // One unreadable date fails the whole load. Undecodable JSON, by contrast, only empties the
  // field it belongs to.
  EXPECT_FALSE(q.getEntriesByCar({"C1"}));
}

TEST(Loaders, ChargeSourcesOfTheProfileOnly) {
  Garage g;
  // A source under "default" must not show up for other profiles. Settings fall back to "default";
  // charge sources do not.
  g.must("INSERT INTO charge_sources (id, profile_id, car_id, label) VALUES ('s1', 'default', NULL, 'D')");
  g.must("INSERT INTO charge_sources (id, profile_id, car_id, label) VALUES ('s2', 'anna', 'A1', 'Home')");
  auto q = NewQueries(*g.writer);
  auto ben = q.ListChargeSources("ben");
  ASSERT_TRUE(ben);
  EXPECT_TRUE(ben->empty());
  auto anna = q.ListChargeSources("anna");
  ASSERT_TRUE(anna);
  ASSERT_EQ(anna->size(), 1u);
  EXPECT_EQ((*anna)[0].CarID.value_or(""), "A1");
}

TEST(RankCarsBy, KeepsCarsWithKilometresSmallestFirst) {
  auto rec = [](const char* id, int64_t km, double adj, double total) {
    model::CarAnalysis a;
    a.Car.ID = id;
    a.KmDriven = km;
    a.AdjCostPerKm = adj;
    a.TotalCost = total;
    return a;
  };
  // zero has the lowest cost per kilometre but drops out, having driven none. By adjusted cost b
  // wins with 0.4 against 0.9; by total cost a wins with 5 against 9. The order therefore shows
  // which key was used.
  std::vector<model::CarAnalysis> in{rec("zero", 0, 0.1, 1), rec("a", 1000, 0.9, 5), rec("b", 5000, 0.4, 9)};
  // An unknown key ranks like adj_cost_per_km instead of failing. Ranks start at 1 and are given
  // after the cars without kilometres have gone.
  for (const char* key : {"adj_cost_per_km", "no_such_key"}) {
    auto out = RankCarsBy(in, key);
    ASSERT_EQ(out.size(), 2u) << key;
    EXPECT_EQ(out[0].Car.ID, "b");
    EXPECT_EQ(out[0].Rank, 1);
    EXPECT_EQ(out[1].Car.ID, "a");
    EXPECT_EQ(out[1].Rank, 2);
  }
  EXPECT_EQ(RankCarsBy(in, "total_cost")[0].Car.ID, "a");
  EXPECT_EQ(in[1].Rank, 0) << "the input is not changed";
  EXPECT_TRUE(RankCarsBy({}, "km_driven").empty());
}

TEST(PlateGroup, MembersCandidatesAndWarnings) {
  DB g;
  g.car("p1", "anna", "2024-01-02 00:00:00");
  // Created a day before p1 though inserted after it, so the order by creation differs from the
  // order of ids and of insertion.
  g.car("p2", "anna", "2024-01-01 00:00:00");
  g.car("p3", "anna", "2024-01-03 00:00:00");
  g.car("p4", "anna", "2024-01-04 00:00:00");
  g.must("UPDATE cars SET plate_group_id = 'g' WHERE id IN ('p1', 'p2', 'p3')");
  g.must("UPDATE cars SET disposed_at = '2024-02-01 00:00:00' WHERE id = 'p3'");
  auto members = plateGroupMembers(*g.writer, "g");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].ID, "p2") << "in order of creation";
  EXPECT_EQ((*members)[0].PlateGroupID, "g");
  EXPECT_EQ((*members)[0].OwnerProfileID, "anna");
  // An empty group id means no group. It must not collect the cars that have none, such as p4.
  auto none = plateGroupMembers(*g.writer, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto cands = plateGroupCandidates(*g.writer, "anna", "p1");
  ASSERT_TRUE(cands);
  ASSERT_EQ(cands->size(), 2u);  // p2 (in the group) and p4; p3 is disposed
  EXPECT_EQ((*cands)[0].PlateGroupID, "g");
  EXPECT_EQ((*cands)[1].PlateGroupID, "");

  // The canton is optional so that a missing one can be told from a given one; the cases below use
  // both.
  auto car = [](std::string owner, std::optional<std::string> canton, std::string group, bool historic = false) {
    model::Car c;
    c.OwnerProfileID = std::move(owner);
    c.MFKCanton = std::move(canton);
    c.VehicleGroup = std::move(group);
    c.IsHistorical = historic;
    return c;
  };
  auto codes = [](const std::vector<model::PlateGroupWarning>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w.Code);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "car")})), V{});
  // The second car has no canton, and no canton warning is expected: a missing canton is not taken
  // as different. Only the differing owners are reported.
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "car"), car("b", std::nullopt, "car")})),
            V{"plate_group_owner"});
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "car"), car("a", "BE", "car")})), V{"plate_group_canton"});
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "car"), car("a", "ZH", "trailer")})),
            V{"plate_group_mixed_kind"});
  // Three cars of which one is a trailer give two warnings, in this order. The empty canton of the
  // third adds none.
  auto three = validatePlateGroup({car("a", "ZH", "car"), car("a", "ZH", "trailer"), car("a", "", "car")});
  EXPECT_EQ(codes(three), (V{"plate_group_mixed_kind", "plate_group_size"}));
  // any_cast needs the exact stored type, so Count has to be put in as int64_t; a plain int would
  // throw here.
  EXPECT_EQ(std::any_cast<int64_t>(three[1].Params.at("Count")), 3);
  // Three historic cars raise no size warning, and neither do the three trailers below. The limit
  // on size does not apply to groups of these kinds.
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "car", true), car("a", "ZH", "car", true),
                                      car("a", "ZH", "car", true)})),
            V{});
  EXPECT_EQ(codes(validatePlateGroup({car("a", "ZH", "trailer"), car("a", "ZH", "trailer"),
                                      car("a", "ZH", "trailer")})),
            V{});
}

}  // namespace
}  // namespace movantra::features::ledger

namespace movantra::features::ledger {
namespace queries_test {

// The kept analysis is the one a fresh read gives: reused until a write
// commits (a single statement or a transaction), per profile, and never
// past its age limit.
TEST(AnalysisCache, ReusedUntilAWriteCommits) {
  DB d;
  d.car("A1", "anna");
  d.entry("e1", "A1", "2024-02-01", "fuel", 80, 1000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  int loads = 0;
  // Each call of this function is one real read, so the counter tells a reused list from a new
  // one. The reads use the reader pool, while the writes that make the list stale go through the
  // writer.
  AnalysisCache cache([&](std::string_view profile) {
    ++loads;
    return NewQueries(**reader).ListCarsWithAnalysis(profile);
  });
  // Gives the entry count of the first car, or 0 for an empty list. r can be an error, and *r
  // points to the list the cache shares out, hence the two steps.
  auto entriesOf = [&](std::string_view profile) {
    auto r = cache.get(profile);
    EXPECT_TRUE(r) << r.error().message;
    return r && !(*r)->empty() ? (*r)->front().Entries.size() : size_t{0};
  };

  EXPECT_EQ(entriesOf("anna"), 1u);
  EXPECT_EQ(entriesOf("anna"), 1u);
  EXPECT_EQ(loads, 1);

  // A single statement commits by itself, and that alone makes the kept list stale. The next
  // request brings the second load and sees both entries.
  d.entry("e2", "A1", "2024-03-01", "fuel", 70, 1500);
  EXPECT_EQ(entriesOf("anna"), 2u);
  EXPECT_EQ(loads, 2);

  {
    auto tx = d.writer->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("DELETE FROM entries WHERE id = 'e1'"));
    // The commit is what counts. The next request has to see one entry again, e2, since e1 is
    // gone.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(entriesOf("anna"), 1u);
  // A transaction rolled back changes nothing, but may cost a reload.
  {
    auto tx = d.writer->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("DELETE FROM entries"));
  }
  EXPECT_EQ(entriesOf("anna"), 1u);

  // Another profile has its own slot.
  int before = loads;
  // ben has no cars, so his list is empty, but it still costs one load. anna's list survives it,
  // which makes the total before + 1.
  EXPECT_EQ(entriesOf("ben"), 0u);
  EXPECT_EQ(entriesOf("anna"), 1u);
  EXPECT_EQ(loads, before + 1);

  // With an age limit of zero a result is too old at once, so two requests cost two loads even
  // without a write between them.
  AnalysisCache fresh([&](std::string_view profile) {
    ++loads;
    return NewQueries(**reader).ListCarsWithAnalysis(profile);
  }, std::chrono::steady_clock::duration::zero());
  before = loads;
  ASSERT_TRUE(fresh.get("anna"));
  ASSERT_TRUE(fresh.get("anna"));
  EXPECT_EQ(loads, before + 2);
  (void)(*reader)->close();
}

// Every request gets the one kept list; an arranged order is a copy made
// once from the order of the read and shared under its name (the read
// itself when the order is its own), and the read order never changes.
TEST(AnalysisCache, SharedInReadOrderAndArrangedOncePerOrder) {
  DB d;
  d.car("A1", "anna");
  d.car("B2", "anna");
  d.car("C3", "anna");
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  AnalysisCache cache([&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); });
  auto ids = [](const std::vector<model::CarAnalysis>& v) {
    std::vector<std::string> out;
    for (const auto& a : v) out.push_back(a.Car.ID);
    return out;
  };
  int arranged = 0;
  // An arrangement returns positions in the list as read, not cars. For three cars this gives 2,
  // 1, 0.
  auto reversed = [&](const std::vector<model::CarAnalysis>& v) {
    ++arranged;
    std::vector<size_t> at;
    for (size_t i = v.size(); i > 0; --i) at.push_back(i - 1);
    return at;
  };
  auto same = [](const std::vector<model::CarAnalysis>& v) {
    std::vector<size_t> at;
    for (size_t i = 0; i < v.size(); ++i) at.push_back(i);
    return at;
  };

  auto first = cache.get("anna");
  auto second = cache.get("anna");
  ASSERT_TRUE(first && second) << first.error().message;
  // Compares addresses, not contents: both requests must hold the one kept list.
  EXPECT_EQ(first->get(), second->get());
  const auto readOrder = ids(**first);
  ASSERT_EQ(readOrder.size(), 3u);

  // The name is what finds a kept copy again. The function runs when no copy exists under that
  // name, so one name must stand for one order.
  auto rev = cache.get("anna", "rev", reversed);
  auto rev2 = cache.get("anna", "rev", reversed);
  ASSERT_TRUE(rev && rev2);
  EXPECT_EQ(rev->get(), rev2->get());
  EXPECT_EQ(arranged, 1);
  EXPECT_EQ(ids(**rev), std::vector<std::string>(readOrder.rbegin(), readOrder.rend()));
  // The arranged copy is marked as kept like the list it was made from, so figures derived from
  // its cars can be stored with them too.
  EXPECT_TRUE((*rev)->front().Kept.kept());
  EXPECT_EQ(ids(**cache.get("anna")), readOrder);
  // Still the first load: arranging works on the kept list and reads nothing from the database.
  EXPECT_EQ(cache.loads(), 1u);
  // An order that is the read's own is the read itself, not a copy.
  auto asRead = cache.get("anna", "same", same);
  ASSERT_TRUE(asRead);
  EXPECT_EQ(asRead->get(), first->get());
  // An arrangement that does not give each position once is not kept.
  auto broken = cache.get("anna", "broken", [](const std::vector<model::CarAnalysis>&) {
    // Position 0 comes twice and 2 is missing, so a copy would show one car twice and lose
    // another. The request gets the list in read order instead.
    return std::vector<size_t>{0, 0, 1};
  });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->get(), first->get());

  // A write: every order is read anew.
  d.car("D4", "anna");
  // The write makes the arranged copy stale along with the list it came from. A copy that stayed
  // would still show three cars.
  auto after = cache.get("anna", "rev", reversed);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->size(), 4u);
  EXPECT_EQ(cache.loads(), 2u);
  (void)(*reader)->close();
}

// Requests that arrive while the slot is being loaded wait for that load
// and share its result; no one reads for itself.
TEST(AnalysisCache, ConcurrentRequestsShareOneLoad) {
  DB d;
  d.car("A1", "anna");
  d.entry("e1", "A1", "2024-02-01", "fuel", 80, 1000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  AnalysisCache fleet([&](std::string_view profile) {
    {
      // Each load counts itself and then blocks until release, which holds it open while the other
      // threads arrive. Waiting gives up the lock, so a further load could still get in and be
      // counted.
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return NewQueries(**reader).ListCarsWithAnalysis(profile);
  });
  CarAnalysisCache one([&](std::string_view profile, std::string_view car) {
    {
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return NewQueries(**reader).GetCarWithAnalysisAs(profile, car);
  });
  constexpr int kReaders = 8;
  // Each thread writes its own place, and the test reads them after the join, so no lock is
  // needed. Thread i of the fleet uses i, and its counterpart for the single car uses i + 8. The
  // pointers are only compared, never followed.
  std::vector<const void*> got(2 * kReaders, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      if (auto r = fleet.get("anna")) got[size_t(i)] = r->get();
    });
    threads.emplace_back([&, i] {
      if (auto r = one.get("anna", "A1")) got[size_t(kReaders + i)] = r->get();
    });
  }
  {
    std::unique_lock lock(mu);
    // One load per cache is expected. Waiting for at least two, not exactly two, lets a surplus
    // load show up as a wrong count below instead of a test that hangs.
    cv.wait(lock, [&] { return entered >= 2; });
  }
  // The others have had their chance to start a load of their own.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mu);
    // Set under the lock, so that a load which has just tested the condition cannot miss the
    // wake-up.
    release = true;
    cv.notify_all();
  }
  for (auto& t : threads) t.join();
  // Read without the lock, since all the other threads have ended.
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(fleet.loads(), 1u);
  EXPECT_EQ(one.loads(), 1u);
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_NE(got[size_t(i)], nullptr);
    EXPECT_EQ(got[size_t(i)], got[0]);
    EXPECT_NE(got[size_t(kReaders + i)], nullptr);
    EXPECT_EQ(got[size_t(kReaders + i)], got[size_t(kReaders)]);
  }
  (void)(*reader)->close();
}

// Requests asking for the same order while its copy is being made wait for
// that copy and share it; no one arranges for itself.
TEST(AnalysisCache, ConcurrentRequestsShareOneArrangedCopy) {
  DB d;
  d.car("A1", "anna");
  d.car("B2", "anna");
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  AnalysisCache cache([&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); });
  // Fills the slot beforehand, so the threads compete for the arranged copy alone and not for the
  // load.
  ASSERT_TRUE(cache.get("anna"));
  std::mutex mu;
  std::condition_variable cv;
  int arranging = 0;
  bool release = false;
  auto reversed = [&](const std::vector<model::CarAnalysis>& v) {
    {
      // The gate sits in the arranging function this time: it counts the call and holds it open
      // until release.
      std::unique_lock lock(mu);
      ++arranging;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    std::vector<size_t> at;
    for (size_t i = v.size(); i > 0; --i) at.push_back(i - 1);
    return at;
  };
  constexpr int kReaders = 8;
  std::vector<const void*> got(kReaders, nullptr);
  std::vector<std::thread> threads;
  threads.reserve(kReaders);
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&, i] {
      if (auto r = cache.get("anna", "rev", reversed)) got[size_t(i)] = r->get();
    });
  {
    std::unique_lock lock(mu);
    // One call is enough to go on. A second one, if it came, would be counted and fail the check
    // after the join.
    cv.wait(lock, [&] { return arranging >= 1; });
  }
  // The others have had their chance to arrange for themselves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(arranging, 1);
  // The list in read order. The two cars reversed differ from it, so the threads must have been
  // given a separate copy, made without another load.
  const void* read = cache.get("anna")->get();
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_NE(got[size_t(i)], nullptr);
    EXPECT_EQ(got[size_t(i)], got[0]);
  }
  EXPECT_NE(got[0], read);
  EXPECT_EQ(cache.loads(), 1u);
  (void)(*reader)->close();
}

// The bytes kept stay within the budget: the oldest slot goes first, and a
// list larger than the whole budget is handed out but never kept.
TEST(AnalysisCache, BoundedInBytes) {
  DB d;
  d.car("A1", "anna");
  d.car("B1", "ben");
  // anna and ben get rows of the same shape, so their lists weigh about the same and a budget of
  // one and a half lists holds one of them but not both. cleo gets ten times as many rows.
  for (int i = 0; i < 40; ++i) {
    d.entry("a" + std::to_string(i), "A1", "2024-02-01", "fuel", 80, 1000 + i);
    d.entry("b" + std::to_string(i), "B1", "2024-02-01", "fuel", 80, 1000 + i);
  }
  d.car("C1", "cleo");
  for (int i = 0; i < 400; ++i) d.entry("c" + std::to_string(i), "C1", "2024-02-01", "fuel", 80, 1000 + i);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  auto load = [&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); };
  // Adds up approxBytes over a list read directly, without the cache, to get the figure that
  // keptBytes should report once the list is kept.
  auto weight = [&](std::string_view profile) {
    size_t n = 0;
    auto cars = load(profile);
    for (const auto& a : *cars) n += approxBytes(a);
    return n;
  };
  const size_t one = weight("anna");
  // The steps below rest on these sizes: the weight must include the entries themselves, and
  // cleo's list must be well over the budget of 1.5 lists.
  ASSERT_GT(one, 40 * sizeof(model::Entry));
  ASSERT_GT(weight("cleo"), 3 * one);

  // Sixteen slots are more than the test uses, so it is the bytes that decide what is dropped.
  AnalysisCache cache(load, CacheLimits{.maxSlots = 16, .maxBytes = one + one / 2});
  ASSERT_TRUE(cache.get("anna"));
  EXPECT_EQ(cache.keptBytes(), one);
  ASSERT_TRUE(cache.get("ben"));
  EXPECT_LE(cache.keptBytes(), one + one / 2);
  // Asked for again to show that ben's list was kept: the count stays at two, one load for each
  // profile so far.
  ASSERT_TRUE(cache.get("ben"));
  EXPECT_EQ(cache.loads(), 2u);
  ASSERT_TRUE(cache.get("anna"));  // the older slot went
  EXPECT_EQ(cache.loads(), 3u);

  // The list is complete for the caller although it is not kept. Keeping to the budget limits what
  // stays in memory, not what can be asked for.
  auto big = cache.get("cleo");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)->front().Entries.size(), 400u);
  EXPECT_LE(cache.keptBytes(), one + one / 2);
  // Asking again costs another read: cleo's two requests are loads four and five.
  ASSERT_TRUE(cache.get("cleo"));
  EXPECT_EQ(cache.loads(), 5u);
  (void)(*reader)->close();
}

// With room for one result over the budget, such a list is kept as the
// only slot: a repeat is not read again, the others went, and the next list
// kept puts it out.
TEST(AnalysisCache, OneListOverTheBudgetKeptAlone) {
  DB d;
  d.car("A1", "anna");
  d.car("B1", "ben");
  for (int i = 0; i < 40; ++i) {
    d.entry("a" + std::to_string(i), "A1", "2024-02-01", "fuel", 80, 1000 + i);
    d.entry("b" + std::to_string(i), "B1", "2024-02-01", "fuel", 80, 1000 + i);
  }
  d.car("C1", "cleo");
  for (int i = 0; i < 400; ++i) d.entry("c" + std::to_string(i), "C1", "2024-02-01", "fuel", 80, 1000 + i);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  auto load = [&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); };
  auto weight = [&](std::string_view profile) {
    size_t n = 0;
    auto cars = load(profile);
    for (const auto& a : *cars) n += approxBytes(a);
    return n;
  };
  const size_t one = weight("anna"), big = weight("cleo");
  ASSERT_GT(big, 3 * one);

  // Both sides of the limit: room for exactly the weight of the big list keeps it, one byte less
  // does not.
  for (const size_t alone : {big, big - 1}) {
    SCOPED_TRACE(alone);
    // Two and a half lists hold anna and ben together, while cleo's, at more than three, fits only
    // through aloneBytes.
    AnalysisCache cache(load, CacheLimits{.maxSlots = 16, .maxBytes = 2 * one + one / 2, .aloneBytes = alone});
    ASSERT_TRUE(cache.get("anna"));
    ASSERT_TRUE(cache.get("ben"));
    ASSERT_TRUE(cache.get("cleo"));
    ASSERT_TRUE(cache.get("cleo"));
    // Kept alone, the repeat for cleo is a hit, so there are three loads and only her bytes.
    // Otherwise she is read twice, which makes four, and the lists of anna and ben stay untouched.
    if (alone >= big) {
      EXPECT_EQ(cache.loads(), 3u);
      EXPECT_EQ(cache.keptBytes(), big);
    } else {
      EXPECT_EQ(cache.loads(), 4u);
      EXPECT_EQ(cache.keptBytes(), 2 * one);
    }
    const uint64_t before = cache.loads();
    ASSERT_TRUE(cache.get("ben"));  // gone with the big list, or kept beside nothing else
    EXPECT_EQ(cache.loads(), before + (alone >= big ? 1 : 0));
    ASSERT_TRUE(cache.get("cleo"));
    // With the big list kept, reading ben again put it out, so cleo is the second new load. In the
    // other run ben was a hit, and only cleo costs a read.
    EXPECT_EQ(cache.loads(), before + (alone >= big ? 2 : 1));
    // The larger of the two bounds, since the list kept alone may exceed the ordinary budget but
    // not its own weight.
    EXPECT_LE(cache.keptBytes(), std::max(big, 2 * one + one / 2));
  }
  (void)(*reader)->close();
}

// What a write or the age limit made useless goes without a request for
// it: the sweep drops it, and a load after a write drops the other slots
// read before it.
TEST(AnalysisCache, SweepDropsWhatCannotBeHandedOut) {
  DB d;
  d.car("A1", "anna");
  d.car("B1", "ben");
  d.entry("a1", "A1", "2024-02-01", "fuel", 80, 1000);
  d.entry("b1", "B1", "2024-02-01", "fuel", 80, 1000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  auto load = [&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); };
  const auto maxAge = std::chrono::minutes(1);
  // An age limit of a minute, so that nothing grows too old by itself while the test runs.
  AnalysisCache cache(load, CacheLimits{.maxAge = maxAge});
  CarAnalysisCache cars([&](std::string_view profile,
                            std::string_view car) { return NewQueries(**reader).GetCarWithAnalysisAs(profile, car); },
                        CacheLimits{.maxAge = maxAge});

  ASSERT_TRUE(cache.get("anna"));
  ASSERT_TRUE(cars.get("anna", "A1"));
  const size_t anna = cache.keptBytes(), annaCar = cars.keptBytes();
  ASSERT_GT(anna, 0u);
  ASSERT_GT(annaCar, 0u);
  // The sweep returns the number of bytes it freed. Nothing is stale or old yet, so it must free
  // none.
  EXPECT_EQ(cache.sweep(), 0u);
  EXPECT_EQ(cache.keptBytes(), anna);
  // Past the age limit.
  EXPECT_EQ(cache.sweep(std::chrono::steady_clock::now() + maxAge), anna);
  // The time is passed in, so the age limit can be tested without waiting. The clock is read after
  // the load, which puts the kept result at least maxAge in the past.
  EXPECT_EQ(cars.sweep(std::chrono::steady_clock::now() + maxAge), annaCar);
  EXPECT_EQ(cache.keptBytes(), 0u);
  EXPECT_EQ(cars.keptBytes(), 0u);
  EXPECT_EQ(cache.loads(), 1u);

  // After a write.
  ASSERT_TRUE(cache.get("anna"));
  ASSERT_TRUE(cars.get("anna", "A1"));
  // The entry is written without naming its car to db::CarWrites, so both caches have to treat
  // what they hold as stale.
  d.entry("a2", "A1", "2024-03-01", "fuel", 70, 1500);
  EXPECT_EQ(cache.sweep(), anna);
  EXPECT_EQ(cars.sweep(), annaCar);
  EXPECT_EQ(cache.keptBytes(), 0u);
  EXPECT_EQ(cars.keptBytes(), 0u);
  // The first load and the one after the first sweep. Sweeping frees memory but reads nothing.
  EXPECT_EQ(cache.loads(), 2u);

  // A load after a write: the slot of the other profile goes with it.
  ASSERT_TRUE(cache.get("anna"));
  d.entry("b2", "B1", "2024-03-01", "fuel", 70, 1500);
  // This load starts after the write and drops anna's stale list, though nobody asked for hers.
  // What remains weighs as much as ben's one car.
  auto ben = cache.get("ben");
  ASSERT_TRUE(ben);
  EXPECT_EQ(cache.keptBytes(), approxBytes((*ben)->front()));
  auto again = cache.get("anna");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->front().Entries.size(), 2u);
  // Two loads before this part, then anna, ben and anna again.
  EXPECT_EQ(cache.loads(), 5u);
  (void)(*reader)->close();
}

// Both caches mark what they load as kept: a figure worked out from a kept
// analysis is worked out once per load, and a write brings a new load.
TEST(AnalysisCache, MarksWhatItLoadsKept) {
  DB d;
  d.car("A1", "anna");
  d.entry("e1", "A1", "2024-02-01", "fuel", 80, 1000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  AnalysisCache fleet([&](std::string_view profile) { return NewQueries(**reader).ListCarsWithAnalysis(profile); });
  CarAnalysisCache one([&](std::string_view profile, std::string_view car) {
    return NewQueries(**reader).GetCarWithAnalysisAs(profile, car);
  });
  // Its address serves as the key under which the figure is stored; its value is not used. A
  // static object keeps that address for the whole program.
  static const char tag = 0;
  int made = 0;
  // The inner function runs only if this analysis has no value under the key yet. The number
  // returned therefore tells which computation produced it.
  auto figure = [&](const model::CarAnalysis& a) { return *a.Kept.get<int>(&tag, [&] { return ++made; }); };
  auto fromFleet = [&] {
    auto r = fleet.get("anna");
    EXPECT_TRUE(r && (*r)->size() == 1u);
    return r && !(*r)->empty() ? figure((*r)->front()) : 0;
  };
  auto fromCar = [&] {
    auto r = one.get("anna", "A1");
    EXPECT_TRUE(r) << r.error().message;
    return r ? figure(**r) : 0;
  };
  EXPECT_EQ(fromFleet(), 1);
  EXPECT_EQ(fromFleet(), 1);
  // The two caches hold separate objects for A1, so the figure is computed once for each: 1 in the
  // list and 2 in the single car. After the write both load anew, which gives 3 and 4.
  EXPECT_EQ(fromCar(), 2);
  EXPECT_EQ(fromCar(), 2);
  d.entry("e2", "A1", "2024-03-01", "fuel", 70, 1500);
  EXPECT_EQ(fromFleet(), 3);
  EXPECT_EQ(fromCar(), 4);
  (void)(*reader)->close();
}

// One vehicle's analysis as a profile sees it: the same one for every
// request until a write commits; a profile without a role gets "not_found"
// and nothing is kept; a vehicle without rows is read each time.
// The fleet brought up to date after a write reads again only the vehicles
// the write may have touched, and comes out as a full read would.
TEST(AnalysisCache, AFleetRefreshedAfterAWriteReadsOnlyWhatItTouched) {
  DB d;
  d.car("A1", "anna", "2024-01-03 10:00:00");
  d.car("B1", "anna", "2024-01-02 10:00:00");
  d.car("C1", "cleo", "2024-01-01 10:00:00");
  d.share("C1", "anna", "viewer");
  d.entry("a1", "A1", "2021-02-01", "buy", 20000, 1000);
  d.entry("b1", "B1", "2022-02-01", "buy", 15000, 2000);
  d.entry("c1", "C1", "2020-02-01", "fuel", 60, 3000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  int full = 0;
  std::optional<size_t> reread;
  // An age limit of an hour keeps age out of the cases below. The last argument is the refresh
  // function: given one, the cache brings a stale list up to date from the earlier one instead of
  // loading it in full.
  AnalysisCache fleet(
      [&](std::string_view profile) {
        ++full;
        return NewQueries(**reader).ListCarsWithAnalysis(profile);
      },
      CacheLimits{.maxAge = std::chrono::hours(1)}, {}, {},
      [&](std::string_view profile, const std::vector<model::CarAnalysis>& earlier,
          uint64_t since) -> Result<AnalysisCache::Refreshed> {
        // The query reports here how many cars it read anew, and each case checks that number.
        // since is handed on so that it can tell which cars were written after the earlier list.
        size_t n = 0;
        auto cars = MOVANTRA_TRY(NewQueries(**reader).RefreshCarsWithAnalysis(profile, earlier, since, &n));
        reread = n;
        // Tells the cache whether the whole list was read again or cars were carried over from the
        // earlier one.
        const bool all = n == cars.size();
        return AnalysisCache::Refreshed{std::move(cars), all};
      });
  // Compares the cache's answer with a full read made directly, in order and in the fields the
  // cases can change: entries, cost, kilometres, nickname and role. The direct read bypasses the
  // cache and does not raise full.
  auto sameAsAFullRead = [&](const std::string& what) {
    auto kept = fleet.get("anna");
    ASSERT_TRUE(kept) << what << ": " << kept.error().message;
    auto read = NewQueries(**reader).ListCarsWithAnalysis("anna");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(ids(**kept), ids(*read)) << what;
    for (size_t i = 0; i < read->size(); ++i) {
      const auto &k = (**kept)[i], &r = (*read)[i];
      EXPECT_EQ(k.Entries.size(), r.Entries.size()) << what << " " << r.Car.ID;
      EXPECT_DOUBLE_EQ(k.TotalCost, r.TotalCost) << what << " " << r.Car.ID;
      EXPECT_EQ(k.KmDriven, r.KmDriven) << what << " " << r.Car.ID;
      EXPECT_EQ(k.Car.Nickname, r.Car.Nickname) << what << " " << r.Car.ID;
      EXPECT_EQ(k.ViewerRole, r.ViewerRole) << what << " " << r.Car.ID;
    }
  };
  sameAsAFullRead("first read");
  ASSERT_EQ(full, 1);

  struct Case {
    const char* what;
    const char* declared;  // the vehicle CarWrites names, or none
    std::vector<std::string> sql;
    size_t reread;  // vehicles read again
  };
  // Counts of cars read again follow what a transaction touched. A declared write of one car's
  // entries costs that car, and badges and insights cost none. An undeclared entry, or a change to
  // cars or car_shares even when declared, costs all three, and the new A3 makes four. The cases
  // build on each other: the fourth deletes the entry the first one added.
  const std::vector<Case> cases{
      {"an entry of A1",
       "A1",
       {"INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('a2', 'A1', '2024-03-01', '', 900, 1500, 'werkstatt')"},
       1},
      {"a badge and an insight",
       nullptr,
       {"INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id) VALUES "
        "('anna', 'first_entry', 'car', 'B1')",
        "INSERT INTO car_insights (car_id, locale, input_hash, narrative, source, generated_at) VALUES "
        "('B1', 'de', 'h', 'n', 'rules', '2024-03-01 10:00:00')"},
       0},
      {"an entry of the shared C1 and a badge",
       "C1",
       {"INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('c2', 'C1', '2024-04-01', '', 70, 3500, 'fuel')",
        "INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id) VALUES "
        "('anna', 'first_entry', 'car', 'C1')"},
       1},
      {"an entry, not declared", nullptr, {"DELETE FROM entries WHERE id = 'a2'"}, 3},
      {"the vehicle's row", "B1", {"UPDATE cars SET nickname = 'Blue' WHERE id = 'B1'"}, 3},
      {"a share's role", nullptr, {"UPDATE car_shares SET role = 'editor' WHERE car_id = 'C1'"}, 3},
      {"a new vehicle",
       nullptr,
       {"INSERT INTO cars (id, name, make, model, owner_profile_id, created_at) VALUES "
        "('A3', 'A3 car', 'Make', 'Model', 'anna', '2024-05-01 10:00:00')"},
       4},
  };
  for (const auto& c : cases) {
    {
      // The declaration must be alive when the transaction commits. Placed before tx, it is also
      // destroyed after it. Where a case names no car it stays empty, and the write counts as
      // undeclared.
      std::optional<db::CarWrites> scope;
      if (c.declared) scope.emplace(c.declared);
      auto tx = d.writer->begin();
      ASSERT_TRUE(tx);
      for (const auto& q : c.sql) ASSERT_TRUE(tx->exec(q)) << c.what << ": " << q;
      ASSERT_TRUE(tx->commit());
    }
    // The stale list waits for its refresh: the sweep leaves it.
    EXPECT_EQ(fleet.sweep(), 0u) << c.what;
    // Cleared first, so a case where no refresh ran fails instead of passing with the number of
    // the case before.
    reread.reset();
    sameAsAFullRead(c.what);
    EXPECT_EQ(reread, c.reread) << c.what;
    // Still the first read only: even the cases that read all the cars again go through the
    // refresh function.
    EXPECT_EQ(full, 1) << c.what;
  }
  // One refresh for each case, from the single request made to the cache after its commit.
  EXPECT_EQ(fleet.refreshes(), cases.size());
  // A stale list that no request asked for within the refresh window goes.
  d.entry("a3", "A1", "2024-05-01", "fuel", 50, 1700);
  // Right after the write the stale list is kept for a refresh. Once kRefreshWithin has gone by it
  // is dropped, and the next request has nothing to build on, so it is a full read, the second.
  EXPECT_EQ(fleet.sweep(), 0u);
  EXPECT_GT(fleet.sweep(std::chrono::steady_clock::now() + kRefreshWithin), 0u);
  sameAsAFullRead("after the refresh window");
  EXPECT_EQ(full, 2);
  // Past its age the list goes and is read in full again.
  EXPECT_GT(fleet.sweep(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0u);
  // Written after the list has gone, so it is the missing list, not this write, that leads to the
  // third full read.
  d.entry("a4", "A1", "2024-06-01", "fuel", 50, 1800);
  sameAsAFullRead("after the age");
  EXPECT_EQ(full, 3);
  // A list no request has asked for within the idle limit goes, fresh or not.
  const auto asked = std::chrono::steady_clock::now();
  // Twenty seconds after the last request the list stays. At the default idle limit it goes,
  // although no write has made it stale.
  EXPECT_EQ(fleet.sweep(asked + std::chrono::seconds(20)), 0u);
  EXPECT_GT(fleet.sweep(asked + CacheLimits{}.maxIdle), 0u);
  EXPECT_EQ(fleet.keptBytes(), 0u);
  (void)(*reader)->close();
}

TEST(CarAnalysisCache, ReusedPerProfileAndCarUntilAWrite) {
  DB d;
  d.car("A1", "anna");
  d.car("E0", "anna");
  d.entry("e1", "A1", "2024-02-01", "fuel", 80, 1000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  int loads = 0;
  CarAnalysisCache cache([&](std::string_view profile, std::string_view car) {
    ++loads;
    return NewQueries(**reader).GetCarWithAnalysisAs(profile, car);
  });
  // Gives -1 for a missing role, -2 for another error and otherwise the number of entries, so a
  // refusal cannot be mistaken for a car without entries.
  auto rowsOf = [&](std::string_view profile, std::string_view car = "A1") -> int {
    auto r = cache.get(profile, car);
    if (!r) return r.error().is("not_found") ? -1 : -2;
    return int((*r)->Entries.size());
  };

  EXPECT_EQ(rowsOf("anna"), 1);
  EXPECT_EQ(rowsOf("anna"), 1);
  EXPECT_EQ(loads, 1);
  auto a = cache.get("anna", "A1");
  auto b = cache.getList("anna", "A1");
  ASSERT_TRUE(a && b);
  // The list form hands out the same kept object as its first element, not a copy. A caller may
  // use either without causing a second load.
  EXPECT_EQ(a->get(), &(*b)->front());
  d.entry("e2", "A1", "2024-03-01", "fuel", 70, 1500);
  EXPECT_EQ(rowsOf("anna"), 2);
  EXPECT_EQ(rowsOf("anna"), 2);
  EXPECT_EQ(loads, 2);
  // The analysis handed out before the write stays as it was read.
  EXPECT_EQ((*a)->Entries.size(), 1u);
  // Another profile has no role on the car: refused on every request.
  EXPECT_EQ(rowsOf("ben"), -1);
  EXPECT_EQ(rowsOf("ben"), -1);
  // Two refusals add two loads, 2 to 4. An error is not kept, so access is checked anew on each
  // request and a role granted later takes effect at once.
  EXPECT_EQ(loads, 4);
  EXPECT_EQ(rowsOf("anna", "E0"), 0);
  EXPECT_EQ(rowsOf("anna", "E0"), 0);
  // E0 has no entries, and its result is not kept either: two requests add two loads, 4 to 6.
  EXPECT_EQ(loads, 6);
  (void)(*reader)->close();
}

// A write declared to be one vehicle's journal reloads that vehicle and the
// fleet and leaves another vehicle's kept analysis in use; a write that
// touches anything else, or is not declared, reloads every vehicle.
TEST(CarAnalysisCache, AVehiclesJournalWriteLeavesTheOthersKept) {
  DB d;
  d.car("A1", "anna");
  d.car("B1", "anna");
  d.entry("a1", "A1", "2024-02-01", "fuel", 80, 1000);
  d.entry("b1", "B1", "2024-02-01", "fuel", 60, 2000);
  auto reader = db::OpenReader(d.path);
  ASSERT_TRUE(reader) << reader.error().message;
  // Counts loads by car id, with "fleet" for the list, so a case can tell which of them was read
  // again.
  std::map<std::string, int> loads;
  CarAnalysisCache cars([&](std::string_view profile, std::string_view car) {
    ++loads[std::string(car)];
    return NewQueries(**reader).GetCarWithAnalysisAs(profile, car);
  });
  AnalysisCache fleet([&](std::string_view profile) {
    ++loads["fleet"];
    return NewQueries(**reader).ListCarsWithAnalysis(profile);
  });
  auto rowsOf = [&](std::string_view car) {
    auto r = cars.get("anna", car);
    EXPECT_TRUE(r) << r.error().message;
    return r ? (*r)->Entries.size() : size_t{0};
  };
  // Adds up the entries of all cars in the list. The sum must equal the two single counts, which
  // shows whether the list and the single cars have seen the same writes.
  auto fleetRows = [&] {
    auto r = fleet.get("anna");
    EXPECT_TRUE(r) << r.error().message;
    size_t n = 0;
    if (r)
      for (const auto& a : **r) n += a.Entries.size();
    return n;
  };
  // Fills each slot once. The cases below compare with these counters and need an entry for each
  // key, since at() throws on a missing one.
  ASSERT_EQ(rowsOf("A1"), 1u);
  ASSERT_EQ(rowsOf("B1"), 1u);
  ASSERT_EQ(fleetRows(), 2u);

  struct Case {
    const char* what;
    const char* declared;  // the vehicle CarWrites names, or none
    std::vector<std::string> sql;
    size_t a1, b1;  // the rows each vehicle shows after
    bool b1Reloads;
  };
  // B1 stays kept only in the first case, which is declared and writes nothing but entries and the
  // event log. A change to cars or settings under the same declaration, or no declaration at all,
  // reloads it. The rows carry over from case to case, so A1 shows 2, 3, 2 and 2.
  const std::vector<Case> cases{
      {"an entry and its event",
       "A1",
       {"INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('a2', 'A1', '2024-03-01', '', 70, 1500, 'fuel')",
        "INSERT INTO event_log (id, kind, at, car_id, entity, entity_id, verb) VALUES "
        "('ev1', 'mutation', '2024-03-01 10:00:00', 'A1', 'entry', 'a2', 'create')"},
       2,
       1,
       false},
      {"an entry and the vehicle's row",
       "A1",
       {"INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
        "('a3', 'A1', '2024-04-01', '', 70, 1800, 'fuel')",
        "UPDATE cars SET nickname = 'Blue' WHERE id = 'A1'"},
       3,
       1,
       true},
      {"an entry, not declared", nullptr, {"DELETE FROM entries WHERE id = 'a3'"}, 2, 1, true},
      {"a setting",
       "A1",
       {"INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES "
        "('anna', 'default_fuel_price', '1.9')"},
       2,
       1,
       true},
  };
  for (const auto& c : cases) {
    // A copy taken before the write. Each slot is then asked for once, so a counter can rise by
    // one at most: by one for A1 and the fleet, and for B1 only where the case says so.
    const auto before = loads;
    {
      std::optional<db::CarWrites> scope;
      if (c.declared) scope.emplace(c.declared);
      auto tx = d.writer->begin();
      ASSERT_TRUE(tx);
      for (const auto& q : c.sql) ASSERT_TRUE(tx->exec(q)) << c.what << ": " << q;
      ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(rowsOf("A1"), c.a1) << c.what;
    EXPECT_EQ(rowsOf("B1"), c.b1) << c.what;
    EXPECT_EQ(fleetRows(), c.a1 + c.b1) << c.what;
    EXPECT_EQ(loads["A1"], before.at("A1") + 1) << c.what;
    EXPECT_EQ(loads["B1"], before.at("B1") + (c.b1Reloads ? 1 : 0)) << c.what;
    EXPECT_EQ(loads["fleet"], before.at("fleet") + 1) << c.what;
  }
  // A journal write of B1 leaves A1 kept in turn, and a transaction rolled
  // back under a declaration changes nothing for the next one.
  {
    db::CarWrites scope("B1");
    {
      auto tx = d.writer->begin();
      ASSERT_TRUE(tx);
      // Rolled back at the end of the block while the declaration is still alive. Had this change
      // to cars been remembered, the entry written next would count as touching more than B1's
      // journal, and A1 would be read again.
      ASSERT_TRUE(tx->exec("UPDATE cars SET nickname = 'Red' WHERE id = 'B1'"));
    }
    d.entry("b2", "B1", "2024-03-01", "fuel", 60, 2500);
  }
  const auto before = loads;
  EXPECT_EQ(rowsOf("B1"), 2u);
  EXPECT_EQ(rowsOf("A1"), 2u);
  // b2 is a declared entry of B1, so B1 is read once more, while A1 comes from the cache with its
  // two rows.
  EXPECT_EQ(loads["B1"], before.at("B1") + 1);
  EXPECT_EQ(loads["A1"], before.at("A1"));
  (void)(*reader)->close();
}

}  // namespace
}  // namespace movantra::features::ledger
