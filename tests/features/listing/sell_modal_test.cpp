// The sell dialog's signals and markup, with and without an open listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "features/listing/sell_modal.hpp"

namespace movantra::features::listing {
namespace {

// Checks the sell dialog at three levels: the JSON signals it starts with, the text form of
// amounts, and the rendered markup searched for fragments. This fixture is the stored listing that
// the tests compare with std::nullopt, which stands for a car without one. It sets no currency,
// sold price or photo flag, so the tests can see what unset members turn into. Rendering goes
// through web::render with the English localizer, so expected texts are English and quotes inside
// attributes appear escaped.
model::CarListing listing() {
  model::CarListing l;
  l.ID = "L1";
  l.CarID = "A";
  l.Status = "active";
  l.PriceMode = "fixed";
  l.PriceAmount = 24500.5;
  l.ContactMode = "phone";
  l.PublicToken = "tok_en-0123456789abcdef";
  l.Disclosure.Tags = {"top gepflegt", "S-Line"};
  l.Disclosure.ServiceHistory = "full";
  l.Disclosure.Badges = true;
  return l;
}

TEST(SellSignals, DefaultsOrTheStoredListing) {
  auto none = nlohmann::json::parse(sellSignals(std::nullopt));
  // The count and the whole-object comparison below pin the complete signal set, so adding,
  // removing or renaming a signal means updating both, and the count for a stored listing as well.
  EXPECT_EQ(none.size(), 21u);
  EXPECT_EQ(none, nlohmann::json::parse(R"({
    "ls_price_mode":"on_request","ls_price_amount":"","ls_sold_price":"","ls_currency":"CHF","ls_contact":"inapp",
    "ls_contact_value":"","ls_location_text":"","ls_tags":"","ls_photos":true,"ls_plate_reminder":true,
    "ls_specs":true,"ls_mfk":true,"ls_location":true,"ls_service":"summary","ls_specsheet":false,
    "ls_provenance":false,"ls_valuecurve":false,"ls_badges":false,"ls_swissmarkers":false,
    "ls_conditiontags":false,"_listingBusy":false})"));

  // A stored disclosure without a member reads that member as off.
  auto l = listing();
  // The fixture leaves the currency unset, yet CHF must come out. The two tags become one string
  // joined by a comma and a space, and photos turn from the default true to false.
  auto s = nlohmann::json::parse(sellSignals(l));
  EXPECT_EQ(s.size(), 21u);
  EXPECT_EQ(s["ls_price_amount"], "24500.5");
  EXPECT_EQ(s["ls_currency"], "CHF");
  EXPECT_EQ(s["ls_tags"], "top gepflegt, S-Line");
  EXPECT_EQ(s["ls_contact"], "phone");
  EXPECT_EQ(s["ls_service"], "full");
  EXPECT_EQ(s["ls_photos"], false);
  EXPECT_EQ(s["ls_badges"], true);
  EXPECT_EQ(s["ls_sold_price"], "");
  // An absent amount has to give an empty string, not "0", which would read as a price.
  l.PriceAmount.reset();
  EXPECT_EQ(nlohmann::json::parse(sellSignals(l))["ls_price_amount"], "");
}

// Amounts need the shortest decimal that still names the same double, never an exponent: 24500
// gets no ".0", 12000.05 shows no binary rounding digits, and 1e21 is written out with its 21
// zeros.
TEST(SellSignals, AmountsAreShortPlainDecimals) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{24500, "24500"}, {24500.5, "24500.5"}, {12000.05, "12000.05"}, {1e21, "1000000000000000000000"},
               {0.1, "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(listingAmountText(c.v), c.want) << c.want;
}

TEST(SellModal, ShowsTheListingPartsOnlyWithAListing) {
  auto loc = i18n::NewLocalizer("en");
  // One unmet item with a count and one met item without, so both branches of the readiness list
  // are rendered.
  const std::vector<ReadinessItem> ready = {{"listing.ready.photos", false, "0", "listing.ready.photos_hint"},
                                            {"listing.ready.mfk", true, "", "listing.ready.mfk_hint"}};
  // Both renderings differ only in the listing argument, so a fragment found in just one of them
  // depends on the listing.
  auto without = web::render([&](web::Html& h) { SellModal(h, loc, std::nullopt, ready, "A"); }).str();
  auto with = web::render([&](web::Html& h) { SellModal(h, loc, listing(), ready, "A"); }).str();
  for (const char* part : {"listing-link", "listing-grant-result", "/listing/sold", "/listing/withdraw", "/listing/grant"}) {
    EXPECT_EQ(without.find(part), std::string::npos) << part;
    EXPECT_NE(with.find(part), std::string::npos) << part;
  }
  EXPECT_NE(with.find(R"(value="/verkauf/tok_en-0123456789abcdef")"), std::string::npos);
  for (const auto& html : {without, with}) {
    EXPECT_NE(html.find(R"(id="sell-modal")"), std::string::npos);
    // The x delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_NE(html.find(R"x(data-on-load="ctx.el.showModal()")x"), std::string::npos);
    EXPECT_NE(html.find(R"x(data-show="$ls_price_mode === &#39;fixed&#39;")x"), std::string::npos);
    EXPECT_NE(html.find(R"(data-bind="ls_price_mode")"), std::string::npos);
    EXPECT_NE(html.find("Listing readiness"), std::string::npos);
    // A message key left untranslated would show up as "listing." plus a lowercase letter, as in
    // listing.ready.photos. Paths such as /listing/sold do not match because of the slash.
    EXPECT_FALSE(RE2::PartialMatch(html, R"(listing\.[a-z])")) << "a raw key";
  }
  // The unmet item shows its count and hint; the met one no hint.
  EXPECT_NE(without.find(R"(<span class="sell-ready__value">0</span>)"), std::string::npos);
  EXPECT_NE(without.find("Add photos to strengthen the listing."), std::string::npos);
  EXPECT_EQ(without.find("Enter the next MFK date."), std::string::npos);
  EXPECT_NE(without.find(R"(class="sell-ready__item is-ok")"), std::string::npos);

  // An empty list must render nothing at all, not an empty container.
  auto none = web::render([&](web::Html& h) { sellReadiness(h, loc, {}); }).str();
  EXPECT_EQ(none, "");
}

TEST(SellModal, TellsWhatKeepsBuyersFromReachingTheSeller) {
  auto loc = i18n::NewLocalizer("en");
  auto render = [&](const SellContext& c) {
    return web::render([&](web::Html& h) { SellModal(h, loc, listing(), {}, "A", c); }).str();
  };
  const std::string noMail = "no mail server with a usable sender address is set up";
  const std::string noAddress = "The contact form needs your e-mail address";
  const std::string local = "This link opens only on this computer";
  const std::string held = "inquiries of the last 24 hours were held back: more than 50";
  // Each case changes one member from the SellContext defaults, so its warning can be tied to that
  // member. The missing mail server also replaces the hint about the seller's address. An empty
  // hidden list means that nothing is checked for absence.
  struct Case {
    const char* name;
    SellContext context;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"all set", {}, {noAddress}, {noMail, local, held}},
      {"no mail server", {.mailServer = false}, {noMail}, {noAddress}},
      {"no public address", {.publicAddress = false}, {local}, {}},
      {"held back", {.heldBack = 3}, {"3 " + held}, {}},
  };
  for (const auto& c : cases) {
    auto html = render(c.context);
    for (const auto& part : c.shown) EXPECT_NE(html.find(part), std::string::npos) << c.name << ": " << part;
    for (const auto& part : c.hidden) EXPECT_EQ(html.find(part), std::string::npos) << c.name << ": " << part;
  }
  // The warnings follow the chosen contact in the browser.
  EXPECT_NE(render({.mailServer = false}).find(R"x(data-show="$ls_contact === &#39;inapp&#39;")x"), std::string::npos);
  // Without a listing there is no link to warn about.
  auto without =
      web::render([&](web::Html& h) { SellModal(h, loc, std::nullopt, {}, "A", {.publicAddress = false}); }).str();
  EXPECT_EQ(without.find(local), std::string::npos);
}

TEST(SellModal, LinksAreAbsoluteOnTheConfiguredPublicAddress) {
  EXPECT_EQ(listingShareURL("", "tok1"), "/verkauf/tok1");
  EXPECT_EQ(listingPreviewURL("", "g1"), "/vorschau/g1");
  // The base ends in a slash and the path begins with one; the result must contain a single slash
  // between them.
  const std::string base = "https://autos.example.ch/";
  EXPECT_EQ(listingShareURL(base, "tok1"), "https://autos.example.ch/verkauf/tok1");
  EXPECT_EQ(listingPreviewURL(base, "g1"), "https://autos.example.ch/vorschau/g1");
  auto loc = i18n::NewLocalizer("en");
  // The same base now travels through SellContext, which shows that the dialog's link field uses
  // it too.
  auto html = web::render([&](web::Html& h) { SellModal(h, loc, listing(), {}, "A", {.publicBaseURL = base}); }).str();
  EXPECT_NE(html.find(R"(value="https://autos.example.ch/verkauf/tok_en-0123456789abcdef")"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::listing
