// The public garage read side on a small migrated database.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/showcase/garage.hpp"
#include "features/showcase/og.hpp"
#include "features/showcase/pages.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "support.hpp"

namespace movantra::features::showcase {
namespace {

using model::dateOf;

// The first day of the current month in local time, which is the end expected for a car still
// owned. tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 1 March 2024.
Time thisMonth() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return dateOf(tm.tm_year + 1900, tm.tm_mon + 1, 1);
}

// Profiles: "anna" (slug "mygarage", garage on), "MyProfile" (no settings of
// its own: "default"'s garage switch, slug, title and bio are not its own, so
// its garage is off), "off" (garage "TRUE", which is off).
struct GarageDB {
  // Declared before the pool, so it is destroyed after it: members go in reverse order, and the
  // database file lies in this directory.
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> writer;

  // Setup errors are thrown, since the fatal ASSERT macros return from their function and cannot
  // be used in a constructor.
  GarageDB() {
    auto opened = db::Open(dir.file("movantra.db"));
    if (!opened) throw std::runtime_error(opened.error().message);
    writer = *opened;
    must("INSERT INTO profiles (id, name) VALUES ('anna', 'Anna'), ('MyProfile', 'Mine'), ('off', 'Off')");
    set("default", "showcase_enabled", "true");
    set("anna", "showcase_slug", "mygarage");
    set("anna", "showcase_enabled", "true");
    set("off", "showcase_enabled", "TRUE");
  }
  // A destructor has no way to report a failed close, so the result is dropped on purpose.
  ~GarageDB() { (void)writer->close(); }

  template <class... A>
  void must(std::string_view sql, const A&... args) {
    // The arguments fill the question marks in order. A failed statement throws with its SQL text,
    // which ends the test at once instead of letting it go on with half its data.
    auto r = writer->exec(sql, args...);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().message);
  }
  void set(const std::string& profile, const std::string& key, const std::string& value) {
    // Replacing lets a test change a setting that the constructor or an earlier step has already
    // written, such as anna's showcase_enabled.
    must("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)", profile, key, value);
  }
  void car(const std::string& id, const std::string& owner, const std::string& extra = "",
           const std::string& created = "2024-01-01 10:00:00") {
    // Cars start out public, with the id as their name. Tests hide one through extra, for example
    // with "is_public = 0".
    must("INSERT INTO cars (id, name, make, model, owner_profile_id, is_public, created_at) "
         "VALUES (?, ?, 'Alfa', 'Giulia', ?, 1, ?)",
         id, id, owner, created);
    // The text of extra is joined into the statement as it stands, so it must be a valid SET list.
    // An empty one is skipped because "SET" followed by "WHERE" is no valid SQL.
    if (!extra.empty()) must("UPDATE cars SET " + extra + " WHERE id = ?", id);
  }
  void entry(const std::string& id, const std::string& car, const std::string& category, const std::string& date,
             int64_t km) {
    // The entry counts as created at noon of its own date, and its amount is 0. The tests here use
    // the categories buy and sell, from which the ownership periods are built.
    must("INSERT INTO entries (id, car_id, category, date, description, amount, km, created_at) "
         "VALUES (?, ?, ?, ?, '', 0, ?, ?)",
         id, car, category, date, km, date + " 12:00:00");
  }
  void photo(const std::string& id, const std::string& car, std::optional<int64_t> sortOrder,
             const std::string& created, std::optional<std::string> thumb = std::nullopt) {
    // The document belongs to anna whatever car is given, and its file key follows from the id:
    // "d1" is stored as document/d1.jpg. The sort order and the thumbnail key may be missing,
    // which some tests depend on.
    must("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, sort_order, created_at) "
         "VALUES (?, 'anna', 'photo', 'Bild', ?, ?, ?, ?)",
         id, "document/" + id + ".jpg", thumb, sortOrder, created);
    // This second row ties the photo to its car.
    must("INSERT INTO document_cars (document_id, car_id) VALUES (?, ?)", id, car);
  }
};

std::vector<std::string> ids(const std::vector<PublicCar>& cars) {
  std::vector<std::string> out;
  for (const auto& c : cars) out.push_back(c.ID);
  return out;
}

