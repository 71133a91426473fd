/*
 * Loads a sale listing and its car into a ListingView and supplies the short texts its page
 * prints. loadListingView finds the listing by token, parses the owner's disclosure and copies the
 * optional parts into the view only where it allows them. LoadGrantPreview first checks a buyer's
 * grant, then runs the same loader with every section switched on and removes the contact data
 * afterwards. The photo functions share one SQL condition, so the ids put on a page and the keys
 * looked up later follow the same rule. The loaders close each row before they run the next query.
 */
#include "features/showcase/listing_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "db/db.hpp"
#include "email/address.hpp"
#include "email/message.hpp"
#include "features/achievements/store.hpp"
#include "features/showcase/format.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/review.hpp"
#include "i18n/i18n.hpp"
#include "model/civil.hpp"
#include "model/listing.hpp"
#include "reminders/reminders.hpp"
#include "settings/settings.hpp"
#include "views/sparkline.hpp"

namespace movantra::features::showcase {
namespace {

// The same two statuses are written out in kListedPhotos; a change here has to be made there too,
// or pages and photos disagree on which listings are public.
bool isPublicStatus(std::string_view s) { return s == "active" || s == "reserved"; }

// "1992-05-14" gives "1992". A missing or unreadable date gives an empty text, and the page then
// leaves the fact out.
std::string yearText(const std::optional<std::string>& date) {
  if (!date) return {};
  auto t = model::parseDateOrTime(*date);
  if (!t) return {};
  return fmt::format("{:04d}", model::yearOf(*t));
}

// Here the nickname replaces make and model, while listingHeading adds it at the end.
std::string titleOf(const std::optional<std::string>& nickname, const std::string& make, const std::string& model) {
  if (nickname && !nickname->empty()) return *nickname;
  return make + " " + model;
}

// The listing's heading: "Mercedes-Benz T1 310 4x4 (1992) – Bruno", the
// year and the nickname where they are known.
std::string listingHeading(const std::optional<std::string>& nickname, const std::string& make,
                           const std::string& model, int64_t year) {
  // A separator is added only when some text precedes it, so an empty make gives "T1 310 (1992)"
  // without a leading space, and a nickname on its own gets no dash. A year of 0 counts as
  // unknown.
  std::string out = make;
  if (!model.empty()) out += (out.empty() ? "" : " ") + model;
  if (year > 0) out += (out.empty() ? "(" : " (") + std::to_string(year) + ")";
  if (nickname && !nickname->empty()) out = out.empty() ? *nickname : out + " \u2013 " + *nickname;
  return out;
}

// The photo documents of the vehicle, linked to it, owned by the owner, of
// a vehicle with a public listing.
constexpr std::string_view kListedPhotos =
    "FROM documents d JOIN document_cars dc ON dc.document_id = d.id JOIN cars c ON c.id = dc.car_id "
    "WHERE dc.car_id = ? AND c.owner_profile_id = ? AND d.kind = 'photo' AND EXISTS (SELECT 1 FROM car_listings l "
    "WHERE l.car_id = c.id AND l.status IN ('active','reserved'))";

}  // namespace

// The mail settings are read from the default profile, not from the seller's, so one answer holds
// for all listings. A host without a usable sender address does not count as configured.
bool inquiryMailConfigured(db::Conn& db) {
  settings::Store s(db, settings::kDefaultProfile);
  return !s.GetWithDefault("smtp_host", "").empty() && email::UsableSender(s.GetWithDefault("smtp_from", ""));
}

std::optional<model::Time> carShownMFKDue(db::Conn& db, std::string_view carID) {
  auto row = db.queryRow(
      "SELECT model_year, mfk_next_due, mfk_last_date, mfk_convocation_date, vehicle_group, is_historical "
      "FROM cars WHERE id = ?",
      carID);
  // A failed query and an unknown car both give no date, so the listing just leaves the inspection
  // note out.
  if (!row) return std::nullopt;
  // Null, empty and unreadable dates all become "no date".
  auto timeOf = [&](int col) -> std::optional<model::Time> {
    auto s = row->get<std::optional<std::string>>(col);
    if (!s || s->empty()) return std::nullopt;
    return model::parseDateOrTime(*s);
  };
  // Only the columns selected above are filled in. If the reminder rules come to depend on another
  // field of the car, it has to be added to the query and here, or the listing and the car page
  // would show different results.
  model::Car car;
  car.ModelYear = row->get<std::optional<int64_t>>(0).value_or(0);
  car.MFKNextDue = timeOf(1);
  car.MFKLastDate = timeOf(2);
  car.MFKConvocationDate = timeOf(3);
  car.VehicleGroup = row->get<std::optional<std::string>>(4).value_or("");
  car.IsHistorical = row->get<std::optional<int64_t>>(5).value_or(0) != 0;
  // The car page's badge: only while an inspection date is stored.
  if (!reminders::MFKBadgeVisible(car)) return std::nullopt;
  return reminders::mfkEffectiveDue(car);
}

// Returns the first obstacle found, in this order: mail server, missing address, faulty address.
// With several at once, only the first is reported.
InquiryBlock inquiryFormBlock(db::Conn& db, std::string_view sellerAddress) {
  if (!inquiryMailConfigured(db)) return InquiryBlock::NoMailServer;
  bool blank = true;
  // blank stays true only while each character is a space, tab or line break. An empty address
  // never enters the loop and so counts as blank as well.
  for (char c : sellerAddress) blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (blank) return InquiryBlock::NoSellerAddress;
  if (email::checkAddress(sellerAddress, false) != email::AddressFault::None) return InquiryBlock::BadSellerAddress;
  return InquiryBlock::None;
}

// Returns the translation key of the fault, or an empty text when the value is fine. Any mode
// other than "phone" is checked as a mail address.
std::string_view contactValueFault(std::string_view mode, std::string_view value) {
  if (mode == "phone") {
    int digits = 0;
    for (char c : value) {
      // Digits are counted and the usual separators skipped; any other character rejects the
      // number at once. "044 / 12-34" has 7 digits and just passes, while "044 12-34x" fails at
      // the x.
      if (c >= '0' && c <= '9') ++digits;
      else if (std::string_view(" +()/-.").find(c) == std::string_view::npos) return "listing.contact.phone_invalid";
    }
    return digits >= 7 && digits <= 15 ? std::string_view{} : std::string_view("listing.contact.phone_invalid");
  }
  switch (email::checkAddress(value, false)) {
    case email::AddressFault::None: return {};
    case email::AddressFault::NonASCIILocal: return "listing.contact.address_non_ascii";
    case email::AddressFault::NotAnAddress:
    case email::AddressFault::Domain: break;
  }
  return "listing.contact.address_invalid";
}

// A faulty seller address shares its message key with contactValueFault. None gives an empty text,
// meaning there is nothing to report.
std::string_view inquiryBlockKey(InquiryBlock b) {
  switch (b) {
    case InquiryBlock::NoMailServer: return "listing.contact.form_no_mail";
    case InquiryBlock::NoSellerAddress: return "listing.contact.form_no_address";
    case InquiryBlock::BadSellerAddress: return "listing.contact.address_invalid";
    case InquiryBlock::None: break;
  }
  return {};
}

std::vector<std::string> ListingPhotoDocs(db::Conn& db, std::string_view ownerID, std::string_view carID) {
  std::vector<std::string> out;
  // Photos with a sort order come first, because the IS NULL test sorts 0 before 1: the orders 2,
  // null, 1 are returned as 1, 2, null. Ties go to the older document. The first id becomes the
  // page's lead photo. The arguments follow the placeholders in kListedPhotos, car before owner.
  auto rows = db.query(fmt::format("SELECT d.id {} ORDER BY (d.sort_order IS NULL), d.sort_order, d.created_at",
                                   kListedPhotos),
                       carID, ownerID);
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    // A read error ends the loop just as the last row does, and the ids read so far are kept.
    if (!more || !*more) break;
    if (auto id = rows->get<std::optional<std::string>>(0)) out.push_back(*id);
  }
  return out;
}

