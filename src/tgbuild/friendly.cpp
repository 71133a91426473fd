// The modern type-approval files: three vehicle files and their two
// companions, emissions and energy, keyed by code.
#include "tgbuild/builders.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// 180 Wh/km is 18000 Wh over 100 km, so 18 kWh/100 km: a division by 10. Zero and negative values
// become 0, which rank and the fallbacks take as no value.
double wattHoursPerKmToKWh100(double v) { return v > 0 ? v / 10 : 0; }

}  // namespace

// A figure for comparing rows of the same code, not a consumption: it adds the first, second and
// electric values. The NEFZ values count only when the WLTP sum is not positive, so the two cycles
// are never mixed in one sum.
double VerbRow::rank() const {
  double wltp = energy.consWLTP + energy.cons2WLTP + energy.elecWLTP;
  if (wltp > 0) return wltp;
  return energy.consNEFZ + energy.cons2NEFZ + energy.elecNEFZ;
}

// The values are positional: label, displacement, power, kerb weight, gross weight, trailer load,
// seats, fuel. A header that moves or is renamed in the source has to be changed here. The static
// object lives to the end of the program, so callers may keep its address.
const FriendlyLayout& automobileLayout() {
  static const FriendlyLayout l{"TG-Automobil",
                                "27 Hubraum",
                                "28 Leistung kW",
                                "52 Leergewicht von",
                                "53 Garantiegewicht von",
                                "57 gebremst mech",
                                "37 Anzahl Plätze Total von",
                                "26 Bauart Treibstoff"};
  return l;
}

// The empty seventh entry marks the seats as a column the layout does not have; parseFriendlyFile
// then reads it as empty text.
const FriendlyLayout& motoLayout() {
  static const FriendlyLayout l{
      "TG-Moto",          "23 Hubraum", "24 Leistung kW",      "44 Leergewicht von", "45 Garantiegewicht von",
      "48 gebremst mech", "",           "22 Bauart Treibstoff"};
  return l;
}

const FriendlyLayout& trailerLayout() {
  static const FriendlyLayout l{"TG-Anhaenger", "", "", "38 Leergewicht von", "39 Garantiegewicht von", "", "", ""};
  return l;
}

// Reads one consumption row; choosing between several rows of a code is left to parseFriendly.
VerbRow readVerbRow(const RowGetter& row) {
  VerbRow v;
  std::string cls = tgdata::toUpper(row("Energieeffizienzkategorie"));
  // Accepts exactly one letter from A to G, in either case. An empty cell or a longer text such as
  // "A+" leaves the class at its default.
  if (cls.size() == 1 && cls[0] >= 'A' && cls[0] <= 'G') v.energy.Class = cls;
  v.energy.consWLTP = toFloat(row("ET_Verbrauch_WLTP"));
  v.energy.consNEFZ = toFloat(row("ET_Verbrauch"));
  v.energy.cons2WLTP = toFloat(row("ZT_Verbrauch_WLTP"));
  v.energy.cons2NEFZ = toFloat(row("ZT_Verbrauch"));
  v.energy.elecWLTP = wattHoursPerKmToKWh100(toFloat(row("EL_Verbrauch_WLTP")));
  v.energy.elecNEFZ = wattHoursPerKmToKWh100(toFloat(row("EL_Verbrauch")));
  v.co2 = toInt(row("ET_CO2_WLTP"));
  // Zero counts as missing here, so the older value steps in only when the WLTP column yields
  // none.
  if (v.co2 == 0) v.co2 = toInt(row("ET_CO2"));
  return v;
}

