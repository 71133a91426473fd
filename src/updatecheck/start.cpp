/*
 * Decides from a stored setting whether to run the update loop, then hands back the cache that the
 * loop fills. A null result means the check is off, so callers must test the pointer before
 * reading.
 */
#include "updatecheck/start.hpp"

#include <thread>

#include "db/db.hpp"
#include "settings/keys.hpp"
#include "settings/settings.hpp"

namespace movantra::updatecheck {

namespace {
constexpr Duration kUpdateCheckPeriod = std::chrono::hours(24);
}  // namespace

std::shared_ptr<Cache> startUpdateCheck(const Context& ctx, db::Conn& writer, const std::string& version,
                                        const config::Config& cfg) {
  auto v = settings::Store(writer, settings::kDefaultProfile).Get(settings::kUpdateCheckEnabled);
  if (v && *v != "true") return nullptr;
  auto cache = std::make_shared<Cache>();
  // std::thread copies its arguments, and the shared pointer keeps the cache alive for the
  // detached loop.
  std::thread(RunLoop, ctx, cache, cfg.UpdateManifestURL, version, kUpdateCheckPeriod).detach();
  return cache;
}

}  // namespace movantra::updatecheck
