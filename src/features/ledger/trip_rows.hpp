#pragma once
// The rows of the trip tables as the reads and the trip log's commands scan
// and bind them.
#include <string>

#include "core/error.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Rows;
}

namespace movantra::features::ledger {

// The one text form of a time bound as an argument: "YYYY-MM-DD
// HH:MM:SS.ffffff+00:00" in UTC. It sorts like the instants, and readers
// take it and CURRENT_TIMESTAMP's "YYYY-MM-DD HH:MM:SS" alike.
std::string dbTime(model::Time t);

// Reads the trip columns of the trip reads, in their order.
Result<void> scanTrip(const db::Rows& r, model::Trip& t);
Result<void> scanTripClient(const db::Rows& r, model::TripClient& c);

}  // namespace movantra::features::ledger
