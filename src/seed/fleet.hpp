#pragma once
// The demo fleet: ten vehicles described once, read by every generator of
// the demo data. `demoFleet()` is built on first use and never written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/car.hpp"

namespace movantra::seed {

// One journal entry before it is written.
struct SeedEntry {
  std::string date;  // YYYY-MM-DD
  std::string description;
  std::string category;
  double amount = 0;
  std::int64_t km = 0;
  std::optional<double> quantity;
  std::string unit;  // "L" or "kWh" for fills
  std::optional<std::int64_t> distance;
  std::string serviceItemsJSON;
  std::string positionsJSON;
  std::string vendor;
  std::string provenance;
  bool hasCost = false;
  bool priorOwner = false;
  friend bool operator==(const SeedEntry&, const SeedEntry&) = default;
};

struct Ownership {
  std::string buyDate;
  double buyPrice = 0;
  std::int64_t buyKm = 0;
  bool sold = false;
  std::string sellDate;
  double sellPrice = 0;
  std::int64_t sellKm = 0;
  std::int64_t nowKm = 0;
  std::optional<double> estSell;
};

struct EnergySeries {
  std::string unit;  // "L" or "kWh"
  double qtyMin = 0;
  double qtyMax = 0;
  double pricePerUnit = 0;
  double diligence = 0;
  bool revival = false;
  bool steady = false;  // every fill kept at the diligence, without the owner tiring of the log
};

struct CarSpec {
  std::string id;
  std::string make;
  std::string model;
  int modelYear = 0;
  std::string category;
  std::string vehicleGroup;
  std::string drivetrain;
  std::string nickname;
  std::string ownerProfile;  // empty: "default"
  bool isPrimary = false;
  double fuelConsumptionL100km = 0;
  double fuelPricePerL = 0;
  double consumptionKwh100km = 0;
  double pricePerKwh = 0;
  double electricShare = 0;
  double electricRangeKm = 0;
  std::string vin;
  std::string licensePlate;
  std::string color;
  std::string stammnummer;
  std::string typeApproval;
  double newPrice = 0;
  double powerKw = 0;
  int displacementCcm = 0;
  int kerbWeightKg = 0;
  int grossWeightKg = 0;
  int seats = 0;
  int payloadKg = 0;
  int trailerLoadKg = 0;
  int emissionClass = 0;
  bool isCollector = false;
  bool isHistorical = false;
  std::string mfkCanton;
  int mfkLastDaysAgo = 0;
  int mfkNextDueInDays = 0;
  std::string firstReg;
  double insurancePerYear = 0;
  double taxPerYear = 0;
  Ownership own;
  std::vector<SeedEntry> fixed;
  int workshopCount = 0;
  double workshopCostMin = 0;
  double workshopCostMax = 0;
  std::map<std::string, int> workshopCategoryWeights;  // ascending byte order
  std::map<std::string, std::vector<std::string>> workshopPhrases;
  std::vector<EnergySeries> energy;
  // The day the newest tyre purchase lies on (km from the odometer); empty:
  // where the workshop slots put it.
  std::string newestTyresDate;

  // The owning profile: ownerProfile, "default" when empty.
  std::string owner() const { return ownerProfile.empty() ? "default" : ownerProfile; }
  std::string displayName() const { return make + " " + model; }
};

// The four garages with a family name (all made up), shared by the workshop
// entries and the stamped service booklet.
inline constexpr std::string_view kFamilyGarage1 = "Garage Zbinden AG";
inline constexpr std::string_view kFamilyGarage2 = "Autowerkstatt Schüpbach GmbH";
inline constexpr std::string_view kFamilyGarage3 = "Garage Wyssmann & Söhne";
inline constexpr std::string_view kSportsCarService = "Sportwagen-Service Gerber";

// The ten rows, in seed order.
const std::vector<CarSpec>& demoFleet();

// One invoice line of a workshop phrase: its text, share of the entry amount
// and entry kind.
struct PositionTemplate {
  std::string desc;
  double share = 0;
  std::string kind;
};

// What a workshop phrase says about the work: service item tags, invoice
// lines and what such work costs (CHF; both 0: no range of its own).
struct PhraseFacet {
  std::vector<model::ServiceItemTag> items;
  std::vector<PositionTemplate> positions;
  double costMin = 0;
  double costMax = 0;
};

// The facets by exact phrase text.
const std::map<std::string, PhraseFacet, std::less<>>& phraseFacets();
// The price range of a phrase's work, when the facets give it one.
std::optional<std::pair<double, double>> phraseCostRange(std::string_view phrase);
// The garages of a car id, in the order they alternate; empty when none.
const std::vector<std::string>& workshopVendors(std::string_view carID);

}  // namespace movantra::seed
