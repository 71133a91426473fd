/*
 * Builds the sell dialog's HTML and the client-side signals behind its form. sellSignals seeds the
 * signals from the open listing or from defaults, the controls bind to them by name, and the
 * buttons post to the listing commands under "/api/cars/{id}/listing". A signal's name is
 * therefore repeated in sellSignals, in the bindings and in the show expressions, and
 * ListingSignals is filled from them on the server: rename one everywhere or not at all. The share
 * link, the preview grants and the sale section appear when sellHasListing holds; the form itself
 * is there in either case.
 */
#include "features/listing/sell_modal.hpp"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "email/mailer.hpp"
#include "features/ledger/dialog_json.hpp"
#include "features/listing/public.hpp"
#include "features/showcase/listing_view.hpp"
#include "features/showcase/og.hpp"
#include "i18n/format.hpp"
#include "settings/urls.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::listing {

namespace ds = web::ds;

namespace {

// These ids serve twice, as the button's id and in its fetch handler's comparison, so each must be
// unique in the page.
constexpr std::string_view kPublishID = "ls-publish-btn";
constexpr std::string_view kSoldID = "ls-sold-btn";

// Marks a request of this button as running in $_listingBusy and releases
// the mark when the request has ended, however it ended.
web::Attrs busyButton(std::string_view id, std::string_view action) {
  // The handler compares evt.detail.elId with its own id, so the end of some other element's
  // request does not release the mark early. Publish and sold share $_listingBusy: while one runs,
  // both are disabled, which keeps a double click from posting twice.
  return {{"id", std::string(id)},
          {std::string(ds::kOnClick), "$_listingBusy = true; " + std::string(action)},
          {ds::attr("disabled"), "$_listingBusy"},
          {std::string(ds::kOnFetch),
           "evt.detail.elId === " + web::jsString(id) + " && evt.detail.type === 'finished' && ($_listingBusy = false)"}};
}

// Read-only rather than disabled, so that the field can still take the focus, which selects the
// whole address for copying.
void selectOnFocus(web::Html& h, std::string_view value, const std::string& label) {
  h.voidEl("input", {{"type", "text"},
                     {"class", "form-input listing-link__url"},
                     {"value", value},
                     {"aria-label", label},
                     web::flag("readonly"),
                     {ds::on("focus"), "ctx.el.select()"}});
}

// body writes its controls straight into h while the fieldset is open, so they land inside it.
void group(web::Html& h, const std::string& legend, const std::string& hint, auto&& body) {
  h.el("fieldset", {{"class", "sell-group"}}, [&] {
    h.el("legend", {{"class", "sell-group__legend"}}, legend);
    if (!hint.empty()) h.el("p", {{"class", "form-hint sell-group__hint"}}, hint);
    body();
  });
}

// forID must be the id of the control; a signal's name will not do. They differ here in the dash
// and underscore: "ls-price-mode" against "ls_price_mode".
void fieldLabel(web::Html& h, std::string_view forID, const std::string& text) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, text);
}

}  // namespace

