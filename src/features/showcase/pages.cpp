/*
 * Writes the two public garage pages as HTML: the garage with its badges, ownership timeline and
 * car grid, and the page of a single car with photos, facts, review and price. Both write head,
 * body and footer in document order through nested callbacks, and leave out the sections whose
 * data is empty or whose switch is off. The timeline goes out as a JSON option on a chart element
 * that scripts at the end of the body serve. The gallery relies on matching element ids:
 * thumbnails, viewers and the inline script find each other through the same prefix and photo id.
 */
#include "features/showcase/pages.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "features/achievements/achievements.hpp"
#include "features/showcase/format.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "web/widgets.hpp"

namespace movantra::features::showcase {
namespace {

using web::url;

// Starts with its own blank and dash, so it is appended directly to a page title.
constexpr std::string_view kProduct = " \u2013 Movantra";

void footer(web::Html& h, const i18n::Localizer& loc) {
  h.el("footer", {{"class", "sc-footer"}}, [&] {
    h.el("a", {{"class", "sc-powered"}, {"href", url("/")}}, [&] {
      h.text(loc.T("showcase.powered_by"));
      h.text(" ");
      h.el("span", {{"class", "sc-wordmark"}}, "Movantra");
    });
  });
}

void trophyTag(web::Html& h, const i18n::Localizer& loc) {
  h.el("span", {{"class", "sc-tag"}}, [&] {
    // The icon is hidden from screen readers because the text beside it already says the same.
    h.el("svg", {{"class", "sc-tag__icon"}, {"aria-hidden", "true"}, {"focusable", "false"}},
         [&] { h.el("use", {{"href", url("/static/icons.svg#i-trophy")}}); });
    h.text(" ");
    h.text(loc.T("showcase.collector_tag"));
  });
}

// Floors rather than truncates, so a moment before 1970 falls on its own day and not on the
// following one.
std::chrono::year_month_day civil(Time t) { return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)}; }

int64_t millis(Time t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

// Local midnight of 1 January of a year, in milliseconds since 1970.
int64_t newYearMillis(int year) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 2020 is stored as 120, January as 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  // A negative value lets mktime find out itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm)) * 1000;
}

// Steps between neighbouring photos: a button inside an open popover that
// named its neighbour as popovertarget would open it nested, so the buttons
// carry data-lb-goto and this moves the one open viewer.
constexpr std::string_view kGalleryScript =
    "(()=>{const g=document.getElementById('sc-gallery');if(!g)return;"
    "g.addEventListener('click',(e)=>{const b=e.target.closest('[data-lb-goto]');if(!b||!g.contains(b))return;"
    "const open=g.querySelector('.sc-lightbox:popover-open');if(open)open.hidePopover();"
    "const next=document.getElementById(b.getAttribute('data-lb-goto'));if(next)next.showPopover();});})();";

}  // namespace

// Returns the chart option as JSON text, or "{}" when there is nothing to draw. The rows are
// collected first, then the range of years is taken over all of them, and then names and bars are
// written in one pass over the sorted rows.
std::string buildPublicTimelineConfig(const i18n::Localizer& loc, const std::vector<PublicCar>& cars) {
  std::vector<TimelineRow> rows;
  // A car without a purchase month has no start for its bar and is left out of the chart, though
  // it still gets its card in the grid.
  for (const auto& c : cars)
    if (c.BuyMonth) rows.push_back({c.Title(), *c.BuyMonth, c.EndMonth, c.Ongoing});
  if (rows.empty()) return "{}";
  int firstYear = INT32_MAX, lastYear = 0;
  for (const auto& r : rows) {
    firstYear = std::min(firstYear, int(civil(r.Start).year()));
    lastYear = std::max(lastYear, int(civil(r.End).year()));
  }
  if (lastYear == 0) return "{}";
  // Must come before the loop below: a bar refers to its name by position, so both have to be
  // numbered in the final order.
  std::sort(rows.begin(), rows.end(), timelineRowBefore);

  const i18n::Formatter f(loc.locale());
  nlohmann::ordered_json names = nlohmann::ordered_json::array(), bars = nlohmann::ordered_json::array();
  for (size_t j = 0; j < rows.size(); ++j) {
    const auto& r = rows[j];
    // A car still owned shows the word for today in place of its end month; the bar itself still
    // ends at r.End.
    std::string range = f.MonthYear(civil(r.Start)) + " \u2013 " + (r.Ongoing ? loc.T("chart.today") : f.MonthYear(civil(r.End)));
    // The tip has the name on its first line, then the range and the length in years with one
    // decimal: two and a half times kHoursPerYear gives 2.5, written the way the locale writes
    // numbers.
    std::string tip = r.Name + "\n" + range + " \u00b7 " + f.Float(model::hoursBetween(r.Start, r.End) / model::kHoursPerYear, 1) +
                      " " + loc.T("cardetail.stat.years_unit");
    names.push_back({{"name", r.Name}});
    bars.push_back({{"row", j},
                    {"start", millis(r.Start)},
                    {"end", millis(r.End)},
                    {"ongoing", r.Ongoing},
                    {"range", range},
                    {"tip", tip}});
  }
  // The window covers whole calendar years: cars held from 2015 to 2021 give 1 January 2015 to 1
  // January 2022, so a bar ending in December 2021 still lies inside it.
  nlohmann::ordered_json out = {{"kind", "gantt"},
                                {"window", {newYearMillis(firstYear), newYearMillis(lastYear + 1)}},
                                {"rows", names},
                                {"bars", bars}};
  // dump throws on invalid UTF-8 by default; catching it here costs the chart its data but lets
  // the rest of the page be written.
  try {
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";  // a name that is no valid UTF-8
  }
}

