// The seed run, its history runner and the demo reset.
#include "seed/seed.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::seed {

namespace {

struct DemoProfile {
  const char* id;
  const char* name;
};

const DemoProfile kDemoProfiles[] = {{"collector", "Sammlung"}, {"pro", "Geschäft"}};

using Clk = std::chrono::steady_clock;

// "<file>.pre-seed-<UTC stamp>.bak", with a counter when a copy of that
// second already exists.
std::string backupPath(const std::string& file, Time now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(secs - day);
  std::string stamp = fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()),
                                  unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                  hms.seconds().count());
  std::string path = fmt::format("{}.pre-seed-{}.bak", file, stamp);
  for (int n = 2; std::filesystem::exists(path); ++n) path = fmt::format("{}.pre-seed-{}-{}.bak", file, stamp, n);
  return path;
}

Result<void> truncateForForce(db::Conn& tx) {
  const std::pair<const char*, const char*> steps[] = {
      {"DELETE FROM entries", "truncate entries"},
      {"DELETE FROM cars", "truncate cars"},
      {"DELETE FROM car_assets", "truncate car_assets"},
      {"DELETE FROM documents", "truncate documents"},
  };
  for (const auto& [sql, what] : steps)
    if (auto r = tx.exec(sql); !r) return wrapErr(r.error(), what);
  return {};
}

// What visitors of a public demo leave beyond the four tables a forced run
// empties: profiles of their own with what belongs to them, the audit log,
// the badges, other profiles' settings, charge sources, places, clients,
// pending uploads and passkeys. The seed and the first badge sweep after it
// write their own rows again; the feedback visitors sent stays for the
// operator.
Result<void> clearVisitorTraces(db::Conn& tx) {
  const std::pair<const char*, const char*> steps[] = {
      {"DELETE FROM event_log", "clear audit log"},
      {"DELETE FROM achievements", "clear achievements"},
      {"DELETE FROM settings WHERE profile_id <> 'default'", "clear profile settings"},
      {"DELETE FROM charge_sources", "clear charge sources"},
      {"DELETE FROM named_locations", "clear named locations"},
      {"DELETE FROM trip_clients", "clear trip clients"},
      {"DELETE FROM scan_jobs", "clear scan jobs"},
      {"DELETE FROM upload_staging", "clear staged uploads"},
      {"DELETE FROM webauthn_credentials", "clear passkeys"},
      {"DELETE FROM webauthn_users", "clear webauthn users"},
      {"DELETE FROM profiles WHERE id NOT IN ('default', 'collector', 'pro')", "remove visitor profiles"},
      {"UPDATE profiles SET name = 'Mein Profil', email = NULL, external_id = NULL, account_id = NULL, "
       "password_hash = NULL WHERE id = 'default'",
       "restore default profile"},
  };
  for (const auto& [sql, what] : steps)
    if (auto r = tx.exec(sql); !r) return wrapErr(r.error(), what);
  return {};
}

// The demo profiles as the seed writes them, names and all.
Result<void> restoreProfiles(db::Conn& tx) {
  for (const auto& p : kDemoProfiles)
    if (auto r = tx.exec(
            "INSERT INTO profiles (id, name, is_default) VALUES (?, ?, 0) ON CONFLICT (id) DO UPDATE SET "
            "name = excluded.name, is_default = 0, email = NULL, external_id = NULL, account_id = NULL, "
            "password_hash = NULL",
            p.id, p.name);
        !r)
      return wrapErr(r.error(), fmt::format("insert profile {}", p.id));
  return {};
}

// The seed run; a demo reset also clears what visitors left and gives the
// demo profiles back their names.
Result<void> seedRun(db::Pool& writer, bool force, const SeedOptions& opts, bool demoReset);

}  // namespace

Result<void> seedProfiles(db::Conn& tx) {
  for (const auto& p : kDemoProfiles)
    if (auto r = tx.exec("INSERT OR IGNORE INTO profiles (id, name, is_default) VALUES (?, ?, 0)", p.id, p.name); !r)
      return wrapErr(r.error(), fmt::format("insert profile {}", p.id));
  return {};
}

Result<void> seedHistory(db::Conn& tx, const PreparedMedia& media, const SeedOptions& opts) {
  const Clock& clock = opts.clock;
  const std::function<Result<void>()> steps[] = {
      [&] { return seedServiceRecords(tx); },
      [&] { return seedServiceIntervals(tx, clock); },
      [&] { return seedBatteryReadings(tx, clock); },
      [&] { return seedValuations(tx); },
      [&] { return seedImpairments(tx, clock); },
      [&] { return seedAbgasDates(tx, clock); },
      [&] { return seedChargeMix(tx); },
      [&] { return seedActivity(tx, clock); },
      [&] { return seedInvoiceScans(tx); },
      [&] { return seedDocumentExtras(tx, media.papers); },
      [&] { return seedGalleryPhotos(tx, media.gallery); },
      [&] { return seedCarInsights(tx, opts.fingerprint, clock); },
  };
  for (const auto& step : steps)
    if (auto r = step(); !r) return r;
  return {};
}