std::string listingPhotoKeyByDoc(db::Conn& db, std::string_view ownerID, std::string_view carID,
                                 std::string_view docID, std::string_view variant) {
  auto row = db.queryRow(fmt::format("SELECT d.asset_key, d.thumb_asset_key {} AND d.id = ?", kListedPhotos), carID,
                         ownerID, docID);
  // A document of another car or owner, one that is no photo, and a car without a public listing
  // all match no row. The empty key then becomes a 404 in ServeListingPhoto.
  if (!row) return {};
  auto asset = row->get<std::optional<std::string>>(0).value_or("");
  auto thumb = row->get<std::optional<std::string>>(1).value_or("");
  return publicPhotoVariantKey(docID, asset, thumb, variant);
}

// A failed query, an unknown car and a car without an owner all give an empty text, which callers
// have to test for.
std::string listingOwnerProfile(db::Conn& db, std::string_view carID) {
  auto v = db.queryValue<std::optional<std::string>>("SELECT owner_profile_id FROM cars WHERE id = ?", carID);
  return v && *v ? **v : std::string();
}

// An error means the database failed; an empty optional means that the token or its car does not
// exist. A listing that is not public is still returned, with Live unset, so the caller has to
// check that flag.
Result<std::optional<ListingView>> loadListingView(db::Conn& db, std::string_view token, bool preview,
                                                   const ListingDataFn& data) {
  auto lr = db.queryRow(
      "SELECT car_id, status, price_mode, price_amount, price_currency, contact_mode, disclosure FROM car_listings "
      "WHERE public_token = ?",
      token);
  if (!lr) {
    if (lr.error().is(db::kNoRows)) return std::optional<ListingView>{};
    return std::unexpected(Error("showcase: load listing by token: " + lr.error().message));
  }
  ListingView v;
  v.CarID = lr->get<std::string>(0);
  const std::string status = lr->get<std::string>(1);
  v.PriceMode = lr->get<std::string>(2);
  v.PriceAmount = lr->get<std::optional<double>>(3);
  v.Currency = lr->get<std::string>(4);
  v.Contact = lr->get<std::string>(5);
  model::ListingDisclosure d = model::ParseDisclosure(lr->get<std::string>(6));
  lr->close();
  // A preview switches every section on, and "full" includes the amounts of the visits. The
  // location text, the tags and the contact value stay as the owner stored them.
  if (preview) {
    d.Photos = d.Specs = d.MFK = d.Location = d.SpecSheet = d.Provenance = d.ValueCurve = d.Badges = d.SwissMarkers =
        d.ConditionTags = true;
    d.ServiceHistory = "full";
  }
  v.Live = isPublicStatus(status);
  v.Token = std::string(token);

  auto cr = db.queryRow(
      "SELECT owner_profile_id, make, model, nickname, model_year, category, drivetrain, color, first_registration, "
      "current_km, power_kw, displacement_ccm, seats, mfk_next_due, showcase_review FROM cars WHERE id = ?",
      v.CarID);
  if (!cr) {
    if (cr.error().is(db::kNoRows)) return std::optional<ListingView>{};
    return std::unexpected(Error("showcase: load listing car: " + cr.error().message));
  }
  // Columns are read by position, so a change to the SELECT list has to keep these numbers in
  // step. Null power, displacement and seats become 0, which the page treats as unknown; the
  // mileage stays optional because 0 is a real reading.
  const std::string owner = cr->get<std::optional<std::string>>(0).value_or("");
  v.Make = cr->get<std::string>(1);
  v.Model = cr->get<std::string>(2);
  const auto nickname = cr->get<std::optional<std::string>>(3);
  v.ModelYear = cr->get<int64_t>(4);
  const std::string category = cr->get<std::optional<std::string>>(5).value_or("");
  const std::string drivetrain = cr->get<std::optional<std::string>>(6).value_or("");
  const std::string color = cr->get<std::optional<std::string>>(7).value_or("");
  const auto firstReg = cr->get<std::optional<std::string>>(8);
  const auto km = cr->get<std::optional<int64_t>>(9);
  const double power = cr->get<std::optional<double>>(10).value_or(0);
  const int64_t displacement = cr->get<std::optional<int64_t>>(11).value_or(0);
  const int64_t seats = cr->get<std::optional<int64_t>>(12).value_or(0);
  const std::string review = cr->get<std::optional<std::string>>(14).value_or("");
  cr->close();
  v.Title = listingHeading(nickname, v.Make, v.Model, v.ModelYear);

  // Undisclosed facts are not copied at all, so the page cannot print them by mistake. Make, model
  // and year stand outside this block because the heading always uses them.
  if (d.Specs) {
    v.Specs = true;
    v.Color = color;
    v.FirstReg = yearText(firstReg);
    v.CurrentKm = km;
    v.PowerKw = power;
    v.Displacement = displacement;
    v.Drivetrain = drivetrain;
    v.Category = category;
    v.Seats = seats;
  }
  if (d.MFK) {
    // The flag goes on only when there is a date to show, and only its year is passed on.
    if (auto due = carShownMFKDue(db, v.CarID)) {
      v.MFK = true;
      v.MFKUntil = fmt::format("{:04d}", model::yearOf(*due));
    }
  }
  if (d.Location) {
    v.LocationOn = true;
    v.LocationText = d.LocationText;
  }
  // Photos can be true with an empty id list. ServeListingPhoto goes by the flag, the page by the
  // ids.
  if (d.Photos) {
    v.Photos = true;
    v.PhotoIDs = ListingPhotoDocs(db, owner, v.CarID);
  }
  v.ServiceLevel = d.ServiceHistory;
  v.SpecSheet = d.SpecSheet;
  v.Provenance = d.Provenance;
  v.ValueCurve = d.ValueCurve;
  v.Badges = d.Badges;
  v.SwissMarkers = d.SwissMarkers;
  if (d.ConditionTags) v.Tags = d.Tags;
  // Badges are an extra: when reading them fails, the listing is still shown without them.
  if (d.Badges)
    if (auto rows = achievements::CarRows(db, owner, v.CarID)) v.CarBadges = achievements::Highlights(*rows);

  // The callback may be empty, as it is for photo requests, and it is called only when a disclosed
  // section needs its result.
  if (data && (v.ShowServiceHistory() || v.Provenance || v.ValueCurve || v.SpecSheet)) {
    ListingData got = data(db, v.CarID);
    // Visits is copied, not moved like the values below, because the audit on the next line still
    // reads got.Visits.
    if (v.ShowServiceHistory()) v.Visits = got.Visits;
    // The audit covers all visits but is kept apart from them: at "summary" it supplies the one
    // line that stands for the history.
    if (v.Provenance || v.ServiceLevel == "summary") v.Audit = model::AuditBooklet(got.Visits);
    if (v.ValueCurve) v.ValueSeries = std::move(got.ValueSeries);
    if (v.SpecSheet) v.Sheet = std::move(got.Sheet);
  }

  // These two modes print the stored value on the page. With an empty value neither the contact
  // nor the form is set, and the price card shows only its hint. Every other mode uses the form.
  if ((v.Contact == "email" || v.Contact == "phone")) {
    if (!d.ContactValue.empty()) {
      v.ContactReveal = d.ContactValue;
      v.ContactKind = v.Contact;
    }
  } else {
    // A form that cannot deliver would take inquiries that reach nobody.
    v.InquiryEnabled = inquiryFormBlock(db, d.ContactValue) == InquiryBlock::None;
  }
  v.ReviewHTML = renderReviewHTML(review);
  return std::optional<ListingView>{std::move(v)};
}

