#pragma once
// E-mail in the local edition: the one mailer over a sender that reads the
// SMTP settings of the profile "default" for every message, the daily
// pruning of the delivery log and the daily reminder digest.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/services.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "email/mailer.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::app {

// Sends with the SMTP settings as they are stored now: "smtp_host" empty or
// missing only logs the message; "smtp_port" missing, unreadable or 0 is 587.
struct SettingsSender final : email::Sender {
  std::shared_ptr<db::Pool> db;
  explicit SettingsSender(std::shared_ptr<db::Pool> d) : db(std::move(d)) {}
  Result<void> Send(const email::Message& m) override;
};

// Hands the digest on; done is told the delivery status later (the mailer's
// outcome), or at once for a sender that delivers in the call.
using DigestSend = std::function<Result<void>(const email::Message& m, email::Mailer::Outcome done)>;

// One digest sweep at now: checks the owner's wishes and the cadence, mails
// the reminders that are not "ok" and stamps "last_reminder_digest_at" with
// now once the digest was sent.
void localReminderDigestSweep(std::shared_ptr<db::Pool> db, const DigestSend& send, const std::string& localBaseURL,
                              std::chrono::system_clock::time_point now);

// A sweep once the local address is known, then one per period, until ctx
// ends. now is the clock of the sweeps.
void runLocalReminderDigestLoop(const Context& ctx, std::shared_ptr<db::Pool> db, DigestSend send,
                                LocalURLFunc localBaseURL, Duration period, email::Clock now = {});

// Prunes rows older than retention at once and once per period until ctx
// ends; a retention of zero or less never prunes.
void runEmailLogPruneLoop(const Context& ctx, email::SQLRecorder& rec, Duration retention, Duration period,
                          email::Clock now = {});

// The mailer with its caps from cfg, the pruning loop and the digest loop.
std::shared_ptr<email::Mailer> startLocalEmail(const Context& ctx, std::shared_ptr<db::Pool> db,
                                               const config::Config& cfg, LocalURLFunc localBaseURL);

// "YYYY-MM-DDTHH:MM:SS" in the local time zone with its offset, "Z" for UTC.
std::string localRFC3339(std::chrono::system_clock::time_point t);

}  // namespace movantra::app