TEST(ShowcaseGarage, ResolvesSlugsAndProfileIDs) {
  GarageDB t;
  struct Case {
    const char* slug;
    const char* profile;  // "" for not found
  } cases[] = {
      {"MyGarage", "anna"},  {"mygarage", "anna"}, {"anna", "anna"}, {"MyProfile", ""},
      {"myprofile", ""},     {"nobody", ""},       {"", ""},         {"off", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    auto g = LoadGarage(*t.writer, c.slug);
    // The result has two layers: the outer one fails on an error, the inner one is empty when no
    // garage is found. An unknown, empty or switched-off name must therefore still pass this
    // check.
    ASSERT_TRUE(g) << g.error().message;
    // The first character is the terminator when the expected profile is the empty string.
    if (*c.profile == 0) {
      EXPECT_FALSE(g->has_value());
      continue;
    }
    ASSERT_TRUE(g->has_value());
    EXPECT_EQ((*g)->ProfileID, c.profile);
    // Photo addresses are built from the profile id, even when the garage was asked for by its
    // slug.
    EXPECT_EQ((*g)->PhotoBase, std::string("/g/") + c.profile);
  }
  // The lookup itself does not look at the switch.
  EXPECT_EQ(resolveGarageSlug(*t.writer, "off"), "off");

  // Title and bio: the profile's name without a title of its own, never
  // those of "default".
  t.set("default", "showcase_title", "Default Garage");
  t.set("default", "showcase_bio", "Bio of default");
  auto g = LoadGarage(*t.writer, "mygarage");
  // A title and bio are now stored under "default", yet anna, who has neither, gets her profile
  // name and an empty bio.
  EXPECT_EQ((*g)->Title, "Anna");
  EXPECT_EQ((*g)->Bio, "");
  // A profile with a switch of its own is served under its own name.
  t.set("MyProfile", "showcase_enabled", "true");
  g = LoadGarage(*t.writer, "MyProfile");
  ASSERT_TRUE(g && g->has_value());
  EXPECT_EQ((*g)->Title, "Mine");
  t.set("anna", "showcase_title", "Annas Garage");
  t.set("anna", "showcase_bio", "Seit 1990");
  g = LoadGarage(*t.writer, "mygarage");
  EXPECT_EQ((*g)->Title, "Annas Garage");
  EXPECT_EQ((*g)->Bio, "Seit 1990");

  // Switched off again: the slug finds nothing.
  t.set("anna", "showcase_enabled", "false");
  // The same pool is used throughout, so a changed setting has to take effect at the next load.
  g = LoadGarage(*t.writer, "mygarage");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->has_value());
}

TEST(ShowcaseGarage, ListsPublicCarsInDisplayOrderWithOnlyPublicFacts) {
  GarageDB t;
  t.car("old", "anna", "first_registration = '2014-05-01', current_km = 123456, power_kw = 110.5, new_price = 45000",
        "2024-01-01 10:00:00");
  t.entry("b-old", "old", "buy", "2015-01-10", 1000);
  // Bought in 2010, before the other cars with a purchase, so only the primary flag can bring it
  // to the front.
  t.car("prim", "anna", "is_primary = 1, nickname = 'Blue', is_collector_vehicle = 1", "2023-01-01 10:00:00");
  t.entry("b-prim", "prim", "buy", "2010-01-01", 0);
  t.car("new", "anna", "", "2022-01-01 10:00:00");
  t.entry("b-new", "new", "buy", "2020-06-01", 0);
  // The two cars without a purchase differ only in when they were created; none2 is the newer one
  // and comes first.
  t.car("none1", "anna", "", "2021-01-01 10:00:00");
  t.car("none2", "anna", "", "2025-01-01 10:00:00");
  // Neither this car nor the one of the other profile may appear in the list.
  t.car("private", "anna", "is_public = 0");
  t.car("foreign", "MyProfile");
  t.photo("p1", "old", 0, "2024-02-01 10:00:00");
  t.must("INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('l1', 'old', 'active', 'tok-old'), "
         "('l2', 'new', 'draft', 'tok-new')");

  auto g = LoadGarage(*t.writer, "mygarage");
  ASSERT_TRUE(g && g->has_value());
  const auto& cars = (*g)->Cars;
  // Primary first, then latest purchase first, without purchase last (newest first).
  EXPECT_EQ(ids(cars), (std::vector<std::string>{"prim", "new", "old", "none2", "none1"}));

  const PublicCar& old = cars[2];
  EXPECT_EQ(old.Title(), "Alfa Giulia");
  // The stored date 2014-05-01 is cut down to its year.
  EXPECT_EQ(old.FirstRegistration, "2014");
  EXPECT_EQ(old.CurrentKm, 123456);
  EXPECT_DOUBLE_EQ(old.PowerKw, 110.5);
  EXPECT_TRUE(old.HasPhoto);
  EXPECT_EQ(old.CoverPhotoID, "p1");
  EXPECT_EQ(old.ListingToken, "tok-old");
  EXPECT_EQ(old.OwnerSlug, "anna");
  // The price is stored as 45000 but is already left out while loading, so the page never receives
  // it.
  EXPECT_FALSE(old.NewPrice) << "costs are hidden";
  EXPECT_FALSE((*g)->ShowCosts);

  const PublicCar& prim = cars[0];
  EXPECT_EQ(prim.Title(), "Blue");
  EXPECT_TRUE(prim.IsCollectorVehicle);
  EXPECT_FALSE(prim.HasPhoto);
  EXPECT_EQ(prim.ListingToken, "") << "a draft listing is not live";
  EXPECT_FALSE(prim.CurrentKm);
  EXPECT_EQ(prim.FirstRegistration, "");

  t.set("anna", "showcase_show_costs", "true");
  // This replaces the garage that cars, old and prim refer to, so the checks below go through g
  // again.
  g = LoadGarage(*t.writer, "MyGarage");
  EXPECT_TRUE((*g)->ShowCosts);
  EXPECT_EQ((*g)->Cars[2].NewPrice, 45000);
  EXPECT_FALSE((*g)->Cars[0].NewPrice) << "no new price recorded";
}