Result<std::optional<ListingView>> LoadGrantPreview(db::Conn& db, std::string_view grantID, const ListingDataFn& data) {
  auto g = db.queryRow("SELECT listing_id, expires_at, revoked_at FROM car_listing_grants WHERE id = ?", grantID);
  if (!g) {
    if (g.error().is(db::kNoRows)) return std::optional<ListingView>{};
    return std::unexpected(Error("showcase: load grant: " + g.error().message));
  }
  const std::string listingID = g->get<std::string>(0);
  const auto expires = model::parseDateOrTime(g->get<std::optional<std::string>>(1).value_or(""));
  const bool revoked = !g->isNull(2);
  g->close();
  // A grant without a readable expiry date counts as expired, and any value in revoked_at ends it.
  // Both look like an unknown grant to the caller.
  if (revoked || !expires || model::now() > *expires) return std::optional<ListingView>{};
  auto lr = db.queryRow("SELECT public_token, status, disclosure FROM car_listings WHERE id = ?", listingID);
  if (!lr) return std::optional<ListingView>{};
  const std::string token = lr->get<std::string>(0);
  // Read from the stored disclosure before loading, because loadListingView switches Photos on for
  // previews and the owner's real choice can no longer be seen in the view.
  const bool publicPhotos = isPublicStatus(lr->get<std::string>(1)) && model::ParseDisclosure(lr->get<std::string>(2)).Photos;
  lr->close();
  auto v = loadListingView(db, token, true, data);
  if (!v || !*v) return v;
  ListingView& view = **v;
  // These settings have to follow the load, which fills the same fields from the listing. Live is
  // forced so that a listing that is not public still shows its article, and the contact is
  // removed so that a preview offers neither form nor address.
  view.Live = true;
  view.Preview = true;
  view.InquiryEnabled = false;
  view.ContactReveal.clear();
  view.ContactKind.clear();
  // The photos are served by the public photo route: only while the public
  // listing is live and shows them. Otherwise the preview shows the
  // placeholder rather than pictures that do not load.
  if (!publicPhotos) view.PhotoIDs.clear();
  (void)db.exec(
      "UPDATE car_listing_grants SET view_count = view_count + 1, last_viewed_at = CURRENT_TIMESTAMP WHERE id = ?",
      grantID);
  // The result of the count is ignored, so a failed update does not withhold the preview. Rejected
  // grants have returned earlier and are not counted.
  return v;
}

