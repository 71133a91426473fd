/*
 * Builds the public JSON record of a type approval from the reference data and writes it out.
 * pubVehicleFrom gathers the figures, then gets the badge from pubRarityFrom and the label facts
 * from energyBlockFor; the writeJSON overloads turn the finished structs into nested objects.
 * energyBlockFor also works alone with a registration date, while pubVehicleFrom passes none.
 * Absence has two forms to keep apart: an empty optional drops a whole block, whereas a Message
 * code keeps the block and tells why no label class is given.
 */
#include "features/publicapi/vehicle.hpp"

#include <algorithm>
#include <cctype>

#include "energylabel/energylabel.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/labelinputs.hpp"

namespace movantra::features::publicapi {
namespace {

using std::chrono::sys_days;

// Members left out when zero, false or empty.
void optText(gojson::Writer& j, std::string_view k, std::string_view v) {
  if (!v.empty()) j.key(k).string(v);
}
void optInt(gojson::Writer& j, std::string_view k, int64_t v) {
  // Tests for zero rather than for positive, so a negative GradesLost still reaches the JSON.
  if (v != 0) j.key(k).integer(v);
}
void optNum(gojson::Writer& j, std::string_view k, double v) {
  if (v != 0) j.key(k).number(v);
}
void optBool(gojson::Writer& j, std::string_view k, bool v) {
  if (v) j.key(k).boolean(true);
}

bool isGaseous(std::string_view fuel) { return fuel == "cng" || fuel == "hydrogen"; }

}  // namespace

void writeJSON(gojson::Writer& j, const PubRarity& r) {
  j.beginObject();
  optText(j, "badge", r.Badge);
  optInt(j, "produced", r.Produced);
  optText(j, "produced_name", r.ProducedName);
  optText(j, "produced_qid", r.ProducedQID);
  optBool(j, "preserved", r.Preserved);
  optInt(j, "regs_total_ch", r.RegsTotalCH);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubEnergy& e) {
  j.beginObject();
  optNum(j, "cons_primary", e.ConsPrimary);
  optNum(j, "cons_secondary", e.ConsSecondary);
  optNum(j, "elec_kwh100km", e.ElecKWh100km);
  optText(j, "unit", e.Unit);
  optText(j, "cycle", e.Cycle);
  optText(j, "class_current", e.ClassCurrent);
  optText(j, "class_current_source", e.ClassCurrentSource);
  optText(j, "class_current_as_at", e.ClassCurrentAsAt);
  optText(j, "class_label_year", e.ClassLabelYear);
  optInt(j, "label_year", e.LabelYear);
  optNum(j, "bwz", e.BWZ);
  optText(j, "rule", e.Rule);
  optInt(j, "grades_lost", e.GradesLost);
  optBool(j, "hedged", e.Hedged);
  optText(j, "message", e.Message);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubVehicle& v) {
  j.beginObject();
  // These three keys are written even when their text is empty, unlike the optional members below.
  j.key("tg_code").string(v.TGCode);
  j.key("make").string(v.Make);
  j.key("model").string(v.Model);
  optText(j, "vehicle_class", v.VehicleClass);
  optText(j, "body", v.Body);
  optText(j, "fuel", v.Fuel);
  optInt(j, "displacement_ccm", v.DisplacementCcm);
  optNum(j, "power_kw", v.PowerKw);
  optInt(j, "kerb_weight_kg", v.KerbWeightKg);
  optInt(j, "gross_weight_kg", v.GrossWeightKg);
  optInt(j, "seats", v.Seats);
  optText(j, "emission_code", v.EmissionCode);
  optNum(j, "noise_driveby_db", v.NoiseDrivebyDB);
  optNum(j, "noise_stationary_db", v.NoiseStationaryDB);
  optInt(j, "co2_wltp", v.CO2WLTP);
  optInt(j, "first_year", v.FirstYear);
  optInt(j, "year_from", v.YearFrom);
  optInt(j, "year_to", v.YearTo);
  if (v.RegisteredCH) j.key("registered_ch").integer(*v.RegisteredCH);
  if (!v.EUNumbers.empty()) {
    j.key("eu_numbers").beginArray();
    for (const auto& n : v.EUNumbers) j.string(n);
    j.endArray();
  }
  // key() has to come first, because the overload writes only the object that forms the value.
  if (v.Rarity) writeJSON(j.key("rarity"), *v.Rarity);
  if (v.Energy) writeJSON(j.key("energy"), *v.Energy);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const refdata::PubPDF& p) {
  j.beginObject();
  // Written even when false, so it does not go through optBool.
  j.key("available").boolean(p.Available);
  optText(j, "url", p.URL);
  j.endObject();
}

std::optional<PubRarity> pubRarityFrom(const tgdata::Approval& approval,
                                       const std::optional<tgdata::RaritySignals>& s) {
  if (!s) return std::nullopt;
  PubRarity r;
  // A production figure outranks scarcity, whatever the class. Without one, an M1 with 25
  // registrations is "uncommon", while 26 or 0 earns no badge and therefore no block.
  if (s->Produced >= 1)
    r.Badge = "collectible";
  else if (s->RegsTotal >= 1 && s->RegsTotal <= 25 && approval.VehicleClass == "M1")
    r.Badge = "uncommon";
  if (r.Badge.empty()) return std::nullopt;
  r.Produced = s->Produced;
  r.ProducedName = s->ProducedName;
  r.ProducedQID = s->ProducedSource;
  r.Preserved = s->Preserved();
  r.RegsTotalCH = s->RegsTotal;
  return r;
}

PubVehicle pubVehicleFrom(const tgdata::DB& db, const tgdata::Approval& a) {
  PubVehicle v{.TGCode = a.TGCode,
               .Make = a.Make,
               .Model = a.Model,
               .VehicleClass = a.VehicleClass,
               .Body = a.Body,
               .Fuel = a.Fuel,
               .DisplacementCcm = a.DisplacementCcm,
               .PowerKw = a.PowerKw,
               .KerbWeightKg = a.KerbWeightKg,
               .GrossWeightKg = a.GrossWeightKg,
               .Seats = a.Seats,
               .EmissionCode = a.EmissionCode,
               .NoiseDrivebyDB = a.NoiseDrivebyDB,
               .NoiseStationaryDB = a.NoiseStationaryDB,
               .CO2WLTP = a.CO2WLTP,
               .FirstYear = a.FirstYear};
  for (auto& n : db.EUForTG(a.TGCode))
    if (!n.empty()) v.EUNumbers.push_back(std::move(n));

  // The years and stock of the EU generation, else of the model variant,
  // else of a generation of another kind.
  auto gen = db.LookupGeneration(a.TGCode);
  int64_t stock = 0;
  // Sets years and stock together, so that they come from the same source and are not mixed
  // between generation and variant.
  auto take = [&](int64_t from, int64_t to, int64_t bestand) {
    v.YearFrom = from;
    v.YearTo = to;
    stock = bestand;
  };
  if (gen && gen->Kind == "eu") {
    take(gen->YearFrom, gen->YearTo, gen->Bestand);
  } else if (auto var = db.LookupVariant(a.TGCode)) {
    take(var->YearFrom, var->YearTo, var->Bestand);
  } else if (gen) {
    take(gen->YearFrom, gen->YearTo, gen->Bestand);
  }
  // A stock of 0 counts as unknown here and leaves the field open for the approval's own figure
  // below.
  if (stock >= 1) v.RegisteredCH = stock;
  // Rarity hangs on the generation key even when the variant supplied the years; without a
  // generation there is no badge.
  if (gen) v.Rarity = pubRarityFrom(a, tgdata::RarityReader().Lookup(gen->GenKey));
  // BestandKnown tells a real 0 from a missing figure. With a stock of 0 above and a known Bestand
  // of 0, registered_ch is written as 0.
  if (!v.RegisteredCH && a.BestandKnown) v.RegisteredCH = a.Bestand;
  v.Energy = energyBlockFor(&a, std::nullopt);
  return v;
}

// The kind is lowercased first, so "Lieferwagen" and "LIEFERWAGEN" are both caught. The class is
// matched by its start, so a longer code such as "M1G" passes too.
bool energyLabelApplies(const tgdata::Approval& a) {
  std::string group = tgdata::GroupOfApproval(&a);
  if (!group.empty() && group != "car") return false;
  std::string kind = a.Fahrzeugart;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (kind.find("lieferwagen") != std::string::npos) return false;
  return a.VehicleClass.empty() || a.VehicleClass.starts_with("M1");
}

// One gaseous fuel of the two is enough, so a bivalent petrol and cng car gets "gaseous_unit".
std::string classifyFailureReason(const tgdata::Approval& a) {
  auto [primary, second] = tgdata::fuelsOf(a.Fuel);
  return isGaseous(primary) || isGaseous(second) ? "gaseous_unit" : "no_consumption";
}

std::optional<PubEnergy> energyBlockFor(const tgdata::Approval* a, std::optional<sys_days> date) {
  if (!a) return std::nullopt;
  PubEnergy e;
  if (!energyLabelApplies(*a)) {
    e.Message = "no_label_for_kind";
    return e;
  }
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  // Today's class is found before any date check, because it alone can justify a block and it
  // stays in the block when the label year fails.
  auto [cls, source] = tgdata::currentScaleClassOf(*a, today);
  e.ClassCurrent = cls;
  e.ClassCurrentSource = source;
  if (source == "astra") e.ClassCurrentAsAt = std::string(kAstraClassAsAt);
  bool anyConsumption = a->ConsWLTP > 0 || a->ConsNEFZ > 0 || a->ElecKWh100WLTP > 0 || a->ElecKWh100NEFZ > 0;
  if (!anyConsumption && e.ClassCurrent.empty()) return std::nullopt;

  // The epoch day stands for "no date", so 1 January 1970 is treated like a missing date and
  // replaced by the first year. If that gives no date either, the block ends with
  // "year_uncovered".
  if (!date || *date == sys_days{}) date = tgdata::registrationDate("", a->FirstYear);
  if (*date == sys_days{}) {
    e.Message = "year_uncovered";
    return e;
  }
  int year = int(std::chrono::year_month_day(*date).year());
  // Figures are filled before the year is judged, so a car from before the label still shows its
  // consumption.
  if (auto [in, complete] = tgdata::energyInputsFromSpec(*a, year); complete) {
    e.ConsPrimary = in.Consumption;
    e.ConsSecondary = in.Consumption2;
    e.Cycle = in.Cycle;
    if (auto [unit, ok] = energylabel::UnitFor(in.Fuel, year); ok) e.Unit = unit;
    // Consumption2 then appears twice, as the secondary figure and under its kWh name. A car whose
    // first fuel is electric gets no such copy.
    if (in.Fuel != "electric" && in.Fuel2 == "electric") e.ElecKWh100km = in.Consumption2;
  }
  // Tested before Covers, so that an early year gets its own reason and not the general
  // "year_uncovered".
  if (year < 2003) {
    e.Message = "before_label";
  } else if (!energylabel::Covers(year)) {
    e.Message = "year_uncovered";
  } else if (auto [r, ok] = tgdata::classifySpecOn(a, *date); ok) {
    e.ClassLabelYear = r.Class;
    e.LabelYear = r.Year;
    e.BWZ = r.Score;
    e.Rule = r.Rule;
    // The label scales of these years were never checked against issued labels.
    e.Hedged = !energylabel::GroundTruthed(year);
    int now = energylabel::ClassRank(e.ClassCurrent), then = energylabel::ClassRank(e.ClassLabelYear);
    // Both ranks must be above 0, or the difference would mean nothing. Rank 2 on the label and 4
    // today gives 2; equal ranks give 0, which the writer leaves out.
    if (now > 0 && then > 0) e.GradesLost = now - then;
  } else {
    e.Message = classifyFailureReason(*a);
  }
  return e;
}

}  // namespace movantra::features::publicapi
