/*
 * Writes the HTML pieces of the public showcase: the document head with its sharing metadata and
 * styles, and the linked card of one vehicle. Everything goes straight into the passed writer in
 * call order, and the nested lambdas mirror the nesting of the elements. The head pulls in the
 * inline stylesheet itself, while the card is independent and can be written repeatedly into a
 * page body. Optional data is tested before its element is opened, so absent values leave no empty
 * tags.
 */
#include "features/showcase/components.hpp"

#include <stdexcept>

#include "embed/embed.hpp"
#include "features/showcase/format.hpp"
#include "i18n/i18n.hpp"
#include "web/widgets.hpp"

namespace movantra::features::showcase {

using web::flag;
using web::url;

void scHead(web::Html& h, std::string_view title, const OGMeta& og) {
  // Decides two tags together: the image itself and the Twitter card type, where the large format
  // makes sense only with a picture.
  const bool image = !og.Image.empty();
  h.el("head", {}, [&] {
    h.voidEl("meta", {{"charset", "utf-8"}});
    h.voidEl("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
    h.voidEl("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
    h.voidEl("meta", {{"name", "robots"}, {"content", "index, follow"}});
    h.el("title", {}, title);
    h.voidEl("meta", {{"name", "description"}, {"content", og.Description}});
    // A canonical link needs an address; a page without one writes none.
    if (!og.URL.empty()) h.voidEl("link", {{"rel", "canonical"}, {"href", url(og.URL)}});
    h.voidEl("meta", {{"property", "og:type"}, {"content", "website"}});
    h.voidEl("meta", {{"property", "og:site_name"}, {"content", "Movantra"}});
    h.voidEl("meta", {{"property", "og:title"}, {"content", og.Title}});
    h.voidEl("meta", {{"property", "og:description"}, {"content", og.Description}});
    if (!og.URL.empty()) h.voidEl("meta", {{"property", "og:url"}, {"content", og.URL}});
    if (image) h.voidEl("meta", {{"property", "og:image"}, {"content", og.Image}});
    h.voidEl("meta", {{"name", "twitter:card"}, {"content", image ? "summary_large_image" : "summary"}});
    h.voidEl("meta", {{"name", "twitter:title"}, {"content", og.Title}});
    h.voidEl("meta", {{"name", "twitter:description"}, {"content", og.Description}});
    h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.svg")}, {"type", "image/svg+xml"}});
    h.voidEl("link", {{"rel", "icon"}, {"href", url("/static/favicon.ico")}, {"sizes", "any"}});
    // Font requests are made in CORS mode, so the preload needs crossorigin even for the same
    // host; without it the browser would not reuse the preloaded file and would fetch the font
    // twice.
    for (std::string_view font :
         {"/static/fonts/playfair-display-latin-wght-normal.woff2", "/static/fonts/inter-latin-wght-normal.woff2"})
      h.voidEl("link",
               {{"rel", "preload"}, {"href", url(font)}, {"as", "font"}, {"type", "font/woff2"}, flag("crossorigin")});
    h.voidEl("link", {{"rel", "stylesheet"}, {"href", url("/static/movantra.css")}});
    // Comes after the linked stylesheet so that, at equal specificity, the showcase rules win.
    showcaseStyle(h);
  });
}

void showcaseStyle(web::Html& h) {
  // A fixed file of this program, compiled in; it holds no "</style".
  static const web::TrustedHtml css = [] {
    // Runs once, on the first call, and the result is kept for the life of the process. If the
    // file is absent the exception leaves the static unset, so the next call tries again.
    auto file = embed::Find("static/showcase.css");
    if (!file) throw std::logic_error("static/showcase.css is not embedded");
    return web::TrustedHtml(std::string(*file));
  }();
  h.open("style");
  // Written raw because browsers do not decode entities inside a style element; escaping would
  // break selectors and quoted values.
  h.raw(css);
  h.close("style");
}

void carCard(web::Html& h, const i18n::Localizer& loc, bool showCosts, std::string_view base, const PublicCar& car,
             std::string_view pageBase) {
  const std::string title = car.Title();
  // pageBase, when given, changes only where the card links to. The photo addresses below keep
  // using base.
  const std::string href = std::string(pageBase.empty() ? base : pageBase) + "/c/" + car.ID;
  // The whole card is one link, so nothing inside may be a link or button of its own: HTML forbids
  // nesting them.
  h.el("a", {{"class", "sc-card"}, {"href", url(href)}}, [&] {
    h.el("div", {{"class", "sc-photo"}}, [&] {
      if (car.HasPhoto) {
        // The "auto" in sizes applies only to lazily loaded images, so it depends on the loading
        // attribute here. Browsers that do not know it use the widths that follow.
        h.voidEl("img", {{"src", url(scPhotoURL(base, car.ID, car.CoverPhotoID, "thumb"))},
                         {"srcset", scPhotoSrcset(base, car.ID, car.CoverPhotoID)},
                         {"sizes", "auto, (max-width: 640px) 92vw, 320px"},
                         {"alt", title},
                         {"loading", "lazy"}});
      } else {
        // The make fills the empty photo area and is hidden from screen readers, as the heading
        // below already names the vehicle.
        h.el("div", {{"class", "sc-photo--none"}, {"aria-hidden", "true"}}, [&] { h.el("span", {}, car.Make); });
      }
    });
    h.el("div", {{"class", "sc-card__body"}}, [&] {
      h.el("h2", {{"class", "sc-card__title"}}, title);
      h.el("p", {{"class", "sc-specs"}}, [&] {
        bool first = true;
        // Puts a space before every item but the first, so the spans stay separate words when the
        // text is read or copied without styles.
        auto item = [&](const std::string& text) {
          if (!first) h.text(" ");
          first = false;
          h.el("span", {}, text);
        };
        // One date at most: the first registration, else the model year.
        if (!car.FirstRegistration.empty()) item(car.FirstRegistration);
        else if (car.ModelYear > 0) item(intStr(car.ModelYear));
        if (!car.Drivetrain.empty()) item(titleCase(car.Drivetrain));
        // Tests whether a reading exists, not its size, so a recorded 0 km is shown. The power
        // below is left out at 0 and otherwise rounded: 109.6 becomes 110 kW.
        if (car.CurrentKm) item(formatKm(*car.CurrentKm));
        if (car.PowerKw > 0) item(groupThousands(static_cast<int64_t>(car.PowerKw + 0.5)) + " kW");
      });
      // The token serves only as a yes or no here and is not written into the markup. This tag and
      // the collector tag are independent and can both appear.
      if (!car.ListingToken.empty()) {
        h.el("span", {{"class", "sc-tag sc-tag--forsale"}}, [&] {
          web::Icon(h, "tag");
          h.text(" ");
          h.text(loc.T("showcase.forsale_tag"));
        });
      }
      if (car.IsCollectorVehicle) {
        h.el("span", {{"class", "sc-tag"}}, [&] {
          h.el("svg", {{"class", "sc-tag__icon"}, {"aria-hidden", "true"}, {"focusable", "false"}},
               [&] { h.el("use", {{"href", url("/static/icons.svg#i-trophy")}}); });
          h.text(" ");
          h.text(loc.T("showcase.collector_tag"));
        });
      }
      // Needs both the caller's permission and a known price; the amount is shown in the vehicle's
      // own currency.
      if (showCosts && car.NewPrice) {
        h.el("p", {{"class", "sc-price"}}, [&] {
          h.el("span", {{"class", "sc-price__label"}}, loc.T("showcase.new_price"));
          h.text(" ");
          h.el("span", {{"class", "sc-price__value"}}, formatPrice(car.Currency, *car.NewPrice));
        });
      }
    });
  });
}

}  // namespace movantra::features::showcase
