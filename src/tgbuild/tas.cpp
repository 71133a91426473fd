// The TAS files as the last epoch of the merged build.
#include <unordered_map>

#include "tgbuild/builders.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

const std::unordered_map<std::string_view, std::string_view>& tasArtNames() {
  static const std::unordered_map<std::string_view, std::string_view> names = {
      {"10", "PERSONENWAGEN"},
      {"11", "SCHWERER PERSONENWAGEN"},
      {"12", "LEICHTER MOTORWAGEN"},
      {"13", "SCHWERER MOTORWAGEN"},
      {"20", "KLEINBUS"},
      {"21", "GESELLSCHAFTSWAGEN"},
      {"22", "SCHWERER MOTORWAGEN"},
      {"23", "GELENKBUS"},
      {"30", "LIEFERWAGEN"},
      {"31", "LASTWAGEN"},
      {"34", "SCHWERER SATTELSCHLEPPER"},
      {"35", "LEICHTER SATTELSCHLEPPER"},
      {"40", "TRAKTOR"},
      {"50", "ARBEITSMASCHINE"},
      {"51", "ARBEITSKARREN"},
      {"60", "MOTORRAD"},
      {"61", "KLEINMOTORRAD"},
      {"62", "MOTORSCHLITTEN"},
      {"63", "DREIRAEDERIGES MOTOR-FZ."},
      {"64", "LEICHTMOTORFAHRZEUG"},
      {"65", "KLEINMOTORFAHRZEUG"},
      {"70", "MOTORFAHRRAD (EINSPURIG)"},
      {"71", "MOTORFAHRRAD (MEHRSPURIG)"},
      {"80", "MOTORKARREN"},
      {"90", "ANHAENGER"},
      {"91", "SACHENTRANSPORTANHAENGER"},
      {"92", "PERSONENTRANSPORTANHAENGER"},
      {"93", "WOHNANHAENGER"},
      {"94", "SPORTGERAETEANHAENGER"},
      {"95", "ARBEITSANHAENGER"},
  };
  return names;
}

double tasWhPerKm(double v) { return v > 0 ? v / 10 : 0; }

Error noCodes(std::string_view label) {
  return Error(fmt::format("read {}: no chTypeApprovalNumber values (header renamed?)", label));
}

}  // namespace

const TasLayout& tasAutomobilLayout() {
  static const TasLayout l{"TAS_Automobil",
                           "chMassOfTheVehicleInRunningOrderMinimum",
                           "technicallyPermissibleMaximumLadenMassMinimum",
                           "chTechPermTowMassBrakedTrailMech",
                           "engineCapacity",
                           "maximumNetPower",
                           "chFuelType",
                           "chNrOfSeatingPositionsMinimum",
                           ""};
  return l;
}

const TasLayout& tasMotorradLayout() {
  static const TasLayout l{"TAS_Motorrad",
                           "chEmptyWeightMinimum",
                           "techPermMaxLadenMassMin",
                           "chTechPermTowMassBrakedTrail",
                           "engineCapacity",
                           "maximumNetPower",
                           "chFuelType",
                           "",
                           ""};
  return l;
}

const TasLayout& tasAnhaengerLayout() {
  static const TasLayout l{"TAS_Anhaenger", "chEmptyWeightMinimum", "techPermMaxLadenMassMin", "", "", "", "", "",
                           "trailer"};
  return l;
}

std::string decodeTASArt(std::string_view text) {
  std::string_view t = tgdata::trimSpace(text);
  if (t.empty()) return "";
  std::string_view digits = t.substr(std::min(t.find_first_not_of('0'), t.size()));
  if (auto it = tasArtNames().find(digits); it != tasArtNames().end()) return std::string(it->second);
  return std::string(t);
}

