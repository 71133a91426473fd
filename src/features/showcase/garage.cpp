#include "features/showcase/garage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "features/achievements/store.hpp"
#include "db/db.hpp"
#include "features/showcase/format.hpp"
#include "features/showcase/review.hpp"
#include "settings/settings.hpp"

namespace movantra::features::showcase {
namespace {

// Photos of a car in gallery order: sorted ones first, by sort_order, then
// the unsorted; ties by creation time.
constexpr std::string_view kGalleryOrder = "d.sort_order IS NULL, d.sort_order ASC, d.created_at ASC";

// The public columns of a car, in scan order; {price} is one of two fixed
// words, so a hidden price never leaves the database.
constexpr std::string_view kCarColumns =
    "c.id, c.make, c.model, c.nickname, c.model_year, c.category, c.vehicle_group, c.drivetrain, c.color, "
    "c.first_registration, c.current_km, c.power_kw, c.displacement_ccm, c.seats, c.is_collector_vehicle, "
    "c.currency, {price} AS public_new_price";

std::string carColumns(bool showCosts) {
  return fmt::format(fmt::runtime(kCarColumns), fmt::arg("price", showCosts ? "c.new_price" : "NULL"));
}

std::string coverPhotoColumn() {
  return fmt::format(
      "(SELECT d.id FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
      "WHERE dc.car_id = c.id AND d.kind = 'photo' ORDER BY {} LIMIT 1) AS cover_photo_id",
      kGalleryOrder);
}

constexpr std::string_view kListingTokenColumn =
    "(SELECT l.public_token FROM car_listings l WHERE l.car_id = c.id AND l.status IN ('active', 'reserved') "
    "LIMIT 1) AS listing_token";

constexpr std::string_view kFirstBuy = "(SELECT MIN(e.date) FROM entries e WHERE e.car_id = c.id AND e.category = 'buy')";

const std::string& listSQL(bool showCosts) {
  auto build = [](bool costs) {
    return fmt::format(
        "SELECT {}, {}, {} FROM cars c WHERE c.owner_profile_id = ? AND c.is_public = 1 "
        "ORDER BY c.is_primary DESC, {} IS NULL, {} DESC, c.created_at DESC",
        carColumns(costs), coverPhotoColumn(), kListingTokenColumn, kFirstBuy, kFirstBuy);
  };
  static const std::string withPrice = build(true), withoutPrice = build(false);
  return showCosts ? withPrice : withoutPrice;
}

const std::string& rowSQL(bool showCosts) {
  auto build = [](bool costs) {
    return fmt::format(
        "SELECT {}, EXISTS (SELECT 1 FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
        "WHERE dc.car_id = c.id AND d.kind = 'photo') AS has_photo, c.showcase_review, {} "
        "FROM cars c WHERE c.id = ? AND c.owner_profile_id = ? AND c.is_public = 1",
        carColumns(costs), kListingTokenColumn);
  };
  static const std::string withPrice = build(true), withoutPrice = build(false);
  return showCosts ? withPrice : withoutPrice;
}

// The 17 columns of kCarColumns into car.
Result<void> scanCar(const db::Rows& r, PublicCar& car) {
  std::optional<std::string> nickname, color, firstReg;
  std::optional<int64_t> modelYear, displacement, seats, collector;
  std::optional<double> power;
  if (auto s = r.scan(car.ID, car.Make, car.Model, nickname, modelYear, car.Category, car.VehicleGroup,
                      car.Drivetrain, color, firstReg, car.CurrentKm, power, displacement, seats, collector,
                      car.Currency, car.NewPrice);
      !s)
    return s;
  car.Nickname = nickname.value_or("");
  car.ModelYear = modelYear.value_or(0);
  car.Color = color.value_or("");
  if (firstReg)
    if (auto d = parseDatePrefix(*firstReg)) car.FirstRegistration = fmt::format("{:04d}", model::yearOf(*d));
  car.PowerKw = power.value_or(0);
  car.DisplacementCcm = displacement.value_or(0);
  car.Seats = seats.value_or(0);
  car.IsCollectorVehicle = collector.value_or(0) != 0;
  return ok();
}

// The first day of the current local month.
Time currentMonth() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return model::dateOf(tm.tm_year + 1900, tm.tm_mon + 1, 1);
}

// Driven between two readings: only when the start is known (above 0) and
// below the end.
int64_t driven(int64_t startKm, int64_t endKm) { return startKm > 0 && startKm < endKm ? endKm - startKm : 0; }

bool isOn(const settings::Store& s, std::string_view key) { return s.GetWithDefault(key, "") == "true"; }

// The garage title: showcase_title when set, else the profile's name.
std::string garageTitle(const settings::Store& s, const std::string& profileName) {
  auto title = s.GetWithDefault("showcase_title", "");
  return title.empty() ? profileName : title;
}

struct PhotoRow {
  std::string id, assetKey, thumbKey;
};

std::optional<PhotoRow> photoRow(db::Conn& db, const std::string& sql, std::span<const db::Value> args) {
  auto rows = db.queryRowValues(sql, args);
  if (!rows) return std::nullopt;
  PhotoRow p;
  std::optional<std::string> asset, thumb;
  if (!rows->scan(p.id, asset, thumb)) return std::nullopt;
  p.assetKey = asset.value_or("");
  p.thumbKey = thumb.value_or("");
  return p;
}

const std::string& photoSQL(bool byDoc) {
  auto build = [](bool doc) {
    return fmt::format(
        "SELECT d.id, d.asset_key, d.thumb_asset_key FROM documents d "
        "JOIN document_cars dc ON dc.document_id = d.id JOIN cars c ON c.id = dc.car_id "
        "WHERE dc.car_id = ? AND c.owner_profile_id = ? AND c.is_public = 1 AND d.kind = 'photo'{} "
        "ORDER BY {} LIMIT 1",
        doc ? " AND d.id = ?" : "", kGalleryOrder);
  };
  static const std::string first = build(false), one = build(true);
  return byDoc ? one : first;
}

}  // namespace