// Gives a target only for a public listing in "inapp" mode with a stored address; everything else,
// including a failed query, gives none.
std::optional<ContactTarget> ListingContactTarget(db::Conn& db, std::string_view token) {
  auto lr = db.queryRow("SELECT car_id, status, contact_mode, disclosure FROM car_listings WHERE public_token = ?",
                        token);
  if (!lr) return std::nullopt;
  const std::string carID = lr->get<std::string>(0);
  if (!isPublicStatus(lr->get<std::string>(1)) || lr->get<std::string>(2) != "inapp") return std::nullopt;
  ContactTarget t;
  t.Address = model::ParseDisclosure(lr->get<std::string>(3)).ContactValue;
  lr->close();
  if (t.Address.empty()) return std::nullopt;
  // If the car cannot be read, the target is still returned with its address, but title and owner
  // stay empty.
  if (auto c = db.queryRow("SELECT make, model, nickname, owner_profile_id FROM cars WHERE id = ?", carID)) {
    t.Title = titleOf(c->get<std::optional<std::string>>(2), c->get<std::string>(0), c->get<std::string>(1));
    t.OwnerProfileID = c->get<std::optional<std::string>>(3).value_or("");
  }
  return t;
}

// The photo and inquiry addresses start with this path. A preview uses it too, since its view
// carries the listing's public token.
std::string lstListingBase(const ListingView& v) { return "/verkauf/" + v.Token; }

