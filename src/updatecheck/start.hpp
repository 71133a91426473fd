#pragma once
// The start-up's update check: on unless the installation has switched it
// off.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "core/context.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::updatecheck {

// Reads the update-check switch of the profile "default" (missing, unreadable
// or "true": on) and, when on, starts the daily check against
// UpdateManifestURL; the first check runs at once.
std::shared_ptr<Cache> startUpdateCheck(const Context& ctx, db::Conn& writer, const std::string& version,
                                        const config::Config& cfg);

}  // namespace movantra::updatecheck
