#pragma once
// The read side of the cost-tracking store. A Queries holds one database
// handle and nothing else; every method is plain SQL over that handle.
//
//   ledger::Queries q = ledger::NewQueries(*reader);
//   auto cars = q.ListCarsWithAnalysis(profileID);   // one read-only transaction
//   q.readTx([&](ledger::Queries& tx) -> Result<void> {  // several reads, one snapshot
//     auto a = tx.ListCarsWithAnalysis(profileID);    // runs on the same transaction
//     ...
//   });
//
// Reads by id do no access check of their own (callers resolve the role
// with carRole first), except the *As forms, which take the acting profile
// and answer a foreign or missing row alike with the kNotFound error.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/analysis.hpp"
#include "roaddistance/roaddistance.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::features::ledger {

// Kind of the error of a read refused because the acting profile has no role
// on the vehicle (or the row does not exist): the two look the same.
inline constexpr std::string_view kNotFound = "not_found";

template <class T>
using ByCar = std::map<std::string, std::vector<T>, std::less<>>;

// "?,?,?" for n arguments.
std::string placeholders(size_t n);

// The vehicles owned by the profile whose sale listing is active or
// reserved: the for-sale mark of the lists.
Result<std::set<std::string>> liveListingCarIDs(db::Conn& db, std::string_view profileID);

class Queries {
 public:
  // db must outlive the Queries and every copy of it.
  explicit Queries(db::Conn& db);

  db::Conn& handle() const { return *db_; }
  bool boundToTransaction() const;

  // Runs fn in one read-only transaction that is always rolled back. On a
  // Queries already bound to a transaction fn runs on that transaction.
  // fn's error comes back unchanged; a failed begin is "begin read: ...".
  Result<void> readTx(const std::function<Result<void>(Queries&)>& fn) const;

  // Every vehicle the profile owns or has a share for, analysed with its
  // owner's cost settings, with its trips, its owner's places and trip
  // clients, its rarity, the viewer's role and the for-sale mark; newest
  // purchase first.
  Result<std::vector<model::CarAnalysis>> ListCarsWithAnalysis(std::string_view profileID) const;
  // What ListCarsWithAnalysis gives now, from earlier, a list it gave when
  // the write generation was since: a vehicle whose db::carWriteGeneration
  // has not passed since (no commit has touched it) is taken from earlier
  // as it is, the others are read anew. Every vehicle is read anew when
  // none can be taken over (a write that may have touched every vehicle).
  // reread, when given, is set to how many vehicles were read.
  Result<std::vector<model::CarAnalysis>> RefreshCarsWithAnalysis(std::string_view profileID,
                                                                  const std::vector<model::CarAnalysis>& earlier,
                                                                  uint64_t since, size_t* reread = nullptr) const;
  // The same vehicles in the same order with only the car record, the
  // viewer's role and the for-sale mark: no rows are loaded, no figures
  // computed. For what lists the vehicles around one car's page.
  Result<std::vector<model::CarAnalysis>> ListVehicles(std::string_view profileID) const;
  // One vehicle with its plate group; no role, no for-sale mark.
  Result<model::CarAnalysis> GetCarWithAnalysis(std::string_view carID) const;
  // The same after checking that the profile has a role on the car; no role
  // gives kNotFound. ViewerRole and the for-sale mark are filled.
  Result<model::CarAnalysis> GetCarWithAnalysisAs(std::string_view profileID, std::string_view carID) const;

  // The readers behind the two units, on this handle as it is.
  Result<std::vector<model::CarAnalysis>> listCarsWithAnalysisInTx(std::string_view profileID) const;
  // The analyses of cars (the profile's, as listCars gives them) in their
  // order, with the viewer's role and the for-sale mark, unsorted.
  Result<std::vector<model::CarAnalysis>> analyseCarsInTx(std::string_view profileID,
                                                          const std::vector<model::Car>& cars) const;
  Result<model::CarAnalysis> getCarWithAnalysisInTx(std::string_view carID) const;

  Result<std::vector<model::Car>> listCars(std::string_view profileID) const;
  Result<model::Car> GetCar(std::string_view carID) const;

