// The fixed-costs tab against golden markup, and its rules on what is shown.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "features/tax/panel.hpp"
#include "fixture.hpp"

namespace movantra::features::tax::testing {
namespace {

std::string goldenPath(const std::string& name) {
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/tax/golden/" + name;
}

// The golden file's text; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // Only the presence of the variable is checked, so a value of 0 also rewrites the file. The
  // temporary stream closes at the end of this statement, so the read below sees the complete
  // file, and an update run therefore compares got with itself.
  if (std::getenv("MOVANTRA_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << got << "\n";
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Drops just the one newline that an update run appends. A file that is absent reads as an empty
  // string, so the caller's comparison fails rather than this function.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One tag per line, so a difference shows where it is.
std::string lines(std::string html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    // The test on i keeps a leading tag from giving an empty first line: "<p>a</p>" becomes "<p>a"
    // and "</p>".
    if (html[i] == '<' && i > 0) out += '\n';
    out += html[i];
  }
  return out;
}

model::RecurringCharge charge(std::string id, std::string category, double amount, bool estimated) {
  model::RecurringCharge c;
  c.ID = std::move(id);
  c.CarID = "c1";
  c.Category = std::move(category);
  c.Amount = amount;
  c.Period = "year";
  c.IsEstimated = estimated;
  return c;
}

// The same day as the tax clock that TaxDB pins, so the date passed to the panel and the tax year
// it computes with agree.
const model::Time kNow = model::dateOf(2026, 6, 15);

// Without a reader the panel has just the fields set on the cars themselves; the plate group test
// passes one that reads the database.
std::string render(const model::CarAnalysis& a, const InputsReader& read = {}) {
  web::Html h;
  carFixedCostsPanel(h, i18n::Localizer("en"), a, kNow, read);
  return h.str();
}

TEST(FixedCostsPanel, EstimatedZurichCar) {
  // Needed for its pinned clock alone; the database stays empty. It has to outlive the rendering,
  // because its destructor resets the clock.
  TaxDB clock;
  model::CarAnalysis a;
  a.Car = {.ID = "c1", .Make = "VW", .Model = "Golf", .GrossWeightKg = 1950, .DisplacementCcm = 1984};
  a.Car.MFKCanton = "ZH";
  a.Charges = {charge("t1", "tax", 308, true), charge("i1", "insurance", 1100, false)};
  std::string got = lines(render(a));
  EXPECT_EQ(got, golden("fixkosten_zh_estimated.html", got));
  // An update run makes the golden comparison pass whatever the markup is, so the text that
  // matters is checked by itself as well.
  EXPECT_NE(got.find("since 2014"), std::string::npos);
}

TEST(FixedCostsPanel, CarWithoutCanton) {
  TaxDB clock;
  model::CarAnalysis a;
  a.Car = {.ID = "c1", .Make = "VW", .Model = "Golf"};
  a.Charges = {charge("t1", "tax", 400, true)};
  std::string got = lines(render(a));
  EXPECT_EQ(got, golden("fixkosten_no_canton.html", got));
  EXPECT_NE(got.find("Placeholder value."), std::string::npos);
  // The tax charge is estimated, yet without a canton there is no tariff to explain, so the
  // provenance block must be absent.
  EXPECT_EQ(got.find("tax-prov"), std::string::npos);
}

TEST(FixedCostsPanel, PlateGroupNonBearer) {
  TaxDB db;
  db.car("c1", "mfk_canton = 'ZH', plate_group_id = 'g1', displacement_ccm = 1400, gross_weight_kg = 1600");
  // c2 has the smaller displacement but nearly twice the weight, and with both inputs known it is
  // the bearer.
  db.car("c2", "mfk_canton = 'ZH', plate_group_id = 'g1', displacement_ccm = 1200, gross_weight_kg = 3000");
  model::CarAnalysis a;
  a.Car = {.ID = "c1", .Make = "VW", .Model = "Golf", .GrossWeightKg = 1600, .DisplacementCcm = 1400,
           .PlateGroupID = "g1"};
  a.Car.MFKCanton = "ZH";
  // The partner carries no weight here. By displacement alone c1 with 1400 would rank above c2
  // with 1200; the 3000 kg that make c2 the bearer come from its stored row, through the reader
  // given to render.
  model::Car partner{.ID = "c2", .Name = "Transporter", .DisplacementCcm = 1200, .PlateGroupID = "g1"};
  partner.MFKCanton = "ZH";
  a.PlateGroup = {a.Car, partner};
  // 50 is the share a second Zurich car owes. Being above 0, it also brings up the sentence about
  // the cantonal share.
  a.Charges = {charge("t1", "tax", 50, true)};
  std::string got = lines(render(a, [&](std::string_view id) { return carTaxInputs(*db.writer, id); }));
  EXPECT_EQ(got, golden("fixkosten_plate_non_bearer.html", got));
  EXPECT_NE(got.find("The group’s vehicle tax is levied on Transporter."), std::string::npos);
  EXPECT_NE(got.find("only the cantonal share is owed here"), std::string::npos);
}

TEST(FixedCostsPanel, WithoutChargesOnlyTheButtonAndTheHint) {
  TaxDB clock;
  model::CarAnalysis a;
  a.Car = {.ID = "c1"};
  a.Car.MFKCanton = "ZH";
  std::string got = render(a);
  EXPECT_NE(got.find("/api/cars/c1/charges/new"), std::string::npos);
  EXPECT_NE(got.find("No recurring costs logged yet."), std::string::npos);
  // The canton is set, so this also shows that a canton without any charge does not bring up the
  // provenance block.
  for (const char* absent : {"entry-table", "summary-row", "tax-prov"}) EXPECT_EQ(got.find(absent), std::string::npos);
}

TEST(FixedCostsPanel, PlateGroupWarnings) {
  TaxDB clock;
  model::CarAnalysis a;
  a.Car = {.ID = "c1", .Name = "One"};
  a.PlateGroup = {a.Car, model::Car{.ID = "c2", .Name = "Two"}, model::Car{.ID = "c3", .Name = "Three"}};
  // The warning holds a code and a parameter but no text; the sentence "This group has 3." is put
  // together when the notice is rendered.
  model::PlateGroupWarning size{.Code = "plate_group_size"};
  size.Params["Count"] = int64_t{3};
  a.PlateGroupWarnings = {size};
  web::Html h;
  carPlateGroupNotice(h, i18n::Localizer("en"), a);
  // The car's own name, One, is left out of the list of partners.
  EXPECT_NE(h.str().find("Plate shared with Two, Three"), std::string::npos);
  EXPECT_NE(h.str().find("This group has 3."), std::string::npos);
  web::Html alone;
  // The warning is still set at this point. A group made up of the car alone must render nothing
  // even so.
  a.PlateGroup = {a.Car};
  carPlateGroupNotice(alone, i18n::Localizer("en"), a);
  EXPECT_EQ(alone.str(), "");
}

TEST(FixedCostsPanel, VeteranNotices) {
  i18n::Localizer en("en");
  auto notice = [&](int64_t kmPerYear) {
    model::Car c;
    c.IsHistorical = true;
    // 8766 hours are 365.25 days, so the car has been a veteran for two years and the kilometres
    // added below average out at kmPerYear.
    c.VeteranSince = kNow - std::chrono::hours(2 * 8766);
    c.VeteranKm = 10000;
    c.CurrentKm = 10000 + 2 * kmPerYear;
    web::Html h;
    carVeteranMileageNotice(h, en, c, kNow);
    return h.str();
  };
  // 2800 a year makes 5600 km in two years; the limit allows 6000 in that time, which leaves the
  // 400 km in the text.
  EXPECT_EQ(notice(2800),
            "<p class=\"form-hint\">Veteran status: 2,800 km/year on average since it was granted – the limit is 3000. "
            "About 400 km of headroom left.</p>");
  std::string over = notice(3100);
  EXPECT_NE(over.find("form-hint form-hint--warn"), std::string::npos);
  EXPECT_NE(over.find("Veteran status at risk: 3,100 km/year"), std::string::npos);
  // Far enough below the limit, the notice is left out altogether.
  EXPECT_EQ(notice(1000), "");
}

TEST(FixedCostsPanel, ProvenanceBlock) {
  i18n::Localizer en("en");
  auto html = [&](const TaxProvenanceView& v) {
    web::Html h;
    carTaxProvenance(h, en, v);
    return h.str();
  };
  // Overridden is set along with Computable = false: the message about the absent model takes
  // precedence, and neither the remark on the owner's figure nor the meta line may appear. The
  // notes still do.
  TaxProvenanceView none{
      .Show = true, .Computable = false, .Overridden = true, .Canton = "XX", .Notes = {"No tax model for canton XX"}};
  std::string got = html(none);
  EXPECT_NE(got.find("No tax model is available for canton XX"), std::string::npos);
  EXPECT_NE(got.find("tax-prov__notes"), std::string::npos);
  EXPECT_EQ(got.find("your own figure"), std::string::npos);
  EXPECT_EQ(got.find("tax-prov__meta"), std::string::npos);
  // Provisional and ReformPending are separate flags, and with both set both texts must appear.
  TaxProvenanceView reform{
      .Show = true, .Computable = true, .Canton = "ZG", .RuleFrom = 2020, .Provisional = true, .ReformPending = true};
  got = html(reform);
  EXPECT_NE(got.find("announced, date not yet set"), std::string::npos);
  EXPECT_NE(got.find("This tariff is provisional"), std::string::npos);
  EXPECT_EQ(html(TaxProvenanceView{}), "");
}

}  // namespace
}  // namespace movantra::features::tax::testing
