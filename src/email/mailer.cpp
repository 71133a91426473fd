#include "email/mailer.hpp"

#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/within.hpp"
#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::email {

std::string logTime(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::floor<std::chrono::microseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(us);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:06d}+00:00", secs, (us - secs).count());
}

Result<int64_t> SQLRecorder::CountSentSince(const std::string& recipient, Time since) {
  return db_->queryValue<int64_t>(
      "SELECT COUNT(*) FROM sent_emails WHERE recipient = ? AND status = ? AND created_at >= ?", recipient,
      kStatusSent, logTime(since));
}

Result<int64_t> SQLRecorder::CountSentSinceAll(Time since) {
  return db_->queryValue<int64_t>("SELECT COUNT(*) FROM sent_emails WHERE status = ? AND created_at >= ?",
                                  kStatusSent, logTime(since));
}

Result<void> SQLRecorder::Record(const std::string& recipient, const std::string& subject, std::string_view status,
                                 const std::string& errorText, Time at) {
  std::optional<std::string> err;
  if (!errorText.empty()) err = errorText;
  MOVANTRA_TRY(
      db_->exec("INSERT INTO sent_emails (recipient, subject, status, error, created_at) VALUES (?, ?, ?, ?, ?)",
                recipient, subject, status, err, logTime(at)));
  return ok();
}

Result<int64_t> SQLRecorder::PruneBefore(Time t) {
  auto r = MOVANTRA_TRY(db_->exec("DELETE FROM sent_emails WHERE created_at < ?", logTime(t)));
  return r.rowsAffected;
}

// Everything the worker needs; it outlives the Mailer when the worker is
// still busy past Close.
struct Mailer::State {
  std::shared_ptr<Sender> sender;
  std::shared_ptr<Recorder> rec;
  MailerConfig cfg;
  Clock now;

  struct Queued {
    Message m;
    Report done;
  };
  struct Dropped {
    Message m;
    std::chrono::system_clock::time_point at;
    Report done;
  };

  std::mutex mu;
  std::condition_variable wake;  // a message, a drop or stop
  std::condition_variable finished;
  std::deque<Queued> queue;
  std::deque<Dropped> dropped;  // queue-full drops, recorded by the worker
  bool stop = false;
  bool done = false;

  void record(std::string_view status, const std::string& errorText, const Message& m,
              std::optional<std::chrono::system_clock::time_point> at = std::nullopt) {
    if (!rec) return;
    if (auto r = rec->Record(m.To, m.Subject, status, errorText, at ? *at : now()); !r)
      log::Error("email: record delivery failed", {{"error", r.error()}, {"to", m.To}, {"status", status}});
  }

  void recordDropped() {
    std::deque<Dropped> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(dropped);
    }
    for (const auto& d : batch) {
      record(kStatusSuppressedQueueFull, "", d.m, d.at);
      if (d.done) d.done(kStatusSuppressedQueueFull, "");
    }
  }

  void deliver(const Queued& q) {
    std::string error;
    std::string_view status = attempt(q.m, error);
    if (q.done) q.done(status, error);
  }

  std::string_view attempt(const Message& m, std::string& error) {
    auto t = now();
    if (rec && cfg.DailyCap > 0) {
      auto n = rec->CountSentSinceAll(t - std::chrono::hours(24));
      if (n && *n >= cfg.DailyCap) {
        log::Warn("email: daily cap reached, suppressing", {{"to", m.To}, {"cap", cfg.DailyCap}});
        record(kStatusSuppressedDaily, "", m);
        return kStatusSuppressedDaily;
      }
    }
    if (rec && cfg.PerRecipientHour > 0 && !m.OwnCap) {
      auto n = rec->CountSentSince(m.To, t - std::chrono::hours(1));
      if (n && *n >= cfg.PerRecipientHour) {
        log::Warn("email: per-recipient cap reached, suppressing", {{"to", m.To}, {"cap", cfg.PerRecipientHour}});
        record(kStatusSuppressedRecipient, "", m);
        return kStatusSuppressedRecipient;
      }
    }
    auto r = sender->Send(m);
    if (r) {
      record(kStatusSent, "", m);
      return kStatusSent;
    }
    log::Error("email: send failed", {{"error", r.error()}, {"to", m.To}, {"subject", m.Subject}});
    error = r.error().message;
    record(kStatusFailed, error, m);
    return kStatusFailed;
  }

  void run() {
    while (true) {
      std::optional<Queued> next;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return stop || !queue.empty() || !dropped.empty(); });
        if (stop) break;
        if (!queue.empty()) {
          next = std::move(queue.front());
          queue.pop_front();
        }
      }
      recordDropped();
      if (!next) continue;
      deliver(*next);
      if (cfg.MinInterval > Duration::zero()) {
        std::unique_lock lock(mu);
        wake.wait_for(lock, cfg.MinInterval, [&] { return stop; });
      }
    }
    // The drain: what is queued goes out without pauses.
    while (true) {
      recordDropped();
      std::optional<Queued> next;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) break;
        next = std::move(queue.front());
        queue.pop_front();
      }
      deliver(*next);
    }
    {
      std::lock_guard lock(mu);
      done = true;
    }
    finished.notify_all();
  }
};