// The shortest digits that read back as the same number, without exponent, thousands marks or
// locale: 24500.0 gives "24500" and 1250.5 gives "1250.5". parseListingPrice can thus read the
// field back unchanged.
std::string listingAmountText(double amount) {
  // Fixed notation of the largest double takes 309 digits and of the smallest ones under 330
  // characters, so 400 is enough for any finite amount.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), amount, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}

// Both branches must set the same keys, or a control would be bound to a signal without a starting
// value. A listing fills the form whatever its status, even where sellHasListing is false and the
// link is not shown.
std::string sellSignals(const std::optional<model::CarListing>& listing) {
  nlohmann::json s = nlohmann::json::object();
  if (listing) {
    const auto& d = listing->Disclosure;
    std::string tags;
    // Joined as the text field shows them, {"a", "b"} becoming "a, b"; toListing splits the text
    // at the commas again.
    for (const auto& t : d.Tags) tags += (tags.empty() ? "" : ", ") + t;
    s["ls_price_mode"] = listing->PriceMode;
    // Text and not a number, since the field is a text input and a missing amount has to show as
    // empty.
    s["ls_price_amount"] = listing->PriceAmount ? listingAmountText(*listing->PriceAmount) : "";
    s["ls_currency"] = listing->PriceCurrency.empty() ? "CHF" : listing->PriceCurrency;
    s["ls_contact"] = listing->ContactMode;
    s["ls_contact_value"] = d.ContactValue;
    s["ls_location_text"] = d.LocationText;
    s["ls_tags"] = tags;
    s["ls_photos"] = d.Photos;
    s["ls_plate_reminder"] = d.PlateReminder;
    s["ls_specs"] = d.Specs;
    s["ls_mfk"] = d.MFK;
    s["ls_location"] = d.Location;
    s["ls_service"] = d.ServiceHistory;
    s["ls_specsheet"] = d.SpecSheet;
    s["ls_provenance"] = d.Provenance;
    s["ls_valuecurve"] = d.ValueCurve;
    s["ls_badges"] = d.Badges;
    s["ls_swissmarkers"] = d.SwissMarkers;
    s["ls_conditiontags"] = d.ConditionTags;
  } else {
    s["ls_price_mode"] = "on_request";
    s["ls_price_amount"] = "";
    s["ls_currency"] = "CHF";
    s["ls_contact"] = "inapp";
    s["ls_contact_value"] = "";
    s["ls_location_text"] = "";
    s["ls_tags"] = "";
    // Without a listing the basic facets start switched on and the more detailed ones below
    // switched off, so the owner has to choose to disclose those.
    for (const char* on : {"ls_photos", "ls_plate_reminder", "ls_specs", "ls_mfk", "ls_location"}) s[on] = true;
    s["ls_service"] = "summary";
    for (const char* off :
         {"ls_specsheet", "ls_provenance", "ls_valuecurve", "ls_badges", "ls_swissmarkers", "ls_conditiontags"})
      s[off] = false;
  }
  // Set for both branches: the sale price is asked afresh, and a newly rendered dialog starts with
  // its buttons released.
  s["ls_sold_price"] = "";
  s["_listingBusy"] = false;
  return ledger::safeJSON(s.dump());
}

// Without a public address the result is the path on this server. publicBase is applied here as
// well, although the dialog's renderer has already passed its address through it.
std::string listingShareURL(std::string_view publicBaseURL, std::string_view token) {
  return std::string(showcase::publicBase(publicBaseURL)) +
         settings::PublicListingURL("/verkauf/" + std::string(token));
}

// Carries the grant's token and not the listing's public one: "/vorschau/" leads to the private
// preview, "/verkauf/" to the public page.
std::string listingPreviewURL(std::string_view publicBaseURL, std::string_view grantToken) {
  return std::string(showcase::publicBase(publicBaseURL)) +
         settings::PublicListingURL("/vorschau/" + std::string(grantToken));
}

// SellModal dereferences the listing wherever this is true, so the check for none has to stay in
// front of the status.
bool sellHasListing(const std::optional<model::CarListing>& listing) {
  return listing && model::IsLiveListingStatus(listing->Status);
}

// signal is the bare name, without the "$" that the show expressions put before it. The label
// encloses the checkbox, so a click on the text toggles it and no id is needed.
void sellToggle(web::Html& h, const i18n::Localizer& loc, std::string_view signal, std::string_view key) {
  h.el("label", {{"class", "check-row"}}, [&] {
    h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, signal}});
    h.text(" ");
    h.el("span", {}, loc.T(key));
  });
}

void sellReadiness(web::Html& h, const i18n::Localizer& loc, const std::vector<ReadinessItem>& items) {
  // No items, no box: otherwise the title would stand above an empty list.
  if (items.empty()) return;
  h.el("div", {{"class", "sell-ready"}}, [&] {
    h.el("p", {{"class", "sell-ready__title"}}, loc.T("listing.ready.title"));
    h.el("ul", {{"class", "sell-ready__list"}}, [&] {
      for (const auto& it : items) {
        h.el("li", {{"class", it.OK ? "sell-ready__item is-ok" : "sell-ready__item"}}, [&] {
          web::Icon(h, it.OK ? "check" : "circle-dot");
          h.el("span", {{"class", "sell-ready__label"}}, loc.T(it.LabelKey));
          h.text(" ");
          if (!it.Value.empty()) {
            h.el("span", {{"class", "sell-ready__value"}}, it.Value);
            h.text(" ");
          }
          // The hint tells how to complete a missing item, so a fulfilled one goes without; the
          // value above is shown in both cases.
          if (!it.OK) h.el("span", {{"class", "sell-ready__hint"}}, loc.T(it.HintKey));
        });
      }
    });
  });
}

