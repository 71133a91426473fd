/*
 * Small helpers that compute profile lists, roles, script text, signal JSON and car names from
 * their arguments alone, with no shared state. Ids placed in script or JSON text go through
 * web::jsString or web::jsonString first.
 */
#include "features/tco/components/sharing_modals.hpp"

#include "web/escape.hpp"

namespace movantra::features::tco::components {

std::vector<model::Profile> shareableProfiles(const std::vector<model::Profile>& profiles, std::string_view ownerID) {
  std::vector<model::Profile> out;
  for (const auto& p : profiles)
    if (p.ID != ownerID) out.push_back(p);
  return out;
}

std::string shareRoleFor(const std::vector<model::CarShare>& shares, std::string_view profileID) {
  for (const auto& s : shares)
    if (s.ProfileID == profileID) return s.Role;
  return {};
}

// Expects evt in scope, with the role select as its target. The select keeps the last accepted
// role in data-saved: an ok answer updates it, while a refusal or network error puts the old value
// back, or 'none' if there is none, and reports the message.
std::string shareChangeScript(std::string_view carID, std::string_view profileID) {
  // The ids go in as escaped literals, never as raw text of the script.
  return "var s=evt.target,back=function(m){s.value=s.dataset.saved||'none';window.__notify&&window.__notify(m,'error')};"
         "fetch('/api/cars/'+" +
         web::jsString(carID) +
         "+'/shares',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify({profile_id:" +
         web::jsString(profileID) +
         ",role:s.value})}).then(function(r){if(r.ok){s.dataset.saved=s.value;return}"
         "return r.text().then(function(t){back(t)})}).catch(function(e){back(String(e))})";
}

// The target is the first member other than this car, so members A, B, C seen from A give B. The
// flag is true if any member has it, this car included.
std::string plateGroupSignals(const std::vector<model::Car>& members, const model::Car& car) {
  std::string target;
  bool flag = false;
  for (const auto& m : members) {
    if (target.empty() && m.ID != car.ID) target = m.ID;
    flag = flag || m.PlateGroupEVignette;
  }
  return "{\"plate_group_target\":" + web::jsonString(target) +
         ",\"plate_group_evignette\":" + (flag ? "true" : "false") + "}";
}

std::string carDisplayName(const model::Car& car) {
  std::string name;
  if (car.Nickname && !car.Nickname->empty()) {
    name = *car.Nickname;
  } else if (!car.Make.empty() || !car.Model.empty()) {
    name = car.Make;
    if (!car.Make.empty() && !car.Model.empty()) name += " ";
    name += car.Model;
  } else {
    name = car.Name;
  }
  if (car.LicensePlate && !car.LicensePlate->empty()) name += " \u00b7 " + *car.LicensePlate;
  return name;
}

}  // namespace movantra::features::tco::components
