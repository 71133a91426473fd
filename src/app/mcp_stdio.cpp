#include "app/mcp_stdio.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/server.hpp"
#include "app/tools.hpp"
#include "auth/bytes.hpp"
#include "config/config.hpp"
#include "core/flags.hpp"
#include "db/open.hpp"
#include "features/assistant/private_tools.hpp"
#include "features/assistant/write_tools.hpp"
#include "features/tax/tax.hpp"
#include "log/log.hpp"
#include "mcp/stdio.hpp"
#include "platform/os.hpp"
#include "tgdata/tas.hpp"

namespace movantra::app {
namespace {

// Standard output carries protocol only: records go to standard error.
void logToStderr() {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn, [](std::string_view line) {
    std::string out(line);
    if (out.empty() || out.back() != '\n') out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }));
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<void> runMCPStdio(const std::vector<std::string>& args) {
  FlagSet flags("movantra mcp");
  std::string dbPath;
  bool readOnly = false;
  flags.stringVar(&dbPath, "db", "", "path to movantra.db (default: the same file the app uses)");
  flags.boolVar(&readOnly, "read-only", false, "expose only the six read tools; no writes at all");
  if (auto r = parseToolFlags(flags, args); !r) return r;

  logToStderr();
  if (dbPath.empty()) dbPath = config::Load().DBPath;

  // A desktop server on the same file holds its lock; its staged restore is
  // then left for that server's restart instead of being swapped in under it.
  std::shared_ptr<db::Pool> pool;
  {
    auto lock = platform::FileLock::tryAcquire(dbPath + ".lock");
    auto restore = db::StagedRestore::Apply;
    if (!lock && lock.error().is("locked")) {
      restore = db::StagedRestore::Leave;
      if (fileExists(dbPath + ".restore-pending"))
        log::Warn("§117 mcp: the desktop server holds the database; the staged restore waits for its restart",
                  {{"db", dbPath}});
    }
    auto opened = db::Open(dbPath, db::AllMigrations(), restore);
    if (!opened) return fail("open {}: {}", dbPath, opened.error().message);
    pool = std::move(*opened);
  }

  // The reference databases beside the database, as the server opens them:
  // create_car fills a car from its type-approval code with them.
  tgdata::OpenAndPublishReferences(tgdata::ReferenceDir(dbPath));

  // Signals are taken by one thread; the serving threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Context run = Context::WithCancel();
  std::thread([set, run] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) run.cancel();
  }).detach();

  mcp::Server server({.name = "movantra", .title = "Movantra \xE2\x80\x94 your garage", .version = kVersion}, run);
  features::assistant::PrivateDeps deps;
  deps.TenantDB = [pool](const Context&, const std::string&) -> Result<features::assistant::Garage> {
    return features::assistant::Garage{pool, [] {}};
  };
  deps.Account = [](const Context&) { return std::string("local"); };
  deps.Audit = [pool](const Context&, const std::string& account, const std::string& verb, const std::string& tool,
                      const mcp::json& values) {
    features::assistant::LogMCPEvent(*pool, account, verb, tool, values);
  };
  features::assistant::AddPrivateTools(server, deps);
  // No application URL and no upload endpoint here: this registers nothing.
  features::assistant::AddUploadTools(server, deps);
  if (!readOnly) {
    // The confirmation key lives only as long as this process.
    auto key = auth::randomBytes(32);
    if (!key) return fail("mcp: confirmation key: {}", key.error().message);
    features::assistant::WriteDeps writes;
    static_cast<features::assistant::PrivateDeps&>(writes) = deps;
    writes.StateKey = std::move(*key);
    // A disposal that releases plates recomputes the tax of the group left.
    writes.Services.refreshPlateGroupTax = features::tax::refreshPlateGroupTax;
    features::assistant::AddWriteTools(server, writes);
  }

  auto served = mcp::serveStdio(server, run);
  (void)pool->close();
  if (!served) return fail("mcp: {}", served.error().message);
  return ok();
}

}  // namespace movantra::app