void ShowcasePage(web::Html& h, const i18n::Localizer& loc, const PublicGarage& g, const OGMeta& og) {
  h.raw(web::TrustedHtml("<!doctype html>"));
  h.el("html", {{"lang", loc.locale()}}, [&] {
    scHead(h, g.Title + std::string(kProduct), og);
    h.el("body", {{"class", "sc-body"}}, [&] {
      h.el("main", {{"class", "sc-main"}}, [&] {
        h.el("header", {{"class", "sc-header"}}, [&] {
          h.el("p", {{"class", "sc-eyebrow"}}, loc.T("showcase.eyebrow"));
          h.el("h1", {{"class", "sc-title"}}, g.Title);
          if (!g.Bio.empty()) h.el("p", {{"class", "sc-bio"}}, g.Bio);
        });
        // The whole section depends on there being a badge, so that the note on self-reported
        // badges does not stand alone.
        if (!g.Badges.empty()) {
          h.el("section", {{"class", "sc-badges"}, {"aria-label", loc.T("achv.strip.title")}}, [&] {
            h.el("div", {{"class", "sc-badges__row"}}, [&] {
              for (const auto& b : g.Badges) {
                h.el("span", {{"class", "sc-badge"}}, [&] {
                  web::Icon(h, b.Icon);
                  h.el("span", {{"class", "sc-badge__text"}}, [&] {
                    h.el("span", {{"class", "sc-badge__label"}}, achievements::DisplayName(loc, b));
                    h.text(" ");
                    if (!b.CarName.empty()) h.el("span", {{"class", "sc-badge__car"}}, b.CarName);
                  });
                });
              }
            });
            h.el("p", {{"class", "sc-badges__note"}}, loc.T("showcase.badges_self_reported"));
          });
        }
        // The switch alone decides: when no car has a purchase month the heading still appears and
        // the chart gets "{}".
        if (g.ShowTimeline) {
          const std::string title = loc.T("showcase.timeline.title");
          h.el("section", {{"class", "sc-timeline"}, {"aria-label", title}}, [&] {
            h.el("h2", {{"class", "sc-timeline__title"}}, title);
            h.el("qv-echarts", {{"class", "sc-timeline__chart"},
                                {"style", timelineStyle(g.Cars)},
                                {"option", buildPublicTimelineConfig(loc, g.Cars)}});
          });
        }
        if (!g.Cars.empty()) {
          h.el("section", {{"class", "sc-grid"}}, [&] {
            for (const auto& car : g.Cars) carCard(h, loc, g.ShowCosts, g.PhotoBase, car, g.PageBase);
          });
        } else {
          h.el("p", {{"class", "sc-empty"}}, loc.T("showcase.empty"));
        }
      });
      footer(h, loc);
      // Same condition as the chart element above, so a page without a timeline fetches neither
      // script.
      if (g.ShowTimeline) {
        h.voidEl("link", {{"rel", "modulepreload"}, {"href", url("/static/vendor/datastar-rocket.js")}});
        h.el("script", {{"type", "module"}, {"src", url("/static/chart.js")}});
      }
    });
  });
}