// Turns each row with a usable code into a spec, completed from the two companion maps, and links
// it to its EU approval. The maps must be complete before the call, as nothing is filled in
// afterwards.
Result<void> parseFriendlyFile(SpecDB& db, const std::string& path,
                               const std::unordered_map<std::string, Emis>& emissions,
                               const std::unordered_map<std::string, VerbRow>& energy, const FriendlyLayout& layout) {
  // Keeps an empty layout entry from being looked up as a column name.
  auto column = [](const RowGetter& row, const std::string& name) -> std::string_view {
    return name.empty() ? std::string_view() : row(name);
  };
  auto r = forEachRow(path, [&](const RowGetter& row) -> Result<void> {
    // The companion maps are keyed by the same normalised code; without this step the lookups
    // below would miss codes written differently.
    std::string code = tgdata::NormalizeTG(row("Typengenehmigungsnummer"));
    if (code.empty()) return ok();
    TgSpecRow s;
    s.TGCode = code;
    s.Make = row("04 Marke");
    s.Model = row("04 Typ");
    s.Fahrzeugart = row("01 Fahrzeugart");
    s.VehicleClass = row("03 Fahrzeugklasse");
    s.Body = row("07 Karosserieform");
    s.DisplacementCcm = toInt(column(row, layout.displacement));
    s.PowerKw = toFloat(column(row, layout.power));
    s.KerbWeightKg = toInt(column(row, layout.kerbWeight));
    s.GrossWeightKg = toInt(column(row, layout.grossWeight));
    s.TrailerLoadKg = toInt(column(row, layout.trailerLoad));
    s.Seats = toInt(column(row, layout.seats));
    s.Fuel = column(row, layout.fuel);
    // A code without an emissions row keeps the defaults of these fields; the spec is added all
    // the same. The energy lookup below works alike.
    if (auto e = emissions.find(code); e != emissions.end()) {
      s.EmissionCode = e->second.code;
      s.NoiseDrivebyDB = e->second.driveby;
      s.NoiseStationaryDB = e->second.standby;
    }
    if (auto v = energy.find(code); v != energy.end()) {
      s.CO2WLTP = v->second.co2;
      s.Energy = v->second.energy;
    }
    s.FirstYear = yearOf(row("Typengenehmigung erteilt"));
    s.VINPrefix = tgdata::vinPrefix(row("06 Vorziffer"));
    s.SourceEpoch = "ab1995";
    if (auto a = db.add(s); !a) return a;
    // The link is kept even when an earlier row of the code won.
    return db.addEU(row("09 EU-Gesamtgenehmigung"), code);
  });
  if (!r) return wrapErr(r.error(), "read " + layout.label);
  return ok();
}

// Loads emissions and consumption into maps first, then runs the three vehicle files against them.
// An empty path skips that file, so a build may leave out any of the five.
Result<void> parseFriendly(SpecDB& db, const std::string& automobile, const std::string& moto,
                           const std::string& trailer, const std::string& emissions, const std::string& consumption) {
  std::unordered_map<std::string, Emis> emissionMap;
  std::unordered_map<std::string, VerbRow> energyMap;
  if (!emissions.empty()) {
    auto r = forEachRow(emissions, [&](const RowGetter& row) -> Result<void> {
      std::string code = tgdata::NormalizeTG(row("TG-Code"));
      // The first emissions row of a code wins, unlike consumption, where the highest rank does.
      if (code.empty() || emissionMap.contains(code)) return ok();
      emissionMap.emplace(std::move(code), Emis{std::string(row("Emissionscode")), toFloat(row("Fahrgeräusch")),
                                                toFloat(row("Standgeräusch"))});
      return ok();
    });
    if (!r) return wrapErr(r.error(), "read emissionen");
  }
  if (!consumption.empty()) {
    auto r = forEachRow(consumption, [&](const RowGetter& row) -> Result<void> {
      std::string code = tgdata::NormalizeTG(row("TG-Code"));
      if (code.empty()) return ok();
      VerbRow v = readVerbRow(row);
      // Keeps the row with the highest rank; a tie keeps the earlier one. With ranks 6.1, 7.4 and
      // 7.4 in file order the second row stays.
      auto it = energyMap.find(code);
      if (it == energyMap.end()) energyMap.emplace(std::move(code), v);
      else if (v.rank() > it->second.rank()) it->second = v;
      return ok();
    });
    if (!r) return wrapErr(r.error(), "read verbrauch");
  }
  const std::pair<const std::string*, const FriendlyLayout*> files[] = {
      {&automobile, &automobileLayout()}, {&moto, &motoLayout()}, {&trailer, &trailerLayout()}};
  // The order matters when a code occurs in more than one file, because an earlier row of a code
  // wins: automobiles come before motorcycles, and those before trailers.
  for (auto [path, layout] : files) {
    if (path->empty()) continue;
    if (auto r = parseFriendlyFile(db, *path, emissionMap, energyMap, *layout); !r) return r;
  }
  return ok();
}

Result<int64_t> BuildFriendly(const std::string& automobile, const std::string& moto, const std::string& trailer,
                              const std::string& emissions, const std::string& consumption, const std::string& out,
                              BuildTime builtAt) {
  return buildWith(out, builtAt, "2200-Basisdaten_TG_ab_1995 (TG-Automobil+TG-Moto+TG-Anhaenger+emissionen+verbrauch)",
                   [&](SpecDB& db) { return parseFriendly(db, automobile, moto, trailer, emissions, consumption); });
}

}  // namespace movantra::tgbuild
