#pragma once
// The vehicle and its ledger: Car, Entry with its invoice lines, service-item
// tags and booklet facts, and the vocabularies that give them meaning.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/civil.hpp"
#include "model/kinds.hpp"

namespace movantra::model {

// Fields start at their zero values; the read side fills the stored ones
// (column defaults included).
struct Car {
  std::string ID;
  std::string Make;
  std::string Model;
  int64_t ModelYear = 0;
  std::string Category;
  std::string Name;
  std::string Drivetrain;
  double FuelConsumptionL100km = 0;
  double FuelPricePerL = 0;
  double ConsumptionKwh100km = 0;
  double PricePerKwh = 0;
  double ElectricShare = 0;
  double ElectricRangeKm = 0;
  std::string Currency;
  std::optional<int64_t> CurrentKm;
  std::optional<double> EstimatedSellPrice;
  std::optional<std::string> VIN;
  std::optional<double> NewPrice;
  std::string DepreciationMethod;
  bool IsCollectorVehicle = false;
  std::optional<std::string> MFKCanton;
  std::optional<Time> MFKLastDate;
  std::optional<Time> MFKNextDue;
  std::optional<Time> MFKConvocationDate;
  bool IsHistorical = false;
  std::optional<Time> VeteranSince;
  int64_t VeteranKm = 0;
  std::optional<Time> AbgasLastDate;
  std::optional<Time> AbgasNextDue;
  bool AbgasExempt = false;
  double DrivingStyle = 0;
  std::optional<Time> PhotoUpdatedAt;
  bool HasAusweis = false;
  std::string OwnerProfileID;
  std::string VehicleGroup;
  int64_t GrossWeightKg = 0;
  int64_t EmissionClass = 0;
  std::string EfficiencyClass;
  int64_t CO2Gkm = 0;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0;
  int64_t Seats = 0;
  std::optional<std::string> Color;
  std::optional<std::string> Stammnummer;
  std::optional<std::string> TypeApproval;
  int64_t PayloadKg = 0;
  int64_t TrailerLoadKg = 0;
  bool IsPublic = false;
  std::optional<std::string> ShowcaseReview;
  std::optional<Time> DisposedAt;
  std::string DisposedReason;
  std::string LineageID;
  bool IsPrimary = false;
  std::optional<Time> FirstRegistration;
  std::optional<std::string> LicensePlate;
  std::string PlateGroupID;
  bool PlateGroupEVignette = false;
  std::optional<std::string> Nickname;
  Time CreatedAt{};
  Time UpdatedAt{};

  // The nickname when present and not empty, else "Make Model" or "Make Model (Year)".
  std::string DisplayName() const;
  // "rv", "moto", "truck", "trailer" or "car".
  std::string VehicleClass() const;
  bool IsMotorcycle() const;
  bool IsTrailer() const { return VehicleGroup == "trailer"; }
  bool IsDisposed() const { return DisposedAt.has_value(); }
  bool HasTractionBattery() const { return Drivetrain == "elektro" || Drivetrain == "phev"; }
  // Rated consumption per 100 km and price per unit of an energy category.
  std::pair<double, double> RatedEnergy(std::string_view category) const;
};

struct EntryPosition {
  std::string Description;
  double Amount = 0;
  std::string Kind;  // empty: the entry's own kind
  std::vector<std::string> CatalogItems;
  std::string Reason;
};

struct ServiceItemTag {
  std::string Item;
  std::string Reason;
  std::string Set;
  std::string Mounted;
  std::string DOT;
  double TreadMm = 0;
  std::string Notes;
};

struct BookletFacet {
  std::string ServiceType;
  std::optional<int64_t> ScheduledKm;
  std::optional<int64_t> NextServiceKm;
  std::string NextServiceDate;
  std::string OilSpec;
  std::string Source;
};

// Next-service date of a facet: the first of the date, RFC 3339, and
// date-and-time forms that parses; none when absent, empty or unparsable.
std::optional<Time> NextServiceDateAt(const std::optional<BookletFacet>& facet);

std::string_view AccountingRoleName(AccountingRole r);  // "capital_in", ...
AccountingRole RoleOfKind(std::string_view kind);

struct Entry {
  std::string ID;
  std::string CarID;
  Time Date{};
  std::string Description;
  std::string Category;  // the entry kind
  double Amount = 0;
  int64_t Km = 0;
  std::vector<EntryPosition> Positions;
  std::vector<ServiceItemTag> ServiceItems;
  std::optional<double> Quantity;
  std::string Unit;
  std::optional<int64_t> Distance;
  std::optional<std::string> SourceID;
  Time CreatedAt{};
  bool HasInvoice = false;
  std::string Vendor;
  bool PriorOwner = false;
  bool NoCost = false;
  std::string Provenance;
  std::string ServiceRecordID;
  std::optional<BookletFacet> Booklet;

  bool HasCost() const { return !NoCost; }
  // Provenance when stated, else "invoice" with a document, else "self_reported".
  std::string EvidenceLevel() const;
  const std::string& EffectiveCategory() const { return Category; }
  bool IsEnergy() const { return Role() == AccountingRole::Energy; }
  bool IsCapital() const { return Category == kind::kBuy || Category == kind::kSell; }
  AccountingRole Role() const { return RoleOfKind(Category); }
  bool IsRepairFlavored() const;
  double RepairShare() const;
  bool HasDamageReason() const;
  bool HasServiceItem(std::string_view key) const;
  const ServiceItemTag* ServiceItemTagFor(std::string_view key) const;
};

// Vocabularies, each call a new list.
std::vector<std::string> EntryKinds();
std::vector<std::string> PositionKinds();
std::vector<std::string> Reasons();
std::vector<std::string> Drivetrains();
std::vector<std::string> VehicleGroups();
std::vector<std::string> BodyCategories();
// German label of an entry kind or charge category; unknown codes unchanged.
std::string KindLabel(std::string_view code);

// The JSON columns of table entries. Encoding writes members in record
// order with the stated omissions; an empty list encodes as "[]" (callers
// store NULL for it). Decoding returns nullopt when the text is not the
// expected JSON shape.
std::string EncodePositions(const std::vector<EntryPosition>& positions);
std::optional<std::vector<EntryPosition>> DecodePositions(std::string_view json);
std::string EncodeServiceItems(const std::vector<ServiceItemTag>& tags);
std::optional<std::vector<ServiceItemTag>> DecodeServiceItems(std::string_view json);
std::string EncodeBookletFacet(const BookletFacet& facet);
std::optional<BookletFacet> DecodeBookletFacet(std::string_view json);

// The JSON form of the records: members in record order, absent optional
// values as null unless the member is omitted in that case, instants as
// RFC 3339 text in UTC ("2024-05-06T00:00:00Z").
std::string EncodeCarJSON(const Car& car);
std::string EncodeEntryJSON(const Entry& entry);

}  // namespace movantra::model
