/*
 * Renders the share and plate-group modals and the small pieces of state they carry. The share
 * modal has no save step: each select posts its change at once through an inline script. The
 * plate-group modal is a form whose signals are filled from the current members and posted
 * together on save. Both rely on the names and values that ShareCar and SetPlateGroup read, so
 * these must change together.
 */
#include "features/vehicles/sharing_modals.hpp"

#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::vehicles {

// The owner is left out because ShareCar refuses a share with the owner. The order of the input is
// kept.
std::vector<model::Profile> shareableProfiles(const std::vector<model::Profile>& profiles, std::string_view ownerID) {
  std::vector<model::Profile> out;
  for (const auto& p : profiles)
    if (p.ID != ownerID) out.push_back(p);
  return out;
}

// An empty result means that the profile has no share; ShareModal turns it into "none".
std::string shareRoleFor(const std::vector<model::CarShare>& shares, std::string_view profileID) {
  for (const auto& s : shares)
    if (s.ProfileID == profileID) return s.Role;
  return {};
}

// The select's data-saved holds the last value the server accepted. Going from "viewer" to
// "editor", a successful answer stores "editor" there; an error answer or a failed request puts
// the select back to "viewer" and shows the message. Setting the value from script fires no change
// event, so going back does not post again.
std::string shareChangeScript(std::string_view carID, std::string_view profileID) {
  // The ids go in as escaped literals, never as raw text of the script.
  // One top-level statement before the fetch: the attribute runtime splits the
  // expression at every semicolon, so the callbacks are comma expressions.
  return "var s=evt.target,back=function(m){s.value=s.dataset.saved||'none',window.__notify&&window.__notify(m,'error')};"
         "fetch('/api/cars/'+" +
         web::jsString(carID) +
         "+'/shares',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify({profile_id:" +
         web::jsString(profileID) +
         ",role:s.value})}).then(function(r){return r.ok?void(s.dataset.saved=s.value):"
         "r.text().then(function(t){back(t)})}).catch(function(e){back(String(e))})";
}

// Builds the form's starting signals as JSON, with the names that SetPlateGroup reads. For members
// A, B and C and car A the target is B: any member stands for the whole group, so saving unchanged
// keeps A where it is.
std::string plateGroupSignals(const std::vector<model::Car>& members, const model::Car& car) {
  std::string target;
  bool flag = false;
  for (const auto& m : members) {
    if (target.empty() && m.ID != car.ID) target = m.ID;
    // One member with the flag is enough to start with the box ticked, even if the rows disagree.
    flag = flag || m.PlateGroupEVignette;
  }
  return "{\"plate_group_target\":" + web::jsonString(target) +
         ",\"plate_group_evignette\":" + (flag ? "true" : "false") + "}";
}

// The nickname wins, then make and model, then the plain name; a number plate is added to any of
// them. Make "X", model "Y" and plate "P 1" give "X Y · P 1".
std::string carDisplayName(const model::Car& car) {
  std::string name;
  if (car.Nickname && !car.Nickname->empty()) {
    name = *car.Nickname;
  } else if (!car.Make.empty() || !car.Model.empty()) {
    name = car.Make;
    // The space is added only between two filled parts, so a car with just a model gets no leading
    // blank.
    if (!car.Make.empty() && !car.Model.empty()) name += " ";
    name += car.Model;
  } else {
    name = car.Name;
  }
  if (car.LicensePlate && !car.LicensePlate->empty()) name += " \u00b7 " + *car.LicensePlate;
  return name;
}

namespace {

// The close sign is hidden from screen readers, which read the button's aria-label instead.
void header(web::Html& h, const web::Text& t, std::string_view titleKey) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, t.T(titleKey));
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--icon btn--close"},
          {"aria-label", t.T("common.close")},
          {std::string(web::ds::kOnClick), std::string(web::ds::kCloseDialog)}},
         [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
  });
}

}  // namespace

// Shows one row for each profile other than the owner, or only a hint when there is none. The
// button at the end just closes the dialog, since every change has already been sent.
void ShareModal(web::Html& h, const web::Text& t, const std::vector<model::Profile>& profiles,
                std::string_view ownerID, const std::vector<model::CarShare>& shares, std::string_view carID) {
  auto offered = shareableProfiles(profiles, ownerID);
  h.el("dialog", {web::ModalAttrs("share-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      header(h, t, "share.modal_title");
      h.el("div", {{"class", "form-body"}}, [&] {
        if (offered.empty()) {
          h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0"}}, t.T("share.no_profiles"));
        } else {
          h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0"}}, t.T("share.intro"));
          h.el("div", {{"class", "share-list"}}, [&] {
            for (const auto& p : offered) {
              std::string role = shareRoleFor(shares, p.ID);
              // "none" is a real option value, so it can be preselected, stored in data-saved and
              // posted as a revoke.
              if (role.empty()) role = "none";
              h.el("div", {{"class", "share-row"}}, [&] {
                h.el("span", {{"class", "share-row__name"}}, p.Name);
                h.text(" ");
                h.el("select",
                     {{"class", "form-input share-row__select"},
                      {"data-saved", role},
                      {"data-on-change", shareChangeScript(carID, p.ID)}},
                     [&] {
                       // The values are the roles ShareCar accepts; the second part of each pair
                       // is only the text key of the label.
                       for (auto [value, key] : {std::pair{"none", "share.role_none"},
                                                 std::pair{"viewer", "share.role_viewer"},
                                                 std::pair{"editor", "share.role_editor"}}) {
                         web::Attrs a{{"value", value}};
                         if (role == value) a.push_back({"selected", ""});
                         h.el("option", {a}, t.T(key));
                       }
                     });
              });
            }
          });
          h.el("p", {{"class", "form-hint"}}, t.T("share.local_note"));
        }
        h.el("div", {{"class", "form-actions"}}, [&] {
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--primary"},
                {std::string(web::ds::kOnClick), std::string(web::ds::kCloseDialog)}},
               t.T("share.done"));
        });
      });
    });
  });
}