Mailer::Mailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> rec, MailerConfig cfg, Clock now)
    : st_(std::make_shared<State>()) {
  if (cfg.QueueSize <= 0) cfg.QueueSize = 256;
  st_->sender = std::move(sender);
  st_->rec = std::move(rec);
  st_->cfg = cfg;
  st_->now = now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); });
  worker_ = std::thread([st = st_] { st->run(); });
}

Mailer::~Mailer() {
  bool finished;
  {
    std::lock_guard lock(st_->mu);
    st_->stop = true;
    finished = st_->done;
  }
  st_->wake.notify_all();
  // A worker still in a delivery finishes on its own with the shared state.
  if (finished)
    worker_.join();
  else
    worker_.detach();
}

const MailerConfig& Mailer::config() const { return st_->cfg; }

Result<void> Mailer::Send(const Message& m) { return Send(m, Report{}); }

Result<void> Mailer::Send(const Message& m, Outcome done) {
  if (!done) return Send(m, Report{});
  return Send(m, Report([done = std::move(done)](std::string_view status, const std::string&) { done(status); }));
}

Result<void> Mailer::Send(const Message& m, Report done) {
  {
    std::lock_guard lock(st_->mu);
    if (st_->stop) return ok();
    if (st_->queue.size() < size_t(st_->cfg.QueueSize)) {
      st_->queue.push_back({m, std::move(done)});
      st_->wake.notify_one();
      return ok();
    }
  }
  log::Warn("email: queue full, dropping message", {{"to", m.To}, {"subject", m.Subject}});
  // The caller may hold the database writer: the worker records the drop.
  auto at = st_->now();
  {
    std::lock_guard lock(st_->mu);
    if (st_->dropped.size() < size_t(st_->cfg.QueueSize)) st_->dropped.push_back({m, at, std::move(done)});
  }
  st_->wake.notify_one();
  return ok();
}

void Mailer::Close(Duration limit) {
  std::unique_lock lock(st_->mu);
  if (!st_->stop) {
    st_->stop = true;
    st_->wake.notify_all();
  }
  if (!st_->finished.wait_for(lock, limit, [&] { return st_->done; }))
    log::Warn("email: mailer drain timed out; some queued mail may not have been sent");
}

std::shared_ptr<Mailer> NewMailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> rec, MailerConfig cfg,
                                  Clock now) {
  return std::make_shared<Mailer>(std::move(sender), std::move(rec), cfg, std::move(now));
}

void CloseWithin(const std::shared_ptr<Mailer>& mailer, Duration limit) {
  auto drained = within<bool>(limit + std::chrono::seconds(1), [mailer, limit] {
    mailer->Close(limit);
    return true;
  });
  if (!drained) log::Warn("email: mailer did not stop in time; queued mail may not have been sent");
}

}  // namespace movantra::email
