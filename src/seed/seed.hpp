#pragma once
// The seed run and the demo reset.
//
//   seed::SeedOptions opts{.fingerprint = ..., .backupOf = cfg.DBPath};
//   if (auto r = seed::Seed(*writer, force, opts); !r) ...
//
// The run fills the database with the two demo profiles and the demo fleet
// in one transaction on the writer: the cars with their charges and
// journals, then the history steps. Pictures are encoded before the
// transaction begins, so the writer is held for the inserts only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "seed/history.hpp"
#include "seed/journal.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::seed {

// How long a run took, and how long of that it held the writer's transaction.
struct SeedTimings {
  std::chrono::nanoseconds total{};
  std::chrono::nanoseconds writerHeld{};
};

struct SeedOptions {
  Clock clock = Clock::system();
  // The car page's narrative fingerprint; empty: the narratives get "seed-" hashes.
  NarrativeFingerprint fingerprint;
  // The database file a forced run on a database with vehicles first copies
  // to "<file>.pre-seed-<stamp>.bak"; empty: no copy (demo mode).
  std::string backupOf;
  SeedTimings* timings = nullptr;
};

// One gallery photo, encoded in its three sizes before the transaction.
struct GalleryPhoto {
  std::string carID;
  std::string profileID;
  std::string title;
  int sortOrder = 0;
  std::string full, medium, thumb;  // JPEG bytes
};

// One paper page, drawn before the transaction. Empty texts are stored as NULL.
struct PreparedPaper {
  std::string profileID;
  std::string kind;  // booklet, ausweis, insurance, vignette or licence
  std::string title;
  std::string carID;    // empty: no link row
  std::string entryID;  // a booklet's latest stamp
  std::string docDate, validFrom, validTo;
  std::string png;
};

// What the history runner stores that is drawn or encoded beforehand.
struct PreparedMedia {
  std::vector<PreparedPaper> papers;
  std::vector<GalleryPhoto> gallery;
};

// The 21 papers: booklet pages, registration documents, policies, the
// vignette and the three driving licences, in the order they are stored.
Result<std::vector<PreparedPaper>> preparePapers();
Result<void> seedDocumentExtras(db::Conn& tx, const std::vector<PreparedPaper>& papers);
// One invoice page per journal entry with the provenance "invoice", drawn
// from the written journal and numbered <year>-001 on over all cars.
Result<void> seedInvoiceScans(db::Conn& tx);

// Decodes, cuts and encodes every gallery photo of the fleet: the two
// details of the Q4 e-tron's full photo, then each car's "-g*.jpg" pictures
// in byte order of their names.
Result<PreparedMedia> prepareMedia();
// The gallery pictures of a car among the file names: those matching
// "seed_assets/<car>-g*.jpg" ("*" not crossing "/"), in byte order.
Result<std::vector<std::string>> galleryNames(const std::vector<std::string_view>& files, std::string_view carID);

// Adds nothing when there are vehicles and force is false ("database already
// seeded, skipping"); with force empties entries, cars, assets and documents
// first. Every failure rolls the whole run back.
Result<void> Seed(db::Pool& writer, bool force, const SeedOptions& opts = {});
// Clears the profile "default" (settings, password, passkeys), each
// statement committed by itself, then seeds with force; in the seed's
// transaction it first removes what visitors left: profiles other than the
// three of the demo with their rows, the audit log, the badges, the other
// profiles' settings, charge sources, places, clients, staged uploads and
// passkeys, and gives the demo profiles back their names. The feedback
// table stays.
Result<void> ResetDemo(db::Pool& writer, const SeedOptions& opts = {});

Result<void> seedProfiles(db::Conn& tx);
// The history steps in their fixed order on the open transaction; the first
// error stops them and is returned unchanged.
Result<void> seedHistory(db::Conn& tx, const PreparedMedia& media, const SeedOptions& opts);
Result<void> seedGalleryPhotos(db::Conn& tx, const std::vector<GalleryPhoto>& photos);

// The size of an image whose longest edge is limited: floor(side × s + 0.5)
// with s = limit / longest, or the size itself when it fits.
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
PixelSize maxEdgeSize(PixelSize s, int limit);
// The rectangle of the fractions of a w × h image: x, y, width, height, each
// product truncated; bounds given the wrong way round are swapped.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
PixelRect fracRect(PixelSize s, double left, double top, double right, double bottom);

// Resets the demo data once per period (the first one period after start;
// a period that is not positive is taken as 1h) until ctx ends; publishes
// "demo.reset" after each success.
void runDemoResetLoop(const Context& ctx, const std::function<Result<void>()>& reset,
                      const std::shared_ptr<bus::EventBus>& bus, Duration period);
// The demo mode's resets (ResetDemo with opts): one now, then the loop on a
// task of its own. The error is the first reset's.
Result<void> StartDemoResets(const Context& ctx, const std::shared_ptr<db::Pool>& writer,
                             const std::shared_ptr<bus::EventBus>& bus, Duration period, const SeedOptions& opts);

}  // namespace movantra::seed