Result<void> Seed(db::Pool& writer, bool force, const SeedOptions& opts) {
  return seedRun(writer, force, opts, false);
}

namespace {

Result<void> seedRun(db::Pool& writer, bool force, const SeedOptions& opts, bool demoReset) {
  auto started = Clk::now();
  auto existing = writer.queryValue<std::int64_t>("SELECT COUNT(*) FROM cars");
  if (!existing) return wrapErr(existing.error(), "check existing cars");
  if (*existing > 0 && !force) {
    log::Info("database already seeded, skipping");
    return {};
  }

  // Outside demo mode a forced wipe first keeps a copy of what it replaces.
  if (force && *existing > 0 && !opts.backupOf.empty()) {
    std::string path = backupPath(opts.backupOf, opts.clock.now());
    if (auto r = writer.exec("VACUUM INTO ?", path); !r) return wrapErr(r.error(), "back up before forced seed");
    log::Info("seed: copied the database before the forced wipe", {{"path", path}});
  }

  // Drawn and encoded before the writer is taken.
  auto media = MOVANTRA_TRY(prepareMedia());

  auto held = Clk::now();
  auto tx = writer.begin();
  if (!tx) return wrapErr(tx.error(), "begin transaction");
  auto run = [&]() -> Result<void> {
    if (force && *existing > 0) {
      log::Info("force flag set, truncating tables");
      if (auto r = truncateForForce(*tx); !r) return r;
    }
    if (demoReset)
      if (auto r = clearVisitorTraces(*tx); !r) return r;
    log::Info("seeding database with sample fleet");
    if (auto r = demoReset ? restoreProfiles(*tx) : seedProfiles(*tx); !r) return r;
    for (const auto& car : demoFleet()) {
      if (auto r = insertCar(*tx, car, opts.clock); !r) return r;
      if (auto r = insertCharges(*tx, car); !r) return r;
      if (auto r = insertEntries(*tx, car, opts.clock); !r) return r;
    }
    return seedHistory(*tx, media, opts);
  };
  if (auto r = run(); !r) return r;  // the transaction rolls back as it goes
  if (auto r = tx->commit(); !r) return wrapErr(r.error(), "commit transaction");
  auto done = Clk::now();
  if (opts.timings) {
    opts.timings->total = done - started;
    opts.timings->writerHeld = done - held;
  }
  log::Info("database seeded successfully", {{"cars", static_cast<std::int64_t>(demoFleet().size())}});
  return {};
}

}  // namespace

Result<void> ResetDemo(db::Pool& writer, const SeedOptions& opts) {
  const std::pair<const char*, const char*> steps[] = {
      {"DELETE FROM settings WHERE profile_id = 'default'", "reset settings"},
      {"UPDATE profiles SET password_hash = NULL WHERE id = 'default'", "reset password"},
      {"DELETE FROM webauthn_credentials WHERE profile_id = 'default'", "reset passkeys"},
      {"DELETE FROM webauthn_users WHERE profile_id = 'default'", "reset webauthn users"},
  };
  for (const auto& [sql, what] : steps)
    if (auto r = writer.exec(sql); !r) return wrapErr(r.error(), what);
  SeedOptions demo = opts;
  demo.backupOf.clear();  // the demo's own data: nothing to keep
  return seedRun(writer, true, demo, true);
}

void runDemoResetLoop(const Context& ctx, const std::function<Result<void>()>& reset,
                      const std::shared_ptr<bus::EventBus>& bus, Duration period) {
  if (period <= Duration::zero()) {
    log::Warn("demo reset interval must be positive; using 1h", {{"interval", period}});
    period = std::chrono::hours(1);
  }
  while (!ctx.waitFor(period)) {
    if (auto r = reset(); !r) {
      log::Error("demo: reset failed", {{"error", r.error()}});
      continue;
    }
    model::Event ev;
    ev.Type = "demo.reset";
    bus->Publish(ev);
    log::Info("demo: reset complete");
  }
}

Result<void> StartDemoResets(const Context& ctx, const std::shared_ptr<db::Pool>& writer,
                             const std::shared_ptr<bus::EventBus>& bus, Duration period, const SeedOptions& opts) {
  MOVANTRA_TRY(ResetDemo(*writer, opts));
  std::thread([ctx, writer, bus, period, opts] {
    runDemoResetLoop(ctx, [writer, opts] { return ResetDemo(*writer, opts); }, bus, period);
  }).detach();
  return ok();
}

}  // namespace movantra::seed