// A fixed price without an amount is shown as "on request", the same as any unknown mode.
std::string listingPriceLabel(const i18n::Localizer& loc, const ListingView& v) {
  if (v.PriceMode == "fixed" && v.PriceAmount) return formatPrice(v.Currency, *v.PriceAmount);
  if (v.PriceMode == "open_to_offers") return loc.T("listing.public.price_open");
  return loc.T("listing.public.price_on_request");
}

// The year is shown whenever it is known; the drivetrain also needs the disclosure of the facts.
// The separator goes only between two parts, so one part alone stands without it.
std::string listingSubline(const ListingView& v) {
  std::vector<std::string> parts;
  if (v.ModelYear > 0) parts.push_back(intStr(v.ModelYear));
  if (v.Specs && !v.Drivetrain.empty()) parts.push_back(titleCase(v.Drivetrain));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

std::string lstAuditLine(const i18n::Localizer& loc, const std::optional<model::BookletAudit>& audit) {
  if (!audit || audit->Count == 0) return loc.T("report.provenance_none");
  std::string span;
  // A default Time means that no first date is known, and the span then stays empty. Otherwise it
  // joins two years, and visits within one year give that year twice, as in "2019–2019".
  if (audit->FirstDate != model::Time{})
    span = fmt::format("{}\u2013{}", model::yearOf(audit->FirstDate), model::yearOf(audit->LastDate));
  i18n::Data data{{"Count", audit->Count}, {"Span", span}, {"Gaps", int64_t(audit->Gaps.size())}};
  return loc.Tf(audit->Complete ? "report.provenance_complete" : "report.provenance_partial", data, audit->Count);
}

// Returns an empty text when there is no course to draw: for {100} because one value makes no
// line, and for {100, 100} because highest and lowest do not differ. {100, 90} differs by 10 and
// is drawn.
std::string lstValueSpark(const std::vector<double>& series) {
  if (series.size() < 2) return {};
  auto [lo, hi] = std::minmax_element(series.begin(), series.end());
  if (*hi - *lo < 1e-9) return {};
  views::Spark s;
  s.Values = series;
  s.Kind = views::SparkLine;
  s.Class = "lst-spark";
  return s.SVG();
}

}  // namespace movantra::features::showcase