// Writes the sections in reading order: link and relay notices, readiness, price, disclosure,
// contact, then grant and sale, and the actions. The inputs post nothing themselves; they change
// signals, which the commands read when a button is pressed.
void SellModal(web::Html& h, const i18n::Localizer& loc, const std::optional<model::CarListing>& listing,
               const std::vector<ReadinessItem>& readiness, std::string_view carID, const SellContext& context) {
  const bool has = sellHasListing(listing);
  // The route that saves the listing; "/grant", "/sold" and "/withdraw" are appended to it below
  // and must match RegisterListing.
  const std::string base = "/api/cars/" + std::string(carID) + "/listing";
  h.el("dialog", {web::ModalAttrs("sell-modal", "form-modal sell-modal"), {ds::kSignals, web::Json::Of(sellSignals(listing))}},
       [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, [&] {
          web::Icon(h, "tag");
          h.text(" ");
          h.el("span", {}, loc.T("listing.title"));
        });
        // The cross is hidden from screen readers, which get the button's aria-label instead.
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", loc.T("common.close")},
              {ds::kOnClick, ds::kCloseDialog}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      h.el("p", {{"class", "form-hint sell-intro"}}, loc.T("listing.intro"));

      if (has) {
        h.el("div", {{"class", "listing-link"}}, [&] {
          h.el("span", {{"class", "listing-link__label"}}, loc.T("listing.link_label"));
          selectOnFocus(h, listingShareURL(context.publicBaseURL, listing->PublicToken), loc.T("listing.link_label"));
        });
        // A bare path cannot be sent to a buyer as it stands, hence the extra hint.
        if (!context.publicAddress) h.el("p", {{"class", "form-hint listing-link__local"}}, loc.T("listing.link_local"));
        // The cap shown is the constant, which is also InquiryGate's default share; the two agree
        // as long as the gate is built with that default.
        if (context.heldBack > 0)
          h.el("p", {{"class", "form-hint sell-held-back"}},
               loc.Tf("listing.inquiry.held_back", {{"Count", context.heldBack}, {"Cap", kInquiriesPerListingHour}},
                      context.heldBack));
        if (context.lastFailure) {
          const auto& f = *context.lastFailure;
          // The starting text covers "dropped" and any status not named below. A plain failure
          // also shows the mailer's error, and the two suppressed statuses share one text.
          std::string reason = loc.T("listing.inquiry.reason.dropped");
          if (f.status == email::kStatusFailed) reason = loc.Tf("listing.inquiry.reason.failed", {{"Error", f.error}});
          else if (f.status == email::kStatusSuppressedDaily || f.status == email::kStatusSuppressedRecipient)
            reason = loc.T("listing.inquiry.reason.suppressed");
          h.el("p", {{"class", "callout callout--warn sell-relay-failed"}, {"role", "status"}},
               loc.Tf("listing.inquiry.relay_failed",
                      {{"When", i18n::Formatter(loc.locale()).DateTime(f.at)}, {"Reason", reason}}));
        }
      }
      sellReadiness(h, loc, readiness);

      group(h, loc.T("listing.price.legend"), "", [&] {
        h.el("div", {{"class", "form-field"}}, [&] {
          fieldLabel(h, "ls-price-mode", loc.T("listing.price.mode"));
          // The values are the modes that toListing knows; it turns any other into "on_request",
          // so a new option needs a change there too.
          h.el("select", {{"id", "ls-price-mode"}, {"class", "form-input"}, {ds::kBind, "ls_price_mode"}}, [&] {
            h.el("option", {{"value", "on_request"}}, loc.T("listing.price.on_request"));
            h.el("option", {{"value", "fixed"}}, loc.T("listing.price.fixed"));
            h.el("option", {{"value", "open_to_offers"}}, loc.T("listing.price.open_to_offers"));
          });
        });
        // Hiding the field leaves the amount in its signal, so it is back when the owner returns
        // to "fixed". In the other modes toListing ignores it.
        h.el("div", {{"class", "form-field sell-amount"}, {ds::kShow, "$ls_price_mode === 'fixed'"}}, [&] {
          fieldLabel(h, "ls-price-amount", loc.T("listing.price.amount"));
          h.el("div", {{"class", "sell-amount__row"}}, [&] {
            // A text input with a decimal keypad: a number input would refuse the apostrophe in
            // "24'500", which parseListingPrice removes.
            h.voidEl("input", {{"id", "ls-price-amount"},
                               {"type", "text"},
                               {"class", "form-input"},
                               {"inputmode", "decimal"},
                               {"placeholder", "24500"},
                               {ds::kBind, "ls_price_amount"}});
            // Three characters fit a code such as "CHF"; small letters are fine, as toListing
            // upper-cases them.
            h.voidEl("input", {{"type", "text"},
                               {"class", "form-input sell-currency"},
                               {"maxlength", "3"},
                               {"aria-label", loc.T("listing.price.currency")},
                               {ds::kBind, "ls_currency"}});
          });
        });
      });

      group(h, loc.T("listing.disclose.legend"), loc.T("listing.disclose.hint"), [&] {
        sellToggle(h, loc, "ls_photos", "listing.facet.photos");
        // A note and not a control: it is there while photos are to be shown.
        h.el("p", {{"class", "form-hint sell-note"}, {ds::kShow, "$ls_photos"}}, loc.T("listing.facet.plate_reminder"));
        sellToggle(h, loc, "ls_specs", "listing.facet.specs");
        sellToggle(h, loc, "ls_mfk", "listing.facet.mfk");
        sellToggle(h, loc, "ls_location", "listing.facet.location");
        // Shown with its toggle above. Switching the location off hides the text but does not
        // clear it.
        h.voidEl("input", {{"type", "text"},
                           {"class", "form-input sell-subfield"},
                           {"placeholder", loc.T("listing.facet.location_ph")},
                           {"aria-label", loc.T("listing.facet.location")},
                           {ds::kBind, "ls_location_text"},
                           {ds::kShow, "$ls_location"}});
        h.el("div", {{"class", "form-field"}}, [&] {
          fieldLabel(h, "ls-service", loc.T("listing.facet.service"));
          // From least to most disclosed. toListing reads an unknown level as "summary", which is
          // also the default in sellSignals.
          h.el("select", {{"id", "ls-service"}, {"class", "form-input"}, {ds::kBind, "ls_service"}}, [&] {
            h.el("option", {{"value", "none"}}, loc.T("listing.service.none"));
            h.el("option", {{"value", "summary"}}, loc.T("listing.service.summary"));
            h.el("option", {{"value", "dated"}}, loc.T("listing.service.dated"));
            h.el("option", {{"value", "full"}}, loc.T("listing.service.full"));
          });
        });
        sellToggle(h, loc, "ls_specsheet", "listing.facet.specsheet");
        sellToggle(h, loc, "ls_provenance", "listing.facet.provenance");
        sellToggle(h, loc, "ls_valuecurve", "listing.facet.valuecurve");
        sellToggle(h, loc, "ls_badges", "listing.facet.badges");
        sellToggle(h, loc, "ls_swissmarkers", "listing.facet.swissmarkers");
        sellToggle(h, loc, "ls_conditiontags", "listing.facet.conditiontags");
        // Follows the condition tags toggle as the location text follows its own; one field holds
        // all tags, separated by commas.
        h.voidEl("input", {{"type", "text"},
                           {"class", "form-input sell-subfield"},
                           {"placeholder", loc.T("listing.facet.tags_ph")},
                           {"aria-label", loc.T("listing.facet.conditiontags")},
                           {ds::kBind, "ls_tags"},
                           {ds::kShow, "$ls_conditiontags"}});
      });

      group(h, loc.T("listing.contact.legend"), "", [&] {
        // The legend already names the choice on screen, so the select has an aria-label in place
        // of a visible label.
        h.el("select", {{"class", "form-input"}, {"aria-label", loc.T("listing.contact.legend")}, {ds::kBind, "ls_contact"}},
             [&] {
               h.el("option", {{"value", "inapp"}}, loc.T("listing.contact.inapp"));
               h.el("option", {{"value", "email"}}, loc.T("listing.contact.email"));
               h.el("option", {{"value", "phone"}}, loc.T("listing.contact.phone"));
             });
        // Stays visible in all three modes, since the in-app form needs the value too: without an
        // address of the seller its inquiries could not be delivered, which the second warning
        // below says.
        h.voidEl("input", {{"type", "text"},
                           {"class", "form-input sell-subfield"},
                           {"placeholder", loc.T("listing.contact.value_ph")},
                           {"aria-label", loc.T("listing.contact.value_label")},
                           {ds::kBind, "ls_contact_value"}});
        h.el("p", {{"class", "form-hint"}}, loc.T("listing.contact.value_hint"));
        // The contact form that could not deliver says why while it is chosen;
        // the save refuses it.
        if (!context.mailServer)
          h.el("p", {{"class", "callout callout--warn sell-contact-warn"}, {ds::kShow, "$ls_contact === 'inapp'"}},
               loc.T(showcase::inquiryBlockKey(showcase::InquiryBlock::NoMailServer)));
        else
          h.el("p",
               {{"class", "callout callout--warn sell-contact-warn"},
                {ds::kShow, "$ls_contact === 'inapp' && String($ls_contact_value).trim() === ''"}},
               loc.T(showcase::inquiryBlockKey(showcase::InquiryBlock::NoSellerAddress)));
      });

      // Previews and the sale act on a stored listing, so these two sections wait until there is
      // one.
      if (has) {
        group(h, loc.T("listing.grant.legend"), loc.T("listing.grant.intro"), [&] {
          h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::post(base + "/grant")}},
               [&] {
                 web::Icon(h, "eye");
                 h.text(" ");
                 h.el("span", {}, loc.T("listing.grant.create"));
               });
          // Empty at first. The markup of ListingGrantResult has no id of its own, so this
          // element's id is what gives a new grant's link its place.
          h.el("div", {{"id", "listing-grant-result"}, {"class", "listing-grant-result"}});
        });
        group(h, loc.T("listing.sold.legend"), loc.T("listing.sold.intro"), [&] {
          h.el("div", {{"class", "sell-amount__row"}}, [&] {
            // Has a signal of its own, so entering what was paid leaves the asking price
            // untouched.
            h.voidEl("input", {{"type", "text"},
                               {"class", "form-input"},
                               {"inputmode", "decimal"},
                               {"placeholder", loc.T("listing.sold.price_ph")},
                               {"aria-label", loc.T("listing.sold.price_label")},
                               {ds::kBind, "ls_sold_price"}});
            // Bound to the same signal as the currency beside the asking price: a change in one
            // field shows in the other and goes along with the next publish as well.
            h.voidEl("input", {{"type", "text"},
                               {"class", "form-input sell-currency"},
                               {"maxlength", "3"},
                               {"aria-label", loc.T("listing.price.currency")},
                               {ds::kBind, "ls_currency"}});
          });
          h.el("button", {{"type", "button"}, {"class", "btn btn--primary sell-sold"}, busyButton(kSoldID, ds::post(base + "/sold"))},
               [&] {
                 web::Icon(h, "check");
                 h.text(" ");
                 h.el("span", {}, loc.T("listing.sold.action"));
               });
        });
      }

      web::FormError(h);
      h.el("div", {{"class", "form-modal-actions sell-actions"}}, [&] {
        h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
             loc.T("common.cancel"));
        // Reads the busy mark, so a listing cannot be withdrawn from this dialog while a publish
        // or sold request is still running.
        if (has)
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--danger-ghost"},
                {ds::kOnClick, ds::post(base + "/withdraw")},
                {ds::attr("disabled"), "$_listingBusy"}},
               loc.T("listing.action.withdraw"));
        // Serves the first publication and later changes alike: upsertListing keeps an open row's
        // id and token, so a link already handed out goes on working.
        h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, busyButton(kPublishID, ds::post(base))},
             loc.T("listing.action.publish"));
      });
    });
  });
}

// The fragment shown for a newly created preview grant. The link carries the grant's token, while
// revoking names the grant by its id, so both have to be passed in.
void ListingGrantResult(web::Html& h, const i18n::Localizer& loc, std::string_view url, std::string_view carID,
                        std::string_view grantID) {
  h.el("div", {{"class", "listing-grant"}}, [&] {
    selectOnFocus(h, url, loc.T("listing.grant.link_label"));
    h.el("p", {{"class", "form-hint"}}, loc.T("listing.grant.link_hint"));
    h.el("button",
         {{"type", "button"},
          {"class", "btn btn--danger-ghost"},
          {ds::kOnClick, ds::post("/api/cars/" + std::string(carID) + "/listing/grant/" + std::string(grantID) + "/revoke")}},
         loc.T("listing.grant.revoke"));
  });
}

}  // namespace movantra::features::listing