TEST(ShowcaseGarage, OwnershipSpansOfTheGarageTimeline) {
  GarageDB t;
  // Three kinds of history: bought and sold, bought and still owned, and a sale without any
  // purchase.
  t.car("sold", "anna");
  t.entry("b1", "sold", "buy", "2019-03-15", 1000);
  t.entry("s1", "sold", "sell", "2021-05-20", 9000);
  t.car("kept", "anna");
  t.entry("b2", "kept", "buy", "2022-06-01", 0);
  t.car("sellonly", "anna");
  t.entry("s3", "sellonly", "sell", "2020-01-01", 0);

  auto g = LoadGarage(*t.writer, "mygarage");
  ASSERT_TRUE(g && g->has_value());
  // The purchases are recorded, but the months are filled in only when the timeline is switched
  // on.
  for (const auto& c : (*g)->Cars) EXPECT_FALSE(c.BuyMonth) << "timeline off: " << c.ID;
  EXPECT_FALSE((*g)->ShowTimeline);

  t.set("anna", "showcase_show_timeline", "true");
  g = LoadGarage(*t.writer, "mygarage");
  ASSERT_TRUE(g && g->has_value());
  EXPECT_TRUE((*g)->ShowTimeline);
  for (const auto& c : (*g)->Cars) {
    SCOPED_TRACE(c.ID);
    if (c.ID == "sold") {
      // Spans are kept in whole months: 15 March 2019 becomes 1 March, and the sale on 20 May 2021
      // becomes 1 May.
      EXPECT_EQ(c.BuyMonth, dateOf(2019, 3, 1));
      EXPECT_EQ(c.EndMonth, dateOf(2021, 5, 1));
      EXPECT_FALSE(c.Ongoing);
    } else if (c.ID == "kept") {
      EXPECT_EQ(c.BuyMonth, dateOf(2022, 6, 1));
      // A car that has not been sold runs up to the current month.
      EXPECT_EQ(c.EndMonth, thisMonth());
      EXPECT_TRUE(c.Ongoing);
    } else {
      // A sale with no purchase before it opens no span.
      EXPECT_FALSE(c.BuyMonth);
    }
  }

  // Only one car with a purchase month left: no timeline.
  t.must("UPDATE cars SET is_public = 0 WHERE id = 'kept'");
  // The setting is still "true", but "sold" is now the only car with a span, as "sellonly" has
  // none. ShowTimeline therefore needs both the setting and at least two cars with a purchase
  // month.
  g = LoadGarage(*t.writer, "mygarage");
  EXPECT_FALSE((*g)->ShowTimeline);
}

