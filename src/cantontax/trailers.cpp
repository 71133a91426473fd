// Trailer rules (group "trailer") of the 26 cantons: goods trailers, caravans
// and semi-trailers. Where a canton tests both body-style flags, the order of
// the tests follows its statute.
#include <algorithm>
#include <cmath>
#include <span>

#include "cantontax/checks.hpp"
#include "cantontax/heavy.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"
#include "cantontax/tariffs.hpp"

namespace movantra::cantontax {

namespace {

// One weight figure serves all body styles: a goods trailer pays it whole, a semi-trailer 70 % of
// it, and a caravan pays it up to a flat ceiling of 75. The year matters just for that caravan
// flat.
Result zhTrailer(const Inputs& in, int year) {
  Result r = startResult();
  // Veterans leave before checkGross, so their weight is not checked at all.
  if (in.IsHistorical) {
    r.note("veteran_exempt");
    return r;
  }
  checkGross(r, in);
  // The 35 covers the first 500 kg and each started 500 kg above that adds 28. A trailer of 1,200
  // kg has two started steps, so w is 35 + 56 = 91.
  double w = 35 + started(in.GrossWeightKg, 500, 500, 28);
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    return amount(std::move(r), "gewicht", 0.7 * w);
  }
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    // The caravan pays the lower of w and 75. Up to 1,000 kg w is at most 63 and is charged as
    // weight; from 1,001 kg it is at least 91, so the flat takes over and the component name
    // changes with it.
    if (w <= 75) return amount(std::move(r), "gewicht", w);
    // Just the flat is marked as unverified for years before 2026, so this test must stay behind
    // the return of the plain weight figure.
    if (year < 2026) {
      r.note("tariff_year_unverified");
      r.downgrade();
    }
    return amount(std::move(r), "grundpauschale", 75);
  }
  r.note("trailer_goods_rate");
  return amount(std::move(r), "gewicht", w);
}

// The weight is cut to 3,500 kg before the schedule runs, so a heavier trailer pays the tax of a
// 3,500 kg one. Neither body-style flag is read.
Result beTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // The first tonne costs 120 and each further tonne 86 % of the one before, so 2,000 kg gives 120
  // + 103.20 = 223.20. Plain arithmetic for 3,500 kg gives about 350.12 while the source text
  // below quotes 350.15, so the rounding in this helper matters to the last digits.
  double x = degressiveSlabsRounded(4, std::min(in.GrossWeightKg, 3500), 1000, 120, 0.86);
  r = amount(std::move(r), "gewicht", x);
  // Tests the real weight, because the cut value can never exceed 3,500 kg. Exactly 3,500 kg gets
  // no note, since nothing was cut.
  if (in.GrossWeightKg > 3500) r.noteP("max_amount", {{"CHF", x}});
  return r;
}

// The amount is the flat figure of the band the weight falls in, not a sum over bands. A
// semi-trailer reads the same table; its note changes nothing in the amount.
Result luTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  checkGross(r, in);
  return amount(std::move(r), "gewicht", flatBracket(tariffs::kLUTrailer, in.GrossWeightKg));
}

// Rounds twice in a fixed order: the weight up to full 10 kg, then the tax up to a full franc.
// 1,241 kg becomes 1,250 kg, times 0.05 is 62.50, charged as 63.
Result urTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  checkGross(r, in);
  // Dividing by 10.0 keeps the fraction; an integer 10 would truncate first and leave std::ceil
  // nothing to round up.
  double w = std::ceil(in.GrossWeightKg / 10.0) * 10;
  // The 1e-9 absorbs binary noise in the product, which could otherwise lift an exact franc amount
  // by one. At 1,000 kg the rate reaches 50 as well, so floor and rate meet without a jump.
  double chf = std::max(50.0, std::ceil(w * 0.05 - 1e-9));
  return amount(std::move(r), "gewicht", chf);
}

