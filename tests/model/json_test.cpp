/*
 * Pins down the exact JSON text written for numbers, strings, entries, listing disclosures and
 * cars, and what the decoders accept. Most tests compare the output character by character, so
 * member order, number format and omitted members are part of the contract. Round trips decode the
 * text and encode it again, which shows a lost member as a difference in the text. The decoders
 * for entry parts reject wrong shapes as a whole, while ParseDisclosure falls back to defaults
 * member by member.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/car.hpp"
#include "model/gojson.hpp"
#include "model/listing.hpp"

namespace movantra::model {
namespace {

// Plain decimals are used from 1e-6 up to, but not including, 1e21, and exponent form outside that
// range. Small exponents have no leading zero, so 1e-7 is not written as 1e-07. NaN has no JSON
// form and becomes 0.
TEST(GoJson, NumbersInShortestForm) {
  struct Case {
    double v;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{0, "0"},
                                         {100, "100"},
                                         {-12.5, "-12.5"},
                                         {0.1, "0.1"},
                                         {1234567.891, "1234567.891"},
                                         {1e20, "100000000000000000000"},
                                         {1e21, "1e+21"},
                                         {0.000001, "0.000001"},
                                         {0.0000001, "1e-7"},
                                         {1.5e-10, "1.5e-10"},
                                         {123456789e300, "1.23456789e+308"},
                                         {std::numeric_limits<double>::quiet_NaN(), "0"}}) {
    // The function appends to its argument, so each case needs a fresh string.
    std::string s;
    appendGoFloat(s, c.v);
    EXPECT_EQ(s, c.want) << c.v;
  }
}

TEST(GoJson, StringEscapes) {
  std::string s;
  // The spaces after the hex escapes matter, since C++ would read a following hex digit as part of
  // the escape. The bytes C3 A4 are a valid umlaut and stay as they are, E2 80 A8 is the line
  // separator U+2028 and is escaped, and the lone FF is invalid UTF-8 and becomes U+FFFD.
  appendGoString(s, "a\"b\\c\n\t<x>&\x01 \xC3\xA4 \xE2\x80\xA8 \xFF");
  EXPECT_EQ(s, R"("a\"b\\c\n\t\u003cx\u003e\u0026\u0001 ä \u2028 \ufffd")");
}

TEST(EntryJson, PositionsOmitEmptyMembersAndRoundTrip) {
  std::vector<EntryPosition> ps = {
      {"Ölwechsel", 180, "", {}, ""},
      {"Bremsbeläge vorne", 420.5, "werkstatt", {"brake_pads_front", "brake_discs_front"}, "wear"},
  };
  // The first position shows the short form with just description and amount, the second has each
  // member set. The amount 180 is written without decimals.
  std::string json = EncodePositions(ps);
  EXPECT_EQ(json,
            R"([{"description":"Ölwechsel","amount":180},{"description":"Bremsbeläge vorne","amount":420.5,)"
            R"("kind":"werkstatt","catalog_items":["brake_pads_front","brake_discs_front"],"reason":"wear"}])");
  auto back = DecodePositions(json);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].CatalogItems.size(), 2u);
  EXPECT_EQ(EncodePositions(*back), json);
  // An empty list is written as [] and not as null.
  EXPECT_EQ(EncodePositions({}), "[]");
}

TEST(EntryJson, ServiceItemsAndBookletRoundTrip) {
  // The members in braces are item, reason, set, mounted, dot, tread_mm and notes, so "Sommer" in
  // fourth place comes out as "mounted".
  std::vector<ServiceItemTag> tags = {{"oil", "", "", "", "", 0, ""},
                                      {"tires", "wear", "Winter 2023", "", "2319", 7.5, "vorne & hinten"},
                                      {"seasonal_swap", "seasonal", "", "Sommer", "", 0, ""}};
  std::string json = EncodeServiceItems(tags);
  EXPECT_EQ(json, R"([{"item":"oil"},{"item":"tires","reason":"wear","set":"Winter 2023","dot":"2319",)"
                  R"("tread_mm":7.5,"notes":"vorne \u0026 hinten"},{"item":"seasonal_swap","reason":"seasonal",)"
                  R"("mounted":"Sommer"}])");
  auto back = DecodeServiceItems(json);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].Notes, "vorne & hinten");
  EXPECT_EQ(EncodeServiceItems(*back), json);

  BookletFacet f{"Grosser Service", 90000, 120000, "2026-03-01", "0W-20", "booklet_scan"};
  std::string bj = EncodeBookletFacet(f);
  EXPECT_EQ(bj, R"({"service_type":"Grosser Service","scheduled_km":90000,"next_service_km":120000,)"
                R"("next_service_date":"2026-03-01","oil_spec":"0W-20","source":"booklet_scan"})");
  auto fb = DecodeBookletFacet(bj);
  ASSERT_TRUE(fb);
  EXPECT_EQ(EncodeBookletFacet(*fb), bj);
  // The distances are optional values: an unset one is left out, while a distance set to 0 is
  // still written. A zero can therefore be told apart from a missing reading.
  EXPECT_EQ(EncodeBookletFacet(BookletFacet{}), "{}");
  EXPECT_EQ(EncodeBookletFacet(BookletFacet{"", 0, std::nullopt, "", "", ""}), R"({"scheduled_km":0})");
}

// Each input breaks one rule: text that is not JSON, an object in place of a list, a quoted
// amount, a number as item, a fractional distance, and a list in place of an object. The result is
// then empty and not partly filled.
TEST(EntryJson, DecodeRejectsWrongShapes) {
  EXPECT_FALSE(DecodePositions("not json"));
  EXPECT_FALSE(DecodePositions(R"({"description":"x"})"));
  EXPECT_FALSE(DecodePositions(R"([{"amount":"12"}])"));
  EXPECT_FALSE(DecodeServiceItems(R"([{"item":1}])"));
  EXPECT_FALSE(DecodeBookletFacet(R"({"scheduled_km":1.5})"));
  EXPECT_FALSE(DecodeBookletFacet("[]"));
  // null, unknown members and null members decode to zero values.
  auto ps = DecodePositions(R"([{"description":null,"amount":5,"extra":true}])");
  ASSERT_TRUE(ps);
  EXPECT_EQ((*ps)[0].Amount, 5);
  // A JSON null is a valid empty list, so the result holds a value, unlike after a failed decode.
  auto none = DecodeServiceItems("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ListingJson, DisclosureAlwaysWritesBooleansAndLevel) {
  ListingDisclosure d;
  d.Photos = true;
  // Switches are written even when false. The location text, tags and contact value are left out
  // until they are set.
  std::string json = MarshalDisclosure(d);
  EXPECT_EQ(json, R"({"photos":true,"plate_reminder":false,"specs":false,"mfk":false,"location":false,)"
                  R"("service_history":"","spec_sheet":false,"provenance":false,"value_curve":false,)"
                  R"("badges":false,"swiss_markers":false,"condition_tags":false})");
  d.ServiceHistory = "dated";
  d.LocationText = "8000 Zürich";
  d.Tags = {"unfallfrei", "scheckheft"};
  d.ContactValue = "a@b.ch";
  std::string full = MarshalDisclosure(d);
  // Comparing the text after a second encoding covers all the members set above without comparing
  // them one by one.
  EXPECT_EQ(MarshalDisclosure(ParseDisclosure(full)), full);

  ListingDisclosure empty = ParseDisclosure("");
  EXPECT_FALSE(empty.Photos);
  EXPECT_EQ(empty.ServiceHistory, "");
  // A member that does not decode keeps its default; the others still decode.
  ListingDisclosure partial = ParseDisclosure(R"({"photos":"yes","specs":true,"tags":[1]})");
  // The text "yes" is not a boolean, so photos stays false while specs from the same object is
  // still read. A list with a number in it leaves the tags empty.
  EXPECT_FALSE(partial.Photos);
  EXPECT_TRUE(partial.Specs);
  EXPECT_TRUE(partial.Tags.empty());
  // Text that is not JSON at all gives the defaults and reports no error.
  EXPECT_FALSE(ParseDisclosure("{broken").Specs);
}

}  // namespace
}  // namespace movantra::model

namespace movantra::model {
namespace {

TEST(RecordJson, EntryOmitsEmptyMembers) {
  Entry e;
  e.ID = "01J";
  e.CarID = "c1";
  e.Date = dateOf(2024, 3, 10);
  e.Description = "Tanken";
  e.Category = "fuel";
  e.Amount = 80.5;
  e.Km = 12000;
  // Eight hours on top of midnight show that the time of day is written too, in UTC with a
  // trailing Z.
  e.CreatedAt = dateOf(2024, 3, 10) + std::chrono::hours(8);
  EXPECT_EQ(EncodeEntryJSON(e), R"({"id":"01J","car_id":"c1","date":"2024-03-10T00:00:00Z","description":"Tanken",)"
                                R"("category":"fuel","amount":80.5,"km":12000,"created_at":"2024-03-10T08:00:00Z"})");
  // The new members appear at fixed places, whatever the order of assignment: service_items comes
  // before quantity, and no_cost and booklet come after created_at.
  e.Quantity = 42;
  e.Unit = std::string("L");
  e.NoCost = true;
  e.Booklet = BookletFacet{"A", 1000};
  e.ServiceItems = {{"oil"}};
  EXPECT_EQ(EncodeEntryJSON(e),
            R"({"id":"01J","car_id":"c1","date":"2024-03-10T00:00:00Z","description":"Tanken","category":"fuel",)"
            R"("amount":80.5,"km":12000,"service_items":[{"item":"oil"}],"quantity":42,"unit":"L",)"
            R"("created_at":"2024-03-10T08:00:00Z","no_cost":true,"booklet":{"service_type":"A","scheduled_km":1000}})");
}

// A car treats missing values in two ways: some members are written as null, others are left out.
// Readers of the JSON can depend on either, so a member must not change from one to the other.
TEST(RecordJson, CarWritesNullsAndOmissions) {
  Car c;
  c.ID = "c1";
  c.Make = "Vela";
  c.FuelConsumptionL100km = 8;
  std::string j = EncodeCarJSON(c);
  // Searching for a run of neighbouring members checks their order as well as their values.
  EXPECT_NE(j.find(R"("current_km":null,"estimated_sell_price":null,"vin":null,"new_price":null)"), std::string::npos);
  EXPECT_NE(j.find(R"("fuel_consumption_l100km":8,)"), std::string::npos);
  EXPECT_EQ(j.find("veteran_since"), std::string::npos);
  EXPECT_EQ(j.find("veteran_km"), std::string::npos);
  EXPECT_EQ(j.find("has_ausweis"), std::string::npos);
  EXPECT_EQ(j.find("plate_group_id"), std::string::npos);
  EXPECT_TRUE(j.starts_with(R"({"id":"c1","make":"Vela","model":"","model_year":0,)"));
  // Times that were never set are written as the start of the Unix epoch, not as null.
  EXPECT_TRUE(j.ends_with(R"("nickname":null,"created_at":"1970-01-01T00:00:00Z","updated_at":"1970-01-01T00:00:00Z"})"));
  c.VeteranSince = dateOf(2020, 5, 1);
  c.VeteranKm = 50000;
  c.PlateGroupID = "g1";
  j = EncodeCarJSON(c);
  // Once set, the veteran members appear between is_historical and abgas_last_date, which itself
  // remains null.
  EXPECT_NE(j.find(R"("is_historical":false,"veteran_since":"2020-05-01T00:00:00Z","veteran_km":50000,"abgas_last_date":null)"),
            std::string::npos);
  EXPECT_NE(j.find(R"("license_plate":null,"plate_group_id":"g1","nickname":null)"), std::string::npos);
}

}  // namespace
}  // namespace movantra::model
