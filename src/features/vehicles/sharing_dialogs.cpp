/*
 * Adds the share dialog and the plate-group dialog to the live catalogue. Each callback loads what
 * its modal needs through the read pool for the car named in the event and returns the rendered
 * HTML, or nothing if it cannot. Both use the default profile for a car without an owner.
 */
#include "features/vehicles/sharing_dialogs.hpp"

#include "db/db.hpp"
#include "features/vehicles/sharing_modals.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"

namespace movantra::features::vehicles {

void RegisterSharingDialogs(live::UICatalogue& catalogue, SharingDialogDeps deps) {
  // The callbacks run after this function has returned, so they share ownership of the
  // dependencies instead of referring to the parameter.
  auto shared = std::make_shared<SharingDialogDeps>(std::move(deps));

  catalogue.addDialog(
      "ui.share.show", "failed to render share modal", model::Access::Owner,
      [shared](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        if (!shared->reader) return std::nullopt;
        auto q = ledger::NewQueries(*shared->reader);
        // Starts as the default profile and is replaced only if the car loads and names an owner,
        // so a failed load still renders the dialog. The plate-group dialog below needs the car
        // itself and gives up instead.
        std::string owner(settings::kDefaultProfile);
        if (auto car = q.GetCar(ev.CarID); car && !car->OwnerProfileID.empty()) owner = car->OwnerProfileID;
        std::vector<model::CarShare> shares;
        // A failed listing is logged and leaves shares empty; the dialog still opens.
        if (auto r = q.ListSharesForCar(ev.CarID)) shares = std::move(*r);
        else log::Error("failed to list car shares", {{"error", r.error()}, {"carID", ev.CarID}});
        auto profiles = shared->frame.profiles();
        return web::render([&](web::Html& h) { vehicles::ShareModal(h, s.text(), profiles, owner, shares, ev.CarID); });
      });

  catalogue.addDialog(
      "ui.plategroup.show", "failed to render plate group modal", model::Access::Edit,
      [shared](live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        if (!shared->reader) return std::nullopt;
        auto car = ledger::NewQueries(*shared->reader).GetCar(ev.CarID);
        if (!car) {
          log::Error("§110: get car for plate group", {{"error", car.error()}, {"carID", ev.CarID}});
          return std::nullopt;
        }
        std::vector<model::Car> members, candidates;
        // Without a group id members stays empty, and the modal then shows neither a member list
        // nor the e-vignette box.
        if (!car->PlateGroupID.empty()) {
          if (auto m = ledger::plateGroupMembers(*shared->reader, car->PlateGroupID)) members = std::move(*m);
          else log::Error("§110: plate group members", {{"error", m.error()}, {"carID", ev.CarID}});
        }
        std::string owner = car->OwnerProfileID.empty() ? std::string(settings::kDefaultProfile) : car->OwnerProfileID;
        // Candidates are looked up by the car's owner, not by the profile that opened the dialog.
        // If the query fails the list stays empty, and the modal then offers no selection and no
        // save button.
        if (auto c = ledger::plateGroupCandidates(*shared->reader, owner, car->ID)) candidates = std::move(*c);
        else log::Error("§110: plate group candidates", {{"error", c.error()}, {"carID", ev.CarID}});
        return web::render([&](web::Html& h) { vehicles::PlateGroupModal(h, s.text(), *car, members, candidates); });
      });
}

}  // namespace movantra::features::vehicles
