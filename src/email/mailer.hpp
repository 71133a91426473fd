#pragma once
// The asynchronous mailer: Send only queues; one worker delivers in queue
// order, holds back what is over the daily or per-recipient cap, paces the
// sends and writes every outcome into the delivery log (sent_emails).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "email/message.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::email {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Delivery-log statuses.
inline constexpr std::string_view kStatusSent = "sent";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusSuppressedDaily = "suppressed_daily";
inline constexpr std::string_view kStatusSuppressedRecipient = "suppressed_recipient";
inline constexpr std::string_view kStatusSuppressedQueueFull = "suppressed_queue_full";

struct MailerConfig {
  int64_t QueueSize = 0;         // <= 0: 256
  int64_t DailyCap = 0;          // sent in any 24 hours, all recipients; <= 0: no cap
  int64_t PerRecipientHour = 0;  // sent to one recipient in any hour; <= 0: no cap; not for OwnCap messages
  Duration MinInterval{};        // pause after each attempt; <= 0: none
};

// The delivery log the mailer counts and writes.
class Recorder {
 public:
  using Time = std::chrono::system_clock::time_point;
  virtual ~Recorder() = default;
  // "sent" rows of recipient (exact, case included) at or after since.
  virtual Result<int64_t> CountSentSince(const std::string& recipient, Time since) = 0;
  // "sent" rows of every recipient at or after since.
  virtual Result<int64_t> CountSentSinceAll(Time since) = 0;
  virtual Result<void> Record(const std::string& recipient, const std::string& subject, std::string_view status,
                              const std::string& errorText, Time at) = 0;
};

// The delivery log in the table sent_emails of the main database.
class SQLRecorder final : public Recorder {
 public:
  explicit SQLRecorder(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}
  Result<int64_t> CountSentSince(const std::string& recipient, Time since) override;
  Result<int64_t> CountSentSinceAll(Time since) override;
  Result<void> Record(const std::string& recipient, const std::string& subject, std::string_view status,
                      const std::string& errorText, Time at) override;
  // Deletes the rows written before t; the number deleted.
  Result<int64_t> PruneBefore(Time t);

 private:
  std::shared_ptr<db::Pool> db_;
};

// created_at as stored: "YYYY-MM-DD HH:MM:SS.ffffff+00:00" in UTC, fixed
// width, so that text order is time order.
std::string logTime(std::chrono::system_clock::time_point t);

class Mailer final : public Sender {
 public:
  // Use NewMailer.
  Mailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> rec, MailerConfig cfg, Clock now);
  ~Mailer() override;
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // Queues m and returns at once; never reports a delivery failure. A full
  // queue drops the message (logged, and recorded by the worker); after
  // Close the message is dropped silently.
  Result<void> Send(const Message& m) override;

  // Called once from the worker with the status the delivery log got for
  // the message ("sent", "failed" or a "suppressed_" status); not called
  // for a message dropped after Close.
  using Outcome = std::function<void(std::string_view status)>;
  // Send, and report the outcome to done.
  Result<void> Send(const Message& m, Outcome done);
  // The same with the error the delivery log got (empty but for "failed").
  using Report = std::function<void(std::string_view status, const std::string& error)>;
  Result<void> Send(const Message& m, Report done);

  // Stops taking mail and lets the worker deliver what is queued, without
  // pauses; waits for it at most limit.
  void Close(Duration limit = std::chrono::seconds(10));

  const MailerConfig& config() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::thread worker_;
};

// Close on a task of its own, waited for at most limit and a second more, so
// that a delivery that hangs cannot hold the caller; logged when the mailer
// did not stop in time.
void CloseWithin(const std::shared_ptr<Mailer>& mailer, Duration limit);

// Starts the worker before it returns. rec may be null: then no cap applies
// and nothing is recorded. now is the clock of caps and rows (the system
// clock when empty).
std::shared_ptr<Mailer> NewMailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> rec, MailerConfig cfg,
                                  Clock now = {});

}  // namespace movantra::email
