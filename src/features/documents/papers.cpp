/*
 * Turns a profile's documents and cars into the cards of the papers page and writes them as HTML.
 * BuildGlovebox filters both lists into a GloveboxView and asks pickActiveInsurance for each car
 * it keeps. GloveboxCarousel then flattens that view with Cards and writes one gloveboxCard per
 * entry. No state is kept between calls, and a single time value judges the policies of all cars
 * in a build.
 */
#include "features/documents/papers.hpp"

#include <algorithm>
#include <chrono>

namespace movantra::features::documents {

using web::Html;

namespace {

// A type such as "image/png" gives an image; an empty type counts as no image, so gloveboxCard
// puts it in a frame.
GloveboxDoc gloveboxDoc(const model::UserDocument& d) {
  return {.Title = d.Title, .IsImage = d.ContentType.starts_with("image/"),
          .OpenURL = "/api/documents/" + d.ID + "/file"};
}

bool linkedTo(const model::UserDocument& d, std::string_view carID) {
  return std::find(d.CarIDs.begin(), d.CarIDs.end(), carID) != d.CarIDs.end();
}

}  // namespace

bool isCurrentlyValid(const model::UserDocument& d, model::Time now) {
  using std::chrono::days;
  if (d.ValidFrom && now < *d.ValidFrom) return false;
  // The upper bound is exclusive after rounding: a ValidTo on the 14th refuses from the 15th at
  // 00:00 UTC on, so 23:59 on the 14th still passes. A missing bound leaves that side open.
  if (d.ValidTo && now >= std::chrono::floor<days>(*d.ValidTo) + days(1)) return false;
  return true;
}

// The result points into docs, so it holds only while that vector lives unchanged; BuildGlovebox
// copies the fields out at once.
const model::UserDocument* pickActiveInsurance(const std::vector<model::UserDocument>& docs, std::string_view carID,
                                               model::Time now) {
  const model::UserDocument* valid = nullptr;
  const model::UserDocument* newest = nullptr;
  for (const auto& d : docs) {
    if (d.Kind != "insurance" || !linkedTo(d, carID)) continue;
    // Noted before the validity check, so that an expired policy can still be the fallback.
    if (!newest || d.CreatedAt > newest->CreatedAt) newest = &d;
    if (!isCurrentlyValid(d, now)) continue;
    // With valid starts on the 1st and the 10th, the 10th wins in either list order. A chosen
    // policy without a start gives way to any valid one that has a start.
    if (!valid || (d.ValidFrom && (!valid->ValidFrom || *d.ValidFrom > *valid->ValidFrom))) valid = &d;
  }
  return valid ? valid : newest;
}

GloveboxView BuildGlovebox(const std::vector<model::CarAnalysis>& cars, const std::vector<model::UserDocument>& docs,
                           std::string_view profileID, model::Time now) {
  GloveboxView v;
  for (const auto& d : docs)
    if (d.Kind == "licence" && d.CarIDs.empty()) v.Licences.push_back(gloveboxDoc(d));
  for (const auto& a : cars) {
    if (a.IsSold) continue;
    const auto& car = a.Car;
    // Cars that other profiles share with this one are theirs to carry.
    if (!car.OwnerProfileID.empty() && car.OwnerProfileID != profileID) continue;
    GloveboxCar g{.Car = car};
    if (car.HasAusweis) g.AusweisURL = "/api/cars/" + car.ID + "/ausweis";
    if (const auto* policy = pickActiveInsurance(docs, car.ID, now)) g.Insurance = gloveboxDoc(*policy);
    v.Cars.push_back(std::move(g));
  }
  return v;
}

GloveboxView BuildGlovebox(const std::vector<model::CarAnalysis>& cars, const std::vector<model::UserDocument>& docs,
                           std::string_view profileID) {
  return BuildGlovebox(cars, docs, profileID, model::now());
}

std::vector<GloveboxCard> GloveboxView::Cards(const i18n::Localizer& loc) const {
  std::vector<GloveboxCard> out;
  for (const auto& l : Licences) out.push_back({.Caption = l.Title, .IsImage = l.IsImage, .OpenURL = l.OpenURL});
  for (const auto& c : Cars) {
    const std::string name = c.Car.DisplayName();
    if (!c.AusweisURL.empty())
      out.push_back({.Caption = name + " \xC2\xB7 " + loc.T("documents.kind.ausweis"), .IsImage = true,
                     .OpenURL = c.AusweisURL});
    if (c.Insurance)
      out.push_back({.Caption = name + " \xC2\xB7 " + c.Insurance->Title, .IsImage = c.Insurance->IsImage,
                     .OpenURL = c.Insurance->OpenURL});
  }
  return out;
}

void gloveboxCard(Html& h, std::string_view caption, bool isImage, std::string_view openURL) {
  h.el("div", {{"class", "glovebox-card"}}, [&] {
    // The image's alt text stays empty because the caption below already says it; the frame takes
    // the caption as its title.
    if (isImage)
      h.voidEl("img", {{"class", "glovebox-card__media"}, {"src", web::url(openURL)}, {"alt", ""}});
    else
      h.el("iframe", {{"class", "glovebox-card__frame"}, {"src", web::url(openURL)}, {"title", caption}});
    h.el("p", {{"class", "glovebox-card__caption"}}, caption);
  });
}

void GloveboxCarousel(Html& h, const i18n::Localizer& loc, const GloveboxView& view) {
  h.el("a", {{"href", web::url("/dokumente")}, {"class", "glovebox-close"}, {"aria-label", loc.T("papiere.back")}},
       "\xC3\x97");
  const auto cards = view.Cards(loc);
  // The page's title is read out, not shown: the cards fill the screen.
  h.el("main", {{"class", "glovebox-main"}}, [&] {
    h.el("h1", {{"class", "visually-hidden"}}, loc.T("papiere.title"));
    // Tests the cards, not the view: a car with neither paper is in view.Cars but yields no card.
    if (cards.empty()) {
      h.el("div", {{"class", "glovebox-empty"}}, [&] {
        h.el("p", {}, loc.T("papiere.empty.title"));
        h.el("a", {{"href", web::url("/dokumente")}}, loc.T("documents.upload.title"));
      });
      // Leaves only the callback of the main element, skipping the carousel.
      return;
    }
    // The carousel scrolls sideways: a region that takes the keyboard's focus.
    const std::string region = loc.T("papiere.title");
    h.el("div", {{"class", "glovebox-carousel"}, {"tabindex", "0"}, {"role", "region"}, {"aria-label", region}}, [&] {
      for (const auto& c : cards) gloveboxCard(h, c.Caption, c.IsImage, c.OpenURL);
    });
  });
}

}  // namespace movantra::features::documents