void photoGallery(web::Html& h, const i18n::Localizer& loc, const GalleryPhotos& g) {
  const auto& ids = g.IDs;
  // With fewer than two photos there is nothing to step through, so no strip, viewer or script is
  // written.
  if (ids.size() < 2) return;
  const std::string close = loc.T("showcase.car.lightbox_close");
  h.el("section", {{"class", "sc-gallery"}, {"id", "sc-gallery"}, {"aria-label", loc.T("showcase.car.gallery")}}, [&] {
    h.el("div", {{"class", "sc-gallery__strip"}}, [&] {
      for (const auto& id : ids)
        h.el("button", {{"type", "button"}, {"class", "sc-gallery__thumb"}, {"popovertarget", g.Prefix + id}}, [&] {
          h.voidEl("img", {{"src", url(g.URL(id, "thumb"))}, {"alt", g.Alt}, {"loading", "lazy"}});
        });
    });
    const size_t n = ids.size();
    for (size_t i = 0; i < n; ++i) {
      const std::string self = g.Prefix + ids[i];
      // An auto popover is also closed by the Escape key or by a click outside it, without any
      // script.
      h.el("div", {{"class", "sc-lightbox"}, {"id", self}, {"popover", "auto"}}, [&] {
        // A button as backdrop, so that a click beside the photo closes the viewer through
        // popovertarget, again without script.
        h.el("button", {{"type", "button"},
                        {"class", "sc-lightbox__backdrop"},
                        {"popovertarget", self},
                        {"popovertargetaction", "hide"},
                        {"aria-label", close}});
        // The first photo leads back to the last. n is added before 1 is taken away because size_t
        // cannot go below zero: with 3 photos, i = 0 gives (0 + 3 - 1) % 3 = 2.
        h.el("button", {{"type", "button"},
                        {"class", "sc-lightbox__nav sc-lightbox__prev"},
                        {"data-lb-goto", g.Prefix + ids[(i + n - 1) % n]},
                        {"aria-label", loc.T("showcase.car.lightbox_prev")}},
             [&] { web::Icon(h, "arrow-left"); });
        h.el("figure", {{"class", "sc-lightbox__figure"}}, [&] {
          // Every photo has its own viewer in the page, so lazy loading matters here: the browser
          // can hold back the full-size pictures until they are shown.
          h.voidEl("img", {{"src", url(g.URL(ids[i], "full"))}, {"alt", g.Alt}, {"loading", "lazy"}});
        });
        // Wraps the other way: with 3 photos, i = 2 gives (2 + 1) % 3 = 0.
        h.el("button", {{"type", "button"},
                        {"class", "sc-lightbox__nav sc-lightbox__next"},
                        {"data-lb-goto", g.Prefix + ids[(i + 1) % n]},
                        {"aria-label", loc.T("showcase.car.lightbox_next")}},
             [&] { web::Icon(h, "arrow-right"); });
        h.el("button", {{"type", "button"},
                        {"class", "sc-lightbox__close"},
                        {"popovertarget", self},
                        {"popovertargetaction", "hide"},
                        {"aria-label", close}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
    }
    h.open("script");
    // Written raw because escaping would turn the quotes and && of the script into entities, which
    // a script element does not decode. It runs while the section is still open, but its id can
    // already be found, and the one listener on the section serves all the buttons in it.
    h.raw(web::TrustedHtml(std::string(kGalleryScript)));
    h.close("script");
  });
}

void scGallery(web::Html& h, const i18n::Localizer& loc, const PublicCarDetail& d) {
  photoGallery(h, loc,
               {.IDs = d.PhotoIDs,
                .Alt = d.Car.Title(),
                .Prefix = "lb-",
                .URL = [&](std::string_view id, std::string_view variant) {
                  return scPhotoURL(d.PhotoBase, d.Car.ID, id, variant);
                }});
}

void CarDetailPage(web::Html& h, const i18n::Localizer& loc, const OGMeta& og, const PublicCarDetail& d,
                   std::string_view back) {
  const PublicCar& car = d.Car;
  h.raw(web::TrustedHtml("<!doctype html>"));
  h.el("html", {{"lang", loc.locale()}}, [&] {
    scHead(h, og.Title + " \u2013 " + d.GarageTitle + std::string(kProduct), og);
    h.el("body", {{"class", "sc-body"}}, [&] {
      h.el("main", {{"class", "sc-main sc-main--detail"}}, [&] {
        // The visible text is just the garage title; the label repeats it and adds that the link
        // leads back.
        h.el("a",
             {{"class", "sc-crumb"},
              {"href", url(back)},
              {"aria-label", d.GarageTitle + ", " + loc.T("showcase.car.back")}},
             [&] {
               web::Icon(h, "arrow-left");
               h.el("span", {}, d.GarageTitle);
             });
        h.el("article", {{"class", "sc-detail"}}, [&] {
          h.el("header", {{"class", "sc-detail__head"}}, [&] {
            if (auto kicker = carKicker(car); !kicker.empty()) h.el("p", {{"class", "sc-eyebrow"}}, kicker);
            h.el("h1", {{"class", "sc-detail__title"}}, car.Title());
            if (car.IsCollectorVehicle) trophyTag(h, loc);
          });
          // The token doubles as the switch: a car without one has no listing to link to and shows
          // no banner.
          if (!car.ListingToken.empty()) {
            h.el("a", {{"class", "sc-forsale"}, {"href", url(scListingURL(d.PhotoBase, car.ListingToken))}}, [&] {
              web::Icon(h, "tag");
              h.el("span", {{"class", "sc-forsale__text"}}, loc.T("showcase.forsale_banner"));
              h.text(" ");
              h.el("span", {{"class", "sc-forsale__cta"}}, [&] {
                h.text(loc.T("showcase.forsale_cta"));
                h.text(" ");
                web::Icon(h, "arrow-right");
              });
            });
          }
          if (!d.PhotoIDs.empty()) {
            // The first photo stands for the car, here as in the link preview of buildCarOG.
            const auto& first = d.PhotoIDs.front();
            h.el("figure", {{"class", "sc-detail__photo"}}, [&] {
              // sizes tells the browser the display width before layout, so it can choose from
              // srcset: a window 500px wide gives 92vw = 460px, one wider than 992px gives 960px.
              h.voidEl("img", {{"src", url(scPhotoURL(d.PhotoBase, car.ID, first, "medium"))},
                               {"srcset", scPhotoSrcset(d.PhotoBase, car.ID, first)},
                               {"sizes", "(max-width: 992px) 92vw, 960px"},
                               {"alt", car.Title()}});
            });
            // Gets the whole list including the photo above, so stepping through the viewers
            // reaches it too.
            scGallery(h, loc, d);
          } else {
            h.el("div", {{"class", "sc-detail__photo sc-photo--none"}, {"aria-hidden", "true"}},
                 [&] { h.el("span", {}, car.Make); });
          }
          h.el("div", {{"class", "sc-detail__specs"}}, [&] {
            h.el("p", {{"class", "sc-specs"}}, [&] {
              // The blank after the span keeps neighbouring facts apart as text; the seats,
              // written last, go without it.
              auto item = [&](const std::string& text) {
                h.el("span", {}, text);
                h.text(" ");
              };
              // The first registration takes precedence, and the model year stands in when it is
              // missing; a year of 0 shows neither.
              if (!car.FirstRegistration.empty()) item(car.FirstRegistration);
              else if (car.ModelYear >= 1) item(intStr(car.ModelYear));
              if (!car.Drivetrain.empty()) item(titleCase(car.Drivetrain));
              if (car.PowerKw > 0) item(formatPower(car.PowerKw));
              // An optional, unlike the numbers around it, where 0 means the fact is not shown: a
              // reading of 0 km is still shown.
              if (car.CurrentKm) item(formatKm(*car.CurrentKm));
              if (car.DisplacementCcm > 0) item(groupThousands(car.DisplacementCcm) + " cm\u00b3");
              if (car.Seats > 0) h.el("span", {}, intStr(car.Seats) + " " + loc.T("showcase.seats"));
            });
            if (auto caption = ownershipCaption(loc, d.Owned); !caption.empty())
              h.el("p", {{"class", "sc-detail__owned"}}, caption);
          });
          if (!d.ReviewHTML.empty()) {
            // Safe HTML from renderReviewHTML: no markup of the writer's own.
            h.el("div", {{"class", "sc-review"}}, [&] { h.raw(web::TrustedHtml(d.ReviewHTML)); });
          }
          // Needs both the garage's switch for costs and a stored price, so turning the switch off
          // hides the price even when one is known.
          if (d.ShowCosts && car.NewPrice) {
            h.el("p", {{"class", "sc-price sc-detail__price"}}, [&] {
              h.el("span", {{"class", "sc-price__label"}}, loc.T("showcase.new_price"));
              h.text(" ");
              h.el("span", {{"class", "sc-price__value"}}, formatPrice(car.Currency, *car.NewPrice));
            });
          }
        });
      });
      footer(h, loc);
    });
  });
}

}  // namespace movantra::features::showcase
