#pragma once
// The audit log: one row in event_log per data change made by a command.
// Rows of kind "mutation" form a SHA-256 hash chain, each hash over the row's
// content and the hash of the mutation row written before it; rows of kind
// "action" (imports, scans, assistant tools) stand outside the chain.
//
//   auto before = entitySnapshot(writer, "entry", id);
//   ... the command's own write, committed ...
//   logEvent(writer, {.Kind = "mutation", .Actor = profileID, .CarID = carID, .Entity = "entry",
//                     .EntityID = id, .Verb = "update", .Before = before,
//                     .After = entitySnapshot(writer, "entry", id)});
//
// Everything runs on the writer outside any open transaction: the snapshots
// and the audit row take the single writer connection in turn.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/db.hpp"

namespace movantra::features::ledger {

// One audit record as handed to the writer; an empty text is stored as NULL
// (kind and verb always as text).
struct EventRow {
  std::string Kind;  // "mutation" or "action"
  std::string Actor;
  std::string CarID;
  std::string Entity;
  std::string EntityID;
  std::string Verb;
  std::string Before;  // JSON snapshots
  std::string After;
  std::string Detail;  // further JSON, such as {"count":3}
};

// Writes the row; a failure is logged ("§38 event_log write") and never
// reaches the caller, whose own write has already committed.
void logEvent(db::Conn& writer, const EventRow& row);

// Writes one row in its own transaction. A mutation row links to the last
// mutation row written before it (in insertion order); when that link cannot
// be read the write fails rather than starting a new chain.
Result<void> writeEvent(db::Conn& db, const EventRow& row);

// The same inside the caller's write transaction: the row commits or rolls
// back with the change it records.
Result<void> writeEventIn(db::Tx& tx, const EventRow& row);

// The row hash: SHA-256 over the previous hash and the JSON array
// [at, Actor, CarID, Entity, EntityID, Verb, Before, After], 64 hex digits.
std::string hashEvent(std::string_view prevHash, std::string_view at, const EventRow& row);

struct ChainCheck {
  bool intact = false;
  std::string brokenID;  // the first row that does not verify
};
// Checks every mutation row of the table, in insertion order.
Result<ChainCheck> verifyEventChain(db::Conn& db);

// The JSON snapshot of one record ("car", "entry", "charge", "battery",
// "interval", "valuation", "impairment"); empty for any other entity or
// when the row cannot be read.
std::string entitySnapshot(db::Conn& db, std::string_view entity, std::string_view id);

// The audit row of a command's change of one entity: the snapshot before
// (empty for a new one) and the entity as it stands now, read from db.
EventRow Mutation(db::Conn& db, std::string actor, std::string carID, std::string_view entity, std::string entityID,
                  std::string verb, std::string before);

// The snapshot of the first row a statement returns: an object of column
// name to value, members sorted by name; empty text on any failure or no row.
std::string snapshotRow(db::Conn& db, std::string_view sql, std::span<const db::Value> args);
template <class... A>
std::string snapshotRow(db::Conn& db, std::string_view sql, const A&... args) {
  const std::array<db::Value, sizeof...(A)> values{db::Value(args)...};
  return snapshotRow(db, sql, std::span<const db::Value>(values));
}

// {"count":n}
std::string actionCount(int64_t n);

// The time of an audit row: RFC 3339 in UTC with nanoseconds, trailing zeros
// of the fraction dropped ("2026-03-01T09:05:00.12Z", "2026-03-01T09:05:00Z").
std::string auditTime(std::chrono::system_clock::time_point t);

}  // namespace movantra::features::ledger
