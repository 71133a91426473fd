#pragma once
// The car form's request, as the vehicle commands, the reference-data fill
// and the scans read and write it.
#include <cstdint>
#include <optional>
#include <string>

namespace movantra::features::ledger {

// The car form's request: every key optional; a missing or null key keeps
// the zero value (or no value for the optional fields).
struct CreateCarRequest {
  std::string TabID;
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
  std::optional<double> ElectricShare;
  double ElectricRangeKm = 0;
  double TaxPerYear = 0;
  double InsurancePerYear = 0;
  double ParkingMonthChf = 0;
  std::string Currency;
  std::optional<int64_t> CurrentKm;
  std::optional<double> EstimatedSellPrice;
  std::optional<std::string> VIN;
  std::optional<double> NewPrice;
  std::string DepreciationMethod;
  bool IsCollectorVehicle = false;
  std::string MFKCanton;
  std::string MFKLastDate;
  std::string MFKNextDue;
  std::string MFKConvocationDate;
  bool IsHistorical = false;
  std::string VeteranSince;
  int64_t VeteranKm = 0;
  std::string AbgasLastDate;
  std::string AbgasNextDue;
  bool AbgasExempt = false;
  std::optional<double> DrivingStyle;
  std::string VehicleGroup;
  int64_t GrossWeightKg = 0;
  int64_t EmissionClass = 0;
  std::string EfficiencyClass;
  int64_t CO2Gkm = 0;
  int64_t DisplacementCcm = 0;
  double PowerKw = 0;
  int64_t KerbWeightKg = 0;
  int64_t Seats = 0;
  std::string Color;
  std::string Stammnummer;
  std::string TypeApproval;
  int64_t PayloadKg = 0;
  int64_t TrailerLoadKg = 0;
  std::string FirstRegistration;
  std::string LicensePlate;
  std::string Nickname;
  std::optional<double> PurchasePrice;
  std::optional<int64_t> PurchaseKm;
  std::string PurchaseDate;
};

}  // namespace movantra::features::ledger
