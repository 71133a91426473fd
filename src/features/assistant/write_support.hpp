#pragma once
// Small pieces the correction and status tools share: reading their
// arguments, the car label, the transaction of a write with its audit record
// and the event it announces. Kept in a namespace of their own, so a batch
// of sources that also holds the recording tools sees no second definition.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text.hpp"
#include "db/db.hpp"
#include "features/assistant/write_tools.hpp"
#include "mcp/args.hpp"

namespace movantra::features::assistant::wsupport {

using mcp::json;

// Readers over mcp::Args: a missing value reads as "" or none.
inline std::string text(const json& a, const char* key) { return mcp::Args(a).text(key).value_or(""); }
// 0 when absent; the schema keeps every value within int64 and its range.
inline int64_t integer(const json& a, const char* key) { return mcp::Args(a).integer(key).value_or(0); }
// Present only when the call carries the number: 0 is a value of its own.
inline std::optional<double> number(const json& a, const char* key) { return mcp::Args(a).number(key); }
inline bool flag(const json& a, const char* key) { return mcp::Args(a).flag(key).value_or(false); }
inline std::vector<std::string> texts(const json& a, const char* key) { return mcp::Args(a).list(key); }

// The longest odometer reading a tool takes, in kilometres.
inline constexpr int64_t kMaxOdometerKm = 9'999'999;
// The largest amount a tool records, in CHF.
inline constexpr double kMaxAmountCHF = 1e9;

inline std::string foldTrim(std::string_view s) {
  std::string out(trimSpace(s));
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// Make and model, or the id when both are empty.
inline std::string label(const model::Car& c) {
  std::string l(trimSpace(c.Make + " " + c.Model));
  return l.empty() ? c.ID : l;
}

// The rows of a write and their audit record commit together or not at all.
template <class F>
Result<void> inTx(db::Pool& pool, F&& body) {
  auto tx = pool.begin();
  if (!tx) return wrapErr(tx.error(), "begin");
  if (auto r = body(*tx); !r) return r;
  return tx->commit();
}

inline ledger::EventRow mutation(const WriteCtx& wc, std::string carID, std::string entity, std::string entityID,
                                 std::string verb) {
  return {.Kind = "mutation", .Actor = wc.profileID, .CarID = std::move(carID), .Entity = std::move(entity),
          .EntityID = std::move(entityID), .Verb = std::move(verb)};
}

inline void publishWrite(const char* type, const WriteCtx& wc, const std::string& carID,
                         const std::string& entryID = {}) {
  model::Event ev;
  ev.Type = type;
  ev.CarID = carID;
  ev.EntryID = entryID;
  wc.publish(ev);
}

// A value bound to an UPDATE the diff builds; it owns its text, which a
// db::Value only points at.
using Bound = std::variant<int64_t, double, std::string>;

// An UPDATE made of assignments fixed in code ("col = ?" or a literal) and
// the bound values in the same order, the row id last.
inline Result<db::ExecResult> execUpdate(db::Conn& db, std::string_view head,
                                         const std::vector<std::string>& assignments, const std::vector<Bound>& values,
                                         std::string_view tail, const std::vector<Bound>& tailValues) {
  std::string sql(head);
  sql += joined(assignments);
  sql += tail;
  std::vector<db::Value> bind;
  bind.reserve(values.size() + tailValues.size());
  for (const auto* list : {&values, &tailValues})
    for (const auto& v : *list) std::visit([&](const auto& x) { bind.emplace_back(x); }, v);
  return db.execValues(sql, bind);
}

}  // namespace movantra::features::assistant::wsupport
