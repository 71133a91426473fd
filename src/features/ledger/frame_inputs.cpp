#include <utility>

#include "auth/local_auth.hpp"
#include "features/ledger/services.hpp"
#include "settings/urls.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::features::ledger {

std::vector<model::Profile> ProfileRecords(auth::Auth& auth) {
  std::vector<model::Profile> out;
  auto r = auth.ListProfiles();
  if (!r) return out;
  for (const auto& p : *r)
    out.push_back({.ID = p.ID,
                   .Name = p.Name,
                   .Email = p.Email,
                   .ExternalID = p.ExternalID,
                   .IsDefault = p.IsDefault,
                   .CreatedAt = p.CreatedAt,
                   .AccountID = p.AccountID,
                   .Protected = p.Protected,
                   .HasPassword = p.HasPassword,
                   .HasPasskey = p.HasPasskey});
  return out;
}

FrameInputs FrameInputsOf(const std::shared_ptr<auth::LocalAuth>& auth, const std::shared_ptr<db::Pool>& settings,
                          const std::shared_ptr<const updatecheck::Cache>& updates) {
  FrameInputs f;
  if (auth) f.listProfiles = [auth] { return ProfileRecords(*auth); };
  if (updates) f.updateAvailable = [updates] { return updates->latestAvailable(); };
  if (settings)
    f.garageURL = [settings](std::string_view profileID) { return settings::GarageNavURL(*settings, profileID); };
  return f;
}

}  // namespace movantra::features::ledger