Result szTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // Trailers pay a share of the schedule that szTruck uses in full, and both then apply the factor
  // 0.75. If the schedule gave 1,000, an ordinary trailer would pay 337.50, rounded to 338, and a
  // semi-trailer 300.
  double share = 0.45;
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    share = 0.40;
  }
  // Share and factor are multiplied before the single rounding, and the floor of 30 comes last,
  // for semi-trailers too.
  double chf = std::max(30.0, std::round(share * szWeightSchedule(in.GrossWeightKg) * 0.75));
  return amount(std::move(r), "gewicht", chf);
}

Result owTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  // Untaxed semi-trailers return before the weight check, because nothing is computed from their
  // weight.
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_not_taxed");
    return r;
  }
  checkGross(r, in);
  // Two parts add up: the flat amount of the table band and, above 3,000 kg, 30 for each started
  // 1,000 kg. At 4,200 kg the second part is 2 * 30 = 60.
  double chf = flatBracket(tariffs::kOWTrailer, in.GrossWeightKg) + perStartedUnit(in.GrossWeightKg, 3000, 1000, 30);
  return amount(std::move(r), "gewicht", chf);
}

Result nwTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_not_taxed");
    return r;
  }
  checkGross(r, in);
  // Half of the table that nwTruck charges in full. The product is not rounded here, so an odd
  // table amount leaves half a franc.
  return amount(std::move(r), "gewicht", 0.5 * nwWeightTable(in.GrossWeightKg));
}

// Shared body of the two Glarus periods, which differ just in their tables and the step amount.
// Caravans go by gross weight and the rest by payload, so each branch fetches its own measure
// after the choice is made.
Result glTrailerTax(std::span<const Band> caravan, std::span<const Band> goods, double perStep, const Inputs& in) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    checkGross(r, in);
    return amount(std::move(r), "gewicht", flatBracket(caravan, in.GrossWeightKg));
  }
  r.note("trailer_goods_rate");
  double p = payload(r, in);
  double chf = 0;
  // Up to 2,500 kg payload the tax runs in steps of 500 kg, above that it comes from the table.
  // 2,100 kg starts a fifth step and costs 5 * 70 = 350 in the older period and 5 * 85 = 425 in
  // the newer. Counting a started step in full is an assumption, hence the downgrade.
  if (p <= 2500) {
    r.note("step_rounding_unverified");
    r.downgrade();
    // Without the test for zero or less, a negative payload could produce a negative tax.
    chf = p <= 0 ? 0 : perStep * std::ceil(p / 500);
  } else {
    chf = flatBracket(goods, p);
  }
  return amount(std::move(r), "nutzlast", chf);
}

Result glTrailerOld(const Inputs& in, int /*year*/) {
  return glTrailerTax(tariffs::kGLCaravan2020, tariffs::kGLGoods2020, 70, in);
}
Result glTrailer(const Inputs& in, int /*year*/) {
  return glTrailerTax(tariffs::kGLCaravan2027, tariffs::kGLGoods2027, 85, in);
}

Result zgTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // Halving comes before rounding, so the result is not always half of what zgTruck charges. If
  // 200 plus the ladder were 300.6, the trailer would pay 150, while half the rounded truck tax
  // would be 150.50.
  double chf = std::max(40.0, std::round(0.5 * (200 + zgWeightLadder(in.GrossWeightKg))));
  return amount(std::move(r), "gewicht", chf);
}

// The band table is the sole difference between the two registered periods. The wrappers below
// bind one table each and supply the signature the registered rules share.
Result frTrailerTax(std::span<const Band> bands, const Inputs& in) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  checkGross(r, in);
  return amount(std::move(r), "gewicht", flatBracket(bands, in.GrossWeightKg));
}

Result frTrailerOld(const Inputs& in, int /*year*/) { return frTrailerTax(tariffs::kFRTrailer2022, in); }
Result frTrailer(const Inputs& in, int /*year*/) { return frTrailerTax(tariffs::kFRTrailer2025, in); }

