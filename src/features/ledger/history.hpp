#pragma once
// The change history of one vehicle: its audit rows as dialog lines; and the
// acting profile of a request.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"
#include "model/civil.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::ledger {

struct FieldChange {
  std::string Field;  // the humanised column name
  std::string From;
  std::string To;
  // The column name and the stored values as JSON texts (empty when the
  // snapshot has no such member), for a reader's own labels and formats.
  std::string Name;
  std::string FromJSON;
  std::string ToJSON;
};

struct CarEvent {
  model::Time At{};
  std::string ActorName;  // the profile's name, its id when it is gone, empty for none
  std::string Kind;
  std::string Entity;
  std::string Verb;
  std::string Target;  // car_share rows: the profile shared with or unshared from
  int64_t Count = 0;
  std::vector<FieldChange> Diff;  // sorted by Field
};

// The vehicle's audit rows, newest first (in insertion order), at most limit.
// A failing query is logged and gives no lines.
std::vector<CarEvent> listCarEvents(db::Conn& db, std::string_view carID, int limit);
// The same, with a failing query or scan as the error (an unreadable row is
// still logged and skipped).
Result<std::vector<CarEvent>> readCarEvents(db::Conn& db, std::string_view carID, int limit);

// RFC 3339 (the audit writer's form), else SQLite's "YYYY-MM-DD HH:MM:SS" as
// UTC, else the zero time.
model::Time parseEventTime(std::string_view s);
// The member count of a JSON object text; 0 when there is none.
int64_t detailCount(std::string_view detail);
// The fields whose display text differs between two snapshots, sorted by
// field; none when either is empty or not a JSON object.
std::vector<FieldChange> computeSnapshotDiff(std::string_view before, std::string_view after);
// "current_km" -> "Current Km".
std::string humanizeField(std::string_view name);

// The acting profile's id as the profile middleware left it in the request;
// empty when there is none (the request then acts as "default").
using ProfileOfRequest = std::function<std::string(const http::Request&)>;
// The acting profile, "default" when the request carries none.
std::string actingProfile(const ProfileOfRequest& profileOf, const http::Request& req);

}  // namespace movantra::features::ledger
