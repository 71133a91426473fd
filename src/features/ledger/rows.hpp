#pragma once
// Column readers shared by the read side's row loaders (not a public header).
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/db.hpp"
#include "model/civil.hpp"

namespace movantra::features::ledger::rows {

// Reads the columns of one row in order: c.text(), c.optTime(), ...
class Cols {
 public:
  explicit Cols(const db::Rows& r) : r_(r) {}
  bool isNull() const { return r_.isNull(i_); }
  void skip() { ++i_; }
  std::string text() { return r_.get<std::string>(i_++); }
  std::optional<std::string> optText() { return r_.get<std::optional<std::string>>(i_++); }
  int64_t integer() { return r_.get<int64_t>(i_++); }
  std::optional<int64_t> optInteger() { return r_.get<std::optional<int64_t>>(i_++); }
  double real() { return r_.get<double>(i_++); }
  std::optional<double> optReal() { return r_.get<std::optional<double>>(i_++); }
  bool flag() { return r_.get<int64_t>(i_++) != 0; }
  // A date or date-time column; NULL, blank or an unreadable text is absent.
  std::optional<model::Time> optTime() {
    auto s = r_.get<std::optional<std::string>>(i_++);
    if (!s) return std::nullopt;
    return model::parseDateOrTime(*s);
  }
  // A date column that must hold a date.
  Result<model::Time> time() {
    int col = i_;
    auto s = r_.get<std::optional<std::string>>(i_++);
    if (!s) return fail("column {}: converting NULL to a time is unsupported", col);
    auto t = model::parseDateOrTime(*s);
    if (!t) return fail("column {}: cannot read \"{}\" as a time", col, *s);
    return *t;
  }
  // created_at and similar: the zero time when unreadable.
  model::Time stamp() { return optTime().value_or(model::Time{}); }

 private:
  const db::Rows& r_;
  int i_ = 0;
};

// Runs a statement and calls fn on every row; "query <what>" on a failing
// statement, "scan <row>" on a failing row, the cursor's final error last.
template <class F>
Result<void> each(Result<db::Rows> rows, std::string_view queryCtx, std::string_view scanCtx, F&& fn) {
  if (!rows) return wrapErr(rows.error(), queryCtx);
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), queryCtx);
    if (!*more) break;
    Result<void> r = fn(*rows);
    if (!r) return wrapErr(r.error(), scanCtx);
  }
  return ok();
}

// Begins a transaction on a pool or a session; any other handle (an open
// transaction) cannot begin one.
inline Result<db::Tx> begin(db::Conn& c, db::TxOptions opts = {}) {
  if (auto* pool = dynamic_cast<db::Pool*>(&c)) return pool->begin(opts);
  if (auto* session = dynamic_cast<db::Session*>(&c)) return session->begin(opts);
  return fail("the handle cannot begin a transaction");
}

}  // namespace movantra::features::ledger::rows