Result soTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  double p = payload(r, in);
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    // Reduces the payload and not the tax, which differs because the ladder is not proportional.
    // 9,000 kg is taxed as 6,000 kg and costs 517 + 44 = 561. As p is a double the fraction
    // survives: 1,501 kg becomes 1,000.67 and already starts the first step above 1,000 kg.
    p = 2 * p / 3;
  }
  // The last two segments join up: 5,000 kg reaches 165 + 8 * 44 = 517, the base of the next one,
  // where the step widens from 500 to 1,000 kg. A change to the 165 or the first 44 must be
  // carried into the 517.
  double chf = p <= 500    ? 82
               : p <= 1000 ? 165
               : p <= 5000 ? 165 + perStartedUnit(p, 1000, 500, 44)
                           : 517 + perStartedUnit(p, 5000, 1000, 44);
  return amount(std::move(r), "nutzlast", chf);
}

Result bsTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  // The flat amount needs neither weight nor payload, so no input is checked and the caravan flag
  // is not looked at.
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    return amount(std::move(r), "grundpauschale", 129);
  }
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    checkGross(r, in);
    return amount(std::move(r), "gewicht", flatBracket(tariffs::kBSCaravan, in.GrossWeightKg));
  }
  r.note("trailer_goods_rate");
  double p = payload(r, in);
  // The last argument of the first slab stops it at 10,000 kg, where the second begins. At 25,000
  // kg the ladder gives 86 + 18 * 43 + 30 * 22 = 1,520; the constant 1,542 is one more step of 22,
  // held for all higher payloads. A new rate means recomputing it.
  double chf = p > 25000 ? 1542 : 86 + started(p, 1000, 500, 43, 10000) + started(p, 10000, 500, 22);
  return amount(std::move(r), "nutzlast", chf);
}

Result blTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  // Must precede the caravan test, because the flat 500 covers caravan semi-trailers too.
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    r.note("semi_trailer_caravan_as_goods");
    return amount(std::move(r), "grundpauschale", 500);
  }
  checkGross(r, in);
  double a = 0;
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    // The rate is the 2026 figure whatever year is asked for, and the note carries both rate and
    // year so that this shows in the result.
    r.noteP("rate_set_annually", {{"Rate", 0.133215}, {"Year", 2026}});
    a = 0.133215 * in.GrossWeightKg;
  } else {
    r.note("trailer_goods_rate");
    r.noteP("rate_set_annually", {{"Rate", 0.066613}, {"Year", 2026}});
    // The first tonne is a fixed amount and just the weight above it is charged per kg; std::max
    // keeps a lighter trailer from lowering that amount. At 2,000 kg this is 199.83, charged as
    // 200, against 266 for a caravan.
    a = 0.066613 * std::max(0, in.GrossWeightKg - 1000) + 133.217222;
  }
  // The component keeps the unrounded amount and CHF the rounded one, so the two can differ by up
  // to half a franc.
  r.component("gewicht", a);
  r.CHF = std::round(a);
  return r;
}

Result shTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  // A lone semi-trailer has no rate of its own. The branches below still price it as a caravan or
  // goods trailer, and the downgrade marks that figure as less certain.
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_taxed_with_rig");
    r.downgrade();
  }
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    checkGross(r, in);
    return amount(std::move(r), "gewicht", in.GrossWeightKg <= 1000 ? 60 : 84);
  }
  r.note("trailer_goods_rate");
  double p = payload(r, in);
  // Up to 5,000 kg payload, 9 steps of 18 bring 60 to 222; above that each started 500 kg costs
  // 24. The limit of 5000 in the first slab keeps the same kilograms from being counted twice.
  return amount(std::move(r), "nutzlast", 60 + started(p, 500, 500, 18, 5000) + started(p, 5000, 500, 24));
}

