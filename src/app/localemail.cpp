#include "app/localemail.hpp"

#include <charconv>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "db/db.hpp"
#include "email/compose.hpp"
#include "email/smtp.hpp"
#include "features/documents/register.hpp"
#include "features/documents/store.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/lookup.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "reminders/reminders.hpp"
#include "settings/settings.hpp"

namespace movantra::app {
namespace {

using SysTime = std::chrono::system_clock::time_point;

// A stored setting of the profile "default"; a failed read is a missing one.
std::string settingOf(db::Pool& db, std::string_view key) {
  return settings::Store(db, settings::kDefaultProfile).GetWithDefault(key, "");
}

// A whole number as the text stands, nothing else.
std::optional<int64_t> wholeNumber(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// An RFC 3339 date-time: the "T" form with a zone ("Z" or an offset).
std::optional<SysTime> parseRFC3339(std::string_view s) {
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  bool zone = s.back() == 'Z' || s.back() == 'z' ||
              (s.size() >= 25 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':');
  if (!zone) return std::nullopt;
  auto t = model::parseSQLiteTime(s);
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<SysTime::duration>(*t);
}

Duration digestPeriod(std::string_view cadence) {
  if (cadence == "daily") return std::chrono::hours(24);
  if (cadence == "monthly") return std::chrono::hours(720);
  return std::chrono::hours(168);
}

}  // namespace

std::string localRFC3339(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02d}:{:02d}", buf, sign, off / 3600, (off % 3600) / 60);
}

Result<void> SettingsSender::Send(const email::Message& m) {
  std::string host = settingOf(*db, "smtp_host");
  if (host.empty()) {
    email::LogSender logOnly;
    return logOnly.Send(m);
  }
  email::SMTPSender smtp;
  smtp.Host = host;
  auto port = wholeNumber(settings::Store(*db, settings::kDefaultProfile).GetWithDefault("smtp_port", "587"));
  smtp.Port = port && *port != 0 ? *port : 587;
  smtp.Username = settingOf(*db, "smtp_username");
  smtp.Password = settingOf(*db, "smtp_password");
  smtp.From = settingOf(*db, "smtp_from");
  return smtp.Send(m);
}

void localReminderDigestSweep(std::shared_ptr<db::Pool> db, const DigestSend& send, const std::string& localBaseURL,
                              SysTime now) {
  if (settingOf(*db, "notify_reminders") == "false") return;
  std::string to = settingOf(*db, "notify_email");
  if (to.empty()) return;
  if (settingOf(*db, "smtp_host").empty()) return;
  if (!email::UsableSender(settingOf(*db, "smtp_from"))) {
    log::Warn("reminder digest: not sent, the mail server has no usable sender address (smtp_from)");
    return;
  }
  Duration period = digestPeriod(settingOf(*db, "reminder_digest_cadence"));
  if (auto last = parseRFC3339(settingOf(*db, "last_reminder_digest_at")); last && now - *last < period) return;
  std::string locale = settingOf(*db, "locale");
  if (!i18n::IsSupported(locale)) locale = std::string(i18n::kDefaultLocale);

  auto cars = features::ledger::NewQueries(*db).ListCarsWithAnalysis(settings::kDefaultProfile);
  if (!cars) {
    log::Error("reminder digest: list cars", {{"error", cars.error()}});
    return;
  }
  std::vector<model::UserDocument> documents;
  if (auto docs = features::documents::GetUserDocuments(*db, settings::kDefaultProfile); docs) {
    documents = std::move(*docs);
  } else {
    log::Error("reminder digest: list documents", {{"error", docs.error()}});
  }

  // The context of the reminder engine, as the pages set it up.
  http::Request ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(locale));
  if (auto days = wholeNumber(settingOf(*db, "reminder_horizon_days")); days && *days > 0)
    reminders::WithReminderHorizon(ctx, *days);
  settings::Store store(*db, settings::kDefaultProfile);
  reminders::WithDisabledReminderKinds(ctx, reminders::DisabledReminderKinds([&store](std::string_view key,
                                                                                      std::string_view def) {
    return store.GetWithDefault(key, def);
  }));
  auto list = reminders::BuildReminders(ctx, *cars, documents, std::chrono::time_point_cast<model::Time::duration>(now),
                                        features::documents::kDocumentsTab);
  std::vector<email::DigestItem> items;
  for (const auto& r : list) {
    if (r.Status == "ok") continue;
    items.push_back({.Car = r.CarName, .Item = r.Label, .Detail = r.Detail, .Overdue = r.Status == "overdue"});
  }
  if (items.empty()) return;

  std::string base = settingOf(*db, "public_url");
  if (base.empty()) base = localBaseURL;
  email::Message m = email::ReminderDigest(to, locale, items, base, false);
  // The stamp waits for the delivery: a digest that was dropped, held back
  // by a cap or refused goes out at a later sweep.
  std::string stamp = localRFC3339(now);
  auto r = send(m, [db, stamp](std::string_view status) {
    if (status != email::kStatusSent) return;
    if (auto w = settings::Store(*db, settings::kDefaultProfile).Set("last_reminder_digest_at", stamp); !w)
      log::Error("stamp reminder digest", {{"error", w.error()}});
  });
  if (!r) log::Warn("reminder digest email failed", {{"error", r.error()}});
}

void runLocalReminderDigestLoop(const Context& ctx, std::shared_ptr<db::Pool> db, DigestSend send,
                                LocalURLFunc localBaseURL, Duration period, email::Clock now) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto base = localBaseURL();
  if (!base) return;
  do {
    localReminderDigestSweep(db, send, *base, now());
  } while (!ctx.waitFor(period));
}

void runEmailLogPruneLoop(const Context& ctx, email::SQLRecorder& rec, Duration retention, Duration period,
                          email::Clock now) {
  if (retention <= Duration::zero()) return;
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  do {
    auto removed = rec.PruneBefore(now() - std::chrono::duration_cast<SysTime::duration>(retention));
    if (!removed)
      log::Error("email: log prune failed", {{"error", removed.error()}});
    else if (*removed > 0)
      log::Info("email: pruned delivery log", {{"removed", *removed}, {"olderThan", retention}});
  } while (!ctx.waitFor(period));
}

std::shared_ptr<email::Mailer> startLocalEmail(const Context& ctx, std::shared_ptr<db::Pool> db,
                                               const config::Config& cfg, LocalURLFunc localBaseURL) {
  auto rec = std::make_shared<email::SQLRecorder>(db);
  auto mailer = email::NewMailer(std::make_shared<SettingsSender>(db), rec,
                                 {.QueueSize = 0,
                                  .DailyCap = cfg.EmailDailyCap,
                                  .PerRecipientHour = cfg.EmailPerRecipientHour,
                                  .MinInterval = cfg.EmailMinInterval});
  Duration retention = std::chrono::hours(24) * cfg.EmailLogRetentionDays;
  std::thread([ctx, rec, retention] { runEmailLogPruneLoop(ctx, *rec, retention, std::chrono::hours(24)); }).detach();
  // The loop holds the mailer only weakly: after Close it queues nothing.
  std::weak_ptr<email::Mailer> weak = mailer;
  DigestSend send = [weak](const email::Message& m, email::Mailer::Outcome done) -> Result<void> {
    if (auto mailer = weak.lock()) return mailer->Send(m, std::move(done));
    return ok();
  };
  std::thread([ctx, db, send, localBaseURL = std::move(localBaseURL)] {
    runLocalReminderDigestLoop(ctx, db, send, localBaseURL, std::chrono::hours(24));
  }).detach();
  return mailer;
}

}  // namespace movantra::app
