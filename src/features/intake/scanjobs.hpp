#pragma once
// The background scan jobs (table scan_jobs): one row per batch or other
// scan, written by the scan workers and read by the tab that follows them,
// and the JSON form of the results a finished job carries.
//
//   startScanJob(db, {.BatchID = b, .ProfileID = p, .CarID = c, .TabID = t, .Kind = "invoice", .Total = 3});
//   advanceScanJob(db, b, 1);
//   finishScanJob(db, b, encodeInvoiceScanResult(result));
//   auto job = getScanJob(db, p, b);   // nothing for another profile's row
//
// A job belongs to the profile that started it: a restart by another profile
// of the same batch id is refused, and the readers take the profile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
class Rows;
}  // namespace movantra::db

namespace movantra::features::intake {

using ScanStatus = std::string;  // "running", "done", "error"
inline constexpr std::string_view kScanRunning = "running";
inline constexpr std::string_view kScanDone = "done";
inline constexpr std::string_view kScanError = "error";

struct ScanJob {
  std::string BatchID, ProfileID, CarID, TabID, Kind;
  ScanStatus Status;
  int64_t Current = 0, Total = 0;
  std::string ResultJSON, ErrKey;
};

// Inserts the job, or restarts the batch's row of the same profile in place
// (created_at kept). A row of another profile is left alone and gives an
// error.
Result<void> startScanJob(db::Conn& db, const ScanJob& job);
Result<void> advanceScanJob(db::Conn& db, std::string_view batchID, int64_t current);
Result<void> finishScanJob(db::Conn& db, std::string_view batchID, std::string_view resultJSON);
// Keeps result_json as it is.
Result<void> failScanJob(db::Conn& db, std::string_view batchID, std::string_view failure);
// The profile's job of the batch; nothing for a missing row or another
// profile's.
Result<std::optional<ScanJob>> getScanJob(db::Conn& db, std::string_view profileID, std::string_view batchID);
// The tab's most recently changed job of the profile.
Result<std::optional<ScanJob>> latestScanJobForTab(db::Conn& db, std::string_view profileID, std::string_view tabID);
// The car's most recently changed job of the kind whose update time (UTC,
// "YYYY-MM-DD HH:MM:SS") is later than since, of any profile.
Result<std::optional<ScanJob>> latestScanJobForCar(db::Conn& db, std::string_view carID, std::string_view kind,
                                                   std::string_view since);
Result<void> deleteScanJob(db::Conn& db, std::string_view batchID);
// The tab that follows the job now; nothing for a missing row.
Result<std::optional<std::string>> scanJobTab(db::Conn& db, std::string_view batchID);
// Hands the profile's jobs of one tab to another (the same browser tab after
// a reload); how many moved.
Result<int64_t> takeOverScanJobs(db::Conn& db, std::string_view profileID, std::string_view fromTab,
                                 std::string_view toTab);
// Deletes the jobs unchanged for 10 minutes; a failure is logged only.
void sweepScanJobs(db::Conn& db);

// ---- result records

struct OCRLineItem {
  std::string Description;
  double Amount = 0;
  std::string Kind;
  std::vector<std::string> CatalogItems;
  std::string Reason;
};

struct OCRPreviewData {
  std::string CarID, Date;
  double Amount = 0;
  int64_t Mileage = 0;
  std::string Description, Type, Vendor;
  double Confidence = 0;
  std::optional<std::vector<OCRLineItem>> LineItems;  // nullopt: never filled, written as null
  int64_t UsageCount = 0, MonthlyCap = 0;
  std::string ImageB64, BatchID;
  int64_t SourceSlot = 0;
  bool StoreDefault = false;
};

struct OCRBatchInvoice {
  int64_t Index = 0, Number = 0, Total = 0;
  std::string PagesLabel, Date;
  double Amount = 0;
  int64_t Mileage = 0;
  std::string Description, Type, Vendor;
  double Confidence = 0;
  std::optional<std::vector<OCRLineItem>> LineItems;
  std::string ThumbB64;
  int64_t SourceSlot = 0;
};

struct OCRBatchPreviewData {
  std::string CarID;
  std::optional<std::vector<OCRBatchInvoice>> Invoices;
  int64_t UsageCount = 0, MonthlyCap = 0;
  std::string BatchID;
  bool StoreDefault = false;
};

// Exactly one of the two is set.
struct InvoiceScanResult {
  std::optional<OCRPreviewData> single;
  std::optional<OCRBatchPreviewData> batch;
};

struct BookletRecordView {
  int64_t Index = 0, Number = 0, Total = 0;
  std::string Date;
  int64_t PerformedKm = 0, ScheduledKm = 0, NextServiceKm = 0;
  std::string NextServiceDate, ServiceType;
  std::optional<std::vector<std::string>> CatalogItems;
  std::string Vendor, OilSpec;
  double Confidence = 0;
  std::optional<std::vector<std::string>> Warnings;
  int64_t PhotoSlot = 0;
  bool HasPhoto = false;
};

struct BookletPreviewData {
  std::string CarID;
  std::optional<std::vector<BookletRecordView>> Records;
  int64_t UsageCount = 0, MonthlyCap = 0;
  std::string BatchID;
  bool StoreDefault = false;
};

// What the registration-document scan filled into the car form.
struct ScanNotice {
  std::string Field, Message;
};
struct ScanContext {
  std::optional<std::vector<ScanNotice>> Notices;
  std::optional<std::vector<std::string>> Filled;
  std::string ImageB64;
};
// Kind "registration": the keys car_id and scan.
struct RegistrationScanResult {
  std::string CarID;
  ScanContext Scan;
};

// Field names as keys (lines lower case, their empty kind, items and reason
// left out), <, > and & escaped, numbers in their shortest form.
std::string encodeInvoiceScanResult(const InvoiceScanResult& r);
std::string encodeBookletPreviewData(const BookletPreviewData& d);
std::string encodeRegistrationScanResult(const RegistrationScanResult& r);
// Keys matched without regard to case, others ignored, null as an empty
// list; an error for text that is not such an object.
Result<InvoiceScanResult> decodeInvoiceScanResult(std::string_view json);
Result<BookletPreviewData> decodeBookletPreviewData(std::string_view json);
Result<RegistrationScanResult> decodeRegistrationScanResult(std::string_view json);

}  // namespace movantra::features::intake