// Shows the current group, a selection of vehicles to share plates with and, for a grouped car,
// the e-vignette box. Signals and preselected option come from the same member list, so the form
// opens in the stored state.
void PlateGroupModal(web::Html& h, const web::Text& t, const model::Car& car, const std::vector<model::Car>& members,
                     const std::vector<model::Car>& candidates) {
  std::string signals = plateGroupSignals(members, car);
  std::string target;
  // Has to pick the same member as plateGroupSignals, the first one other than this car, or the
  // marked option and the bound signal would start with different values.
  for (const auto& m : members)
    if (m.ID != car.ID) {
      target = m.ID;
      break;
    }
  // The list can contain this car itself, so it takes two entries before there is another vehicle
  // to show.
  bool grouped = members.size() >= 2;
  h.el("dialog", {web::ModalAttrs("plate-group-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      header(h, t, "plategroup.modal_title");
      h.el("form", {{"id", "plate-group-form"}, {"class", "form-body"}, {"data-signals", signals}}, [&] {
        h.el("div", {{"class", "form-section"}}, [&] {
          h.el("p", {{"class", "form-hint"}}, t.T("plategroup.intro"));
          if (grouped) {
            h.el("div", {{"class", "form-field"}}, [&] {
              h.el("span", {{"class", "form-label"}}, t.T("plategroup.current_members"));
              h.el("ul", {{"class", "tax-prov__notes"}}, [&] {
                for (const auto& m : members)
                  h.el("li", {}, carDisplayName(m) + (m.ID == car.ID ? " " + t.T("plategroup.this_car") : ""));
              });
            });
          }
          h.el("div", {{"class", "form-field"}}, [&] {
            h.el("label", {{"class", "form-label"}, {"for", "plate-group-target"}},
                 t.T("plategroup.field.shares_with"));
            if (!candidates.empty()) {
              h.el("select", {{"id", "plate-group-target"}, {"class", "form-input"}, {"data-bind", "plate_group_target"}},
                   [&] {
                     // The empty value is posted as an empty target, which SetPlateGroup takes as
                     // leaving the group. It starts selected when the car shares with no other
                     // vehicle.
                     web::Attrs none{{"value", ""}};
                     if (target.empty()) none.push_back({"selected", ""});
                     h.el("option", {none}, t.T("plategroup.option_none"));
                     for (const auto& c : candidates) {
                       web::Attrs a{{"value", c.ID}};
                       if (c.ID == target) a.push_back({"selected", ""});
                       h.el("option", {a}, carDisplayName(c));
                     }
                   });
              h.el("p", {{"class", "form-hint"}}, t.T("plategroup.field.shares_with_hint"));
            } else {
              h.el("p", {{"class", "form-hint"}}, t.T("plategroup.no_candidates"));
            }
          });
          // Matches applyPlateGroup, which ignores the posted flag when a car without a group
          // joins one.
          if (grouped) {
            h.el("div", {{"class", "form-field"}}, [&] {
              h.el("label", {{"class", "form-label"}}, [&] {
                h.voidEl("input", {{"type", "checkbox"}, {"data-bind", "plate_group_evignette"}});
                h.text(" ");
                h.text(t.T("plategroup.field.evignette"));
              });
              h.el("p", {{"class", "form-hint"}}, t.T("plategroup.field.evignette_hint"));
            });
          }
        });
        web::FormError(h);
        h.el("div", {{"class", "form-actions"}}, [&] {
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--secondary"},
                {std::string(web::ds::kOnClick), std::string(web::ds::kCloseDialog)}},
               t.T("common.cancel"));
          // Without candidates there is no select to change, so the save button is left out and
          // only cancel remains.
          if (!candidates.empty()) {
            // The car's id is part of the key, so the submit keys of different cars' forms differ.
            std::string key = "plategroup_" + car.ID;
            // The id is placed in the expression as an escaped script literal, as in
            // shareChangeScript.
            std::string action = "@post('/api/cars/' + " + web::jsString(car.ID) + " + '/plate-group')";
            h.el("button", {{"class", "btn btn--primary"}, web::ds::SubmitActionAttrs(key, action)}, t.T("common.save"));
          }
        });
      });
    });
  });
}

}  // namespace movantra::features::vehicles
