// The start of every browser-test mode that serves the assembled program:
// the program's own assembly (setupApp with the program's services, fakes
// only where a mode passes them) on a database of the mode's own, served as
// the program serves it (app::Serve: its server options and outer chain). It
// binds 127.0.0.1, prints "listening <port>" and serves until it is killed.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "app/setup.hpp"
#include "core/error.hpp"
#include "http/http.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::e2e {

struct ModeConfig {
  // The temporary folder is "/tmp/movantra-<name>-e2e-XXXXXX", removed when
  // the server ends.
  std::string name;
  // A folder of the caller's instead: the database stays there.
  std::string dir;
  int port = 0;
  std::string version = "0.0.0-test";
  // Writes the mode's files beside the database before the start (reference
  // databases, a document mirror); false stops the start.
  std::function<bool(const std::string& dir)> prepare;
  // The mode's configuration on top of the test defaults (no browser, an
  // update manifest nobody answers).
  std::function<void(config::Config&)> configure;
  // The mode's data, written by the start-up's seed step; the update check
  // is switched off after it.
  std::function<Result<void>(db::Pool& writer)> seed;
  // Seeds only a database that does not exist yet (one kept across restarts).
  bool seedOnce = false;
  // The fakes of the services that reach outside the process.
  app::AppOptions options;
  // Puts the mode's own test routes in front of the program's handler,
  // inside the outer chain (GET /test/subscribed of e2e/subscribed.hpp is
  // always served).
  std::function<http::Handler(const app::App&, http::Handler program)> wrap;
};

// Runs the mode; the exit code of the mode's main.
int runAssembled(const ModeConfig& mode);

// Runs the statements one by one; the first failure names its statement.
Result<void> execAll(db::Pool& writer, std::initializer_list<std::string> sql);

}  // namespace movantra::e2e