Result<TasEnergy> parseTASEnergy(const std::string& path) {
  TasEnergy maps;
  if (path.empty()) return maps;
  bool seen = false;
  auto r = forEachCSVRow(path, [&](const RowGetter& row) -> Result<void> {
    std::string code = tgdata::NormalizeTG(row("chTypeApprovalNumber"));
    if (code.empty()) return ok();
    seen = true;
    if (!maps.emissions.contains(code))
      maps.emissions.emplace(code, Emis{std::string(row("exhaustEmissionLevelCodeShort")),
                                        toFloat(row("soundLevelDriveBy")), toFloat(row("soundLevelStationary"))});
    VerbRow v;
    v.energy.consWLTP = toFloat(row("primaryFuelConsumptionWltp"));
    v.energy.consNEFZ = toFloat(row("primaryFuelConsumption"));
    v.energy.cons2WLTP = toFloat(row("secondaryFuelConsumptionWltp"));
    v.energy.cons2NEFZ = toFloat(row("secondaryFuelConsumption"));
    v.energy.elecWLTP = tasWhPerKm(toFloat(row("electricEnergyConsumptionWltp")));
    v.energy.elecNEFZ = tasWhPerKm(toFloat(row("electricEnergyConsumption")));
    v.co2 = toInt(row("primaryEmissionCo2Wltp"));
    if (v.co2 == 0) v.co2 = toInt(row("primaryEmissionCo2"));
    auto it = maps.energy.find(code);
    if (it == maps.energy.end()) maps.energy.emplace(std::move(code), v);
    else if (v.rank() > it->second.rank()) it->second = v;  // equal totals keep the first
    return ok();
  });
  if (!r) return wrapErr(r.error(), "read TAS_Emission");
  if (!seen) return std::unexpected(noCodes("TAS_Emission"));
  return maps;
}

Result<void> parseTASFile(SpecDB& db, const std::string& path, const TasEnergy& maps, const TasLayout& layout) {
  auto column = [](const RowGetter& row, const std::string& name) -> std::string_view {
    return name.empty() ? std::string_view() : row(name);
  };
  bool seen = false;
  auto r = forEachCSVRow(path, [&](const RowGetter& row) -> Result<void> {
    std::string code = tgdata::NormalizeTG(row("chTypeApprovalNumber"));
    if (code.empty()) return ok();
    seen = true;
    TgSpecRow s;
    s.TGCode = code;
    s.Make = row("makeName");
    s.Model = row("commercialName");
    s.Fahrzeugart = decodeTASArt(row("chVehicleType"));
    s.VehicleClass = row("vehicleCategoryCode");
    s.Body = row("chVehicleBodyFormCode");
    s.Fuel = column(row, layout.fuel);
    if (auto e = maps.emissions.find(code); e != maps.emissions.end()) {
      s.EmissionCode = e->second.code;
      s.NoiseDrivebyDB = e->second.driveby;
      s.NoiseStationaryDB = e->second.standby;
    }
    if (auto v = maps.energy.find(code); v != maps.energy.end()) {
      s.CO2WLTP = v->second.co2;
      s.Energy = v->second.energy;
    }
    s.VINPrefix = tgdata::vinPrefix(row("chVinPrefix"));
    s.SourceEpoch = "tas";
    s.DisplacementCcm = toInt(column(row, layout.displacement));
    s.KerbWeightKg = toInt(column(row, layout.kerbWeight));
    s.GrossWeightKg = toInt(column(row, layout.grossWeight));
    s.TrailerLoadKg = toInt(column(row, layout.trailerLoad));
    s.Seats = toInt(column(row, layout.seats));
    s.PowerKw = toFloat(column(row, layout.power));
    s.FirstYear = yearOf(row("dateOfApproval"));
    s.VehicleGroup = layout.groupOverride;
    return db.add(s);
  });
  if (!r) return wrapErr(r.error(), "read " + layout.label);
  if (!seen) return std::unexpected(noCodes(layout.label));
  return ok();
}

Result<void> parseTAS(SpecDB& db, const std::string& automobile, const std::string& moto, const std::string& trailer,
                      const std::string& emission) {
  auto maps = MOVANTRA_TRY(parseTASEnergy(emission));
  const std::pair<const std::string*, const TasLayout*> files[] = {
      {&automobile, &tasAutomobilLayout()}, {&moto, &tasMotorradLayout()}, {&trailer, &tasAnhaengerLayout()}};
  for (auto [path, layout] : files) {
    if (path->empty()) continue;
    if (auto r = parseTASFile(db, *path, maps, *layout); !r) return r;
  }
  return ok();
}

}  // namespace movantra::tgbuild