std::string PublicCar::Title() const { return Nickname.empty() ? Make + " " + Model : Nickname; }

namespace {

// "/g/" + the garage's own slug as stored, or its profile id without one:
// the one address of each of its pages.
std::string garagePageBase(db::Conn& db, std::string_view profileID) {
  auto slug = db.queryValue<std::optional<std::string>>(
      "SELECT value FROM settings WHERE profile_id = ? AND key = 'showcase_slug'", profileID);
  if (!slug) return "/g/" + std::string(profileID);
  const std::optional<std::string>& stored = *slug;
  if (stored && !stored->empty()) return "/g/" + *stored;
  return "/g/" + std::string(profileID);
}

}  // namespace

std::string resolveGarageSlug(db::Conn& db, std::string_view slug) {
  if (slug.empty()) return "";
  auto bySlug = db.queryValue<std::optional<std::string>>(
      "SELECT profile_id FROM settings WHERE key = ? AND value = ? COLLATE NOCASE LIMIT 1", "showcase_slug", slug);
  if (bySlug && bySlug->has_value() && !(*bySlug)->empty()) return **bySlug;
  if (!bySlug && !bySlug.error().is(db::kNoRows)) return "";
  auto byID = db.queryValue<int64_t>("SELECT COUNT(*) FROM profiles WHERE id = ?", slug);
  if (byID && *byID > 0) return std::string(slug);
  return "";
}

