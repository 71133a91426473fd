/*
 * Turns a filled ListingView into the HTML of the sale listing. ListingPage writes the document
 * around either a short closed note or the article, and the article places the price card, facts,
 * history and further blocks in a fixed order. Nothing is read from the database here: the view's
 * flags and values decide which blocks appear. Nested elements are written by callbacks that run
 * in place, so the order of the calls is the order on the page.
 */
#include "features/showcase/listing_page.hpp"

#include <algorithm>

#include "features/showcase/format.hpp"
#include "features/showcase/garage.hpp"
#include "i18n/i18n.hpp"
#include "web/widgets.hpp"

namespace movantra::features::showcase {
namespace {

using web::url;

// The longest timeline shown: of 15 visits, 12 are listed and a closing line counts the other 3.
constexpr size_t kTimelineVisits = 12;

void poweredBy(web::Html& h, const i18n::Localizer& loc, std::string_view href) {
  h.el("a", {{"class", "sc-powered"}, {"href", url(href)}}, [&] {
    h.text(loc.T("showcase.powered_by"));
    h.text(" ");
    h.el("span", {{"class", "sc-wordmark"}}, "Movantra");
  });
}

// The card offers one way of contact at a time: the confirmation after an inquiry, else the form,
// else a hint with the owner's address or number. The failure notice stands outside that chain, so
// it also appears when the form is not offered.
void priceCard(web::Html& h, const i18n::Localizer& loc, const ListingView& v) {
  h.el("aside", {{"class", "lst-pricecard"}}, [&] {
    h.el("p", {{"class", "lst-pricecard__label"}}, loc.T("listing.public.price"));
    h.el("p", {{"class", "lst-pricecard__value"}}, listingPriceLabel(loc, v));
    if (v.InquiryFailed) h.el("p", {{"class", "lst-busy"}, {"role", "alert"}}, loc.T("listing.inquiry.failed"));
    if (v.InquirySent) {
      h.el("p", {{"class", "lst-sent"}}, [&] {
        web::Icon(h, "check-circle-2");
        h.text(" ");
        h.text(loc.T("listing.inquiry.sent"));
      });
    } else if (v.InquiryEnabled) {
      // The busy notice belongs to the form and is shown only together with it.
      if (v.InquiryBusy) h.el("p", {{"class", "lst-busy"}, {"role", "alert"}}, loc.T("listing.inquiry.busy"));
      lstInquiryForm(h, loc, v);
    } else {
      h.el("p", {{"class", "lst-pricecard__hint"}}, loc.T("listing.public.contact_hint"));
      // ContactReveal is empty when the owner stored no value, and in buyer previews, where
      // LoadGrantPreview clears it. Then the hint stands alone.
      if (!v.ContactReveal.empty()) {
        // A phone number is its own link text, so it can be read and dialled by hand; a mail link
        // shows a general label instead of the address.
        const bool phone = v.ContactKind == "phone";
        // The owner's own address or number, escaped as an attribute.
        web::Attr href{"href", (phone ? "tel:" : "mailto:") + v.ContactReveal};
        h.el("a", {{"class", "btn btn--primary lst-cta"}, href}, [&] {
          web::Icon(h, phone ? "map-pin" : "mail");
          h.text(" ");
          h.text(phone ? v.ContactReveal : loc.T("listing.public.contact_cta"));
        });
      }
    }
    // The loader sets MFK only together with MFKUntil, so the year is there whenever this line is
    // written.
    if (v.MFK) {
      h.el("p", {{"class", "lst-mfk"}}, [&] {
        h.el("span", {{"class", "lst-mfk__dot"}, {"aria-hidden", "true"}});
        h.text(loc.Tf("listing.public.mfk_until", {{"Year", v.MFKUntil}}));
      });
    }
  });
}

void sheetBlock(web::Html& h, const i18n::Localizer& loc, const tgdata::SpecSheet& sheet) {
  h.el("section", {{"class", "lst-doc lst-sheet"}}, [&] {
    h.el("h2", {{"class", "lst-section__title"}}, loc.T("listing.public.datasheet"));
    for (const auto& sec : sheet.Sections) {
      // A group without rows is left out whole, so no heading stands above an empty list. Titles
      // and labels are translation keys, while the values are printed as they come.
      if (sec.Rows.empty()) continue;
      h.el("div", {{"class", "lst-sheet__section"}}, [&] {
        h.el("h3", {{"class", "lst-sheet__group"}}, loc.T(sec.TitleKey));
        h.el("dl", {{"class", "lst-sheet__rows"}}, [&] {
          for (const auto& row : sec.Rows)
            h.el("div", {{"class", "lst-sheet__row"}}, [&] {
              h.el("dt", {{"class", "lst-sheet__label"}}, loc.T(row.LabelKey));
              h.el("dd", {{"class", "lst-sheet__value"}}, row.Value);
            });
        });
      });
    }
  });
}

void article(web::Html& h, const i18n::Localizer& loc, const ListingView& v) {
  h.el("article", {{"class", "sc-detail lst"}}, [&] {
    h.el("header", {{"class", "sc-detail__head"}}, [&] {
      h.el("p", {{"class", "sc-eyebrow"}}, loc.T("listing.public.eyebrow"));
      h.el("h1", {{"class", "sc-detail__title"}}, v.Title);
      if (auto sub = listingSubline(v); !sub.empty()) h.el("p", {{"class", "lst-subline"}}, sub);
    });
    h.el("div", {{"class", "lst-lead"}}, [&] {
      h.el("div", {{"class", "lst-lead__media"}}, [&] {
        // front() below needs at least one photo id, so this branch depends on HasHero. Without a
        // lead photo the make stands in its place.
        if (v.HasHero()) {
          const std::string base = lstListingBase(v);
          const auto& first = v.PhotoIDs.front();
          h.el("figure", {{"class", "sc-detail__photo"}}, [&] {
            // The browser picks a size from srcset by the width given in sizes: 92% of the window
            // up to 992px, so 368px in a 400px window, and 620px in wider ones. src serves
            // browsers that ignore srcset.
            h.voidEl("img", {{"src", url(scPhotoURL(base, v.CarID, first, "medium"))},
                             {"srcset", scPhotoSrcset(base, v.CarID, first)},
                             {"sizes", "(max-width: 992px) 92vw, 620px"},
                             {"alt", v.Title}});
          });
          lstGallery(h, loc, v);
        } else {
          h.el("div", {{"class", "sc-detail__photo sc-photo--none"}, {"aria-hidden", "true"}},
               [&] { h.el("span", {}, v.Make); });
        }
      });
      priceCard(h, loc, v);
    });
    // Each fact tests its own value. The loader turns an unknown power or seat count into 0, so 0
    // is left out there; CurrentKm is optional instead, so a stored 0 km is shown.
    if (v.Specs) {
      h.el("dl", {{"class", "lst-specs"}}, [&] {
        if (!v.FirstReg.empty()) lstSpec(h, loc, "listing.public.fact.firstreg", v.FirstReg);
        if (v.CurrentKm) lstSpec(h, loc, "listing.public.fact.km", formatKm(*v.CurrentKm));
        if (v.PowerKw > 0) lstSpec(h, loc, "listing.public.fact.power", formatPower(v.PowerKw));
        if (!v.Drivetrain.empty()) lstSpec(h, loc, "listing.public.fact.fuel", titleCase(v.Drivetrain));
        if (!v.Color.empty()) lstSpec(h, loc, "listing.public.fact.color", v.Color);
        if (v.Seats > 0) lstSpec(h, loc, "listing.public.fact.seats", intStr(v.Seats));
      });
    }
    // One heading serves three independent disclosures, so any of them opens the section and each
    // part inside tests its own flag again.
    if (v.Provenance || v.ShowServiceHistory() || v.SwissMarkers) {
      h.el("section", {{"class", "lst-trust"}}, [&] {
        h.el("h2", {{"class", "lst-section__title"}}, [&] {
          h.text(loc.T("listing.public.history"));
          h.text(" ");
          // Audit is also filled for the service level "summary", so its presence alone does not
          // mean that provenance was disclosed. The mark needs both the flag and a complete audit.
          if (v.Provenance && v.Audit && v.Audit->Complete)
            h.el("span", {{"class", "lst-verified"}}, [&] {
              web::Icon(h, "shield");
              h.text(" ");
              h.text(loc.T("listing.public.verified"));
            });
        });
        // At level "summary" this line is the whole service history a buyer sees; the single
        // visits follow only at "dated" and "full".
        if (v.Audit && (v.Provenance || v.ServiceLevel == "summary"))
          h.el("p", {{"class", "lst-section__note"}}, lstAuditLine(loc, v.Audit));
        if ((v.ServiceLevel == "dated" || v.ServiceLevel == "full") && !v.Visits.empty())
          lstServiceTimeline(h, loc, v);
        if (v.SwissMarkers)
          h.el("div", {{"class", "lst-chips"}}, [&] {
            h.el("span", {{"class", "lst-chip lst-chip--verified"}}, [&] {
              web::Icon(h, "shield");
              h.text(" ");
              h.text(loc.T("listing.public.swiss_vehicle"));
            });
          });
      });
    }
    // The flag can be on with no badges to show, since the loader leaves the list empty when
    // reading them fails.
    if (v.Badges && !v.CarBadges.empty()) {
      h.el("section", {{"class", "lst-badges"}}, [&] {
        h.el("h2", {{"class", "lst-section__title"}}, loc.T("listing.public.badges"));
        h.el("div", {{"class", "lst-badges__row"}}, [&] {
          for (const auto& b : v.CarBadges)
            h.el("span", {{"class", "lst-badge"}}, [&] {
              web::Icon(h, b.Icon);
              h.el("span", {{"class", "lst-badge__label"}}, achievements::DisplayName(loc, b));
            });
        });
      });
    }
    // SpecSheet is only the owner's choice. The sheet itself comes from the data callback and can
    // be absent.
    if (v.SpecSheet && v.Sheet) sheetBlock(h, loc, *v.Sheet);
    if (v.ValueCurve && v.ValueSeries.size() > 1) {
      h.el("section", {{"class", "lst-doc lst-value"}}, [&] {
        h.el("h2", {{"class", "lst-section__title"}}, loc.T("listing.public.value"));
        h.el("p", {{"class", "lst-section__note"}}, loc.T("listing.public.value_note"));
        // Drawn by this program from numbers only.
        h.el("div", {{"class", "lst-value__chart"}}, [&] { h.raw(web::TrustedHtml(lstValueSpark(v.ValueSeries))); });
      });
    }
    // The review has no disclosure switch: the loader renders it for each listing, and only an
    // empty result hides it.
    if (!v.ReviewHTML.empty()) {
      // Safe HTML from renderReviewHTML.
      h.el("div", {{"class", "sc-review lst-review"}}, [&] { h.raw(web::TrustedHtml(v.ReviewHTML)); });
    }
    // The loader copies the tags only when their disclosure is on, so testing for an empty list is
    // enough here.
    if (!v.Tags.empty()) {
      h.el("div", {{"class", "lst-chips lst-chips--soft"}}, [&] {
        for (const auto& t : v.Tags) h.el("span", {{"class", "lst-chip"}}, t);
      });
    }
    if (v.LocationOn && !v.LocationText.empty()) {
      h.el("p", {{"class", "lst-location"}}, [&] {
        web::Icon(h, "map-pin");
        h.text(" ");
        h.text(v.LocationText);
      });
    }
  });
}

}  // namespace

// Writes one term and value pair, so it has to be called inside a "dl" element, as article does.
void lstSpec(web::Html& h, const i18n::Localizer& loc, std::string_view labelKey, std::string_view value) {
  h.el("div", {{"class", "lst-spec"}}, [&] {
    h.el("dt", {{"class", "lst-spec__label"}}, loc.T(labelKey));
    h.el("dd", {{"class", "lst-spec__value"}}, value);
  });
}

void lstServiceTimeline(web::Html& h, const i18n::Localizer& loc, const ListingView& v) {
  // Relies on v.Visits being in order from oldest to newest and walks it backwards. The pointers
  // refer into the view, which has to stay unchanged while the list is written.
  std::vector<const model::ServiceVisit*> newest;
  for (auto it = v.Visits.rbegin(); it != v.Visits.rend(); ++it) newest.push_back(&*it);
  h.el("ol", {{"class", "lst-timeline"}}, [&] {
    for (size_t i = 0; i < std::min(newest.size(), kTimelineVisits); ++i) {
      const auto& s = *newest[i];
      h.el("li", {{"class", "lst-tl"}}, [&] {
        h.el("span", {{"class", "lst-tl__date"}}, formatMonthYear(s.Date));
        h.text(" ");
        h.el("span", {{"class", "lst-tl__body"}}, [&] {
          // The first text that is not empty wins: the service type, then the visit's title, then
          // a general translated word.
          const std::string title = !s.ServiceType.empty() ? s.ServiceType
                                    : !s.Title.empty()     ? s.Title
                                                           : loc.T("listing.public.service_event");
          h.el("span", {{"class", "lst-tl__title"}}, title);
          h.text(" ");
          // HasKm tells an unknown reading from a stored 0, which Km alone could not.
          if (s.HasKm) h.el("span", {{"class", "lst-tl__km"}}, groupThousands(s.Km) + " km");
        });
        h.text(" ");
        // Amounts appear at level "full" only; "dated" shows the same visits without them.
        if (v.ServiceLevel == "full" && s.HasAmount)
          h.el("span", {{"class", "lst-tl__amount"}}, formatPrice(v.Currency, s.Amount));
      });
    }
  });
  // Exactly 12 visits give no extra line, and 13 give one with Count 1.
  if (newest.size() > kTimelineVisits)
    h.el("p", {{"class", "lst-tl__more"}},
         loc.Tf("listing.public.more_services", {{"Count", int64_t(newest.size() - kTimelineVisits)}}));
}

void lstGallery(web::Html& h, const i18n::Localizer& loc, const ListingView& v) {
  // The URL callback below holds base and v by reference, so it may be called only while this
  // function runs.
  const std::string base = lstListingBase(v);
  photoGallery(h, loc,
               {.IDs = v.PhotoIDs,
                .Alt = v.Title,
                .Prefix = "lst-lb-",
                .URL = [&](std::string_view id, std::string_view variant) {
                  return scPhotoURL(base, v.CarID, id, variant);
                }});
}

// An ordinary HTML form that works without scripts. "required" and "maxlength" are checked by the
// browser alone, so whatever receives the post has to check the fields itself.
void lstInquiryForm(web::Html& h, const i18n::Localizer& loc, const ListingView& v) {
  h.el("form", {{"class", "lst-inquiry"}, {"method", "post"}, {"action", url(lstListingBase(v) + "/inquiry")}}, [&] {
    h.el("p", {{"class", "lst-pricecard__hint"}}, loc.T("listing.inquiry.hint"));
    // Each text is used twice, as the visible placeholder and as aria-label, because the fields
    // have no label element that a screen reader could announce.
    const std::string name = loc.T("listing.inquiry.name");
    const std::string mail = loc.T("listing.inquiry.email");
    const std::string message = loc.T("listing.inquiry.message");
    h.voidEl("input", {{"class", "form-input lst-inquiry__field"}, {"type", "text"}, {"name", "name"},
                       web::flag("required"), {"maxlength", "120"}, {"placeholder", name}, {"aria-label", name}});
    h.text(" ");
    h.voidEl("input", {{"class", "form-input lst-inquiry__field"}, {"type", "email"}, {"name", "email"},
                       web::flag("required"), {"maxlength", "200"}, {"placeholder", mail}, {"aria-label", mail}});
    h.text(" ");
    h.el("textarea", {{"class", "form-input lst-inquiry__field"}, {"name", "message"}, web::flag("required"),
                      {"maxlength", "2000"}, {"rows", "4"}, {"placeholder", message}, {"aria-label", message}});
    h.text(" ");
    // This field is kept out of the tab order, autocompletion and screen readers, so a person
    // filling in the form is not led to it.
    h.voidEl("input", {{"class", "lst-hp"}, {"type", "text"}, {"name", "website"}, {"tabindex", "-1"},
                       {"autocomplete", "off"}, {"aria-hidden", "true"}});
    h.text(" ");
    h.el("button", {{"type", "submit"}, {"class", "btn btn--primary lst-cta"}}, loc.T("listing.public.contact_cta"));
  });
}

void ListingPage(web::Html& h, const i18n::Localizer& loc, const ListingView& v, const OGMeta& og) {
  // The doctype has to be the first output, or browsers fall back to quirks mode.
  h.raw(web::TrustedHtml("<!doctype html>"));
  h.el("html", {{"lang", loc.locale()}}, [&] {
    scHead(h, v.Title + " \u2013 Movantra", og);
    h.el("body", {{"class", v.Preview ? "sc-body lst-preview" : "sc-body"}}, [&] {
      if (v.Preview)
        h.el("div", {{"class", "lst-watermark"}, {"role", "note"}}, [&] {
          web::Icon(h, "eye");
          h.text(" ");
          h.text(loc.T("listing.preview.banner"));
        });
      h.el("main", {{"class", "sc-main sc-main--detail"}}, [&] {
        // A closed listing shows its title and a note, with no price, facts or contact. Buyer
        // previews do not come here, since LoadGrantPreview sets Live.
        if (!v.Live) {
          h.el("article", {{"class", "sc-detail lst-closed"}}, [&] {
            h.el("h1", {{"class", "sc-detail__title"}}, v.Title);
            h.el("p", {{"class", "lst-closed__note"}}, loc.T("listing.public.closed"));
            poweredBy(h, loc, "/");
          });
        } else {
          article(h, loc, v);
        }
      });
      h.el("footer", {{"class", "sc-footer"}}, [&] { poweredBy(h, loc, "/?ref=listing"); });
    });
  });
}

}  // namespace movantra::features::showcase
