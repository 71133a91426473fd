#pragma once
// Links to the pages that strangers may open.
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace movantra::settings {

// A public listing or preview path ("/verkauf/<token>", "/vorschau/<token>"),
// unchanged: listings are pages of this server.
inline std::string PublicListingURL(std::string_view path) { return std::string(path); }
// The community link of the navigation; none in this edition.
inline std::string CommunityNavURL() { return ""; }
// The profile's public garage path, empty when its garage is off.
inline std::string GarageNavURL(DB& db, std::string_view profileID) { return PublicGarageURL(db, profileID); }

}  // namespace movantra::settings