Result<std::vector<PublicCar>> listPublicCars(db::Conn& db, std::string_view profileID, bool showCosts) {
  auto rows = db.query(listSQL(showCosts), profileID);
  if (!rows) return std::unexpected(wrap(rows.error(), "showcase: query public cars"));
  std::vector<PublicCar> out;
  while (true) {
    auto more = rows->next();
    if (!more) return std::unexpected(wrap(more.error(), "showcase: query public cars"));
    if (!*more) break;
    PublicCar car;
    if (auto s = scanCar(*rows, car); !s) return std::unexpected(wrap(s.error(), "showcase: scan public car"));
    auto cover = rows->get<std::optional<std::string>>(17);
    car.HasPhoto = cover.has_value();
    car.CoverPhotoID = cover.value_or("");
    car.ListingToken = rows->get<std::optional<std::string>>(18).value_or("");
    car.OwnerSlug = std::string(profileID);
    out.push_back(std::move(car));
  }
  return out;
}

std::vector<PublicBadge> publicBadges(const std::vector<achievements::Row>& rows, const std::vector<PublicCar>& cars) {
  std::map<std::string, std::string, std::less<>> titles;
  std::map<std::string, size_t, std::less<>> positions;
  for (size_t i = 0; i < cars.size(); ++i) {
    titles.emplace(cars[i].ID, cars[i].Title());
    positions.emplace(cars[i].ID, i);
  }
  std::vector<PublicBadge> fleet, carBadges;
  for (auto& b : achievements::Highlights(rows)) {
    PublicBadge pb{std::move(b), ""};
    if (pb.SubjectKind == "car") {
      auto it = titles.find(pb.SubjectID);
      if (it == titles.end()) continue;
      pb.CarName = it->second;
      carBadges.push_back(std::move(pb));
    } else {
      fleet.push_back(std::move(pb));
    }
  }
  std::stable_sort(carBadges.begin(), carBadges.end(),
                   [&](const PublicBadge& a, const PublicBadge& b) { return publicBadgeBefore(a, b, positions); });
  fleet.insert(fleet.end(), std::make_move_iterator(carBadges.begin()), std::make_move_iterator(carBadges.end()));
  return fleet;
}

void attachOwnershipSpans(db::Conn& db, std::string_view profileID, std::vector<PublicCar>& cars) {
  if (cars.empty()) return;
  auto rows = db.query(
      "SELECT e.car_id, MIN(CASE WHEN e.category = 'buy' THEN e.date END) AS buy_date, "
      "MAX(CASE WHEN e.category = 'sell' THEN e.date END) AS sell_date "
      "FROM entries e JOIN cars c ON c.id = e.car_id "
      "WHERE c.owner_profile_id = ? AND c.is_public = 1 GROUP BY e.car_id",
      profileID);
  if (!rows) return;
  struct Span {
    std::optional<Time> buy, sell;
  };
  std::map<std::string, Span, std::less<>> spans;
  auto month = [](const std::optional<std::string>& s) -> std::optional<Time> {
    if (!s) return std::nullopt;
    auto d = parseDatePrefix(*s);
    if (!d) return std::nullopt;
    return monthStart(*d);
  };
  while (true) {
    auto more = rows->next();
    if (!more) return;
    if (!*more) break;
    std::string carID;
    std::optional<std::string> buy, sell;
    if (!rows->scan(carID, buy, sell)) return;
    spans[carID] = Span{month(buy), month(sell)};
  }
  const Time now = currentMonth();
  for (auto& car : cars) {
    auto it = spans.find(car.ID);
    if (it == spans.end() || !it->second.buy) continue;
    car.BuyMonth = it->second.buy;
    car.Ongoing = !it->second.sell.has_value();
    car.EndMonth = it->second.sell.value_or(now);
  }
}

