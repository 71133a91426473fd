/*
 * Gathers what a page frame shows from three optional sources: the sign-in, the settings database
 * and the update check. Each accessor tests its own pointer and returns an empty value without it,
 * so a default-constructed object works. Results are fetched anew on each call; nothing is stored
 * here.
 */
#include <utility>

#include "auth/local_auth.hpp"
#include "db/db.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "settings/urls.hpp"
#include "updatecheck/updatecheck.hpp"

namespace movantra::features::ledger {

std::vector<model::Profile> ProfileRecords(auth::Auth& auth) {
  std::vector<model::Profile> out;
  // A failed list reads the same as no profiles, so a page can still be drawn.
  auto r = auth.ListProfiles();
  if (!r) return out;
  // Copied by field name, so a new field in the record stays at its default until it is added
  // here.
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

FrameInputs::FrameInputs(std::shared_ptr<auth::LocalAuth> auth, std::shared_ptr<db::Pool> settings,
                         std::shared_ptr<const updatecheck::Cache> updates)
    : auth_(std::move(auth)), settings_(std::move(settings)), updates_(std::move(updates)) {}

std::vector<model::Profile> FrameInputs::profiles() const {
  return auth_ ? ProfileRecords(*auth_) : std::vector<model::Profile>{};
}

std::optional<std::string> FrameInputs::updateAvailable() const {
  return updates_ ? updates_->latestAvailable() : std::nullopt;
}

std::string FrameInputs::garageURL(std::string_view profileID) const {
  return settings_ ? settings::GarageNavURL(*settings_, profileID) : std::string();
}

}  // namespace movantra::features::ledger
