#pragma once
// The read side of the public garage: which profile a "/g/{slug}" address
// names, whether its owner has switched the garage on, which vehicles are
// public and which of their facts, badges, ownership spans and photos may
// be shown.
//
//   auto g = showcase::LoadGarage(*writer, "mygarage");
//   if (!g) return internalError(w);          // the only failures are reads
//   if (!*g) return notFound(w, req);         // missing, off, foreign, private
//   for (const auto& car : (*g)->Cars) ...
//
// Everything here only reads, with plain statements on the handle given and
// every value bound. Missing, private, foreign and switched-off all give the
// same "not found", so an address never tells which of them it was. Of a
// vehicle, only the facts of PublicCar leave the database: its costs, plate,
// VIN and documents other than photos stay private.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "core/error.hpp"
#include "model/civil.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::showcase {

using model::Time;

// One public vehicle.
struct PublicCar {
  std::string ID;
  std::string OwnerSlug;  // the owning profile's id
  std::string Make, Model;
  std::string Nickname;  // empty when not set
  int64_t ModelYear = 0;
  std::string Category, VehicleGroup, Drivetrain;
  std::string Color;              // empty when not set
  std::string FirstRegistration;  // four-digit year, empty when not set
  std::optional<int64_t> CurrentKm;
  double PowerKw = 0;
  int64_t DisplacementCcm = 0;
  int64_t Seats = 0;
  bool IsCollectorVehicle = false;
  bool HasPhoto = false;
  std::string CoverPhotoID;  // the first photo; garage list only
  std::optional<double> NewPrice;  // only when the garage shows costs
  std::string Currency;
  // Ownership span of the garage timeline (attachOwnershipSpans only):
  // first purchase month to last sale month, or to the current month.
  std::optional<Time> BuyMonth;
  Time EndMonth{};
  bool Ongoing = false;
  std::string ListingToken;  // token of a live ("active"/"reserved") listing

  // The nickname, else make and model.
  std::string Title() const;
};

// One holding of a vehicle, from a purchase to its sale or to now.
struct OwnershipPeriod {
  Time Start{};  // first day of the purchase month
  Time End{};    // first day of the sale month, or of the current month
  bool Ongoing = false;
  int64_t DrivenKm = 0;  // 0 when it cannot be told
};

// A badge of the garage, with the title of the vehicle that earned it
// (empty for a fleet badge).
struct PublicBadge : achievements::Badge {
  std::string CarName;
};

// The garage page.
struct PublicGarage {
  std::string ProfileID;
  std::string Title;  // showcase_title, else the profile's name
  std::string Bio;
  bool ShowCosts = false;
  bool ShowTimeline = false;  // switched on and more than one car has a purchase month
  std::vector<PublicBadge> Badges;
  std::vector<PublicCar> Cars;  // display order
  std::string PhotoBase;        // "/g/" + profile id: every photo builds on it
  std::string PageBase;         // "/g/" + the garage's slug (the profile id without one): its car links and address
};

// One public car page.
struct PublicCarDetail {
  PublicCar Car;           // without the cover photo and the span
  std::string ReviewHTML;  // safe HTML of the owner's review; empty when none
  std::string GarageTitle;
  bool ShowCosts = false;
  std::string PhotoBase;
  std::string PageBase;                // as in PublicGarage: "/g/" + slug
  std::vector<OwnershipPeriod> Owned;  // empty unless the timeline is switched on
  std::vector<std::string> PhotoIDs;   // gallery order
};

// The garage of a slug (any letter case) or a profile id (exact); nullopt
// when nothing resolves or the garage is off. Errors: "showcase: resolve
// profile: ...", "showcase: query public cars: ...", "showcase: scan public
// car: ...".
Result<std::optional<PublicGarage>> LoadGarage(db::Conn& db, std::string_view slug);
// One public car of that garage; nullopt for a car that is missing, private
// or another profile's, and for a garage that is off. Error "showcase:
// query public car: ...".
Result<std::optional<PublicCarDetail>> LoadPublicCar(db::Conn& db, std::string_view slug, std::string_view carID);

// The owning profile's id: the profile whose showcase_slug equals slug in
// any letter case, else slug itself when a profile has exactly that id;
// empty when neither (or a read failed). The garage switch is not consulted.
std::string resolveGarageSlug(db::Conn& db, std::string_view slug);
// The profile's public cars in display order: primary first, then by first
// purchase (latest first, cars without one after), then newest first.
Result<std::vector<PublicCar>> listPublicCars(db::Conn& db, std::string_view profileID, bool showCosts);
// The badges to show of the profile's stored rows: fleet badges in
// highlight order, then the badges of public cars by car, milestones first,
// series. Badges of cars not in the list vanish.
std::vector<PublicBadge> publicBadges(const std::vector<achievements::Row>& rows, const std::vector<PublicCar>& cars);
// Fills BuyMonth, EndMonth and Ongoing of the cars; a failed read leaves
// them as they are.
void attachOwnershipSpans(db::Conn& db, std::string_view profileID, std::vector<PublicCar>& cars);
// The holdings of one public car in date order; empty on any failed read.
std::vector<OwnershipPeriod> ownershipPeriods(db::Conn& db, std::string_view profileID, std::string_view carID,
                                              std::optional<int64_t> currentKm);

struct PublicCarRow {
  PublicCar car;
  std::string reviewMarkdown;  // empty when none
};
// The public car of the profile, or nullopt.
Result<std::optional<PublicCarRow>> loadPublicCarRow(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                     bool showCosts);

// Photo document ids of a public car in gallery order (sort_order first,
// ascending, unsorted after; then oldest first); empty on a failed read.
std::vector<std::string> publicPhotoList(db::Conn& db, std::string_view profileID, std::string_view carID);
// The blob key of a variant ("thumb", "medium", "full") of the car's first
// photo, or of one photo document; empty unless the document is a photo
// linked to a public car of that profile.
std::string publicPhotoKey(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view variant);
std::string publicPhotoKeyByDoc(db::Conn& db, std::string_view profileID, std::string_view carID,
                                std::string_view docID, std::string_view variant);
// The key of a stored photo variant: "thumb" the thumbnail key as stored,
// "medium" always "document/<id>-medium.jpg", anything else the full key.
std::string publicPhotoVariantKey(std::string_view docID, std::string_view assetKey, std::string_view thumbKey,
                                  std::string_view variant);

// base + "/c/" + car + "/photo/" + doc + "/" + variant.
std::string scPhotoURL(std::string_view base, std::string_view carID, std::string_view docID,
                       std::string_view variant);
// The three stored widths as a srcset: thumb 400w, medium 1200w, full 2000w.
std::string scPhotoSrcset(std::string_view base, std::string_view carID, std::string_view docID);

// Midnight of the first day of t's month (UTC).
Time monthStart(Time t);
// The date in the first ten characters ("2024-03-01..."), or nullopt.
std::optional<Time> parseDatePrefix(std::string_view s);

}  // namespace movantra::features::showcase