Result arTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // The cap stops the tax from growing above 10,000 kg; arTruck runs the same ladder without it.
  // At the cap the base is 132 + 300 * 2.10 + 65 * 8.95 = 1,343.75, which is halved before it is
  // rounded.
  double t = std::min(in.GrossWeightKg, 10000);
  double base = 132 + started(t, 500, 10, 2.1, 3500) + started(t, 3500, 100, 8.95);
  return amount(std::move(r), "gewicht", std::max(50.0, roundRappen5(0.5 * base)));
}

Result aiTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  double base = 200 + started(g, 1000, 10, 3, 2000) + started(g, 2000, 10, 0.9);
  // At 2,500 kg the base is 200 + 100 * 3 + 50 * 0.90 = 545 and half of it 272.50, charged as 273.
  // The 1e-9 keeps binary noise from lifting an exact franc amount to the next one.
  return amount(std::move(r), "gewicht", std::max(25.0, std::ceil(0.5 * base - 1e-9)));
}

Result sgTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // Rounded here and again after the division. A schedule value of 300.6 becomes 301, then 150.50,
  // then 151, where a single rounding would give 150.
  double base = std::round(degressiveSlabsRounded(0, in.GrossWeightKg, 1000, 270, 0.88));
  // The 3,500 kg boundary belongs to the lighter class. A base of 900 would give 450 on that side
  // and 150 above it, so the tax drops when the trailer gets heavier; the tariff intends this.
  double chf = std::round(in.GrossWeightKg <= 3500 ? base / 2 : base / 6);
  return amount(std::move(r), "gewicht", chf);
}

Result grTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  // Common to both branches: at 3,500 kg it reaches 87.20 + 6 * 34.60 = 294.80 and then stays
  // there, while the slabs below add the rest.
  double base = 87.2 + started(g, 500, 500, 34.6, 3500);
  double chf = 0;
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    // A semi-trailer keeps the 34.60 step up to 22,000 kg. At 10,000 kg that adds 13 * 34.60 and
    // makes 744.60.
    chf = base + started(g, 3500, 500, 34.6, 22000) + started(g, 22000, 1000, 17.3);
  } else {
    // Lower steps for the other trailers, caravans among them: 10,000 kg adds 6 * 28 + 7 * 18.50
    // and makes 592.30.
    chf = base + started(g, 3500, 500, 28, 6500) + started(g, 6500, 500, 18.5, 18000) + started(g, 18000, 1000, 18);
  }
  return amount(std::move(r), "gewicht", chf);
}

Result agTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    checkGross(r, in);
    return amount(std::move(r), "gewicht", in.GrossWeightKg <= 1000 ? 90 : 120);
  }
  r.note("trailer_goods_rate");
  double p = payload(r, in);
  double chf = 78 + started(p, 500, 500, 18, 5000) + started(p, 5000, 1000, 30);
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    // Halves the finished tax, base amount included, unlike soTrailer, which reduces the payload.
    // 6,200 kg gives 78 + 9 * 18 + 2 * 30 = 300, so a semi-trailer pays 150.
    chf *= 0.5;
  }
  return amount(std::move(r), "nutzlast", chf);
}

Result tgTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    // The flat does not depend on weight, so the weight check runs for goods trailers only.
    return amount(std::move(r), "grundpauschale", 100);
  }
  r.note("trailer_goods_rate");
  checkGross(r, in);
  return amount(std::move(r), "gewicht", flatBracket(tariffs::kTGTrailer, in.GrossWeightKg));
}

// Neither body-style flag is read: caravans and semi-trailers fall into the same weight bands as
// goods trailers.
Result tiTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  return amount(std::move(r), "gewicht", flatBracket(tariffs::kTITrailer, in.GrossWeightKg));
}

Result vdTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  return amount(std::move(r), "gewicht", flatBracket(tariffs::kVDTrailer, in.GrossWeightKg));
}

