// The seed run, its history runner and the demo reset.
#include "seed/seed.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "db/db.hpp"
#include "log/log.hpp"

namespace movantra::seed {

namespace {

struct demoProfile {
  const char* id;
  const char* name;
};

const demoProfile kDemoProfiles[] = {{"collector", "Sammlung"}, {"pro", "Geschäft"}};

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

}  // namespace

Result<void> seedProfiles(db::Conn& tx) {
  for (const auto& p : kDemoProfiles)
    if (auto r = tx.exec("INSERT OR IGNORE INTO profiles (id, name, is_default) VALUES (?, ?, 0)", p.id, p.name); !r)
      return wrapErr(r.error(), fmt::format("insert profile {}", p.id));
  return {};
}

Result<void> seedHistory(db::Conn& tx, const preparedMedia& media, const SeedOptions& opts) {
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
  auto media = prepareMedia();
  if (!media) return std::unexpected(media.error());

  auto held = Clk::now();
  auto tx = writer.begin();
  if (!tx) return wrapErr(tx.error(), "begin transaction");
  auto run = [&]() -> Result<void> {
    if (force && *existing > 0) {
      log::Info("force flag set, truncating tables");
      if (auto r = truncateForForce(*tx); !r) return r;
    }
    log::Info("seeding database with sample fleet");
    if (auto r = seedProfiles(*tx); !r) return r;
    for (const auto& car : demoFleet()) {
      if (auto r = insertCar(*tx, car, opts.clock); !r) return r;
      if (auto r = insertCharges(*tx, car); !r) return r;
      if (auto r = insertEntries(*tx, car, opts.clock); !r) return r;
    }
    return seedHistory(*tx, *media, opts);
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
  return Seed(writer, true, demo);
}

}  // namespace movantra::seed
