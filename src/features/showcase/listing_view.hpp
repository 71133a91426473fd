#pragma once
// The public sale listing as its pages show it: the listing and its vehicle
// with the owner's disclosure applied (ListingView), the buyer preview of a
// grant, the inquiry target, the photo list of a listed vehicle, and the
// small texts of the page.
//
//   auto v = showcase::loadListingView(*db, token, /*preview=*/false, data);
//   if (!v) -> 500; if (!*v) -> not found; else ListingPage(h, loc, **v, og);
//
// The sections that need the cost analysis (service visits, value curve,
// data sheet) come from the ListingDataFn the caller passes: the sale
// listing's registration hands the pages the one that reads the analysis.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "features/achievements/achievements.hpp"
#include "model/civil.hpp"
#include "model/service.hpp"
#include "tgdata/sheet.hpp"

namespace movantra::db {
class Conn;
}
namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::showcase {

struct ListingView {
  bool Live = false;
  std::string Token;
  std::string CarID;
  std::string Title;
  std::string Make;
  std::string Model;
  int64_t ModelYear = 0;
  std::string PriceMode;
  std::optional<double> PriceAmount;
  std::string Currency;
  bool Specs = false;
  std::string FirstReg;
  std::optional<int64_t> CurrentKm;
  double PowerKw = 0;
  int64_t Displacement = 0;
  std::string Drivetrain;
  std::string Color;
  std::string Category;
  int64_t Seats = 0;
  bool MFK = false;
  std::string MFKUntil;
  bool LocationOn = false;
  std::string LocationText;
  bool Photos = false;
  std::vector<std::string> PhotoIDs;
  std::string ServiceLevel;
  bool SpecSheet = false, Provenance = false, ValueCurve = false, Badges = false, SwissMarkers = false;
  std::vector<std::string> Tags;
  std::vector<achievements::Badge> CarBadges;
  std::vector<model::ServiceVisit> Visits;
  std::optional<model::BookletAudit> Audit;
  std::vector<double> ValueSeries;
  std::optional<tgdata::SpecSheet> Sheet;
  std::string Contact;
  std::string ReviewHTML;
  std::string ContactReveal;
  std::string ContactKind;  // "email" or "phone" with ContactReveal
  bool InquiryEnabled = false;
  bool InquirySent = false;
  bool InquiryBusy = false;  // the last inquiry was held back: too many came within the hour
  bool InquiryFailed = false;  // the last inquiry could not be passed on to the seller
  bool Preview = false;

  bool HasHero() const { return Photos && !PhotoIDs.empty(); }
  bool ShowServiceHistory() const { return !ServiceLevel.empty() && ServiceLevel != "none"; }
};

// What the cost analysis gives a listing: the service visits (oldest
// first), the value curve (0..1, oldest first) and the factory data sheet.
struct ListingData {
  std::vector<model::ServiceVisit> Visits;
  std::vector<double> ValueSeries;
  std::optional<tgdata::SpecSheet> Sheet;
};
using ListingDataFn = std::function<ListingData(db::Conn& db, std::string_view carID)>;

// The view of the listing with that public token, of any status; none when
// no listing has the token or its vehicle is gone. preview turns every
// disclosure on with the full service history. data fills the sections
// from the cost analysis, called only when a disclosed section needs it;
// empty: those sections stay empty.
Result<std::optional<ListingView>> loadListingView(db::Conn& db, std::string_view token, bool preview,
                                                   const ListingDataFn& data = {});
// The preview of a grant: none for an unknown, revoked or expired grant.
// Always live, never with the form or an open contact; each load counts a view.
Result<std::optional<ListingView>> LoadGrantPreview(db::Conn& db, std::string_view grantID,
                                                    const ListingDataFn& data = {});

// Where an inquiry for the listing goes: only a public listing with contact
// by relay and a stored address.
struct ContactTarget {
  std::string Address;
  std::string Title;
  std::string OwnerProfileID;
};
std::optional<ContactTarget> ListingContactTarget(db::Conn& db, std::string_view token);

// The photo documents of a vehicle with a public listing, in gallery order;
// empty otherwise or on a failed read.
std::vector<std::string> ListingPhotoDocs(db::Conn& db, std::string_view ownerID, std::string_view carID);
// The blob key of a variant of one of those photos; empty when it is none.
std::string listingPhotoKeyByDoc(db::Conn& db, std::string_view ownerID, std::string_view carID,
                                 std::string_view docID, std::string_view variant);
// owner_profile_id of the car; empty when there is no such car.
std::string listingOwnerProfile(db::Conn& db, std::string_view carID);

// Whether inquiries can be mailed at all: an SMTP host is set and the
// sender is one a message may go out with (email::UsableSender).
bool inquiryMailConfigured(db::Conn& db);

// The vehicle's next inspection as the car page shows it: the stated next
// date, else the one that follows from the last inspection (a passed
// inspection clears the stated date), while any inspection date is stored.
std::optional<model::Time> carShownMFKDue(db::Conn& db, std::string_view carID);

// Why the contact form of a listing cannot deliver an inquiry to the seller
// at sellerAddress (the listing's contact value): None when it can. The sell
// dialog, its save, the public listing and the relay all ask this one check.
enum class InquiryBlock { None, NoMailServer, NoSellerAddress, BadSellerAddress };
InquiryBlock inquiryFormBlock(db::Conn& db, std::string_view sellerAddress);
// The message key that tells the seller why; empty for None.
std::string_view inquiryBlockKey(InquiryBlock b);

// The message key that says why value cannot be the listing's contact of
// the kind mode ("inapp", "email", "phone"); empty when it can. An address
// is one the mailer can use (email::checkAddress), a phone number 7 to 15
// digits with blanks and + ( ) / - . between them.
std::string_view contactValueFault(std::string_view mode, std::string_view value);

// The page's texts.
std::string lstListingBase(const ListingView& v);  // "/verkauf/" + token
std::string listingPriceLabel(const i18n::Localizer& loc, const ListingView& v);
std::string listingSubline(const ListingView& v);
std::string lstAuditLine(const i18n::Localizer& loc, const std::optional<model::BookletAudit>& audit);
std::string lstValueSpark(const std::vector<double>& series);

}  // namespace movantra::features::showcase