Result vsTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  checkGross(r, in);
  // Both tables go by gross weight, so one check above serves them and the flag just picks the
  // table.
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    return amount(std::move(r), "gewicht", flatBracket(tariffs::kVSCaravan, in.GrossWeightKg));
  }
  r.note("trailer_goods_rate");
  return amount(std::move(r), "gewicht", flatBracket(tariffs::kVSGoods, in.GrossWeightKg));
}

Result neTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsSemiTrailer) r.note("semi_trailer_same_as_trailer");
  checkGross(r, in);
  // CHF is set first and the weight component derived from it by subtraction, so the two
  // components add up to the tax. 2,000 kg gives 20 + 138 = 158.
  r.CHF = 0.01 * in.GrossWeightKg + 138;
  r.component("grundpauschale", 138);
  r.component("gewicht", r.CHF - 138);
  return r;
}

Result geTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  if (in.IsCaravan) {
    r.note("trailer_caravan_rate");
    return amount(std::move(r), "grundpauschale", g <= 600 ? 44 : 78);
  }
  r.note("trailer_goods_rate");
  double ceiling = 707;
  // Being a semi-trailer raises the ceiling, not the step amount. At 38.50 per started 500 kg, 707
  // is passed above 9,000 kg (19 steps make 731.50) and 1,060.50 above 13,500 kg (28 steps make
  // 1,078).
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_rate");
    ceiling = 1060.5;
  }
  // g is a double, so the division keeps the fraction that std::ceil rounds up.
  double chf = g <= 0 ? 0 : 38.5 * std::ceil(g / 500);
  if (chf > ceiling) {
    r.noteP("max_amount", {{"CHF", ceiling}});
    chf = ceiling;
  }
  return amount(std::move(r), "gewicht", chf);
}

Result juTrailer(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.note("sub_tonne_proration_unverified");
  if (in.IsSemiTrailer) {
    r.note("semi_trailer_same_as_trailer");
    r.note("semi_trailer_caravan_eighth");
  }
  checkGross(r, in, false);
  // Half of the base tax, so a full first tonne costs 348 / 2 = 174. juTruck calls the schedule
  // function without rounding, so a trailer need not pay exactly half of what a truck of its
  // weight pays.
  return amount(std::move(r), "gewicht", 0.5 * degressiveSlabsRounded(0, in.GrossWeightKg, 1000, 348, 0.86));
}

// Fixes the group name in one place, so that an entry below cannot end up in another group through
// a mistyped string.
void trailer(Registry& reg, const char* canton, Rule rule) { registerRule(reg, canton, "trailer", std::move(rule)); }

}  // namespace

