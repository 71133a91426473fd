#pragma once
// The staged files of intake batches (table upload_staging): one row per
// slot, a placeholder (empty bytes) from the moment the browser announces a
// file until its upload fills it. Every operation works on one batch, the
// rows of one profile, vehicle and batch id, except where it says otherwise.
// Rows older than an hour are swept when placeholders or whole files are
// staged; nothing runs on a timer.
//
//   insertPlaceholders(db, profile, car, batch, "invoice", {{0, "a.jpg", "image/jpeg"}});
//   auto filled = fillStaged(db, profile, car, batch, 0, 1, "image/jpeg", thumb, bytes);
//   auto cards = listStagedBatch(db, profile, car, batch);   // for the dialog, no bytes read
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::intake {

struct StagedPlaceholder {
  int64_t Slot = 0;
  std::string Filename, ContentType;
};

struct StagedUpload {
  std::string ID;
  int64_t Slot = 0;
  std::string Filename, ContentType;
  int64_t PageCount = 0;
  std::string Bytes;
  double Angle = 0;
  std::string Crop;
};

struct StagedCard {
  int64_t Slot = 0;
  std::string Filename, ContentType, Thumb;
  bool Ready = false;
  double Angle = 0;
  std::string Crop;
};

struct BatchInfo {
  std::string kind;   // "" for an empty batch
  int64_t rows = 0;   // placeholders included
  int64_t highestSlot = -1;
};

struct StagedBatch {
  std::string kind;  // the kind of the last row listed; "" for an empty batch
  std::vector<StagedCard> cards;
};

struct StagedSlot {
  bool found = false;
  std::string bytes, crop;
  double angle = 0;
};

// All placeholders in one transaction, or none. Sweeps first.
Result<void> insertPlaceholders(db::Conn& db, std::string_view profileID, std::string_view carID,
                                std::string_view batchID, std::string_view kind,
                                const std::vector<StagedPlaceholder>& placeholders);
Result<BatchInfo> stagedBatchInfo(db::Conn& db, std::string_view profileID, std::string_view carID,
                                  std::string_view batchID);
// True when the batch holds a placeholder at slot (the upload may fill it).
Result<bool> slotStaged(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                        int64_t slot);
// Whether a row changed. A page count below 1 is stored as 1.
Result<bool> fillStaged(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                        int64_t slot, int64_t pageCount, std::string_view contentType, std::string_view thumb,
                        std::string_view bytes);
// Whether a row changed; an empty thumb keeps the stored one. Placeholders
// take the transform too.
Result<bool> setTransform(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                          int64_t slot, double angle, std::string_view crop, std::string_view thumb);
// Every slot ordered by slot, creation time and id; reads no bytes.
Result<StagedBatch> listStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                                    std::string_view batchID);
// One whole file with slot 0; the new row's id. Sweeps first.
Result<std::string> putStaged(db::Conn& db, std::string_view profileID, std::string_view carID,
                              std::string_view batchID, std::string_view filename, std::string_view contentType,
                              int64_t pageCount, std::string_view bytes);
// The ready rows (placeholders skipped), in slot order.
Result<std::vector<StagedUpload>> getStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                 std::string_view batchID);
// The ready rows in slot order without their bytes (Bytes stays empty), so
// that a scan holds one file at a time.
Result<std::vector<StagedUpload>> listStagedFiles(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                  std::string_view batchID);
// The bytes of one staged row by its id.
Result<std::string> loadStagedBytes(db::Conn& db, std::string_view id);
// Restarts the hour of every row of the batch, so that the sweep leaves a
// batch alone while it is scanned and for an hour after.
Result<void> renewStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                              std::string_view batchID);
// A ready row of the slot; any failure reads as not found.
StagedSlot getStagedSlot(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view batchID,
                         int64_t slot);
// The rows of the vehicle and batch of any profile; 0 on error.
int64_t countStagedBatchAnyProfile(db::Conn& db, std::string_view carID, std::string_view batchID);
Result<void> deleteStagedBatch(db::Conn& db, std::string_view profileID, std::string_view carID,
                               std::string_view batchID);
// Deletes rows created more than an hour ago; a failure is logged only.
void sweepStaged(db::Conn& db);

}  // namespace movantra::features::intake
