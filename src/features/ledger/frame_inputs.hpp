#pragma once
// What every full page's frame shows besides its section, read from the
// modules that hold it: the sign-in's profiles for the profile chip, the
// stored public-garage setting for the sidebar's link and the last update
// check for the update notice.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace movantra::db {
class Pool;
}  // namespace movantra::db
namespace movantra::auth {
class Auth;
class LocalAuth;
}  // namespace movantra::auth
namespace movantra::updatecheck {
class Cache;
}  // namespace movantra::updatecheck

namespace movantra::features::ledger {

// Each source may be absent: no profiles, no link, no notice.
class FrameInputs {
 public:
  FrameInputs() = default;
  FrameInputs(std::shared_ptr<auth::LocalAuth> auth, std::shared_ptr<db::Pool> settings,
              std::shared_ptr<const updatecheck::Cache> updates);

  // The sign-in's profiles in its order; none when the list fails.
  std::vector<model::Profile> profiles() const;
  // The newer version the last check found.
  std::optional<std::string> updateAvailable() const;
  // The profile's public-garage link; empty without one.
  std::string garageURL(std::string_view profileID) const;

 private:
  std::shared_ptr<auth::LocalAuth> auth_;
  std::shared_ptr<db::Pool> settings_;
  std::shared_ptr<const updatecheck::Cache> updates_;
};

// The sign-in's profiles as records, in its order; none when the list fails.
std::vector<model::Profile> ProfileRecords(auth::Auth& auth);

}  // namespace movantra::features::ledger