TEST(ShowcaseGarage, OwnershipPeriodsOfOneCar) {
  GarageDB t;
  t.car("c1", "anna", "current_km = 80000");
  t.entry("e1", "c1", "buy", "2015-02-01", 10000);
  t.entry("e2", "c1", "buy", "2015-08-01", 20000);  // a second buy while held: ignored
  t.entry("e3", "c1", "sell", "2018-07-09", 60000);
  t.entry("e4", "c1", "sell", "2018-09-01", 70000);  // no open period: ignored
  t.entry("e5", "c1", "buy", "2020-01-05", 0);

  // The last argument is the car's current reading, which stands in for the missing sale reading
  // of an open period.
  auto periods = ownershipPeriods(*t.writer, "anna", "c1", 80000);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0].Start, dateOf(2015, 2, 1));
  EXPECT_EQ(periods[0].End, dateOf(2018, 7, 1));
  EXPECT_FALSE(periods[0].Ongoing);
  // 60000 at the sale less 10000 at the first purchase. Had the second purchase restarted the
  // period, the result would be 40000.
  EXPECT_EQ(periods[0].DrivenKm, 50000);
  EXPECT_EQ(periods[1].Start, dateOf(2020, 1, 1));
  EXPECT_EQ(periods[1].End, thisMonth());
  EXPECT_TRUE(periods[1].Ongoing);
  EXPECT_EQ(periods[1].DrivenKm, 0) << "a start at 0 km tells nothing";

  // Known start: the current km closes the count of an open period.
  t.must("DELETE FROM entries WHERE id IN ('e3', 'e4', 'e5')");
  // Only the two purchases are left, so there is one open period from the first of them: 80000
  // less 10000 gives 70000.
  periods = ownershipPeriods(*t.writer, "anna", "c1", 80000);
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].DrivenKm, 70000);
  // Without a current reading an open period has no end value, and the distance is 0 rather than a
  // guess.
  EXPECT_EQ(ownershipPeriods(*t.writer, "anna", "c1", std::nullopt)[0].DrivenKm, 0);
  EXPECT_TRUE(ownershipPeriods(*t.writer, "MyProfile", "c1", 80000).empty()) << "another profile's car";
}

TEST(ShowcaseGarage, PublicCarPage) {
  GarageDB t;
  // The review is Markdown with one javascript: link and one https link. The first must keep its
  // text but lose the link; the second gets rel and target attributes.
  t.car("c1", "anna", "showcase_review = '[x](javascript:alert(1)) and [site](https://a.ch)', new_price = 30000");
  t.entry("b", "c1", "buy", "2019-03-01", 0);
  // The oldest photo has no sort order. Photos with one come first, lowest number in front, so pC
  // (0) is followed by pB (2) and then pA.
  t.photo("pA", "c1", std::nullopt, "2024-01-01 10:00:00");
  t.photo("pB", "c1", 2, "2024-01-02 10:00:00");
  t.photo("pC", "c1", 0, "2024-01-03 10:00:00");
  t.car("private", "anna", "is_public = 0");
  t.car("foreign", "MyProfile");

  auto d = LoadPublicCar(*t.writer, "MyGarage", "c1");
  ASSERT_TRUE(d && d->has_value());
  EXPECT_EQ((*d)->Car.ID, "c1");
  EXPECT_TRUE((*d)->Car.HasPhoto);
  EXPECT_EQ((*d)->GarageTitle, "Anna");
  EXPECT_EQ((*d)->PhotoBase, "/g/anna");
  EXPECT_EQ((*d)->PhotoIDs, (std::vector<std::string>{"pC", "pB", "pA"}));
  EXPECT_EQ((*d)->ReviewHTML,
            "<p>x and <a href=\"https://a.ch\" rel=\"nofollow ugc noopener noreferrer\" target=\"_blank\">site</a></p>\n");
  // The purchase is recorded and the price is stored, but each is handed over only after its own
  // setting is switched on below.
  EXPECT_TRUE((*d)->Owned.empty()) << "timeline off";
  EXPECT_FALSE((*d)->Car.NewPrice) << "costs off";

  t.set("anna", "showcase_show_timeline", "true");
  t.set("anna", "showcase_show_costs", "true");
  d = LoadPublicCar(*t.writer, "anna", "c1");
  ASSERT_EQ((*d)->Owned.size(), 1u);
  EXPECT_EQ((*d)->Car.NewPrice, 30000);

  // Private, foreign, missing and switched off all read as not found.
  for (auto [slug, car] : {std::pair{"anna", "private"}, {"anna", "foreign"}, {"MyProfile", "c1"}, {"anna", "gone"},
                           {"nobody", "c1"}}) {
    // Each miss is a successful call with an empty value, not an error, so a caller cannot tell a
    // private car from one that does not exist.
    auto miss = LoadPublicCar(*t.writer, slug, car);
    ASSERT_TRUE(miss) << miss.error().message;
    EXPECT_FALSE(miss->has_value()) << slug << "/" << car;
  }
  t.set("anna", "showcase_enabled", "false");
  // The garage switch covers the car pages too, not only the list.
  EXPECT_FALSE(LoadPublicCar(*t.writer, "anna", "c1")->has_value());
}

