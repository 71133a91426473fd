#pragma once
// What the start-up asks of services that later parts of the program add:
// each slot is empty until its service installs itself (before setupApp
// runs), and the start-up skips an empty slot with a log record. The
// assembly itself keeps its order, its messages and its close sequence.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/feedback.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "email/mailer.hpp"
#include "http/router.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::app {

// The backup settings of the profile "default", already checked.
struct BackupSettings {
  std::string Bucket, Endpoint, Region, AccessKeyID, SecretAccessKey;
  bool ForcePathStyle = false;
  Duration Retention = std::chrono::hours(24 * 30);
  Duration SnapshotInterval = std::chrono::hours(24);
  // The writer's name and the generation it writes (backup::GenerationName);
  // for a restore, Generation is the one to read (empty: the own one when
  // the storage holds it, else the newest).
  std::string Installation, Generation;
};
// Detaches the replication; the error is logged.
using DetachFunc = std::function<Result<void>()>;

// The address of the local server, "http://localhost:PORT" with the port
// the listener got: set once the server listens, awaited by whoever needs
// it before then. Waiting ends without an address when ctx ends first.
class LocalURL {
 public:
  explicit LocalURL(const Context& ctx) : ready_(Context::WithCancel(ctx)) {}
  void set(int64_t port) {
    {
      std::lock_guard lock(mu_);
      if (!url_) url_ = "http://localhost:" + std::to_string(port);
    }
    ready_.cancel();
  }
  std::optional<std::string> wait() const {
    ready_.wait();
    std::lock_guard lock(mu_);
    return url_;
  }

 private:
  Context ready_;  // cancelled once the address is known (or ctx ended)
  mutable std::mutex mu_;
  std::optional<std::string> url_;
};
using LocalURLFunc = std::function<std::optional<std::string>()>;

struct LaterServices {
  // The public API's first-party key ("" means none).
  std::function<void(const std::string& key)> setPublicFirstPartyKey;
  // Opens the reference databases beside the main database (each optional:
  // a missing file switches its features off) and publishes their handles.
  std::function<void(const std::string& dir)> openReferenceDatabases;
  // Publishes the type-approval mirror directory and the signed-link
  // settings (base URL, secret, lifetime).
  std::function<void(const std::string& dir, const std::string& dlBaseURL, const std::string& dlSecret,
                     Duration lifetime)>
      setTGPDFMirror;
  // Fills missing tax inputs of vehicles; logs its own errors.
  std::function<void(db::Pool& writer)> backfillTaxSpecs;
  // Fills the demo fleet when there are no vehicles, or always when forced.
  std::function<Result<void>(db::Pool& writer, bool force)> seed;
  // Resets the profile "default" and re-seeds.
  std::function<Result<void>(db::Pool& writer)> resetDemo;
  // Starts the one mailer with its log pruning and reminder digest; localURL
  // waits for the server's "http://localhost:PORT" (none when the context
  // ends first). The mailer is also the sender of the listing inquiries;
  // the close sequence calls its Close after the server has stopped.
  std::function<std::shared_ptr<email::Mailer>(const Context& ctx, std::shared_ptr<db::Pool> writer,
                                               const config::Config&, LocalURLFunc localURL)>
      startLocalEmail;
  // Registers the backup manager and, when enabled, attaches the database
  // (waiting for the first synchronisation) and starts the verification and
  // maintenance loops; returns the detach operation, or none.
  std::function<Result<DetachFunc>(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath,
                                   const BackupSettings&)>
      attachBackup;
};

// The process-wide slots; set them before setupApp.
LaterServices& laterServices();

}  // namespace movantra::app
