/*
 * Throws as soon as a set-up statement fails, so a test stops there with the SQL in the message,
 * and swaps the default log handler for as long as a capture lives. The database part opens a new
 * file, seeds three profiles and leaves the pool in writer, which tests use directly or through
 * the row helpers.
 */
#pragma once
// A migrated database file with profiles, a response recorder, and small
// helpers for the read-side and audit tests.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/open.hpp"
#include "http/http.hpp"
#include "support.hpp"

namespace movantra::features::ledger::testing {

struct DB {
  DB() : path(dir.file("movantra.db")) {
    auto opened = db::Open(path);
    if (!opened) throw std::runtime_error(opened.error().message);
    writer = *opened;
    for (const char* p : {"anna", "ben", "cleo"}) must("INSERT INTO profiles (id, name) VALUES (?, ?)", p,
                                                         std::string(p) + " name");
  }
  // A test may have closed the pool already, so the result of this close is dropped.
  ~DB() { (void)writer->close(); }

  template <class... A>
  void must(std::string_view sql, const A&... args) {
    auto r = writer->exec(sql, args...);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().message);
  }
  void car(const std::string& id, const std::string& owner, const std::string& created = "2024-01-01 10:00:00") {
    // An empty owner is bound as NULL, the stored form of a car without an owner. Cars that name
    // no creation time share the same one.
    must("INSERT INTO cars (id, name, make, model, owner_profile_id, created_at) VALUES (?, ?, 'Make', 'Model', ?, ?)",
         id, id + " car", owner.empty() ? std::optional<std::string>{} : std::optional<std::string>{owner}, created);
  }
  void share(const std::string& car, const std::string& profile, const std::string& role) {
    // The id joins both parts, as in A1-anna, so sharing a car twice with one profile would repeat
    // it.
    must("INSERT INTO car_shares (id, car_id, profile_id, role) VALUES (?, ?, ?, ?)", car + "-" + profile, car,
         profile, role);
  }
  void entry(const std::string& id, const std::string& car, const std::string& date, const std::string& category,
             double amount, int64_t km) {
    must("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES (?, ?, ?, '', ?, ?, ?)", id,
         car, date, amount, km, category);
  }
  void setting(const std::string& profile, const std::string& key, const std::string& value) {
    must("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)", profile, key, value);
  }

  // Declared first because path is built from it. It is also destroyed last, after the writer
  // pointer has been let go.
  movantra::testing::TempDir dir;
  std::string path;
  std::shared_ptr<db::Pool> writer;
};

class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    // The first status stays; later calls change nothing.
    if (status_ == 0) status_ = s;
  }
  std::size_t write(std::string_view data) override {
    // A body written before any status counts as 200, and a later writeHeader can no longer change
    // that.
    if (status_ == 0) status_ = 200;
    body.append(data);
    return data.size();
  }
  void flush() override {}
  int status() const override { return status_; }

  http::Headers headers;
  std::string body;

 private:
  int status_ = 0;
};

}  // namespace movantra::features::ledger::testing

#include <mutex>
#include <vector>

#include "log/log.hpp"

namespace movantra::features::ledger::testing {

// Collects the messages of every record while alive.
class LogCapture {
 public:
  // The old handler is read before the new one goes in, and the destructor puts it back. Nested
  // captures must therefore end in reverse order.
  LogCapture() : previous_(log::defaultHandler()), handler_(std::make_shared<H>()) { log::setDefault(handler_); }
  ~LogCapture() { log::setDefault(previous_); }
  size_t count(const std::string& msg) const {
    std::lock_guard lock(handler_->mu);
    size_t n = 0;
    // Adds 1 where the whole message is equal; a message that merely contains the text does not
    // count.
    for (const auto& r : handler_->records) n += r.message == msg;
    return n;
  }
  size_t count(const std::string& msg, log::Level level) const {
    std::lock_guard lock(handler_->mu);
    size_t n = 0;
    for (const auto& r : handler_->records) n += r.message == msg && r.level == level;
    return n;
  }

 private:
  struct H : log::Handler {
    // Takes records of each level, so a test can also count those a stricter handler would skip.
    bool enabled(log::Level) const override { return true; }
    void handle(const log::Record& r) override {
      // Records may arrive from several threads; both counts take the same lock.
      std::lock_guard lock(mu);
      records.push_back(r);
    }
    mutable std::mutex mu;
    std::vector<log::Record> records;
  };
  std::shared_ptr<log::Handler> previous_;
  std::shared_ptr<H> handler_;
};

}  // namespace movantra::features::ledger::testing
