/*
 * Loads the vehicles of a plate group and those that could join one, and checks whether a group's
 * members fit together. Both loaders fill only the columns they select, so a Car from here is a
 * partial one. The check works on the list it is given, without the database, and needs the owner,
 * canton, group and historical fields that plateGroupMembers fills.
 */
#include <set>

#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "settings/settings.hpp"

namespace movantra::features::ledger {

Result<std::vector<model::Car>> plateGroupMembers(db::Conn& db, std::string_view groupID) {
  std::vector<model::Car> out;
  if (groupID.empty()) return out;
  auto r = rows::each(
      db.query("SELECT id, make, model, name, nickname, license_plate, mfk_canton, vehicle_group, is_historical, "
               "owner_profile_id, plate_group_evignette, displacement_ccm FROM cars "
               "WHERE plate_group_id = ? AND disposed_at IS NULL ORDER BY created_at",
               groupID),
      "plate group members", "scan plate group member", [&](const db::Rows& rs) -> Result<void> {
        // Columns are read by position, so these lines must follow the order of the SELECT.
        rows::Cols k(rs);
        model::Car c;
        c.ID = k.text();
        c.Make = k.text();
        c.Model = k.text();
        c.Name = k.text();
        c.Nickname = k.optText();
        c.LicensePlate = k.optText();
        c.MFKCanton = k.optText();
        c.VehicleGroup = k.text();
        c.IsHistorical = k.flag();
        auto owner = k.optText();
        // A null or empty owner counts as the default profile, so that the owner comparison in
        // validatePlateGroup treats both alike.
        c.OwnerProfileID = owner && !owner->empty() ? *owner : std::string(settings::kDefaultProfile);
        c.PlateGroupEVignette = k.flag();
        c.DisplacementCcm = k.integer();
        c.PlateGroupID = std::string(groupID);
        out.push_back(std::move(c));
        return ok();
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<model::Car>> plateGroupCandidates(db::Conn& db, std::string_view ownerID, std::string_view carID) {
  std::vector<model::Car> out;
  auto r = rows::each(db.query("SELECT id, make, model, name, nickname, license_plate, plate_group_id FROM cars "
                               "WHERE owner_profile_id = ? AND id <> ? AND disposed_at IS NULL ORDER BY created_at",
                               ownerID, carID),
                      "plate group candidates", "scan plate group candidate", [&](const db::Rows& rs) -> Result<void> {
                        rows::Cols k(rs);
                        model::Car c;
                        c.ID = k.text();
                        c.Make = k.text();
                        c.Model = k.text();
                        c.Name = k.text();
                        c.Nickname = k.optText();
                        c.LicensePlate = k.optText();
                        // A candidate may already belong to another group; its id is kept so the
                        // caller can tell.
                        c.PlateGroupID = k.optText().value_or("");
                        out.push_back(std::move(c));
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::vector<model::PlateGroupWarning> validatePlateGroup(const std::vector<model::Car>& members) {
  std::vector<model::PlateGroupWarning> out;
  size_t n = members.size();
  if (n < 2) return out;
  auto add = [&](std::string code) {
    model::PlateGroupWarning w;
    w.Code = std::move(code);
    out.push_back(std::move(w));
  };
  // Comparing with the first member is enough to find any difference, and the break keeps it to
  // one warning.
  for (const auto& m : members) {
    if (m.OwnerProfileID != members.front().OwnerProfileID) {
      add("plate_group_owner");
      break;
    }
  }
  // Members without a canton are left out, so one known canton beside unknown ones gives no
  // warning.
  std::set<std::string> cantons;
  for (const auto& m : members)
    if (m.MFKCanton && !m.MFKCanton->empty()) cantons.insert(*m.MFKCanton);
  if (cantons.size() > 1) add("plate_group_canton");
  size_t trailers = 0, historic = 0;
  for (const auto& m : members) {
    if (m.VehicleGroup == "trailer") ++trailers;
    if (m.IsHistorical) ++historic;
  }
  if (trailers > 0 && trailers < n) add("plate_group_mixed_kind");
  // More than two members pass only when all are historical or all are trailers. Three cars of
  // which two are historical give the warning with Count 3.
  if (n > 2 && historic < n && trailers < n) {
    add("plate_group_size");
    out.back().Params["Count"] = static_cast<int64_t>(n);
  }
  return out;
}

}  // namespace movantra::features::ledger
