#pragma once
// Service history from the ledger: maintenance intervals, service visits
// (a booklet stamp and the invoice of the same visit merged), booklet
// audits, booklet records for an ownership transfer, default intervals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/car.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct ServiceInterval {
  std::string ID;
  std::string CarID;
  std::string Item;
  int64_t EveryKm = 0;
  int64_t EveryMonths = 0;
  std::optional<int64_t> LastKm;
  std::optional<Time> LastDate;
  std::optional<int64_t> NextDueKm;
  std::optional<Time> NextDueDate;
  Time CreatedAt{};
};

// Rank of a provenance: "stamped" 2, "invoice" 1, anything else 0.
int ProvenanceRank(std::string_view provenance);

struct ServiceVisit {
  Time Date{};
  int64_t Km = 0;
  bool HasKm = false;
  std::vector<std::string> Items;
  std::string ServiceType;
  std::string Title;
  std::string Vendor;
  double Amount = 0;
  bool HasAmount = false;
  std::string Provenance;
  std::string RecordID;
  std::string EntryID;
  bool HasScan = false;
  bool HasInvoice = false;
  std::optional<int64_t> ScheduledKm;
  std::optional<int64_t> NextServiceKm;
  std::optional<Time> NextServiceDate;
  std::string OilSpec;

  int64_t LateKm() const;
};

struct ServiceRecord {
  std::string ID;
  std::string CarID;
  Time Date{};
  std::optional<int64_t> PerformedKm;
  std::optional<int64_t> ScheduledKm;
  std::optional<int64_t> NextServiceKm;
  std::optional<Time> NextServiceDate;
  std::string ServiceType;
  std::vector<std::string> CatalogItems;
  std::string Vendor;
  std::string OilSpec;
  std::string Source;
  Time CreatedAt{};
  bool HasScan = false;

  int64_t LateKm() const;
};

struct BookletGap {
  Time FromDate{};
  Time ToDate{};
  int64_t FromKm = 0;
  int64_t ToKm = 0;
  double Years = 0;
  int64_t Km = 0;
};

struct BookletFlag {
  Time Date{};
  int64_t Km = 0;
  Time PrevDate{};
  int64_t PrevKm = 0;
};

struct BookletAudit {
  int64_t Count = 0;
  Time FirstDate{};
  Time LastDate{};
  int64_t FirstKm = 0;
  int64_t LastKm = 0;
  std::vector<BookletGap> Gaps;
  std::vector<BookletFlag> Flags;
  int64_t LateCount = 0;
  bool Complete = false;
};

// An entry that takes part in the service history.
bool IsServiceEntry(const Entry& e);

// Visits of the entries (oldest first, as the read side orders them).
std::vector<ServiceVisit> ServiceHistory(const std::vector<Entry>& entries);
std::optional<BookletAudit> AuditBooklet(const std::vector<ServiceVisit>& visits);
std::vector<ServiceRecord> StampedRecords(const std::vector<Entry>& entries);
// Default intervals by drivetrain and vehicle class (as Car::VehicleClass gives it).
std::vector<ServiceInterval> DefaultServiceIntervals(std::string_view drivetrain, std::string_view vehicleClass);

}  // namespace movantra::model