// A garage with a slug has one address per page: its car links, canonical
// links and og:url use the slug, whether the slug or the profile id asked;
// the photos keep the profile id.
// The garage or car a name loads, empty where none does.
PublicGarage garageAt(db::Conn& c, std::string_view name) {
  // Both an error and a missing garage become an empty PublicGarage. A test then fails on the
  // field it compares instead of reading from an empty optional.
  auto g = LoadGarage(c, name);
  return g ? g->value_or(PublicGarage{}) : PublicGarage{};
}
PublicCarDetail carAt(db::Conn& c, std::string_view name, std::string_view car) {
  auto d = LoadPublicCar(c, name, car);
  return d ? d->value_or(PublicCarDetail{}) : PublicCarDetail{};
}

TEST(ShowcaseGarage, TheSlugIsThePagesOneAddress) {
  GarageDB t;
  t.car("c1", "anna");
  for (const char* asked : {"mygarage", "anna"}) {
    SCOPED_TRACE(asked);
    const PublicGarage g = garageAt(*t.writer, asked);
    EXPECT_EQ(g.PageBase, "/g/mygarage");
    EXPECT_EQ(g.PhotoBase, "/g/anna");
    // The request is filled by hand with only what is set here; the host ends up in the absolute
    // address.
    http::Request req;
    req.method = "GET";
    req.path = req.target = std::string("/g/") + asked;
    req.host = "autos.example.ch";
    const OGMeta og = buildOG(req, g, "");
    // The address comes from the host and PageBase, not from the requested path: a request for
    // /g/anna also yields /g/mygarage.
    EXPECT_EQ(og.URL, "http://autos.example.ch/g/mygarage");
    const std::string page = web::render([&](web::Html& h) { ShowcasePage(h, i18n::Localizer("de"), g, og); }).str();
    // npos means not found, so the page must hold the slug link and must not hold the one with the
    // profile id.
    EXPECT_NE(page.find("href=\"/g/mygarage/c/c1\""), std::string::npos);
    EXPECT_EQ(page.find("href=\"/g/anna/c/c1\""), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"canonical\" href=\"http://autos.example.ch/g/mygarage\">"), std::string::npos);

    // The request is reused for the car page, whose address must follow the same rule.
    req.path = req.target = std::string("/g/") + asked + "/c/c1";
    EXPECT_EQ(buildCarOG(req, carAt(*t.writer, asked, "c1"), "").URL, "http://autos.example.ch/g/mygarage/c/c1");
  }
  // Without a slug the profile id is the address.
  t.must("DELETE FROM settings WHERE profile_id = 'anna' AND key = 'showcase_slug'");
  EXPECT_EQ(garageAt(*t.writer, "anna").PageBase, "/g/anna");
}

