#pragma once
// What the start-up is given besides its configuration: the backup
// settings it hands the replication, the local address it learns once the
// server listens, and the options a test may replace.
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
#include "features/dbbackup/replication.hpp"
#include "http/routematcher.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::app {

// The backup settings of the profile "default", already checked, and the
// replication's detach.
using BackupSettings = features::dbbackup::BackupSettings;
using DetachFunc = features::dbbackup::DetachFunc;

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

// Starts the one mailer with its log pruning and reminder digest; localURL
// waits for the server's "http://localhost:PORT" (none when the context
// ends first). The mailer is also the sender of the listing inquiries; the
// close sequence calls its Close after the server has stopped.
using MailerStart = std::function<std::shared_ptr<email::Mailer>(
    const Context& ctx, std::shared_ptr<db::Pool> writer, const config::Config&, LocalURLFunc localURL)>;
// Registers the backup manager and, when enabled, attaches the database
// (waiting for the first synchronisation) and starts the verification and
// maintenance loops; returns the detach operation, or none.
using BackupAttach = features::dbbackup::BackupAttach;
// Fills the demo data when there are no vehicles, or always when forced.
using SeedFunc = std::function<Result<void>(db::Pool& writer, bool force)>;

// What the assembly takes from outside the program's own code. Left as it
// is, every field is the program's own service; a test or a test server
// replaces the ones that reach outside the process.
struct AppOptions {
  // The mailer; empty: the local mailer over the stored SMTP settings.
  MailerStart startMailer;
  // The replication; empty: the local backup of replica "movantra-local".
  BackupAttach attachBackup;
  // The seed flag's data; empty: the demo fleet.
  SeedFunc seed;
};

}  // namespace movantra::app
