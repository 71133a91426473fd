// Every note, basis, component and field the engine can emit has its text in
// each of the four catalogues.
#include <set>

#include "cantontax/cantontax.hpp"
#include "cantontax/registry.hpp"
#include "features/tax/views.hpp"
#include "i18n/i18n.hpp"
#include "fixture.hpp"

namespace movantra::features::tax::testing {
namespace {

using cantontax::Drivetrain;

// The notes, bases and fields of a spread of vehicles over every canton,
// group and a range of years.
void collect(std::set<std::string>& notes, std::set<std::string>& bases, std::set<std::string>& fields) {
  // Eight drivetrains, eight weights, two ages and four categories make 512 vehicles. Each is
  // taxed in four years for every canton and group, so one more value in any list multiplies the
  // whole run.
  std::vector<cantontax::Inputs> spread;
  // The numbers are cast to the Drivetrain enumeration; an enumerator above 7 is not covered until
  // this bound is raised.
  for (int drive = 0; drive <= 7; ++drive)
    for (int weight : {0, 200, 1000, 2400, 3000, 3600, 9000, 45000})
      for (bool historical : {false, true})
        for (const char* category : {"", "caravan", "semi_trailer", "tractor_unit"}) {
          // Weight 0 stands for a car with hardly anything entered: no displacement, power, CO2 or
          // registration date, which draws out the notes about missing input. The other fields
          // hang on weight or drive too, which varies them without further loops.
          cantontax::Inputs in{.DisplacementCcm = weight > 0 ? 1998 : 0,
                               .PowerKw = weight > 0 ? 110.0 : 0,
                               .GrossWeightKg = weight,
                               .KerbWeightKg = weight / 2,
                               .CO2Gkm = drive == 3 ? 0 : 160,
                               .CO2Known = drive != 3 && weight > 0,
                               .EuroClass = weight % 2 == 0 ? 6 : 0,
                               .PayloadKg = 0,
                               .Seats = weight > 3500 ? 0 : 5,
                               .IsCaravan = std::string(category) == "caravan",
                               .IsTractorUnit = std::string(category) == "tractor_unit",
                               .IsSemiTrailer = std::string(category) == "semi_trailer",
                               .EfficiencyClass = weight == 2400   ? "A"
                                                  : weight == 3000 ? "G"
                                                                   : "",
                               .Drivetrain = static_cast<Drivetrain>(drive),
                               .FirstRegistration = weight == 0 ? model::CivilDate{} : model::CivilDate{2024, 5, 1},
                               .IsHistorical = historical,
                               .OnPlateGroup = weight == 2400};
          spread.push_back(in);
        }
  for (const auto& [canton, groups] : cantontax::registry())
    for (const auto& [group, rules] : groups)
      for (const cantontax::Inputs& base : spread)
        for (int year : {2019, 2024, 2026, 2027}) {
          // A copy, as canton and group change with each round while the spread is used again.
          cantontax::Inputs in = base;
          in.Canton = canton;
          in.Group = group;
          cantontax::Result r = cantontax::AnnualTaxCHF(in, year);
          if (!r.Basis.empty()) bases.insert(r.Basis);
          for (const auto& n : r.Notes) {
            notes.insert(n.Code);
            // The parameter names an input field, and that name is translated in turn, so it needs
            // a text of its own.
            if (auto it = n.Params.find("Field"); it != n.Params.end()) fields.insert(std::get<std::string>(it->second));
          }
        }
  // The loops visit only cantons and groups found in the registry, so the notes for those without
  // a rule cannot turn up there and are added by hand.
  for (const char* extra : {"no_rule_canton", "no_rule_group"}) notes.insert(extra);
}

TEST(TaxCatalogue, EveryEmittedCodeHasItsText) {
  std::set<std::string> notes, bases, fields;
  collect(notes, bases, fields);
  // Guards the sweep itself: with few or no notes collected, the loops below would pass without
  // checking much.
  EXPECT_GT(notes.size(), 80u);
  for (const char* lang : {"de", "fr", "it", "en"}) {
    SCOPED_TRACE(lang);
    i18n::Localizer loc(lang);
    // A lookup without a text returns the key, so a result equal to the key means the text is
    // missing in that language.
    auto has = [&](const std::string& key) { EXPECT_NE(loc.T(key), key); };
    for (const auto& n : notes) has("cantontax.note." + n);
    for (const auto& b : bases) has("cantontax.basis." + b);
    for (const auto& f : fields) has("cantontax.field." + f);
    // Components come from the engine's own list and not from the sweep, so one that no vehicle
    // happened to produce is checked too.
    for (const auto& c : cantontax::ComponentKeys()) has("cantontax.component." + c);
    for (const char* key : {"cardetail.fixkosten.title", "cardetail.fixkosten.tax_prov_summary",
                            "cardetail.fixkosten.tax_rule_since", "plategroup.badge", "cardetail.veteran.limit_near"})
      has(key);
  }
  // A note renders with its parameters and the field in the reader's language.
  i18n::Localizer de("de");
  cantontax::Note missing{"input_unknown_underestimated", {{"Field", std::string("payload")}}};
  EXPECT_EQ(noteText(de, missing), "Nutzlast unbekannt – Steuer unterschätzt");
  // The parameters keep their types: the rate is shown with all six decimals, and the year is an
  // integer that must appear without a thousands separator.
  cantontax::Note rate{"rate_set_annually", {{"Rate", 0.288641}, {"Year", int64_t{2026}}}};
  EXPECT_EQ(noteText(i18n::Localizer("en"), rate), "The rate is set annually; 0.288641 CHF/kg is the 2026 value");
}

}  // namespace
}  // namespace movantra::features::tax::testing
