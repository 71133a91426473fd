#pragma once
// Parts shared by the public pages (the garage "/g/{slug}", its car pages,
// the sale listing and the buyer preview): the document head with the
// link-preview meta, the inline style block of the public pages, and the
// vehicle card of the garage grid.
//
//   showcase::scHead(h, car.Title() + " \u2013 " + garage.Title + " \u2013 Movantra", og);
//   h.el("section", {{"class", "sc-grid"}}, [&] {
//     for (const auto& car : g.Cars) showcase::carCard(h, loc, g.ShowCosts, g.PhotoBase, car);
//   });
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/showcase/garage.hpp"
#include "web/html.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::showcase {

// The link-preview data of one public page.
struct OGMeta {
  std::string Title;
  std::string Description;
  std::string URL;    // absolute address of the page
  std::string Image;  // absolute address of the preview image; empty when none
};

// The <head> of a public page: title is the whole title text (ending in the
// product name); og fills description, canonical link, Open Graph and
// Twitter-card meta (og:image and the large card only with an image; the
// canonical link and og:url only with an address). It
// ends with the main stylesheet and the inline style block. No script.
void scHead(web::Html& h, std::string_view title, const OGMeta& og);

// The inline <style> block of the public pages (classes sc-, lst-), built
// on the main stylesheet's design tokens.
void showcaseStyle(web::Html& h);

// One card of the garage grid: a link to base + "/c/" + id with the cover
// photo (or the make as placeholder), the title, up to four facts, the
// for-sale and collector tags and, with showCosts, the new price.
void carCard(web::Html& h, const i18n::Localizer& loc, bool showCosts, std::string_view base, const PublicCar& car,
             std::string_view pageBase = {});

// The photo strip of a public page with one popover viewer per photo and
// the small script that steps between them (id "sc-gallery"); nothing for
// fewer than two photos. Viewer ids are Prefix + photo id.
struct GalleryPhotos {
  std::vector<std::string> IDs;
  std::string Alt;
  std::string Prefix;
  std::function<std::string(std::string_view id, std::string_view variant)> URL;
};
void photoGallery(web::Html& h, const i18n::Localizer& loc, const GalleryPhotos& g);

}  // namespace movantra::features::showcase
