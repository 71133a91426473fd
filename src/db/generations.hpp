#pragma once
// The write generation of one vehicle: what a vehicle's kept analysis goes
// stale by (db::writeGeneration is the generation of everything).
#include <cstdint>
#include <string>
#include <string_view>

namespace movantra::db {

// The write generation of what one vehicle's analysis reads: it grows with every
// commit that may have touched the vehicle, which is every commit but those
// a CarWrites on the committing thread declares to be another vehicle's
// journal (and that changed nothing but journal rows) and those that
// changed only tables no vehicle's analysis reads (the achievements' badges,
// the kept AI insights). Never smaller than
// it was, and a commit that counts for the vehicle moves it as
// writeGeneration moves.
uint64_t carWriteGeneration(std::string_view carID);

// Declares, while it lives, that the commits of this thread write the
// journal of carID alone (its entries and their events): they leave the
// carWriteGeneration of every other vehicle as it is. A commit that
// changes any other table still counts for every vehicle. Only for code
// that writes rows of carID and no other vehicle's.
class CarWrites {
 public:
  explicit CarWrites(std::string_view carID);
  ~CarWrites();
  CarWrites(const CarWrites&) = delete;
  CarWrites& operator=(const CarWrites&) = delete;
};

// A number that changes with every commit to the database file at path by
// any connection, of this process or of another one (SQLite's data_version
// on a connection of its own, opened on first use and again after a writer
// of this process has opened the file anew, as a restore does). What is
// worked out from the file may be kept while both this number and
// writeGeneration stay the same. 0 when the file cannot be read.
uint64_t dataVersion(const std::string& path);

}  // namespace movantra::db