std::vector<OwnershipPeriod> ownershipPeriods(db::Conn& db, std::string_view profileID, std::string_view carID,
                                              std::optional<int64_t> currentKm) {
  auto rows = db.query(
      "SELECT e.category, e.date, e.km FROM entries e JOIN cars c ON c.id = e.car_id "
      "WHERE e.car_id = ? AND c.owner_profile_id = ? AND c.is_public = 1 AND e.category IN ('buy', 'sell') "
      "ORDER BY e.date ASC, e.created_at ASC",
      carID, profileID);
  if (!rows) return {};
  std::vector<OwnershipPeriod> out;
  std::optional<OwnershipPeriod> open;
  int64_t startKm = 0;
  while (true) {
    auto more = rows->next();
    if (!more) return {};
    if (!*more) break;
    std::string category;
    std::optional<std::string> date;
    std::optional<int64_t> km;
    if (!rows->scan(category, date, km)) return {};
    auto d = date ? parseDatePrefix(*date) : std::nullopt;
    if (!d) continue;
    const Time m = monthStart(*d);
    if (category == "buy" && !open) {
      open = OwnershipPeriod{.Start = m};
      startKm = km.value_or(0);
    } else if (category == "sell" && open) {
      open->End = m;
      open->DrivenKm = driven(startKm, km.value_or(0));
      out.push_back(*open);
      open.reset();
    }
  }
  if (open) {
    open->End = currentMonth();
    open->Ongoing = true;
    open->DrivenKm = currentKm ? driven(startKm, *currentKm) : 0;
    out.push_back(*open);
  }
  return out;
}

Result<std::optional<PublicCarRow>> loadPublicCarRow(db::Conn& db, std::string_view profileID, std::string_view carID,
                                                     bool showCosts) {
  auto rows = db.queryRow(rowSQL(showCosts), carID, profileID);
  if (!rows) {
    if (rows.error().is(db::kNoRows)) return std::optional<PublicCarRow>{};
    return std::unexpected(wrap(rows.error(), "showcase: query public car"));
  }
  PublicCarRow out;
  if (auto s = scanCar(*rows, out.car); !s) return std::unexpected(wrap(s.error(), "showcase: query public car"));
  out.car.HasPhoto = rows->get<int64_t>(17) != 0;
  out.reviewMarkdown = rows->get<std::optional<std::string>>(18).value_or("");
  out.car.ListingToken = rows->get<std::optional<std::string>>(19).value_or("");
  out.car.OwnerSlug = std::string(profileID);
  return std::optional<PublicCarRow>(std::move(out));
}

std::vector<std::string> publicPhotoList(db::Conn& db, std::string_view profileID, std::string_view carID) {
  static const std::string sql = fmt::format(
      "SELECT d.id FROM documents d JOIN document_cars dc ON dc.document_id = d.id JOIN cars c ON c.id = dc.car_id "
      "WHERE dc.car_id = ? AND c.owner_profile_id = ? AND c.is_public = 1 AND d.kind = 'photo' ORDER BY {}",
      kGalleryOrder);
  auto rows = db.query(sql, carID, profileID);
  if (!rows) return {};
  std::vector<std::string> out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    std::string id;
    if (rows->scan(id)) out.push_back(std::move(id));
  }
  return out;
}

std::string publicPhotoKey(db::Conn& db, std::string_view profileID, std::string_view carID, std::string_view variant) {
  const db::Value args[] = {carID, profileID};
  auto p = photoRow(db, photoSQL(false), args);
  return p ? publicPhotoVariantKey(p->id, p->assetKey, p->thumbKey, variant) : "";
}

std::string publicPhotoKeyByDoc(db::Conn& db, std::string_view profileID, std::string_view carID,
                                std::string_view docID, std::string_view variant) {
  const db::Value args[] = {carID, profileID, docID};
  auto p = photoRow(db, photoSQL(true), args);
  return p ? publicPhotoVariantKey(p->id, p->assetKey, p->thumbKey, variant) : "";
}

std::string publicPhotoVariantKey(std::string_view docID, std::string_view assetKey, std::string_view thumbKey,
                                  std::string_view variant) {
  if (variant == "thumb") return std::string(thumbKey);
  if (variant == "medium") return fmt::format("{}/{}.jpg", "document", std::string(docID) + "-medium");
  return std::string(assetKey);
}

