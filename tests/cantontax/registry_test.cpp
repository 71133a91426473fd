// The full registry: every canton and group, their periods and flags, and how
// the engine treats the heavy groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "cantontax/registry.hpp"
#include "examples.hpp"

namespace movantra::cantontax::testing {
namespace registry_test {

// One registry rule flattened to plain values, so that the whole registry can be compared with a
// table in a single EXPECT_EQ. In reform, an empty optional means that no reform is recorded,
// while 0 means a reform without a known year; the two must stay distinct.
struct Registered {
  std::string canton, group;
  int from, to;
  std::string basis;
  bool provisional;
  std::optional<int> reform;
  friend bool operator==(const Registered&, const Registered&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Registered. Without it a failed comparison would print the rows as raw bytes instead of readable
// text.
void PrintTo(const Registered& r, std::ostream* os) {
  *os << r.canton << " " << r.group << " " << r.from << "-" << r.to << " " << r.basis
      << (r.provisional ? " provisional" : "") << (r.reform ? " reform " + std::to_string(*r.reform) : "");
}

// Canton, group, first and last year (0 open), basis, provisional, reform year
// (0 undated), in registration order within each list.
const std::vector<Registered>& wantRegistry() {
  // A canton and group with several periods has one row for each, such as AG car with 2020 to 2025
  // and then 2026 onwards. In the last column {} is an empty optional, and the 0 of ZG car is a
  // reform with no year. A new period needs its own row here, the closing year set on the row
  // before it, and a new total in the count check of the test below.
  static const std::vector<Registered> rows = {
      {"AG", "car", 2020, 2025, "displacement", false, {}},
      {"AG", "car", 2026, 0, "weight_power", false, {}},
      {"AG", "moto", 2020, 2025, "displacement", true, {}},
      {"AG", "moto", 2026, 0, "weight_power", false, {}},
      {"AG", "rv", 2020, 2025, "displacement", false, {}},
      {"AG", "rv", 2026, 0, "weight_power", false, {}},
      {"AG", "trailer", 2020, 0, "weight", false, {}},
      {"AG", "truck", 2020, 0, "payload", false, {}},
      {"AI", "car", 2020, 0, "weight", false, {}},
      {"AI", "moto", 2020, 0, "weight", false, {}},
      {"AI", "rv", 2020, 0, "weight", false, {}},
      {"AI", "trailer", 2020, 0, "weight", false, {}},
      {"AI", "truck", 2020, 0, "weight", false, {}},
      {"AR", "car", 2020, 0, "weight", false, {}},
      {"AR", "moto", 2020, 0, "weight", false, {}},
      {"AR", "rv", 2020, 0, "weight", false, {}},
      {"AR", "trailer", 2020, 0, "weight", false, {}},
      {"AR", "truck", 2020, 0, "weight", false, {}},
      {"BE", "car", 2020, 0, "weight", false, {}},
      {"BE", "moto", 2013, 0, "weight", false, {}},
      {"BE", "rv", 2013, 0, "weight", false, {}},
      {"BE", "trailer", 2013, 0, "weight", false, {}},
      {"BE", "truck", 2013, 0, "weight", false, {}},
      {"BL", "car", 2026, 0, "weight_co2", false, {}},
      {"BL", "moto", 2014, 0, "weight", false, {}},
      {"BL", "rv", 2014, 0, "weight", false, {}},
      {"BL", "trailer", 2014, 0, "weight", false, {}},
      {"BL", "truck", 2014, 0, "weight_euro", false, {}},
      {"BS", "car", 2018, 0, "weight_co2", false, {}},
      {"BS", "moto", 2018, 0, "displacement", false, {}},
      {"BS", "rv", 2018, 0, "displacement", false, {}},
      {"BS", "trailer", 1999, 0, "weight", false, {}},
      {"BS", "truck", 1999, 0, "payload", false, {}},
      {"FR", "car", 2022, 2024, "power", false, {}},
      {"FR", "car", 2025, 0, "power", false, {}},
      {"FR", "moto", 2022, 2024, "power", false, {}},
      {"FR", "moto", 2025, 0, "power", false, {}},
      {"FR", "rv", 2022, 2024, "power", false, {}},
      {"FR", "rv", 2025, 0, "power", false, {}},
      {"FR", "trailer", 2022, 2024, "weight", false, {}},
      {"FR", "trailer", 2025, 0, "weight", false, {}},
      {"FR", "truck", 2022, 2024, "weight", false, {}},
      {"FR", "truck", 2025, 0, "weight", false, {}},
      {"GE", "car", 2025, 0, "co2", false, {}},
      {"GE", "moto", 2020, 0, "power", false, {}},
      {"GE", "rv", 2025, 0, "weight", false, {}},
      {"GE", "trailer", 2020, 0, "weight", false, {}},
      {"GE", "truck", 2020, 0, "weight", false, {}},
      {"GL", "car", 2020, 0, "displacement", false, 2027},
      {"GL", "moto", 2020, 2026, "displacement", false, 2027},
      {"GL", "rv", 2020, 2026, "displacement", false, 2027},
      {"GL", "trailer", 2020, 2026, "weight", false, {}},
      {"GL", "trailer", 2027, 0, "weight", false, {}},
      {"GL", "truck", 2020, 2026, "payload", false, {}},
      {"GL", "truck", 2027, 0, "payload", false, {}},
      {"GR", "car", 2020, 0, "displacement", false, 2027},
      {"GR", "moto", 2020, 0, "displacement", false, {}},
      {"GR", "rv", 2020, 0, "weight", true, {}},
      {"GR", "trailer", 2009, 0, "weight", false, {}},
      {"GR", "truck", 2009, 0, "weight", false, {}},
      {"JU", "car", 2024, 0, "weight_power_co2", false, {}},
      {"JU", "moto", 2020, 0, "weight", true, {}},
      {"JU", "rv", 2020, 0, "weight", true, {}},
      {"JU", "trailer", 2005, 0, "weight", true, {}},
      {"JU", "truck", 2005, 0, "weight", true, {}},
      {"LU", "car", 2017, 2024, "displacement", false, {}},
      {"LU", "car", 2025, 0, "weight_power", false, {}},
      {"LU", "moto", 2017, 2024, "displacement", false, {}},
      {"LU", "moto", 2025, 0, "power", false, {}},
      {"LU", "rv", 2017, 0, "weight", true, {}},
      {"LU", "trailer", 2017, 0, "weight", false, {}},
      {"LU", "truck", 2017, 0, "weight", false, {}},
      {"NE", "car", 2025, 0, "co2", false, {}},
      {"NE", "moto", 2020, 0, "displacement", false, {}},
      {"NE", "rv", 2020, 0, "weight", false, {}},
      {"NE", "trailer", 2014, 0, "weight", false, {}},
      {"NE", "truck", 2014, 0, "weight", false, {}},
      {"NW", "car", 2020, 0, "displacement", false, {}},
      {"NW", "moto", 2020, 0, "displacement", false, {}},
      {"NW", "rv", 2020, 0, "weight", false, {}},
      {"NW", "trailer", 2009, 0, "weight", false, {}},
      {"NW", "truck", 2009, 0, "weight", false, {}},
      {"OW", "car", 2020, 0, "displacement", false, {}},
      {"OW", "moto", 2020, 0, "displacement", false, {}},
      {"OW", "rv", 2020, 0, "displacement_payload", false, {}},
      {"OW", "trailer", 2020, 0, "weight", false, {}},
      {"OW", "truck", 2020, 0, "displacement_payload", false, {}},
      {"SG", "car", 2020, 2025, "weight", false, {}},
      {"SG", "car", 2026, 0, "weight_power", false, {}},
      {"SG", "moto", 2020, 2025, "weight", false, {}},
      {"SG", "moto", 2026, 0, "weight_power", false, {}},
      {"SG", "rv", 2020, 0, "weight", false, {}},
      {"SG", "trailer", 2018, 0, "weight", false, {}},
      {"SG", "truck", 2018, 0, "weight", false, {}},
      {"SH", "car", 2020, 0, "displacement", false, {}},
      {"SH", "moto", 2020, 0, "displacement", false, {}},
      {"SH", "rv", 2020, 0, "displacement", false, {}},
      {"SH", "trailer", 2020, 0, "weight", false, {}},
      {"SH", "truck", 2020, 0, "payload", false, {}},
      {"SO", "car", 2020, 0, "displacement", false, 2027},
      {"SO", "moto", 2023, 0, "displacement", false, {}},
      {"SO", "rv", 2023, 0, "displacement", false, {}},
      {"SO", "trailer", 2023, 0, "payload", false, {}},
      {"SO", "truck", 2023, 0, "payload", false, 2027},
      {"SZ", "car", 2020, 0, "weight_power", false, {}},
      {"SZ", "moto", 2020, 0, "power", false, {}},
      {"SZ", "rv", 2020, 0, "weight_power", false, {}},
      {"SZ", "trailer", 2020, 0, "weight", false, {}},
      {"SZ", "truck", 2020, 0, "weight", false, {}},
      {"TG", "car", 2023, 0, "displacement", false, {}},
      {"TG", "moto", 2020, 0, "displacement", false, {}},
      {"TG", "rv", 2020, 0, "displacement", false, {}},
      {"TG", "trailer", 2011, 0, "weight", false, {}},
      {"TG", "truck", 2011, 0, "displacement", false, {}},
      {"TI", "car", 2024, 0, "weight_power", false, {}},
      {"TI", "moto", 2020, 0, "power", false, {}},
      {"TI", "rv", 2020, 0, "power", true, {}},
      {"TI", "trailer", 2015, 0, "weight", false, {}},
      {"TI", "truck", 2024, 0, "power", false, {}},
      {"UR", "car", 1998, 0, "weight", false, {}},
      {"UR", "moto", 1998, 0, "weight", false, {}},
      {"UR", "rv", 1998, 0, "weight", false, {}},
      {"UR", "trailer", 1998, 0, "weight", false, {}},
      {"UR", "truck", 1998, 0, "weight", false, {}},
      {"VD", "car", 2024, 0, "weight_power_co2", false, {}},
      {"VD", "moto", 2024, 0, "displacement", false, {}},
      {"VD", "rv", 2024, 0, "weight_power_co2", false, {}},
      {"VD", "trailer", 2024, 0, "weight", false, {}},
      {"VD", "truck", 2024, 0, "weight_euro", false, {}},
      {"VS", "car", 2018, 0, "displacement", false, {}},
      {"VS", "moto", 2018, 0, "displacement", false, {}},
      {"VS", "rv", 2018, 0, "displacement", false, {}},
      {"VS", "trailer", 2018, 0, "weight", false, {}},
      {"VS", "truck", 2018, 0, "weight", false, {}},
      {"ZG", "car", 2020, 0, "displacement", false, 0},
      {"ZG", "moto", 2020, 0, "displacement", false, {}},
      {"ZG", "rv", 2020, 0, "weight", true, {}},
      {"ZG", "trailer", 2020, 0, "weight", false, {}},
      {"ZG", "truck", 2020, 0, "weight", false, {}},
      {"ZH", "car", 2014, 0, "displacement_weight", false, {}},
      {"ZH", "moto", 2014, 0, "displacement_euro", false, {}},
      {"ZH", "rv", 2014, 0, "displacement_weight", false, {}},
      {"ZH", "trailer", 2014, 0, "weight", false, {}},
      {"ZH", "truck", 2014, 0, "weight_euro", false, {}},
  };
  return rows;
}

// Flattens the registry into rows and compares them with the table, then checks the structure of
// the periods on the registry itself. The second part catches a gap or an overlap even if the same
// mistake was copied into the table.
TEST(Registry, EveryCantonAndGroup) {
  std::vector<Registered> got;
  for (const auto& [canton, groups] : registry())
    for (const auto& [group, rules] : groups)
      for (const Rule& rule : rules) {
        // Only the year of a reform goes into the row; its source text is checked separately
        // below.
        got.push_back({canton, group, rule.from, rule.to, rule.basis, rule.provisional,
                       rule.reform ? std::optional<int>(rule.reform->year) : std::nullopt});
        EXPECT_NE(rule.fn, nullptr);
        EXPECT_FALSE(rule.source.empty()) << canton << " " << group;
        // Sources have to be citations in words; a web address in one fails the test.
        EXPECT_EQ(rule.source.find("http"), std::string::npos) << canton << " " << group;
        if (rule.reform) {
          EXPECT_FALSE(rule.reform->source.empty());
        }
      }
  // A copy, because the table is a shared const static and the sort below rearranges the rows.
  std::vector<Registered> want = wantRegistry();
  // Sorting both sides by the same key makes the comparison independent of the order in which
  // cantons and groups are registered. No two rows of the table share canton, group and first
  // year, so the unstable std::sort still gives one fixed order.
  auto order = [](const Registered& a, const Registered& b) {
    return std::tie(a.canton, a.group, a.from) < std::tie(b.canton, b.group, b.from);
  };
  std::sort(want.begin(), want.end(), order);
  std::sort(got.begin(), got.end(), order);
  // 26 cantons with 5 groups make 130 first periods, and 14 later periods bring the total to 144:
  // three for AG, five for FR and two each for GL, LU and SG. The count is checked first so that a
  // lost or extra rule shows up as a plain number before the long comparison.
  EXPECT_EQ(got.size(), 144u);
  EXPECT_EQ(got, want);

  EXPECT_EQ(registry().size(), 26u);
  for (const auto& [canton, groups] : registry()) {
    EXPECT_EQ(groups.size(), 5u) << canton;
    for (const auto& [group, rules] : groups) {
      SCOPED_TRACE(canton + " " + group);
      for (size_t i = 0; i < rules.size(); ++i) {
        // A last year of 0 marks an open period, which would fail the comparison with its first
        // year.
        if (rules[i].to != 0) {
          EXPECT_LE(rules[i].from, rules[i].to);
        }
        // The first period has no predecessor to be compared with.
        if (i == 0) continue;
        // Ascending and never overlapping: the previous period is closed and
        // ends before this one starts.
        ASSERT_NE(rules[i - 1].to, 0);
        // For AG car the first period ends in 2025 and the next starts in 2026, which meets this
        // check and the stricter one after it.
        EXPECT_LT(rules[i - 1].to, rules[i].from);
        EXPECT_EQ(rules[i - 1].to + 1, rules[i].from);  // no year left out between two periods
      }
    }
  }
}

// Years before the first period of a group, such as UR truck in 1997, and years after its last
// closed one, such as GL moto in 2027, must not borrow the nearest rule. They give confidence 0
// and a single note.
TEST(Registry, GapsAreNoRuleYears) {
  const std::tuple<const char*, const char*, int> gaps[] = {
      {"GL", "moto", 2027}, {"GL", "rv", 2030}, {"GL", "moto", 2019}, {"SO", "moto", 2022},
      {"VD", "truck", 2023}, {"FR", "trailer", 2021}, {"GE", "rv", 2024}, {"UR", "truck", 1997},
      {"JU", "trailer", 2004}, {"TI", "truck", 2023},
  };
  for (const auto& [canton, group, year] : gaps) {
    SCOPED_TRACE(std::string(canton) + " " + group + " " + std::to_string(year));
    // The same weight is passed for all groups, so the missing rule is the only note expected,
    // with no complaint about inputs beside it.
    Result r = AnnualTaxCHF({.Canton = canton, .Group = group, .GrossWeightKg = 5000}, year);
    EXPECT_EQ(noteCodes(r), std::vector<std::string>{"no_rule_year"});
    EXPECT_EQ(r.Confidence, 0);
    // Without a rule the component map is absent. This differs from a rule that ran but produced
    // no figure, where the map is present and empty.
    EXPECT_FALSE(r.Components.has_value());
  }
  // 2026 is the last year of this rule, and the reform stored on it is reported although no rule
  // follows for 2027.
  Result gl = AnnualTaxCHF({.Canton = "GL", .Group = "moto", .DisplacementCcm = 600}, 2026);
  EXPECT_TRUE(gl.ReformPending);
  EXPECT_EQ(gl.ReformYear, 2027);
  // The flag does not wait for the year before the reform: a 2023 result already announces 2027.
  Result so = AnnualTaxCHF({.Canton = "SO", .Group = "truck", .PayloadKg = 9000}, 2023);
  EXPECT_TRUE(so.ReformPending);
  EXPECT_EQ(so.ReformYear, 2027);
}

// The fee is added after the cantonal tax, and its note comes last, which is why back() is used
// here. Which note appears, and whether a psva component exists, depends on the group, the weight
// and the caravan flag.
TEST(Registry, FederalFeeOnHeavyGroups) {
  Result truck = AnnualTaxCHF({.Canton = "SG", .Group = "truck", .GrossWeightKg = 18000}, 2026);
  EXPECT_EQ(truck.CHF, 2025);
  EXPECT_EQ(noteCodes(truck).back(), "psva_lsva_instead");
  EXPECT_FALSE(truck.Components->contains("psva"));

  // The same trailer is run twice, first as a goods trailer and then as a caravan. Only the flag
  // differs, so the step from 200 to 850 is exactly the fee of 650.
  Result goods = AnnualTaxCHF({.Canton = "TI", .Group = "trailer", .GrossWeightKg = 5000}, 2026);
  EXPECT_EQ(goods.CHF, 200);
  EXPECT_EQ(noteCodes(goods).back(), "psva_trailer_on_towing_vehicle");
  EXPECT_FALSE(goods.Components->contains("psva"));

  Result caravan = AnnualTaxCHF({.Canton = "TI", .Group = "trailer", .GrossWeightKg = 5000, .IsCaravan = true}, 2026);
  EXPECT_EQ(caravan.CHF, 850);
  EXPECT_EQ(caravan.Components->at("psva"), 650);
  EXPECT_EQ(noteCodes(caravan).back(), "psva_federal");

  // The total is written as a sum to keep the cantonal 630 apart from the fee of 650.
  Result rv = AnnualTaxCHF({.Canton = "NW", .Group = "rv", .GrossWeightKg = 5000}, 2026);
  EXPECT_EQ(rv.CHF, 630 + 650);

  // The weight equals that of the motorhome above, yet no fee applies: the group decides, not the
  // weight alone.
  Result moto = AnnualTaxCHF({.Canton = "BE", .Group = "moto", .GrossWeightKg = 5000}, 2026);
  EXPECT_FALSE(moto.Components->contains("psva"));
  // rfind with position 0 can match only at the start of the code, so this rejects any note with
  // the psva prefix, whatever follows it.
  for (const Note& n : moto.Notes) EXPECT_EQ(n.Code.rfind("psva", 0), std::string::npos) << n.Code;
}

// A result without a figure must stay at zero. Adding the fee would turn an unknown tax into an
// amount that looks like an answer.
TEST(Registry, NoFigureResultsGetNoFee) {
  // A tractor unit taxed on a measure the inputs do not hold: one note, no fee note.
  for (const char* canton : {"OW", "NW", "ZG", "BS", "SO"}) {
    SCOPED_TRACE(canton);
    // Gross weight and payload are both filled in, so the missing figure comes from the tractor
    // unit's own measure and not from an empty input.
    Result r = AnnualTaxCHF({.Canton = canton, .Group = "truck", .GrossWeightKg = 40000, .PayloadKg = 20000,
                             .IsTractorUnit = true, .Drivetrain = Drivetrain::Diesel},
                            2026);
    EXPECT_EQ(r.Confidence, 0);
    EXPECT_EQ(r.CHF, 0);
    // ASSERT stops the test here if the list is empty, since the next lines read the first
    // element.
    ASSERT_EQ(r.Notes.size(), 1u);
    EXPECT_EQ(r.Notes[0].Code, "tractor_unit_measure_not_held");
    // Params holds variants, and std::get throws if the entry is not a string. SO asks for the
    // load on the fifth wheel, the other four cantons for the weight of the whole train.
    EXPECT_EQ(std::get<std::string>(r.Notes[0].Params.at("Field")),
              std::string(canton) == "SO" ? "fifth_wheel_load" : "train_weight");
    // The map exists because a rule was found and ran, but it has no entries, not even one for the
    // fee.
    EXPECT_TRUE(r.Components->empty());
    EXPECT_FALSE(r.Basis.empty());  // still stamped
  }
  // A heavy motorhome without a seat count in TI.
  Result ti = AnnualTaxCHF({.Canton = "TI", .Group = "rv", .GrossWeightKg = 5000}, 2026);
  EXPECT_EQ(ti.Confidence, 0);
  EXPECT_EQ(ti.CHF, 0);
  EXPECT_TRUE(ti.Components->empty());
  EXPECT_EQ(noteCodes(ti), std::vector<std::string>{"input_unknown_underestimated"});
  // The flag is copied from the rule, TI rv being provisional in the table, even when no amount
  // comes out.
  EXPECT_TRUE(ti.Provisional);
}

// Here zero is the actual answer and not a missing figure, so confidence is 2 where the cases
// without a figure have 0. The note tells a reader which kind of zero it is.
TEST(Registry, SemiTrailersNotTaxed) {
  for (const char* canton : {"OW", "NW"}) {
    SCOPED_TRACE(canton);
    // No weight is given, so the exemption has to be decided before any input is reported as
    // missing.
    Result r = AnnualTaxCHF({.Canton = canton, .Group = "trailer", .IsSemiTrailer = true}, 2026);
    EXPECT_EQ(r.CHF, 0);
    EXPECT_EQ(r.Confidence, 2);
    EXPECT_EQ(noteCodes(r), std::vector<std::string>{"semi_trailer_not_taxed"});
    EXPECT_TRUE(r.Components->empty());
  }
}

// JU moto is marked provisional in the table, and its result carries the flag and a confidence of
// 1 although the weight is known.
TEST(Registry, ProvisionalRulesEndAtConfidenceOne) {
  Result ju = AnnualTaxCHF({.Canton = "JU", .Group = "moto", .GrossWeightKg = 200}, 2026);
  EXPECT_TRUE(ju.Provisional);
  EXPECT_EQ(ju.Confidence, 1);
  // EXPECT_EQ compares the doubles without a tolerance, so even a change in the order of the
  // floating-point operations can fail this line. The total is also far below 650, so the fee
  // charged to the NW motorhome cannot be part of it.
  EXPECT_EQ(AnnualTaxCHF({.Canton = "VD", .Group = "rv", .GrossWeightKg = 7500, .Drivetrain = Drivetrain::Elektro},
                         2026)
                .CHF,
            76.19999999999999);
}

}  // namespace
}  // namespace movantra::cantontax::testing