  Result<ByCar<model::Entry>> getEntriesByCar(const std::vector<std::string>& carIDs) const;
  Result<ByCar<model::RecurringCharge>> getRecurringChargesByCar(const std::vector<std::string>& carIDs) const;
  Result<ByCar<model::ServiceInterval>> getServiceIntervalsByCar(const std::vector<std::string>& carIDs) const;
  Result<ByCar<model::BatteryReading>> getBatteryReadingsByCar(const std::vector<std::string>& carIDs) const;
  Result<ByCar<model::ValueImpairment>> getValueImpairmentsByCar(const std::vector<std::string>& carIDs) const;
  Result<ByCar<model::Valuation>> getValuationsByCar(const std::vector<std::string>& carIDs) const;

  // The owner's cost settings, falling back to the profile "default", then
  // to the built-in defaults. Never fails.
  model::AnalysisParams analysisParams(std::string_view ownerID) const;
  model::DepreciationParams depreciationParams(std::string_view ownerID) const;
  double imputedInterestRate(std::string_view ownerID) const;
  // The car's owner, "default" when unset, missing or unreadable.
  std::string ownerProfileID(std::string_view carID) const;
  // Charged kWh per charging source, largest first.
  std::vector<model::ChargeMixEntry> chargeMix(const std::vector<model::Entry>& entries) const;

  // Roles (car_shares and ownership).
  std::string CarRole(std::string_view profileID, std::string_view carID) const;
  std::map<std::string, std::string, std::less<>> shareRoles(std::string_view profileID) const;
  Result<std::vector<model::CarShare>> ListSharesForCar(std::string_view carID) const;

  // Single rows for the dialogs, and charging sources.
  Result<model::Entry> GetEntry(std::string_view id) const;
  Result<model::RecurringCharge> GetRecurringCharge(std::string_view id) const;
  Result<model::ServiceInterval> GetServiceInterval(std::string_view id) const;
  // The same after checking the profile's role on the row's vehicle; a row of
  // a vehicle the profile has no role on reads as missing (kNotFound).
  Result<model::Entry> GetEntryAs(std::string_view profileID, std::string_view id) const;
  Result<model::RecurringCharge> GetRecurringChargeAs(std::string_view profileID, std::string_view id) const;
  Result<model::ServiceInterval> GetServiceIntervalAs(std::string_view profileID, std::string_view id) const;
  Result<std::vector<model::ChargeSource>> ListChargeSources(std::string_view profileID) const;

  // The trip log (trip_queries.cpp). Settings never fail: work hours 6 and
  // 19, keepTrack false, the provider switched off.
  std::pair<int, int> workHours(std::string_view profileID) const;
  bool keepTrack(std::string_view profileID) const;
  // routing_url and routing_key of one profile: its own URL with its own key
  // when it has a URL row, else both of "default".
  roaddistance::Provider routingProvider(std::string_view profileID) const;
  // Each car's trips, latest start first (then latest created).
  Result<ByCar<model::Trip>> getTripsByCar(const std::vector<std::string>& carIDs) const;
  Result<model::Trip> GetTrip(std::string_view id) const;
  Result<std::vector<model::LatLng>> getTripTrack(std::string_view tripID) const;
  // Ordered by kind, then name: the order in which places match.
  Result<std::vector<model::NamedLocation>> getNamedLocations(std::string_view profileID) const;
  Result<std::vector<model::TripClient>> getTripClients(std::string_view profileID) const;
  // Whatever profile owns it: callers compare OwnerProfileID.
  Result<model::TripClient> GetTripClient(std::string_view id) const;

 private:
  Result<model::CarAnalysis> complete(model::CarAnalysis a, bool single) const;
  db::Conn* db_;
};

Queries NewQueries(db::Pool& pool);

// A profile's role on a car: "owner", "editor", "viewer" (or whatever a share
// row holds), empty for none. Never fails: any failure is no role.
std::string carRole(db::Conn& db, std::string_view profileID, std::string_view carID);

// Ranks the records with kilometres by the metric of key, smallest first
// (an unknown key ranks by "adj_cost_per_km"), setting Rank from 1.
std::vector<model::CarAnalysis> RankCarsBy(const std::vector<model::CarAnalysis>& cars, std::string_view key);

// Interchangeable-plate groups.
Result<std::vector<model::Car>> plateGroupMembers(db::Conn& db, std::string_view groupID);
Result<std::vector<model::Car>> plateGroupCandidates(db::Conn& db, std::string_view ownerID, std::string_view carID);
std::vector<model::PlateGroupWarning> validatePlateGroup(const std::vector<model::Car>& members);

}  // namespace movantra::features::ledger