// Ties each calculation to a canton and a first year. Designated initialisers must follow the
// order in which Rule declares its fields, or the code does not compile.
void registerTrailers(Registry& reg) {
  trailer(reg, "ZH", {.from = 2014, .basis = "weight",
                      .source = "ZH VAG Anhang Ziff. 4 (35 plus 28 per started 500 kg), VAV § 8 Abs. 1 lit. b and Abs. 2 "
                                "(caravans a flat 75 unless the Ziff. 4 figure is lower) and VAG § 10 Abs. 2 (veterans "
                                "free); the weight table checked band by band against the canton's published sheet; a "
                                "goods semi-trailer takes 70 % of the same table under VAV § 8 Abs. 1 lit. g, a caravan "
                                "semi-trailer stays on the caravan flat (verified 2026-07-28; semi-trailers "
                                "2026-07-30)",
                      .fn = zhTrailer});
  trailer(reg, "BE", {.from = 2013, .basis = "weight",
                      .source = "BE BSFG Art. 10 Abs. 1-2: 0.12 CHF/kg for the first tonne, each further tonne at 86 %, "
                                "above 3,500 kg the tax of a 3,500 kg trailer, a ceiling the road traffic and "
                                "navigation office states as CHF 350.15; Art. 10 covers every trailer with no "
                                "semi-trailer line (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = beTrailer});
  trailer(reg, "LU", {.from = 2017, .basis = "weight",
                      .source = "LU SRL 776 § 12 Abs. 1 lit. e and § 13 Abs. 1 lit. g, 22 bands for goods trailers, "
                                "identical in the 2017, 2020 and 2025 versions and untouched by the 2025 reform; § 13 "
                                "Abs. 1 lit. d taxes the semi-trailer separately on lit. g (verified 2026-07-28; "
                                "semi-trailers 2026-07-30)",
                      .fn = luTrailer});
  trailer(reg, "UR", {.from = 1998, .basis = "weight",
                      .source = "UR Verordnung Art. 1 Abs. 2 lit. f halved by Abs. 3 lit. b, with the weight round-up "
                                "of Abs. 5 and the franc round-up of Abs. 6; the canton's tariff spreadsheet states it "
                                "as 50 up to 1,000 kg and otherwise kg × 0.05; Abs. 2 lit. g sends a lone semi-trailer "
                                "to the ordinary trailer rate (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = urTrailer});
  trailer(reg, "SZ", {.from = 2020, .basis = "weight",
                      .source = "SZ SRSZ 782.300 § 11 Abs. 1 base tariff reduced to 45 % by Abs. 2 lit. b, which names "
                                "caravans, then the § 9a tax index 0.75, minimum CHF 30; the canton's calculator "
                                "confirms the round-up to the next grid point; § 11 Abs. 2 lit. c prices a "
                                "semi-trailer at 40 % (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = szTrailer});
  trailer(reg, "OW", {.from = 2020, .basis = "weight",
                      .source = "OW GDB 771.2 Art. 6 Abs. 1 lit. e with Anhang Ziff. 5.1; a caravan is a goods trailer "
                                "under the federal technical-requirements ordinance and OW prints no caravan line; Art. "
                                "6 Abs. 1 lit. e excludes semi-trailers from the basis of assessment (verified "
                                "2026-07-28; semi-trailers 2026-07-30)",
                      .fn = owTrailer});
  trailer(reg, "NW", {.from = 2009, .basis = "weight",
                      .source = "NW NG 651.3 Anhang A1-3 at 50 % per A1-4 Ziff. 1; the federal technical-requirements "
                                "ordinance keeps load space and living space apart, so a caravan takes the ordinary "
                                "half; A1-2 Abs. 3 leaves semi-trailers untaxed (verified 2026-07-28; semi-trailers "
                                "2026-07-30)",
                      .fn = nwTrailer});
  trailer(reg, "GL", {.from = 2020, .to = 2026, .basis = "weight",
                      .source = "GL VO VII D/11/2 Anhang Art. A1-1 Ziff. 18 lit. a (goods trailers, on payload) and lit. "
                                "c (caravan and sports-equipment trailers, on total weight, capped at CHF 100); Ziff. 2 "
                                "lit. b routes a semi-trailer to the goods-trailer line (verified 2026-07-28; "
                                "semi-trailers 2026-07-30)",
                      .fn = glTrailerOld});
  trailer(reg, "GL", {.from = 2027, .basis = "weight",
                      .source = "GL StrVAG Art. 22 Abs. 13, adopted unchanged by the Landsgemeinde on 2026-05-03 and in "
                                "force from 2027-01-01, the same structure with the tariffs raised for the inflation "
                                "since; Ziff. 2 lit. b routes a semi-trailer to the goods-trailer line (verified "
                                "2026-07-28; semi-trailers 2026-07-30)",
                      .fn = glTrailer});
  trailer(reg, "ZG", {.from = 2020, .basis = "weight",
                      .source = "ZG BGS 751.22 § 14 Abs. 1, which names caravans, at 50 % of the § 13 total-weight "
                                "ladder, minimum CHF 40, checked against the canton's calculator; the calculator has "
                                "one trailer class for all, so a semi-trailer takes the same 50 % (verified "
                                "2026-07-28; semi-trailers 2026-07-30)",
                      .fn = zgTrailer});
  // The closing year and the opening year of the next FR entry belong together. Moving one alone
  // would leave a year without a rule or with two; the GL pair works the same way.
  trailer(reg, "FR", {.from = 2022, .to = 2024, .basis = "weight",
                      .source = "FR LIVAR Annexe 1 ch. 9, version in force 01.01.2022–31.12.2024; the heading names the "
                                "semi-trailer (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = frTrailerOld});
  trailer(reg, "FR", {.from = 2025, .basis = "weight",
                      .source = "FR LIVAR Annexe 1 ch. 9 «Remorque, semi-remorque et autre engin analogue», nine flat "
                                "bands as re-indexed with effect 01.01.2025 (verified 2026-07-28; semi-trailers "
                                "2026-07-30)",
                      .fn = frTrailer});
  trailer(reg, "SO", {.from = 2023, .basis = "payload",
                      .source = "SO BGS 614.62 § 26 Ziff. 1, on payload, with no separate caravan line; § 24 Abs. 2 "
                                "taxes a semi-trailer on two thirds of its payload on the same ladder (verified "
                                "2026-07-28; semi-trailers 2026-07-30)",
                      .fn = soTrailer});
  trailer(reg, "BS", {.from = 1999, .basis = "weight",
                      .source = "BS SG 650.500 Anhang zu § 2 Ziff. 10 lit. b (tourist, camping, sports-equipment and "
                                "caravan trailers, on total weight) and lit. a (goods trailers, on payload), unchanged "
                                "since the 1998 popular vote; Ziff. 10 lit. c gives a semi-trailer a flat CHF 129 "
                                "(verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = bsTrailer});
  trailer(reg, "BL", {.from = 2014, .basis = "weight",
                      .source = "BL SGS 341 § 7 Abs. 1 lit. g (caravans, per kg) and § 7 Abs. 2 (trailers, the first "
                                "tonne flat, then per kg at half the caravan rate), at the vehicle inspection office's "
                                "2026 indexed values; § 8 lit. p pools every semi-trailer, caravans included, at a flat "
                                "CHF 500 (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = blTrailer});
  trailer(reg, "SH", {.from = 2020, .basis = "weight",
                      .source = "SH SHR 645.100 Art. 3 Ziff. 9 lit. b (caravans, flat 60/84 by total weight) and lit. a "
                                "(passenger and goods transport, on payload), separate lines of the road traffic "
                                "office's tariff sheet; Art. 3 Ziff. 6 taxes tractor and semi-trailer as one unit and "
                                "rates a lone semi-trailer nowhere (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = shTrailer});
  trailer(reg, "AR", {.from = 2020, .basis = "weight",
                      .source = "AR tariff Ziff. 11 halved by Art. 3 Abs. 2 lit. b, the taxable weight capped at "
                                "10,000 kg, minimum CHF 50, checked against the canton's calculator; no semi-trailer "
                                "line (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = arTrailer});
  trailer(reg, "AI", {.from = 2020, .basis = "weight",
                      .source = "AI tariff Ziff. 3 halved by Ziff. 4 lit. a, rounded up to whole francs, minimum CHF 25 "
                                "(Art. 4 Abs. 3 EG SVG), checked against the canton's calculator; no semi-trailer line "
                                "(verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = aiTrailer});
  trailer(reg, "SG", {.from = 2018, .basis = "weight",
                      .source = "SG StVG Art. 11 Abs. 2 degressive schedule reduced by Art. 12 Abs. 1: half up to 3,500 "
                                "kg, one sixth above, both checked against the canton's calculator; Art. 12 Abs. 1 "
                                "names no semi-trailer, so a semi-trailer takes the sixth (verified 2026-07-28; "
                                "semi-trailers 2026-07-30)",
                      .fn = sgTrailer});
  trailer(reg, "GR", {.from = 2009, .basis = "weight",
                      .source = "GR VO 870.120 Art. 1 Ziff. 5 lit. a–g, marginal slabs on total weight, no caravan rate; "
                                "lit. f/g continue the semi-trailer above 3,500 kg at 34.60 per 500 kg up to 22 t, then "
                                "17.30 per 1,000 kg (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = grTrailer});
  trailer(reg, "AG", {.from = 2020, .basis = "weight",
                      .source = "AG VStG § 9 Abs. 3 lit. a/b (caravan and sports-equipment trailers, flat 90/120) and "
                                "VStG § 8 (goods trailers, on payload), identical to Dekret 755.110 § 10 and the road "
                                "act § 8 Abs. 2 lit. d; VStG § 8 Abs. 2 halves the figure for a semi-trailer (verified "
                                "2026-07-28; semi-trailers 2026-07-30)",
                      .fn = agTrailer});
  trailer(reg, "TG", {.from = 2011, .basis = "weight",
                      .source = "TG § 9 Ziff. 9 (caravan and sports-equipment trailers, flat CHF 100) and § 7 Ziff. 4 "
                                "(goods trailers, four total-weight bands); the canton's calculator ignores the weight "
                                "of a caravan; the tariff names no semi-trailer (verified 2026-07-28; semi-trailers "
                                "2026-07-30)",
                      .fn = tgTrailer});
  trailer(reg, "TI", {.from = 2015, .basis = "weight",
                      .source = "TI RL 446 Art. 1 cpv. 1 lit. h, four flat bands; the canton's calculator lists "
                                "habitable trailers in the same table (verified 2026-07-28)",
                      .fn = tiTrailer});
  trailer(reg, "VD", {.from = 2024, .basis = "weight",
                      .source = "VD LTVB annexe let. H «Remorques de transports», seven flat bands, caravans under the "
                                "same heading; the bonus/malus of LTVB art. 7 is limited to passenger cars (verified "
                                "2026-07-28)",
                      .fn = vdTrailer});
  trailer(reg, "VS", {.from = 2018, .basis = "weight",
                      .source = "VS RS 641.5 art. 5 al. 1 lit. e ch. 4 (caravans and sports-equipment trailers) and ch. "
                                "1 (passenger or goods transport), unchanged since 2018; ch. 1 names trailers and "
                                "semi-trailers in the same line (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = vsTrailer});
  trailer(reg, "NE", {.from = 2014, .basis = "weight",
                      .source = "NE RSN 761.20 Annexe 1 genres 88 to 99: caravan (92) and trailer (99) carry the same "
                                "line 138.00 + total weight × 0.01, and genres 88, 89, 95, 96 and 97 give every "
                                "semi-trailer that line (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = neTrailer});
  trailer(reg, "GE", {.from = 2020, .basis = "weight",
                      .source = "GE LCP art. 422 al. 6 (caravans, flat) and al. 1 and 4 (goods transport, per started "
                                "500 kg, capped) at the billed rates in force since 2020, renumbered but not re-rated "
                                "on 2025-09-25; al. 4 raises only the semi-trailer's ceiling (1,060.50 billed against "
                                "707) (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = geTrailer});
  trailer(reg, "JU", {.from = 2005, .basis = "weight", .provisional = true,
                      .source = "JU RSJU 741.611 art. 9 al. 2 lit. b/d: goods trailers and caravans at half the art. 8 "
                                "base tax; whether art. 8 al. 2 prorates within the first tonne is unresolved; al. 4 "
                                "lit. e gives a caravan semi-trailer an eighth (decree of 2024-03-06, in force "
                                "2024-07-01) (verified 2026-07-28; semi-trailers 2026-07-30)",
                      .fn = juTrailer});
}

}  // namespace movantra::cantontax
