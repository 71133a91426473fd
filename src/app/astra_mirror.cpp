/*
 * Runs the command line of the archive mirror: it parses the flags, sends log records to the error
 * stream and carries out one mode. Maintenance modes work on the local archive root; planning and
 * syncing use the remote and can be interrupted. Modes that change the archive first take the lock
 * on the root and hold it until they return. A sync that fetched something may end by collecting
 * the blobs it superseded.
 */
#include "app/astra_mirror.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/interrupt.hpp"
#include "astramirror/maintenance.hpp"
#include "astramirror/manifest.hpp"
#include "astramirror/sync.hpp"
#include "config/config.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"
#include "log/log.hpp"

namespace movantra::app {
namespace {

using Clock = std::chrono::system_clock;
namespace am = astramirror;

std::string gib(int64_t bytes) { return fmt::format("{:.2f}", double(bytes) / double(1LL << 30)); }

// Whole minutes in the hours-minutes-seconds notation ("1h23m0s", "0s").
std::string minutesText(double seconds) {
  // Rounds to the nearest minute: 5430 s is 90.5 minutes, becomes 91 and prints as "1h31m0s",
  // while 29 s prints as "0s".
  auto minutes = int64_t(std::llround(seconds / 60.0));
  if (minutes == 0) return "0s";
  if (minutes < 60) return fmt::format("{}m0s", minutes);
  return fmt::format("{}h{}m0s", minutes / 60, minutes % 60);
}

// Trailing slashes are stripped from base only; euBase is passed on as configured.
am::Remote configuredRemote() {
  auto cfg = config::Load();
  am::Remote r;
  r.base = cfg.AstraBaseURL;
  while (!r.base.empty() && r.base.back() == '/') r.base.pop_back();
  r.euBase = cfg.OBFCMBaseURL;
  r.contact = cfg.OperatorContact;
  return r;
}

// A variable that is set but empty counts as unset.
std::string defaultRoot() {
  const char* v = std::getenv("MOVANTRA_ASTRA_MIRROR");
  return v && *v ? std::string(v) : std::string("/var/lib/movantra/astra");
}

// Reads the manifest without taking the lock. Entries gone upstream still count in the files and
// bytes, as the mirror holds them.
Result<void> status(const std::string& root, std::FILE* out) {
  auto m = MOVANTRA_TRY(am::LoadManifest(root));
  int64_t bytes = 0, gone = 0;
  for (const auto& [key, e] : m.entries) {
    fmt::print(out, "{} {:>10}  {}  {}\n", e.gone ? "*" : " ", e.size, e.sha256.substr(0, 12), key);
    bytes += e.size;
    if (e.gone) ++gone;
  }
  fmt::print(out, "\n{} files, {:.1f} GB, updated {}\n", m.entries.size(), double(bytes) / double(1LL << 30),
             m.updatedAt);
  if (gone > 0) fmt::print(out, "{} marked * are gone upstream; this mirror is their only copy\n", gone);
  return ok();
}

// Prints what was found before it returns an error, so a walk that broke off still shows its
// partial result. The time is an estimate from the file count: 4000 files at 0.75 s are 3000 s,
// shown as "50m0s".
Result<void> plan(am::Remote& remote, std::FILE* out) {
  auto [entries, err] = am::Plan(remote, Clock::now());
  fmt::print(out, "\n");
  int64_t files = 0, bytes = 0;
  for (const auto& [path, e] : entries) {
    fmt::print(out, "{:>8} files {:>8.2f} GB  {}\n", e.Files, double(e.Bytes) / double(1LL << 30), path);
    files += e.Files;
    bytes += e.Bytes;
  }
  fmt::print(out, "\n{} files, {:.2f} GB across {} subtrees; roughly {} requests at ~0.75s each \xe2\x89\x88 {}\n", files,
             double(bytes) / double(1LL << 30), entries.size(), files, minutesText(double(files) * 0.75));
  if (err) return std::unexpected(*err);
  return ok();
}

}  // namespace

Result<std::vector<std::string>> readKeys(const std::string& path, std::FILE* in) {
  std::string text;
  if (path == "-") {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    // fread returns 0 at the end of input and on failure alike; without this test a list cut short
    // would pass as complete.
    if (std::ferror(in)) return fail("read -: standard input failed");
  } else {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail("open {}: {}", path, "no such file or directory");
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  std::vector<std::string> keys;
  size_t i = 0;
  // The <= admits a last line without a line feed; its pass sets i past the end and stops the
  // loop. "a\n#b\nc" gives a and c, and the empty piece after a final line feed is skipped.
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string_view line = trimSpace(std::string_view(text).substr(i, j - i));
    if (!line.empty() && line[0] != '#') keys.emplace_back(line);
    i = j + 1;
  }
  if (keys.empty()) return fail("{}: no manifest keys found", path);
  return keys;
}

// The modes are tested in a fixed order and the first match returns, so -gc together with -plan
// only collects. The order is mark-gone, release-pins, pin-unreferenced, gc, verify, status, plan,
// and a sync when none is given.
Result<void> runAstraMirror(const std::vector<std::string>& args, const AstraMirrorIO& io) {
  FlagSet fs("movantra astra-mirror");
  std::string root, only, pinNote, markGone, note, releasePins;
  bool verify = false, showStatus = false, showPlan = false, gc = false, dryRun = false;
  fs.stringVar(&root, "root", defaultRoot(), "archive root (blobs + manifest); default $MOVANTRA_ASTRA_MIRROR");
  fs.boolVar(&verify, "verify", false, "re-hash every blob against the manifest and exit");
  fs.boolVar(&showStatus, "status", false, "print what the mirror holds and exit (no network)");
  fs.boolVar(&showPlan, "plan", false, "walk the archive and report what a sync would fetch, downloading nothing");
  fs.stringVar(&only, "only", "", "comma-separated path prefixes to restrict this run to (default: the whole archive)");
  fs.boolVar(&gc, "gc", false, "delete blobs no live generation points at, then exit (no network)");
  fs.boolVar(&dryRun, "dry-run", false, "with -gc: report what would be deleted, delete nothing");
  fs.stringVar(&pinNote, "pin-unreferenced", "",
               "one-time migration: pin every unreferenced blob with this note, then exit");
  fs.stringVar(&markGone, "mark-gone", "",
               "file of manifest keys (one per line, - for stdin) to record as vanished upstream; requires -note");
  fs.stringVar(&note, "note", "", "with -mark-gone or -release-pins: why, recorded in the manifest");
  fs.stringVar(&releasePins, "release-pins", "",
               "drop every pin whose note contains this substring so -gc can reclaim it; honours -dry-run");
  if (auto p = fs.parse(args); !p) {
    if (p.error().is("flag")) fmt::print(io.err, "{}\n", p.error().message);
    std::fputs(fs.usage().c_str(), io.err);
    return std::unexpected(p.error());
  }
  // Progress and warnings: text records on standard error.
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info,
                                   [err = io.err](std::string_view line) {
                                     // This sink becomes the default log output and keeps the
                                     // stream pointer after the function returns, so io.err must
                                     // stay open as long as something logs through it.
                                     std::fwrite(line.data(), 1, line.size(), err);
                                     std::fflush(err);
                                   }));
  auto remote = io.remote ? io.remote() : configuredRemote();
  // Reads root by reference when called, thus after parsing. Verify, status and plan do not call
  // it.
  auto locked = [&]() -> Result<std::function<void()>> { return am::Lock(root); };
  // Unlocks on every way out of a mode, including the early returns of MOVANTRA_TRY. Do not copy
  // it: each copy would unlock again.
  struct Release {
    std::function<void()> fn;
    ~Release() {
      if (fn) fn();
    }
  };

  if (!trimSpace(markGone).empty()) {
    // The keys are read before locking, so waiting for standard input does not hold up others.
    auto keys = MOVANTRA_TRY(readKeys(markGone, io.in));
    auto lock = MOVANTRA_TRY(locked());
    Release release{lock};
    std::vector<std::string> missing;
    auto marked = am::MarkGone(root, keys, note, Clock::now(), &missing);
    // Printed before the error check, so unknown keys are reported even when marking fails.
    for (const auto& k : missing) fmt::print(io.err, "NOT IN MANIFEST: {}\n", k);
    if (!marked) return std::unexpected(marked.error());
    log::Info("recorded as gone upstream; the mirror is now the only copy",
              {{"paths", *marked}, {"read", int64_t(keys.size())}, {"note", std::string(trimSpace(note))}});
    return ok();
  }
  if (!trimSpace(releasePins).empty()) {
    auto lock = MOVANTRA_TRY(locked());
    Release release{lock};
    // Only pins are dropped here; the space comes back with a later -gc run.
    auto t = am::ReleasePins(root, releasePins, dryRun);
    if (t.error) return std::unexpected(*t.error);
    log::Info(dryRun ? "would release pins" : "released pins",
              {{"pins", t.count}, {"gib", gib(t.bytes)}, {"match", releasePins}, {"next", "run -gc to reclaim"}});
    return ok();
  }
  if (!trimSpace(pinNote).empty()) {
    auto lock = MOVANTRA_TRY(locked());
    Release release{lock};
    std::string trimmed(trimSpace(pinNote));
    auto t = am::PinUnreferenced(root, trimmed, Clock::now());
    if (t.error) return std::unexpected(*t.error);
    log::Info("pinned unreferenced blobs", {{"blobs", t.count}, {"gib", gib(t.bytes)}, {"note", trimmed}});
    return ok();
  }
  if (gc) {
    auto lock = MOVANTRA_TRY(locked());
    Release release{lock};
    auto t = am::Collect(root, dryRun);
    if (t.error) return std::unexpected(*t.error);
    log::Info(dryRun ? "would collect" : "collected", {{"blobs", t.count}, {"bytes", t.bytes}, {"gib", gib(t.bytes)}});
    return ok();
  }
  if (verify) {
    // A check that cannot run returns its own error here; damaged blobs are listed one by one
    // first and then fail the command as a whole.
    auto problems = MOVANTRA_TRY(am::Verify(root));
    for (const auto& p : problems) fmt::print(io.err, "CORRUPT: {}\n", p);
    if (!problems.empty()) return fail("{} corrupt blob(s)", problems.size());
    log::Info("verify ok");
    return ok();
  }
  if (showStatus) return status(root, io.out);
  // From here on SIGINT and SIGTERM stop the network run through its normal
  // exit: the lock is released and the partial download removed.
  Context interrupt = Context::WithCancel();
  remote.cancel = interrupt;
  // Declared before the lock, so it is destroyed after the lock's release and still covers the
  // unlocking.
  InterruptScope scope(interrupt);
  if (showPlan) return plan(remote, io.out);

  auto lock = MOVANTRA_TRY(locked());
  Release release{lock};
  // Started once the lock is held, so waiting for it is not counted; the steady clock keeps the
  // duration right if the system time changes.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> prefixes;
  if (!trimSpace(only).empty()) {
    std::string_view rest = only;
    while (true) {
      auto comma = rest.find(',');
      // After the last comma, npos as length takes the whole rest. Blank pieces are dropped: "a,
      // ,b" gives a and b.
      auto piece = trimSpace(rest.substr(0, comma));
      if (!piece.empty()) prefixes.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    std::string list = "[";
    for (size_t i = 0; i < prefixes.size(); ++i) list += (i ? " " : "") + prefixes[i];
    log::Info("scoped run", {{"only", list + "]"}});
  }
  auto run = am::Sync(remote, root, Clock::now(), prefixes);
  auto took = std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  log::Info("sync done", {{"fetched", run.fetched},
                          {"unchanged", run.unchanged},
                          {"skipped", run.skipped},
                          {"newly_gone", int64_t(run.newlyGone.size())},
                          {"errors", int64_t(run.errors.size())},
                          {"took", Duration(took)}});
  for (const auto& p : run.newlyGone) log::Info("mirror is now the only copy", {{"path", p}});
  for (const auto& e : run.errors) fmt::print(io.err, "ERROR: {}\n", e);
  // Collects only after new files arrived and the run ended without an error or with
  // kSourceVanished; after other errors, the old blobs stay. It still runs under the lock, and its
  // own failure is only a warning because the sync result stands.
  if ((!run.error || run.error->is(am::kSourceVanished)) && run.fetched > 0) {
    auto t = am::Collect(root, false);
    if (t.error) log::Warn("collect failed; blobs retained", {{"error", *t.error}});
    else if (t.count > 0) log::Info("collected superseded blobs", {{"blobs", t.count}, {"gib", gib(t.bytes)}});
  }
  // Only run.error decides the outcome; the entries of run.errors are printed but do not fail the
  // command by themselves.
  if (run.error) return std::unexpected(*run.error);
  return ok();
}

}  // namespace movantra::app
