#pragma once
// The sidebar's sub-navigation (#side-subnav) on its own: the layout draws it
// under its parent entry, and the car page's live stream patches it with the
// tab bar, so that its counts follow.
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace movantra::ui {

inline constexpr std::string_view kSideSubnavID = "side-subnav";
void SideSubnav(web::Html& h, const std::vector<SideSubItem>& items);

}  // namespace movantra::ui