TEST(ShowcaseGarage, BadgesOfPublicCarsAndTheFleet) {
  GarageDB t;
  t.car("c1", "anna", "is_primary = 1");
  t.car("c2", "anna");
  t.car("hidden", "anna", "is_public = 0");
  t.set("anna", "showcase_show_badges", "true");
  // Inserts an unlocked badge for anna. For a car badge the subject is the car's id, for a fleet
  // badge the profile's id.
  auto row = [&](const char* badge, const char* kind, const char* subject, const char* at) {
    t.must("INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id, unlocked_at) "
           "VALUES ('anna', ?, ?, ?, ?)",
           badge, kind, subject, at);
  };
  row("car_km_100k", "car", "c2", "2024-01-01 10:00:00");
  row("car_km_200k", "car", "c2", "2024-03-01 10:00:00");  // the higher tier wins
  row("car_years_5y", "car", "c1", "2024-01-02 10:00:00");
  row("car_km_100k", "car", "c1", "2023-01-01 10:00:00");
  // Badges of a private car must not reach the public page.
  row("car_km_100k", "car", "hidden", "2024-05-01 10:00:00");
  row("fleet_count_3", "fleet", "anna", "2022-01-01 10:00:00");
  // An id that is not a known badge is skipped and does not make the load fail.
  row("no_such_badge", "car", "c1", "2024-01-01 10:00:00");

  auto g = LoadGarage(*t.writer, "anna");
  ASSERT_TRUE(g && g->has_value());
  std::vector<std::string> got;
  for (const auto& b : (*g)->Badges) got.push_back(b.ID + "@" + b.SubjectID + ":" + b.CarName);
  // The fleet badge comes first and has no car name. The primary car c1 follows with one badge per
  // series, then c2, for which the 200k badge has replaced the 100k one.
  EXPECT_EQ(got, (std::vector<std::string>{"fleet_count_3@anna:", "car_km_100k@c1:Alfa Giulia",
                                           "car_years_5y@c1:Alfa Giulia", "car_km_200k@c2:Alfa Giulia"}));

  t.set("anna", "showcase_show_badges", "false");
  // The badge rows are still in the table; the setting alone empties the list.
  EXPECT_TRUE(LoadGarage(*t.writer, "anna").value()->Badges.empty());
}

TEST(ShowcaseGarage, PhotoKeysAndURLs) {
  GarageDB t;
  t.car("c1", "anna");
  t.car("c2", "anna");
  t.photo("d1", "c1", 1, "2024-01-01 10:00:00");
  // Added second but with sort order 0, so this is the car's first photo. It also has a thumbnail
  // key of its own, which d1 lacks.
  t.photo("d0", "c1", 0, "2024-01-02 10:00:00", "document/d0-thumb.jpg");
  t.photo("other", "c2", 0, "2024-01-01 10:00:00");

  // The thumbnail uses the stored key, and without one the result is empty. The medium key is made
  // by putting "-medium" before the extension, so document/d1.jpg gives document/d1-medium.jpg.
  // The unknown variant "large" gives the full picture. "other" belongs to c2, so asking for it
  // through c1 finds nothing.
  struct Case {
    const char* doc;  // "" for the first photo
    const char* variant;
    const char* want;
  } cases[] = {
      {"", "thumb", "document/d0-thumb.jpg"}, {"", "full", "document/d0.jpg"},
      {"", "medium", "document/d0-medium.jpg"}, {"d1", "thumb", ""},
      {"d1", "medium", "document/d1-medium.jpg"}, {"d1", "large", "document/d1.jpg"},
      {"other", "full", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc) + "/" + c.variant);
    // An empty doc asks for the car's first photo, any other value for that one document.
    auto key = *c.doc ? publicPhotoKeyByDoc(*t.writer, "anna", "c1", c.doc, c.variant)
                      : publicPhotoKey(*t.writer, "anna", "c1", c.variant);
    EXPECT_EQ(key, c.want);
  }
  EXPECT_EQ(publicPhotoKey(*t.writer, "MyProfile", "c1", "full"), "") << "not that profile's car";
  t.must("UPDATE cars SET is_public = 0 WHERE id = 'c1'");
  // The public flag is checked for photos as well, so hiding a car also hides its pictures.
  EXPECT_EQ(publicPhotoKey(*t.writer, "anna", "c1", "full"), "") << "a private car";

  EXPECT_EQ(scPhotoURL("/g/p1", "c1", "d1", "medium"), "/g/p1/c/c1/photo/d1/medium");
  EXPECT_EQ(scPhotoSrcset("/g/p1", "c1", "d1"),
            "/g/p1/c/c1/photo/d1/thumb 400w, /g/p1/c/c1/photo/d1/medium 1200w, /g/p1/c/c1/photo/d1/full 2000w");

  // Only the date at the start is read and the time is ignored. A text without a day and a month
  // of 13 both give no date.
  EXPECT_EQ(parseDatePrefix("2024-03-01 10:00:00"), dateOf(2024, 3, 1));
  EXPECT_FALSE(parseDatePrefix("2024-03"));
  EXPECT_FALSE(parseDatePrefix("2024-13-01"));
  // Even the last evening of a month falls back to its first day.
  EXPECT_EQ(monthStart(dateOf(2024, 3, 31) + std::chrono::hours(23)), dateOf(2024, 3, 1));
}

}  // namespace
}  // namespace movantra::features::showcase
