#pragma once
// The two public pages of a garage as whole documents: the garage with its
// vehicles (ShowcasePage) and one vehicle (CarDetailPage). They stand
// outside the application's layout: no live stream, no signals, no dialogs;
// the only scripts are the chart module (only with the ownership timeline)
// and the gallery's small step handler.
#include <string>
#include <string_view>
#include <vector>

#include "features/showcase/components.hpp"
#include "features/showcase/garage.hpp"
#include "web/html.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::showcase {

void ShowcasePage(web::Html& h, const i18n::Localizer& loc, const PublicGarage& g, const OGMeta& og);
// back is the garage address as the visitor wrote it (slug or profile id).
void CarDetailPage(web::Html& h, const i18n::Localizer& loc, const OGMeta& og, const PublicCarDetail& d,
                   std::string_view back);

// The photo strip of a car page with one popover viewer per photo; nothing
// for fewer than two photos.
void scGallery(web::Html& h, const i18n::Localizer& loc, const PublicCarDetail& d);

// The gantt chart option of the ownership timeline: one bar per car with a
// purchase month, earliest first; "{}" when there is none.
std::string buildPublicTimelineConfig(const i18n::Localizer& loc, const std::vector<PublicCar>& cars);

}  // namespace movantra::features::showcase
