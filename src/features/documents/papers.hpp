#pragma once
// The papers page "/papiere": the driving licences of the profile and, for
// each of its own unsold cars, the registration document and the insurance
// policy in force, one card per paper in a sideways carousel. Pure: no
// store access, the clock read once per build.
//
//   auto view = documents::BuildGlovebox(cars, userDocs, profileID);
//   documents::GloveboxCarousel(h, loc, view);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {

struct GloveboxDoc {
  std::string Title;
  bool IsImage = false;
  std::string OpenURL;  // "/api/documents/<id>/file"
};

struct GloveboxCar {
  model::Car Car;
  std::string AusweisURL;  // "/api/cars/<id>/ausweis"; empty without a registration document
  std::optional<GloveboxDoc> Insurance;
};

struct GloveboxCard {
  std::string Caption;
  bool IsImage = false;
  std::string OpenURL;
};

struct GloveboxView {
  std::vector<GloveboxDoc> Licences;  // linked to no car, in list order
  std::vector<GloveboxCar> Cars;      // own unsold cars, in list order
  // Licences first, then per car its registration document and its policy.
  std::vector<GloveboxCard> Cards(const i18n::Localizer& loc) const;
};

GloveboxView BuildGlovebox(const std::vector<model::CarAnalysis>& cars, const std::vector<model::UserDocument>& docs,
                           std::string_view profileID);
GloveboxView BuildGlovebox(const std::vector<model::CarAnalysis>& cars, const std::vector<model::UserDocument>& docs,
                           std::string_view profileID, model::Time now);

// Inside both bounds of validity. A policy valid until a date is valid
// through that whole (UTC) day, as the document list calls it "soon" then.
bool isCurrentlyValid(const model::UserDocument& d, model::Time now);
// Of the car's insurance documents: the valid one with the latest start
// (the earlier listed on equal starts; one without a start never displaces
// a chosen one), else the newest upload; nullptr without any.
const model::UserDocument* pickActiveInsurance(const std::vector<model::UserDocument>& docs, std::string_view carID,
                                               model::Time now);

// One card: the image or the framed PDF, then its caption.
void gloveboxCard(web::Html& h, std::string_view caption, bool isImage, std::string_view openURL);
// The body of the papers page: the close link, then the carousel of the
// cards or the empty state.
void GloveboxCarousel(web::Html& h, const i18n::Localizer& loc, const GloveboxView& view);

}  // namespace movantra::features::documents
