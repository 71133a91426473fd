#pragma once
// The public sale listing page, "/verkauf/{token}" and the buyer preview
// "/vorschau/{grant}": one whole document built from a ListingView. Plain
// HTML without signals or a live stream; the only script is the photo
// viewer's step handler.
#include <string_view>

#include "features/showcase/components.hpp"
#include "features/showcase/listing_view.hpp"
#include "web/html.hpp"

namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::showcase {

void ListingPage(web::Html& h, const i18n::Localizer& loc, const ListingView& v, const OGMeta& og);

// Its parts.
void lstSpec(web::Html& h, const i18n::Localizer& loc, std::string_view labelKey, std::string_view value);
// The newest 12 visits, newest first, and a line for the rest.
void lstServiceTimeline(web::Html& h, const i18n::Localizer& loc, const ListingView& v);
// The strip and viewers of two or more photos ("lst-lb-" + id).
void lstGallery(web::Html& h, const i18n::Localizer& loc, const ListingView& v);
// The buyer's inquiry form, posted to the listing's "/inquiry".
void lstInquiryForm(web::Html& h, const i18n::Localizer& loc, const ListingView& v);

}  // namespace movantra::features::showcase