std::string scPhotoURL(std::string_view base, std::string_view carID, std::string_view docID,
                       std::string_view variant) {
  return fmt::format("{}/c/{}/photo/{}/{}", base, carID, docID, variant);
}

std::string scPhotoSrcset(std::string_view base, std::string_view carID, std::string_view docID) {
  static constexpr std::pair<std::string_view, int> kVariants[] = {{"thumb", 400}, {"medium", 1200}, {"full", 2000}};
  std::string out;
  for (const auto& [variant, width] : kVariants) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}w", scPhotoURL(base, carID, docID, variant), width);
  }
  return out;
}

Time monthStart(Time t) {
  auto d = model::civilOf(t);
  return model::dateOf(d.year, d.month, 1);
}

std::optional<Time> parseDatePrefix(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  return model::parseDate(s.substr(0, 10));
}

Result<std::optional<PublicGarage>> LoadGarage(db::Conn& db, std::string_view slug) {
  const std::string pid = resolveGarageSlug(db, slug);
  if (pid.empty()) return std::optional<PublicGarage>{};
  auto name = db.queryValue<std::string>("SELECT name FROM profiles WHERE id = ?", pid);
  if (!name) {
    if (name.error().is(db::kNoRows)) return std::optional<PublicGarage>{};
    return std::unexpected(wrap(name.error(), "showcase: resolve profile"));
  }
  settings::Store s(db, pid);
  if (!isOn(s, "showcase_enabled")) return std::optional<PublicGarage>{};

  PublicGarage g;
  g.ProfileID = pid;
  g.ShowCosts = isOn(s, "showcase_show_costs");
  g.Title = garageTitle(s, *name);
  g.Bio = s.GetWithDefault("showcase_bio", "");
  auto cars = MOVANTRA_TRY(listPublicCars(db, pid, g.ShowCosts));
  g.Cars = std::move(cars);
  if (isOn(s, "showcase_show_badges"))
    if (auto rows = achievements::ProfileRows(db, pid)) g.Badges = publicBadges(*rows, g.Cars);
  if (isOn(s, "showcase_show_timeline")) {
    attachOwnershipSpans(db, pid, g.Cars);
    g.ShowTimeline =
        std::count_if(g.Cars.begin(), g.Cars.end(), [](const PublicCar& c) { return c.BuyMonth.has_value(); }) > 1;
  }
  g.PhotoBase = "/g/" + pid;
  g.PageBase = garagePageBase(db, pid);
  return std::optional<PublicGarage>(std::move(g));
}

Result<std::optional<PublicCarDetail>> LoadPublicCar(db::Conn& db, std::string_view slug, std::string_view carID) {
  const std::string pid = resolveGarageSlug(db, slug);
  if (pid.empty()) return std::optional<PublicCarDetail>{};
  settings::Store s(db, pid);
  if (!isOn(s, "showcase_enabled")) return std::optional<PublicCarDetail>{};
  PublicCarDetail d;
  d.ShowCosts = isOn(s, "showcase_show_costs");
  auto row = MOVANTRA_TRY(loadPublicCarRow(db, pid, carID, d.ShowCosts));
  if (!row) return std::optional<PublicCarDetail>{};
  d.Car = std::move((row)->car);
  if (isOn(s, "showcase_show_timeline")) d.Owned = ownershipPeriods(db, pid, carID, d.Car.CurrentKm);
  auto title = s.GetWithDefault("showcase_title", "");
  if (title.empty())
    if (auto name = db.queryValue<std::string>("SELECT name FROM profiles WHERE id = ?", pid)) title = *name;
  d.GarageTitle = title;
  d.ReviewHTML = renderReviewHTML((row)->reviewMarkdown);
  d.PhotoIDs = publicPhotoList(db, pid, carID);
  d.PhotoBase = "/g/" + pid;
  d.PageBase = garagePageBase(db, pid);
  return std::optional<PublicCarDetail>(std::move(d));
}

}  // namespace movantra::features::showcase
