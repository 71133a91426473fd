#pragma once
// Shared by the database tests: captured log records and small helpers.
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::db::testing {

// Collects every record while alive, then puts the default handler back.
class LogCapture {
 public:
  LogCapture() : previous_(log::defaultHandler()), handler_(std::make_shared<H>()) { log::setDefault(handler_); }
  ~LogCapture() { log::setDefault(previous_); }

  std::vector<log::Record> withMessage(const std::string& msg) const {
    std::lock_guard lock(handler_->mu);
    std::vector<log::Record> out;
    for (const auto& r : handler_->records)
      if (r.message == msg) out.push_back(r);
    return out;
  }

  static std::string attr(const log::Record& r, const std::string& key) {
    for (const auto& a : r.attrs) {
      if (a.key != key) continue;
      return std::visit(
          [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
              return v;
            else
              return fmt::format("{}", v);
          },
          a.value);
    }
    return "<missing>";
  }

 private:
  struct H : log::Handler {
    bool enabled(log::Level) const override { return true; }
    void handle(const log::Record& r) override {
      std::lock_guard lock(mu);
      records.push_back(r);
    }
    mutable std::mutex mu;
    std::vector<log::Record> records;
  };
  std::shared_ptr<log::Handler> previous_;
  std::shared_ptr<H> handler_;
};

// The first column of every row of a query.
template <class T>
std::vector<T> column(Conn& c, std::string_view sql) {
  std::vector<T> out;
  auto rows = c.query(sql);
  EXPECT_TRUE(rows) << rows.error().message;
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    EXPECT_TRUE(more) << more.error().message;
    if (!more || !*more) break;
    out.push_back(rows->get<T>(0));
  }
  return out;
}

}  // namespace movantra::db::testing
