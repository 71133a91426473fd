#pragma once
// What a profile may do with a car, by its role on it: "owner", "editor"
// (shared to edit) or "viewer" (shared to read); an empty role is none.
#include <string_view>

namespace movantra::model {

// The access an action needs: None for any profile, Read for a viewer and
// up, Edit for an editor or the owner, Owner for the owner alone.
enum class Access { None, Read, Edit, Owner };

constexpr bool roleAllows(std::string_view role, Access need) {
  switch (need) {
    case Access::None: return true;
    case Access::Read: return role == "owner" || role == "editor" || role == "viewer";
    case Access::Edit: return role == "owner" || role == "editor";
    case Access::Owner: return role == "owner";
  }
  return false;
}

}  // namespace movantra::model
