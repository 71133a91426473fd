#pragma once
// The records of a scanned service booklet: reading the service items of
// one record, and what the saved records teach the vehicle's service
// intervals. The command itself is Commands::AddServiceRecords.
//
//   auto keys = maintenance::parseCatalogItemsCSV("oil, brake_fluid");   // {"oil", "brake_fluid"}
//   maintenance::seedIntervalsFromBooklet(cmds, carID, points);
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/civil.hpp"

namespace movantra::features::ledger {
struct Commands;
}  // namespace movantra::features::ledger

namespace movantra::features::maintenance {

// The service item keys of a text: fields split at commas, blanks, tabs and
// line breaks, trimmed and lower-cased, kept when they are catalogue keys,
// each once, in the order of first appearance.
std::vector<std::string> parseCatalogItemsCSV(std::string_view text);

// The latest saved record with a reading that names an item.
struct BookletDonePoint {
  model::Time date{};
  int64_t km = 0;
};
using BookletDonePoints = std::map<std::string, BookletDonePoint, std::less<>>;

// A vehicle without intervals gets its defaults; then every interval of a
// done item that has no last day takes the point's reading and day.
// Publishes "interval.updated" when an interval changed; failures are
// logged only.
void seedIntervalsFromBooklet(const ledger::Commands& c, std::string_view carID, const BookletDonePoints& points);

}  // namespace movantra::features::maintenance
