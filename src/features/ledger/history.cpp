/*
 * Turns audit rows into a car's readable history. readCarEvents fetches the rows newest first,
 * parses time and count, and compares the before and after snapshots field by field; listCarEvents
 * wraps it for callers that want a list even on failure. Malformed detail or snapshot JSON yields
 * a count of 0 or no changes and does not drop the event.
 */
#include "features/ledger/history.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/jsonread.hpp"
#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/queries.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra::features::ledger {
namespace {

using nlohmann::json;

// The display text of one snapshot value; absent (nullptr) and null are empty.
std::string fmtSnapshotVal(const json* v) {
  if (!v || v->is_null()) return {};
  if (v->is_boolean()) return v->get<bool>() ? "\u2713" : "\u2717";
  if (v->is_number_integer() || v->is_number_unsigned()) {
    // Unsigned values are read as such first, since one above the int64 range would not survive
    // the signed read. From 10^15 on, numbers get two decimals: 1000000000000000.00.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u < 1'000'000'000'000'000ull) return std::to_string(u);
      return fmt::format("{:.2f}", static_cast<double>(u));
    }
    auto i = v->get<int64_t>();
    if (i > -1'000'000'000'000'000ll && i < 1'000'000'000'000'000ll) return std::to_string(i);
    return fmt::format("{:.2f}", static_cast<double>(i));
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Whole floats lose their fraction, 12.0 as "12" but 12.5 as "12.50"; the 1e15 bound also
    // keeps the cast within int64.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
      return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{:.2f}", d);
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() <= 80) return s;
    return s.substr(0, 77) + "\u2026";
  }
  return v->dump();
}

}  // namespace

// Text that does not parse gives the default Time, not an error.
model::Time parseEventTime(std::string_view s) { return model::parseSQLiteTime(s).value_or(model::Time{}); }

int64_t detailCount(std::string_view detail) {
  if (detail.empty()) return 0;
  auto j = readJSON(detail);
  if (j.is_discarded() || !j.is_object()) return 0;
  auto it = j.find("count");
  if (it == j.end()) return 0;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_float()) {
    // 3.0 gives 3 and 2.5 gives 0; the bound lies below the int64 maximum of about 9.22e18, so the
    // cast cannot overflow.
    double d = it->get<double>();
    // Only a whole number reads as a count.
    return d == std::trunc(d) && std::fabs(d) < 9e18 ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}

std::string humanizeField(std::string_view name) {
  std::string out;
  size_t start = 0;
  // Empty pieces are skipped, so "fuel__price_" becomes "Fuel Price". The last piece sets start to
  // size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
      out.append(piece.substr(1));
    }
    start = end + 1;
  }
  return out;
}

std::vector<FieldChange> computeSnapshotDiff(std::string_view before, std::string_view after) {
  std::vector<FieldChange> out;
  // A creation or deletion has only one snapshot and so lists no field changes.
  if (before.empty() || after.empty()) return out;
  auto b = readJSON(before);
  auto a = readJSON(after);
  if (b.is_discarded() || a.is_discarded() || !b.is_object() || !a.is_object()) return out;
  // The union of both key sets, so a field present on one side only is still compared.
  std::set<std::string> names;
  for (auto it = b.begin(); it != b.end(); ++it) names.insert(it.key());
  for (auto it = a.begin(); it != a.end(); ++it) names.insert(it.key());
  for (const auto& n : names) {
    // Bookkeeping fields: an update that moved only updated_at shows no change.
    if (n == "id" || n == "created_at" || n == "updated_at") continue;
    auto bi = b.find(n), ai = a.find(n);
    std::string from = fmtSnapshotVal(bi == b.end() ? nullptr : &*bi);
    std::string to = fmtSnapshotVal(ai == a.end() ? nullptr : &*ai);
    // Compared as displayed, so missing, null and empty text are equal, as are 12 and 12.0. The
    // raw JSON of both sides goes along with the display text.
    if (from != to)
      out.push_back({humanizeField(n), std::move(from), std::move(to), n, bi == b.end() ? std::string() : bi->dump(),
                     ai == a.end() ? std::string() : ai->dump()});
  }
  // The set was ordered by raw name, which can differ from label order: "fuel2" sorts before
  // "fuel_x", but "Fuel X" before "Fuel2".
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.Field < y.Field; });
  return out;
}

// The left joins keep events whose profile no longer exists, showing the id in place of the name.
// Optional columns are coalesced to empty text so that they scan into strings.
Result<std::vector<CarEvent>> readCarEvents(db::Conn& db, std::string_view carID, int limit) {
  std::vector<CarEvent> out;
  // Newest first in insertion order: ids written in the same millisecond (or
  // by a second process) need not sort as they were written.
  auto rows = db.query(
      "SELECT e.at, COALESCE(a.name, e.actor_profile_id, ''), e.kind, COALESCE(e.entity, ''), e.verb, "
      "CASE WHEN e.entity = 'car_share' THEN COALESCE(t.name, e.entity_id, '') ELSE '' END, "
      "COALESCE(e.before, ''), COALESCE(e.after, ''), COALESCE(e.detail, '') "
      "FROM event_log e "
      "LEFT JOIN profiles a ON a.id = e.actor_profile_id "
      "LEFT JOIN profiles t ON e.entity = 'car_share' AND t.id = e.entity_id "
      "WHERE e.car_id = ? ORDER BY e.rowid DESC LIMIT ?",
      carID, limit);
  if (!rows) return std::unexpected(wrap(rows.error(), "history query"));
  while (true) {
    // A failed step ends the whole read with an error, while a row that fails to scan is logged
    // and skipped, so fewer than limit events can come back.
    auto more = rows->next();
    if (!more) return std::unexpected(wrap(more.error(), "history scan"));
    if (!*more) break;
    std::string at, actor, kind, entity, verb, target, before, after, detail;
    if (auto s = rows->scan(at, actor, kind, entity, verb, target, before, after, detail); !s) {
      log::Error("§38 history scan", {{"error", s.error()}});
      continue;
    }
    CarEvent ev;
    ev.At = parseEventTime(at);
    ev.ActorName = std::move(actor);
    ev.Kind = std::move(kind);
    ev.Entity = std::move(entity);
    ev.Verb = std::move(verb);
    ev.Target = std::move(target);
    ev.Count = detailCount(detail);
    ev.Diff = computeSnapshotDiff(before, after);
    out.push_back(std::move(ev));
  }
  return out;
}

// The caller cannot tell a failed read from a car without events; only the log shows it.
std::vector<CarEvent> listCarEvents(db::Conn& db, std::string_view carID, int limit) {
  auto events = readCarEvents(db, carID, limit);
  if (!events) {
    log::Error("§38 history query", {{"error", events.error()}, {"carID", std::string(carID)}});
    return {};
  }
  return std::move(*events);
}

// An unset function and an empty id both act as "default", so the result is never empty.
std::string actingProfile(const ProfileOfRequest& profileOf, const http::Request& req) {
  std::string id = profileOf ? profileOf(req) : std::string();
  return id.empty() ? "default" : id;
}

}  // namespace movantra::features::ledger
