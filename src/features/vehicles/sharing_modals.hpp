#pragma once
// The pieces of the share and plate-group dialogs that do not need the page:
// who is offered, which role each starts on, the change script of a role
// select, the plate-group form's signals and a vehicle's name in its lists.
#include <string>
#include <string_view>
#include <vector>

#include "model/car.hpp"
#include "model/records.hpp"

namespace movantra::features::vehicles {

// Every profile except the owner, in the given order.
std::vector<model::Profile> shareableProfiles(const std::vector<model::Profile>& profiles, std::string_view ownerID);
// The role of the profile's first share, or empty text.
std::string shareRoleFor(const std::vector<model::CarShare>& shares, std::string_view profileID);
// The change script of a role select: posts the chosen role for the profile.
// On a refused or failed request the select goes back to the role it last
// saved (data-saved) and the answer is shown through window.__notify.
std::string shareChangeScript(std::string_view carID, std::string_view profileID);

// {"plate_group_target": first member other than the car, or "",
//  "plate_group_evignette": any member has the flag}.
std::string plateGroupSignals(const std::vector<model::Car>& members, const model::Car& car);
// Nickname, else make and model, else the stored name; " · plate" appended.
std::string carDisplayName(const model::Car& car);

}  // namespace movantra::features::vehicles

#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::features::vehicles {

// The share dialog (id "share-modal"): one role select per other profile.
void ShareModal(web::Html& h, const web::Text& t, const std::vector<model::Profile>& profiles,
                std::string_view ownerID, const std::vector<model::CarShare>& shares, std::string_view carID);
// The plate-group dialog (id "plate-group-modal").
void PlateGroupModal(web::Html& h, const web::Text& t, const model::Car& car, const std::vector<model::Car>& members,
                     const std::vector<model::Car>& candidates);

}  // namespace movantra::features::vehicles
